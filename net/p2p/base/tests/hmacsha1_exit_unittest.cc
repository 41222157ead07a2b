// The STUN MAC computed on a network thread while the process is on its way
// out: an exit() from another thread (a library the program loads ends the
// process so) must not free OpenSSL under it. Each case runs in a fresh
// process of its own, where nothing has used OpenSSL before the program's
// own set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/base/ssladapter.h"
#include "net/p2p/base/hmacsha1.h"

namespace p2p {
namespace {

TEST(HmacSha1ExitTest, AnExitWhileAThreadComputesMacsLeavesOpenSslToIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        netbase::InitializeSSL();
        std::atomic<int> computed{0};
        std::thread([&computed] {
          const std::string message(548, 'm');
          for (;;) {
            HmacSha1::Compute("key of the session", message.data(), message.size());
            computed.fetch_add(1);
          }
        }).detach();
        while (computed.load() < 100) std::this_thread::yield();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace p2p
