/*
 * Checks that the registries give usable, empty answers while nothing is registered.
 */
#include <gtest/gtest.h>

#include "libmoxxmpp/adhoccommands.h"
#include "libmoxxmpp/versioninfo.h"

namespace mox {
namespace {

class FixedVersion : public VersionInfoSource {
 public:
  std::string GetAppName() override { return "app"; }
  std::string GetVersion() override { return "1.2"; }
  std::string GetOsName() override { return "os"; }
  std::string GetAppDetails() override { return ""; }
  std::string GetVersionDetails() override { return ""; }
  std::string GetOsDetails() override { return ""; }
};

TEST(RegistriesTest, EmptyUntilRegisteredAndAfterReset) {
  EXPECT_EQ("", GetVersionInfoSource()->GetVersion());
  SetVersionInfoSource(std::make_shared<FixedVersion>());
  EXPECT_EQ("1.2", GetVersionInfoSource()->GetVersion());
  // Null takes the source away again, yet the getter's result can still be called through: it
  // returns an object whose version is empty.
  SetVersionInfoSource(nullptr);
  EXPECT_EQ("", GetVersionInfoSource()->GetVersion());
  // With no command registered, the answer is false even for null arguments.
  EXPECT_FALSE(GetAdHocCommandRegistry()->HandleCommand(nullptr, nullptr));
  EXPECT_FALSE(GetAdHocCommandRegistry()->IsTrustedSender("alice@tovo.test/desk"));
}

}  // namespace
}  // namespace mox
