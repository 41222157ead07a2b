// Test support: the desktop policy whose calls come from the scripted call
// manager (RobotCallPolicy), its proxy root and the UI model's session over
// the test bed's Prosody or ejabberd, on this (the UI) thread. The settings, the
// policy's received-files folder and the avatar cache go to a home of the
// test's own; no logind, screen saver or D-Bus is needed.
#ifndef TESTS_SUPPORT_DESKTOP_SESSION_TEST_H_
#define TESTS_SUPPORT_DESKTOP_SESSION_TEST_H_

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"
#include "net/base/openssltls.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

class DesktopSessionTest : public ::testing::Test {
 protected:
  // Makes the policy, the proxy root and the session for the test bed's
  // |server| ("prosody" or "ejabberd"); skips the test when that server is
  // not running or names no |account| (a key prefix of its env file, "UNA").
  void StartSession(const std::string& account, const std::string& server = "prosody") {
    server_ = server;
    env_ = ReadServerEnv(server);
    const std::string prefix = server == "prosody" ? "PROSODY_" : "EJABBERD_";
    if (env_.empty() || env_[account + "_JID"].empty()) {
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    }
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.path() + "/.cache"));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
    GuiApplication();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/.config");
    port_ = std::stoi(env_[prefix + "PORT"]);
    // In a host of the two-host rig the server is at the rig's address.
    host_ = env_[prefix + "HOST"].empty() ? "127.0.0.1" : env_[prefix + "HOST"];
    domain_ = env_[prefix + "DOMAIN"];
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    policy_ = std::make_shared<RobotCallPolicy>(!real_calls_);
    if (file_shares_) {
      std::dynamic_pointer_cast<mox::SessionImpl>(policy_->GetSession())
          ->SetFileShareMgr(file_shares_);
    }
    policy_->Init(start_params_);
    policy_->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
    policy_->SetDefaultDomain(domain_);
    root_.reset(new DesktopPolicyProxy(policy_.get()));
    session_.reset(new MoxSession(root_.get()));
  }
  // Signs out when signed in, then takes it all down; nothing without a
  // session.
  void StopSession() {
    if (!policy_) return;
    if (session_->isLoggedIn()) {
      session_->logout();
      EXPECT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
    }
    session_.reset();
    root_.reset();
    if (policy_->calls()) policy_->calls()->Flush();
    policy_->Shutdown();
    policy_.reset();
    qputenv("HOME", old_home_);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CACHE_HOME");
  }
  // Signs |account| in through the policy, as the login panel does.
  void SignIn(const std::string& account) {
    const std::string jid = env_[account + "_JID"];
    session_->accountDetails()->setAccount(QString::fromStdString(jid), QString(), QString(),
                                           Resource::Available);
    root_->sessionManager()->Login(jid, env_[account + "_PASSWORD"], host_, port_);
    ASSERT_TRUE(ProcessEventsUntil([&] { return session_->isLoggedIn(); }));
  }

  // Waits until the model and the policy's roster know the contact's
  // resource |full| (with the motion feature when |motion|).
  bool WaitForResource(const std::string& full, bool motion = false) {
    const Jid jid(QString::fromStdString(full));
    return ProcessEventsUntil([&] {
      Contact* contact = session_->buddyManager()->find(Jid(jid.bare()));
      Resource* resource = contact ? contact->findResource(jid) : nullptr;
      return resource && (!motion || resource->hasMotion()) &&
             policy_->GetSession()->GetRoster()->GetResource(full) != nullptr;
    });
  }

  // Starts a call to |full| (bare |bare|) through the chat manager, lets
  // the scripted far end accept it and waits for it to be in progress;
  // the chat, or null (a failure is reported). Scripted calls only.
  Chat* CallInProgress(const std::string& full, const std::string& bare) {
    ChatManager* chats = session_->chatManager();
    chats->startChat(QString::fromStdString(bare), true, true);
    Chat* chat = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      chat = chats->findChat(QString::fromStdString(bare));
      return chat && chat->callControl() && chat->callControl()->remoteJid().toStdString() == full;
    })) << policy_->calls()->ops.Dump();
    if (!chat || !chat->callControl()) return nullptr;
    mox::testing::ScriptedCallPtr call;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      call = policy_->calls()->Find(chat->callId().toStdString());
      return call != nullptr;
    }));
    if (!call) return nullptr;
    policy_->calls()->RemoteAccept(call);
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; }));
    return chat;
  }

  // In host A of the two-host rig (tests/testbed/p2prig.sh, named by
  // TOVO_RIG_ENV): the rig's Prosody stands for the test bed's, calls go
  // through the real call stack, and alice signs in. Skips outside the rig.
  void SignInOnRig() {
    rig_ = ReadTestBedEnv("TOVO_RIG_ENV");
    if (rig_["RIG_ADDR_A"].empty() || !getenv("TOVO_RIG_SCRIPT") || !getenv("TOVO_RIG_DIR"))
      GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
    setenv("TOVO_PROSODY_ENV", rig_["RIG_PROSODY_ENV"].c_str(), 1);
    real_calls_ = true;
    StartSession("ALICE", "prosody");
    if (IsSkipped() || HasFatalFailure()) return;
    SignIn("ALICE");
  }
  // On the rig: |peer| runs |program| in host B as the rig's |account|
  // with |flags|; its full JID ("" when it did not sign in, reported).
  std::string StartRigPeer(ScriptPeer* peer, const std::string& program, const std::string& account,
                           const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"exec", getenv("TOVO_RIG_DIR"), "b", program, rig_["RIG_PROSODY_ENV"],
                                     account};
    args.insert(args.end(), flags.begin(), flags.end());
    const std::string ready = peer->Start(args, getenv("TOVO_RIG_SCRIPT"));
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    return ready.rfind("READY ", 0) == 0 ? ready.substr(6) : std::string();
  }
  // Reads |peer|'s lines until |done| or |ms|, the UI's events processed
  // between them; each line (empty when none came in 20 ms) goes to |take|.
  static bool ReadPeerUntil(ScriptPeer* peer, const std::function<bool()>& done, int ms,
                            const std::function<void(const std::string&)>& take) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents();
      take(peer->ReadLine(20));
    }
    return true;
  }

  // With real calls: starts a video call to |bare| through the chat
  // manager and waits until it is in progress (the far end answers by
  // itself); the chat, or null (a failure is reported).
  Chat* RealCallInProgress(const std::string& bare) {
    ChatManager* chats = session_->chatManager();
    chats->startChat(QString::fromStdString(bare), true, true);
    Chat* chat = nullptr;
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
          chat = chats->findChat(QString::fromStdString(bare));
          return chat && chat->callControl() && chat->callControl()->state() == CallControl::InProgress;
        },
        std::chrono::seconds(60)))
        << "no call to " << bare;
    return chat && chat->callControl() ? chat : nullptr;
  }

  // Set before StartSession: the policy's calls go through the real call
  // stack instead of the scripted call manager.
  bool real_calls_ = false;
  // Set before StartSession: the session's file-share manager instead of
  // its own (a test's scripted one).
  mox::FileShareMgrPtr file_shares_;
  // The policy's start: the loopback engines unless a test asks for the
  // media library's before StartSession.
  PolicyStartParams start_params_ = RobotCallPolicy::LoopbackParams();
  std::map<std::string, std::string> rig_;  // The rig's values, on the rig.
  std::string server_;  // "prosody" or "ejabberd".
  std::map<std::string, std::string> env_;
  std::string domain_;  // The server's.
  int port_ = 0;
  std::string host_;  // The server's address: its env file's, else loopback.
  QTemporaryDir home_;
  QByteArray old_home_;
  std::shared_ptr<RobotCallPolicy> policy_;
  std::unique_ptr<DesktopPolicyProxy> root_;
  std::unique_ptr<MoxSession> session_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_DESKTOP_SESSION_TEST_H_
