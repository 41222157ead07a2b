#include <gtest/gtest.h>

#include "net/base/proxyinfo.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/base/winfirewall.h"

extern "C" int tovo_netbase_static_startup;

namespace netbase {
namespace {

// Everything below was built before main: the tests run on the thread that
// ran static start-up.
TEST(StaticStartupTest, RuntimeSingletonsExistBeforeMain) {
  EXPECT_EQ(1, tovo_netbase_static_startup);
  Thread* main_thread = Thread::Current();
  ASSERT_NE(nullptr, main_thread);
  EXPECT_EQ("Main", main_thread->name());
  EXPECT_EQ(main_thread, Thread::Current());

  const ProxyInfo& none = EmptyProxyInfo();
  EXPECT_EQ(PROXY_NONE, none.type);
  EXPECT_TRUE(none.username.empty());
  EXPECT_EQ(0u, none.password.GetLength());
  EXPECT_EQ(&none, &EmptyProxyInfo());

  // The start tick was fixed at start-up, before this test ran.
  EXPECT_GE(TimeDiff(Time(), StartTime()), 0);

  // The TCP port's firewall question finds nothing that needs authorising.
  EXPECT_FALSE(TcpPortFirewall().Open());
  EXPECT_FALSE(TcpPortFirewall().IsEnabled());
}

}  // namespace
}  // namespace netbase
