// Test support: the stand-in policy with robot accounts named as the
// service names them ("mirla-..."), and the roster and robot-status
// requests of the desktop shell recorded with their arguments; and the
// common start of a shell test.
#ifndef DESKTOP_SHELL_TESTS_SHELLPOLICY_H_
#define DESKTOP_SHELL_TESTS_SHELLPOLICY_H_

#include <string>

#include <QSettings>
#include <QTemporaryDir>

#include "Common/Application/accountdetails.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "gtest/gtest.h"

namespace tovo_test {

class ShellPolicy : public ModelPolicy {
 public:
  bool IsDeviceAccount(const std::string& bareJid) override {
    return bareJid.compare(0, 6, "mirla-") == 0;
  }
  void SubscribeStatus(const std::string& fullJid, bool subscribe) override {
    Record("SubscribeStatus " + fullJid + (subscribe ? " 1" : " 0"));
  }
  void UpdateBuddy(const std::string& jid, const std::string& nick,
                   const mox::UiPolicyBuddyManager::Groups& groups) override {
    std::string text = "UpdateBuddy " + jid + " '" + nick + "'";
    for (const std::string& g : groups) text += " " + g;
    Record(text);
  }
  void RemoveBuddy(const std::string& jid) override { Record("RemoveBuddy " + jid); }
  void AcceptBuddy(const std::string& jid, const std::string& nick,
                   const mox::UiPolicyBuddyManager::Groups& groups) override {
    Record("AcceptBuddy " + jid + " '" + nick + "'" + (groups.empty() ? "" : " +groups"));
  }
  void RejectBuddy(const std::string& jid) override { Record("RejectBuddy " + jid); }
};

// Settings in |dir| (a fresh temporary folder per test) and alice as the
// account of |session|.
inline void StartShellTest(const QTemporaryDir& dir, MoxSession& session) {
  GuiApplication();
  ASSERT_TRUE(dir.isValid());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  session.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                       Resource::Available);
}

}  // namespace tovo_test

#endif  // DESKTOP_SHELL_TESTS_SHELLPOLICY_H_
