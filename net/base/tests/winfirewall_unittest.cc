#include "net/base/winfirewall.h"

#include <gtest/gtest.h>

namespace netbase {
namespace {

// The TCP port's sequence: Open; if it succeeds, IsEnabled; if that is true,
// IsAuthorized. Here the sequence must always end with "listen".
bool PortWouldListen(WindowsFirewall* fw) {
  if (!fw->Open()) return true;
  if (!fw->IsEnabled()) return true;
  return fw->IsAuthorized("/usr/bin/TovoApp");
}

TEST(WindowsFirewallTest, NothingNeedsAuthorising) {
  WindowsFirewall fw;
  EXPECT_FALSE(fw.Open());
  EXPECT_FALSE(fw.IsEnabled());
  bool known = true;
  EXPECT_FALSE(fw.IsAuthorized("/usr/bin/TovoApp", &known));
  EXPECT_FALSE(known);
  EXPECT_TRUE(PortWouldListen(&fw));
}

TEST(WindowsFirewallTest, SecondOpenAndReleaseKeepAnswering) {
  WindowsFirewall fw;
  fw.Open();
  fw.Release();
  EXPECT_FALSE(fw.Open());
  EXPECT_FALSE(fw.IsAuthorized(nullptr));
  EXPECT_TRUE(PortWouldListen(&fw));
}

}  // namespace
}  // namespace netbase
