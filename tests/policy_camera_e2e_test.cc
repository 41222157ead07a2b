// The desktop policy's camera commands with alice signed in at the test
// bed's Prosody and ejabberd: the robot (mirla-r1, whom alice's roster
// holds) watches her presence from a plain client; carol is no contact of
// hers. The calls come from the scripted call manager of the test code,
// which stands where the call library will be and plays the far end; the
// camera component records the commands and the robot each one is for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Desktop/policy/robotcontrol.h"
#include "basepolicy/tests/await.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/server_param.h"
#include "tests/support/testbed_env.h"

namespace mox {
namespace {

using testing::Await;
using testing::BuddyRecorder;
using testing::FakeResource;
using testing::ScriptedCallPtr;
using testing::UiSessionRecorder;
using S = CallSessionState::Type;

class PolicyCameraTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    std::string prefix;
    int port = 0;
    if (!tovo_test::ReadServerBedEnv(server, &env_, &prefix, &port))
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    const std::string resource = "camera-" + std::to_string(getpid());
    robot_.reset(new tovo_test::PresenceWatcher(env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"],
                                                port, resource));
    ASSERT_TRUE(robot_->WaitOpen());
    robot_full_ = env_["MIRLA_R1_JID"] + "/" + resource;
    carol_full_ = env_["CAROL_JID"] + "/desk";

    policy_ = tovo_test::RobotCallPolicy::StartedIn(env_[prefix + "DOMAIN"]);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->SetPresence(UiPolicyBuddyManager::PresenceAvailable, 0, "at my desk");
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_TRUE(session_.WaitFor("SessionOpen")) << session_.Trace({});
    policy_->RequestRoster();
    ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 2")) << buddies_.Dump();
    camera_ = policy_->GetCameraControl();
    ASSERT_TRUE(camera_);
  }
  void TearDown() override {
    if (policy_) {
      policy_->calls()->Flush();
      policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
      testing::SignOutAndShutDown(policy_.get(), &session_);
      policy_.reset();
    }
    robot_.reset();
  }

  // The call of |calls| that is not |other|.
  ScriptedCallPtr OtherCall(const ScriptedCallPtr& other) {
    for (const CallPtr& call : policy_->calls()->GetCalls())
      if (call != other) return policy_->calls()->Find(call->GetId());
    return nullptr;
  }
  // The camera commands recorded for |jid|.
  int CommandsFor(const std::string& jid) {
    int count = 0;
    for (const std::string& op : camera_->record.Operations())
      if (op.find(" " + jid) != std::string::npos) ++count;
    return count;
  }
  // Holds the signalling thread until Release: what is reported meanwhile
  // is handled in the order it was posted.
  void Hold() {
    policy_->calls()->Post([this] { EXPECT_TRUE(Await([this] { return released_.load(); })); });
  }
  void Release() {
    released_ = true;
    policy_->calls()->Flush();
  }

  std::map<std::string, std::string> env_;
  std::string robot_full_, carol_full_;
  std::unique_ptr<tovo_test::PresenceWatcher> robot_;
  std::shared_ptr<tovo_test::RobotCallPolicy> policy_;
  std::shared_ptr<policy::d::RemoteCameraControl> camera_;
  UiSessionRecorder session_;
  BuddyRecorder buddies_;
  std::atomic<bool> released_{false};
};

// carol's call comes in just as alice places her call to the robot, and
// the call library reports carol's first: it is current for a moment, then
// the checks refuse it (she is no contact of alice's). The robot's call takes
// its place, and the camera goes with it: a tilt of the robot's call
// reaches the robot, carol gets nothing. Before, the camera took carol's
// address from her call before the refusal, and every command went to her.
TEST_P(PolicyCameraTest, AStrangersRefusedCallDoesNotTakeTheCamera) {
  Hold();
  ScriptedCallPtr carol = policy_->calls()->Arrive(std::make_shared<FakeResource>(carol_full_, 5), true);
  policy_->Call(robot_full_, true);
  policy_->calls()->Report(carol, S::STATE_RECEIVEDINITIATE);
  Release();
  ASSERT_TRUE(carol->ops.WaitFor("Reject 4")) << carol->ops.Dump();
  ScriptedCallPtr call = OtherCall(carol);
  ASSERT_TRUE(call);
  EXPECT_EQ(CallPtr(call), policy_->GetCurrentCall());
  policy_->calls()->RemoteAccept(call);
  policy_->calls()->Flush();

  policy_->SetCameraTilt(call->GetId(), 0.5f);
  policy_->SetCameraTilt(carol->GetId(), 0.25f);  // Refused: not the current call.
  policy_->SetLights(call->GetId(), UiPolicyCameraControl::High);
  EXPECT_EQ(0, CommandsFor(carol_full_)) << ::testing::PrintToString(camera_->record.Operations());
  EXPECT_EQ((std::vector<std::string>{"SetCameraTilt " + robot_full_ + " 0.5",
                                      "SetLights " + robot_full_ + " 2"}),
            camera_->record.Operations());
  EXPECT_EQ(robot_full_, policy_->GetRemoteFullJid());

  // The robot's call ends; carol calls again and is refused as no contact
  // of alice's. A tilt of the ended call goes to nobody.
  policy_->HangUp(call->GetId());
  policy_->calls()->Flush();
  ASSERT_EQ(nullptr, policy_->GetCurrentCall());
  const size_t before = camera_->record.Count();
  ScriptedCallPtr again = policy_->calls()->Incoming(std::make_shared<FakeResource>(carol_full_, 5), true);
  ASSERT_TRUE(again->ops.WaitFor("Reject 4")) << again->ops.Dump();
  policy_->calls()->Flush();
  policy_->SetCameraTilt(call->GetId(), -0.5f);
  policy_->SetCameraTilt(again->GetId(), -0.5f);
  policy_->SelectCamera(call->GetId(), "rear");
  EXPECT_EQ(before, camera_->record.Count())
      << ::testing::PrintToString(camera_->record.Operations());
  EXPECT_EQ(0, CommandsFor(carol_full_));
  EXPECT_EQ(robot_full_, policy_->GetRemoteFullJid());
}

TOVO_INSTANTIATE_FOR_SERVERS(PolicyCameraTest);

}  // namespace
}  // namespace mox
