// A program with the runtime and the shared Mediacore, as TovoApp is: the
// fault guard Mediacore opens around its work has its threads prepared by
// the runtime's fault handling, not by the library's own fallback.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "mediacore/win32engines.h"
#include "net/base/sehexception.h"

namespace {

const char kPrepareThread[] = "_ZN3mox17Win32_SEH_Handler13PrepareThreadEv";

// The file that holds the definition of |symbol| the program binds to.
std::string DefiningFile(void* handle, const char* symbol) {
  void* address = dlsym(handle, symbol);
  Dl_info info = {};
  if (!address || !dladdr(address, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

TEST(MediacoreFaultGuardTest, TheProgramsFaultHandlingDisplacesTheLibrarysFallback) {
  // The library does carry its fallback, for programs without the runtime.
  void* library = dlopen("libMediacore.so." TOVO_MEDIACORE_SOVERSION, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library) << "the program links the shared library";
  const std::string fallback = DefiningFile(library, kPrepareThread);
  EXPECT_NE(std::string::npos, fallback.find("libMediacore")) << fallback;
  dlclose(library);

  // What every caller binds to, the library's own guards among them, is the
  // program's definition.
  void* program = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(nullptr, program);
  const std::string bound = DefiningFile(program, kPrepareThread);
  EXPECT_FALSE(bound.empty());
  EXPECT_EQ(std::string::npos, bound.find("libMediacore")) << bound;
  dlclose(program);

  // And it prepares a fresh thread once: its guards count on the one state.
  std::thread([] {
    EXPECT_EQ(0, mox::Win32_SEH_Handler::Depth());
    mox::Win32_SEH_Handler outer;
    mox::Win32_SEH_Handler inner;
    EXPECT_EQ(2, mox::Win32_SEH_Handler::Depth());
  }).join();
  // Keeps the library linked in.
  Win32AudioEngine::Destroy(nullptr);
}

}  // namespace
