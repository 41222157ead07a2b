// The user interface's model over the real policy, its proxies and the test
// bed's Prosody and ejabberd: una signs in through the policy; her roster holds her own
// robot mirla-u1 (the robot peer, with a 640 x 480 photo), a robot shared
// with her under "<metacontacts>" and vic, a person who signs in on two
// resources with plain clients. The model runs on this (the UI) thread;
// every news item crosses from the policy's threads through the proxies'
// queued signals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::ProcessEventsUntil;

// Registered during static initialization, so the environment is known before the tests run;
// googletest takes ownership and deletes it.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// The process id keeps the resource names of test runs in parallel apart: in process 4242, "desk"
// gives "desk-4242". The same stem gives the same name again within one process, so two resources
// of one person need different stems.
std::string Unique(const char* stem) {
  return std::string(stem) + "-" + std::to_string(getpid());
}

// Three layers are stacked for each test: the policy, the proxy root over it and the session over
// that, each built on a plain pointer to the one below.
class UiModelE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = GetParam();
    // A name other than "prosody" takes the ejabberd keys, so a third server needs a branch of its
    // own here.
    const std::string prefix = server_ == "prosody" ? "PROSODY_" : "EJABBERD_";
    env_ = tovo_test::ReadServerEnv(server_);
    // A key that is absent reads as an empty string through operator[], so both a missing file
    // entry and an empty one lead to the skip.
    if (env_.empty() || env_["UNA_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server_ << " is not running";
    ASSERT_TRUE(cache_.isValid());
    // Set before the session is built, so that avatar files land in the temporary directory; the
    // photo test checks their path against it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
    tovo_test::GuiApplication();
    port_ = std::stoi(env_[prefix + "PORT"]);
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    policy_ = mox::testing::TestPolicy::Make();
    policy_->SetDefaultDomain(env_[prefix + "DOMAIN"]);
    root_.reset(new PolicyProxy(policy_.get()));
    session_.reset(new MoxSession(root_.get()));
  }
  void TearDown() override {
    // googletest calls TearDown after a skipped SetUp too; a null policy_ tells that nothing was
    // built.
    if (!policy_) return;
    // A test that signed out by itself passes this by. Otherwise the event loop has to run until
    // the sign-out has come through, while the session and its proxies still exist.
    if (session_->isLoggedIn()) {
      session_->logout();
      EXPECT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
    }
    // The reverse of the order in SetUp: each layer goes before the one it points to.
    session_.reset();
    root_.reset();
    policy_->Shutdown();
    policy_.reset();
  }
  void SignIn() {
    session_->accountDetails()->setAccount(QString::fromStdString(env_["UNA_JID"]), QString(),
                                           QString(), Resource::Available);
    root_->sessionManager()->Login(env_["UNA_JID"], env_["UNA_PASSWORD"], "127.0.0.1", port_);
    // The sign-in finishes on other threads, and its news reaches the model only while this thread
    // runs its event loop.
    ASSERT_TRUE(ProcessEventsUntil([&] { return session_->isLoggedIn(); }));
  }
  BuddyManager* buddies() { return session_->buddyManager(); }
  Contact* Find(const std::string& jid) {
    return buddies()->find(Jid(QString::fromStdString(jid)));
  }

  std::string server_;  // "prosody" or "ejabberd".
  std::map<std::string, std::string> env_;
  QTemporaryDir cache_;
  int port_ = 0;
  std::shared_ptr<mox::testing::TestPolicy> policy_;
  std::unique_ptr<PolicyProxy> root_;
  std::unique_ptr<MoxSession> session_;
};

TEST_P(UiModelE2eTest, TheRosterIsCountedAndVicsBestResourceIsActive) {
  SignIn();
  const std::string vic = env_["VIC_JID"];
  // Being signed in does not mean the roster has arrived, so the counts are polled. The streamed
  // counts are read only on failure, after the wait, and show where it stopped.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return buddies()->count(Contact::OwnRobot) == 1 && buddies()->count(Contact::SharedRobot) == 1 &&
           buddies()->count(Contact::Person) == 1;
  })) << buddies()->count(Contact::OwnRobot) << " " << buddies()->count(Contact::SharedRobot)
      << " " << buddies()->count(Contact::Person);
  EXPECT_EQ(Contact::OwnRobot, Find(env_["MIRLA_U1_JID"])->type());
  EXPECT_EQ(Contact::SharedRobot, Find(env_["MIRLA_U2_JID"])->type());
  ASSERT_NE(nullptr, Find(vic));
  EXPECT_EQ(Contact::Person, Find(vic)->type());
  EXPECT_EQ(QStringLiteral("Vic"), Find(vic)->displayName());

  // vic on two resources: the one with the higher priority is active, even
  // away.
  const std::string desk = Unique("desk"), phone = Unique("phone");
  tovo_test::PresenceWatcher vicDesk(vic, env_["VIC_PASSWORD"], port_, desk);
  // Held by pointer, unlike the desk, so that the test can end this connection midway.
  std::unique_ptr<tovo_test::PresenceWatcher> vicPhone(
      new tovo_test::PresenceWatcher(vic, env_["VIC_PASSWORD"], port_, phone));
  ASSERT_TRUE(vicDesk.WaitOpen());
  ASSERT_TRUE(vicPhone->WaitOpen());
  vicDesk.SendRaw("<presence><priority>1</priority><status>at the desk</status></presence>");
  vicPhone->SendRaw("<presence><show>away</show><priority>5</priority><status>out</status></presence>");
  Contact* contact = Find(vic);
  // The two presences arrive separately. The size is tested first, so the active resource is only
  // looked at once both are there; priority 5 then tells that the phone's own presence has been
  // counted.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return contact->resources().size() == 2 && contact->activeResource()->priority() == 5;
  }));
  EXPECT_EQ(QString::fromStdString(vic + "/" + phone), contact->activeResource()->jid().full());
  EXPECT_EQ(Resource::Away, contact->presence());
  EXPECT_EQ(QStringLiteral("out"), contact->statusMessage());

  // The phone goes offline: its resource goes, the desk is active.
  vicPhone.reset();
  ASSERT_TRUE(ProcessEventsUntil([&] { return contact->resources().size() == 1; }));
  EXPECT_EQ(QString::fromStdString(vic + "/" + desk), contact->activeResource()->jid().full());
  EXPECT_EQ(Resource::Available, contact->presence());
  EXPECT_EQ(QStringLiteral("at the desk"), contact->statusMessage());

  // Signed out: no contact is left.
  session_->logout();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
  EXPECT_TRUE(buddies()->buddies().isEmpty());
  for (int type : {Contact::Person, Contact::SharedRobot, Contact::OwnRobot}) {
    EXPECT_EQ(0, buddies()->count(type)) << type;
  }
}

