// The statistics manager without a connection: what it registers, which
// call it tracks, the records it drops while no task exists, and its
// thread checks. The records on the wire are the end-to-end tests' (the
// test bed's Prosody keeps every one it receives).
#include "basepolicy/statsmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/calltestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/pollwait.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::CallTestPolicy;
using testing::FakeResource;
using testing::ScriptedCallPtr;

const char kNoTask[] =
    "StatsManager::OnMessage - m_statsTask is NULL, aborting MSG_XMPP_SEND_CDR_STATE";

class StatsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = CallTestPolicy::Make();
    policy_->Listen();
    stats_ = policy_->GetStatsManager();
    session_ = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
  }
  void TearDown() override {
    policy_->calls()->Flush();
    policy_->Shutdown();
    testing::FlushSessionThreads(session_);
  }
  ScriptedCallPtr Outgoing() {
    return std::static_pointer_cast<testing::ScriptedCall>(policy_->calls()->CreateCall(
        std::make_shared<FakeResource>("mirla-r1@tovo.test/robot", 5), true, true, false));
  }
  bool WaitForLog(LogCapture& log, const std::string& text, int count) {
    return tovo_test::PollUntil([&] { return log.Count(text) >= count; }, 20000);
  }

  std::shared_ptr<CallTestPolicy> policy_;
  std::shared_ptr<policy::StatsManager> stats_;
  std::shared_ptr<SessionImpl> session_;
};

TEST_F(StatsManagerTest, ItsNameIsAFeatureWhileItRuns) {
  EXPECT_EQ(jabber::NS_STATISTICS.str(), policy::StatsManager::GetName());
  auto has = [&] {
    const std::vector<std::string> f = session_->GetFeatures();
    return std::find(f.begin(), f.end(), policy::StatsManager::GetName()) != f.end();
  };
  EXPECT_TRUE(has());
  stats_->Shutdown();
  EXPECT_FALSE(has());
}

TEST_F(StatsManagerTest, WithoutAConnectionTheRecordsAreDroppedWithALine) {
  stats_->SetUpdatePeriodMs(50);
  LogCapture log;
  ScriptedCallPtr call = Outgoing();
  // The initiate, then updates: each dropped, none retried.
  ASSERT_TRUE(WaitForLog(log, kNoTask, 3)) << log.All();
  EXPECT_EQ(log.Count(kNoTask), log.Count(kNoTask, 2));
  call->HangUp(0);
  policy_->calls()->Flush();
  ASSERT_TRUE(log.Has("OnCallDestroyed callid=" + call->GetId())) << log.All();
  // The timer stops with the call. Records posted before it stopped (the
  // terminate, an update already on its way) still reach the XMPP thread:
  // let them land before counting.
  testing::FlushSessionThreads(session_);
  const int dropped = log.Count(kNoTask);
  policy_->DrainWorker(200);
  testing::FlushSessionThreads(session_);
  EXPECT_EQ(dropped, log.Count(kNoTask));
}

TEST_F(StatsManagerTest, OnlyTheFirstOfTwoCallsIsTracked) {
  LogCapture log;
  ScriptedCallPtr first = Outgoing();
  policy_->calls()->Flush();
  ScriptedCallPtr second = Outgoing();
  policy_->calls()->Flush();
  EXPECT_EQ(2, first->subscribers());   // The policy and the statistics manager.
  EXPECT_EQ(1, second->subscribers());  // The policy alone.
  second->HangUp(0);
  first->HangUp(0);
  policy_->calls()->Flush();
  EXPECT_EQ(1, log.Count("OnCallDestroyed callid="));
  // Now the next one is tracked.
  ScriptedCallPtr third = Outgoing();
  policy_->calls()->Flush();
  EXPECT_EQ(2, third->subscribers());
  third->HangUp(0);
}

TEST_F(StatsManagerTest, ACallTheSessionDoesNotHoldIsNotTracked) {
  LogCapture log;
  stats_->OnCallCreated("no-such-call", "mirla-r1@tovo.test/robot");
  EXPECT_TRUE(log.Has("No call no-such-call among the session's calls: not tracked", 3))
      << log.All();
  // Nothing tracked: a later call is.
  ScriptedCallPtr call = Outgoing();
  policy_->calls()->Flush();
  EXPECT_EQ(2, call->subscribers());
  call->HangUp(0);
}

TEST_F(StatsManagerTest, MessagesOnTheWrongThreadOrUnknownAreLogged) {
  LogCapture log;
  // The update timer's message on the XMPP thread, a send on the worker.
  session_->GetXmppThread()->Post(stats_.get(), policy::StatsManager::MSG_CDR_UPDATE);
  policy_->GetWorkerThread()->Post(stats_.get(), policy::StatsManager::MSG_XMPP_SEND_CDR_STATE,
                                   new netbase::TypedMessageData<policy::CdrStateInfo>({}));
  policy_->GetWorkerThread()->Post(stats_.get(), 9);
  policy_->DrainWorker();
  testing::FlushSessionThreads(session_);
  EXPECT_TRUE(log.HasLine(
      "ASSERTION FAILED!: (netbase::Thread::Current() == m_policy->GetWorkerThread())"))
      << log.All();
  EXPECT_TRUE(log.HasLine(
      "ASSERTION FAILED!: (netbase::Thread::Current() == m_session->GetXmppThread())"))
      << log.All();
  EXPECT_TRUE(log.Has("Unhandled message: 9", 3)) << log.All();
}

}  // namespace
}  // namespace mox
