/*
 * Asks the dynamic loader which object holds this function's own address and cuts the file name
 * off that object's path.
 */
#include "mediacore/modulepath.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace {

std::string ProgramPath() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned count.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string MediacoreModuleDirectory() {
  Dl_info info;
  struct link_map* map = nullptr;
  std::string file;
  if (::dladdr1(reinterpret_cast<void*>(&MediacoreModuleDirectory), &info,
                reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
    // The program's own link map has no name.
    file = (map && map->l_name && map->l_name[0]) ? std::string(map->l_name) : ProgramPath();
  }
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  // A slash at index 0 is kept: "/a.so" gives "/", while "/opt/a.so" gives "/opt".
  return file.substr(0, slash == 0 ? 1 : slash);
}