TEST_P(UiModelE2eTest, TheAccountsPresenceReachesVicWithPriority103) {
  const std::string vic = env_["VIC_JID"];
  // vic watches before una signs in, so her presence has someone to reach from the start.
  tovo_test::PresenceWatcher watcher(vic, env_["VIC_PASSWORD"], port_, Unique("watch"));
  ASSERT_TRUE(watcher.WaitOpen());
  SignIn();
  mox::ResourcePtr local = policy_->GetSession()->GetLocalResource();
  ASSERT_NE(nullptr, local);
  // Read after the sign-in, when the session has its local resource.
  const std::string una = local->jid()->Str();  // The full JID.
  size_t index = 0;
  AccountDetails* account = session_->accountDetails();
  account->setStatusMessage(QStringLiteral("in the lab"));
  ASSERT_TRUE(watcher.WaitFor(
      una, [](const tovo_test::Seen& s) { return s.status == "in the lab" && s.priority == "103"; },
      &index))
      << "the message alone";
  // Only the presence changes here, yet the stanza must still carry the earlier message and the
  // priority: one setter must not drop what the other set.
  account->setPresence(Resource::Busy);
  ASSERT_TRUE(watcher.WaitFor(
      una,
      [](const tovo_test::Seen& s) {
        return s.show == "dnd" && s.status == "in the lab" && s.priority == "103";
      },
      &index))
      << "the presence alone";
}

// The robot's photo: a 640 x 480 PNG in its vCard, half of it see-through.
TEST_P(UiModelE2eTest, TheRobotsPhotoBecomesA64x48AvatarWithAGreyCopy) {
  QImage photo(640, 480, QImage::Format_ARGB32);
  // Red 30 and blue 200 differ widely, so equal red and blue in the second image show that the
  // colour was taken out.
  photo.fill(qRgba(30, 120, 200, 255));
  for (int y = 0; y < 480; ++y) {
    for (int x = 320; x < 640; ++x) photo.setPixel(x, y, qRgba(0, 0, 0, 0));  // See-through.
  }
  const QString path = cache_.filePath("robot.png");
  ASSERT_TRUE(photo.save(path, "png"));
  tovo_test::ScriptPeer robot;
  const std::string ready =
      robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                   tovo_test::ServerEnvPath(server_), "MIRLA_U1",
                   "--photo-file", path.toStdString(), "--vcard-only"});
  // The output must begin with STORED; signing in only after that means the photo is there when
  // the model asks for it.
  ASSERT_EQ(0u, ready.find("STORED")) << ready;
  SignIn();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    Contact* robotContact = Find(env_["MIRLA_U1_JID"]);
    // The contact may not be in the roster yet, and its avatar stays empty until the photo has
    // come, so both are polled.
    return robotContact && !robotContact->avatar()->image(0).isEmpty();
  }));
  Avatar* avatar = Find(env_["MIRLA_U1_JID"])->avatar();
  EXPECT_EQ(QSize(64, 48), QImage::fromData(avatar->image(0)).size());
  const QImage grey = QImage::fromData(avatar->image(1));
  EXPECT_EQ(QSize(64, 48), grey.size());
  // Without an alpha channel each pixel would read as opaque, and the checks below would mean
  // little.
  ASSERT_TRUE(grey.hasAlphaChannel());
  EXPECT_EQ(qRed(grey.pixel(5, 5)), qBlue(grey.pixel(5, 5)));
  EXPECT_EQ(255, qAlpha(grey.pixel(5, 5)));
  // The photo shrinks by ten, so its edge at x = 320 falls at x = 32. Pixel (60, 40) comes from
  // around (600, 400) in the see-through half, and (5, 5) from around (50, 50) in the opaque one,
  // both far from any blending at the edge.
  EXPECT_EQ(0, qAlpha(grey.pixel(60, 40))) << "the see-through half stays so";
  EXPECT_TRUE(QFileInfo(avatar->cacheFileName()).absolutePath().startsWith(cache_.path()));
}

INSTANTIATE_TEST_SUITE_P(Servers, UiModelE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The server's name ends the test's name, which allows filtering by
                           // server; googletest accepts only letters, digits and underscores here.
                           return std::string(info.param);
                         });

}  // namespace
