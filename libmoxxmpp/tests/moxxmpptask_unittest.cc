/*
 * Drives a task whose methods may be called from a thread other than the XMPP thread. The fixture
 * signs a client in over a fake socket, and the test's own thread serves both the message queue
 * and the task runner. Work posted from a helper thread therefore stays queued until the test
 * serves it, which lets a test act between the posting and the running.
 */
#include "libmoxxmpp/moxxmpptask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace {

using jabber::XmlElement;
using jabber::XmppReturnStatus;

// The test's own thread plays the XMPP thread.
class TestParent : public MoxXmppTaskParent {
 public:
  jabber::XmppClient* GetXmppClient() override { return client; }
  netbase::Thread* GetXmppThread() override { return thread; }
  // Falls back to the runner without a client, so a task can still be built; the cast gives both
  // branches one pointer type.
  netbase::Task* GetTaskParent() override {
    return client ? static_cast<netbase::Task*>(client) : runner;
  }
  jabber::XmppClient* client = nullptr;
  netbase::Thread* thread = nullptr;
  netbase::TaskRunner* runner = nullptr;
};

class ProbeTask : public MoxXmppTask {
 public:
  explicit ProbeTask(MoxXmppTaskParent* parent)
      : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_NONE) {}
  std::atomic<bool> started_on_xmpp_thread{false};
  std::atomic<int> starts{0};

 protected:
  void OnStarting() override {
    ++starts;
    started_on_xmpp_thread = GetXmppThread()->IsCurrent();
  }
  // Blocked rather than done, so the task does not finish after its first step and tests can go on
  // calling it.
  int ProcessStart() override { return STATE_BLOCKED; }
};

class MoxXmppTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = netbase::Thread::Current();
    ASSERT_TRUE(thread_);
    parent_.thread = thread_;
    parent_.runner = &runner_;
    client_ = new jabber::XmppClient(&runner_);
    socket_ = new jabber::testing::FakeAsyncSocket();
    ASSERT_EQ(jabber::RETURN_OK,
              client_->Connect(jabber::testing::FakeLoginSettings(), "", socket_, nullptr));
    client_->Start();
    runner_.RunTasks();
    socket_->ServeLogin("alice@tovo.test/desk");
    // Drops what the login wrote, so a later Take returns only what the test caused.
    socket_->Take();
    parent_.client = client_;
  }

  // Runs |work| on another thread and waits for it.
  static void OnOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

  // Serves this thread's queue until |done| (or a deadline), running tasks.
  bool ServeUntil(const std::function<bool()>& done) {
    // The deadline turns a message that never arrives into a failed test instead of a hang. The
    // condition is checked first, so one that already holds returns true without serving anything.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      thread_->ProcessMessages(10);
      runner_.RunTasks();
    }
    return true;
  }

  netbase::Thread* thread_ = nullptr;
  jabber::testing::ManualTaskRunner runner_;
  jabber::XmppClient* client_ = nullptr;
  jabber::testing::FakeAsyncSocket* socket_ = nullptr;
  TestParent parent_;
};

TEST_F(MoxXmppTaskTest, StartFromAnotherThreadRunsOnTheXmppThread) {
  ProbeTask* task = new ProbeTask(&parent_);
  OnOtherThread([task] { task->Start(); });
  // The helper thread is joined, so Start has returned, yet it only queued work that this thread
  // has not served.
  EXPECT_EQ(0, task->starts);
  ASSERT_TRUE(ServeUntil([task] { return task->starts == 1; }));
  EXPECT_TRUE(task->started_on_xmpp_thread);
}

TEST_F(MoxXmppTaskTest, ForeignSendsArePendingAndSentFromACopy) {
  ProbeTask* task = new ProbeTask(&parent_);
  task->Start();
  runner_.RunTasks();
  XmppReturnStatus send = jabber::RETURN_OK;
  XmppReturnStatus error = jabber::RETURN_OK;
  OnOtherThread([&] {
    std::unique_ptr<XmlElement> message(new XmlElement(jabber::QN_MESSAGE));
    message->AddAttr(jabber::QN_TO, "bob@tovo.test");
    send = task->SendStanza(message.get());
    std::unique_ptr<XmlElement> iq(XmlElement::ForStr(
        "<iq xmlns='jabber:client' type='get' id='q1' from='bob@tovo.test/r'/>"));
    error = task->SendStanzaError(iq.get(), "no");
  });  // Both elements are gone before the thread below sends.
  EXPECT_EQ(MoxXmppTask::RETURN_PENDING, send);
  EXPECT_EQ(MoxXmppTask::RETURN_PENDING, error);
  mox::logger::testing::LogCapture log;
  std::string out;
  ASSERT_TRUE(ServeUntil([&] {
    // Take empties the socket, and the two stanzas may come out in different rounds, so the output
    // is gathered. The error reply was handed over second, so its closing tag ends the wait.
    out += socket_->Take();
    return out.find("</iq>") != std::string::npos;
  }));
  EXPECT_NE(std::string::npos, out.find("<message to=\"bob@tovo.test\"/>")) << out;
  EXPECT_NE(std::string::npos, out.find("unexpected-request")) << out;
  EXPECT_TRUE(log.Has(", m_code=20, m_text=no"));
}

TEST_F(MoxXmppTaskTest, AfterTheClientClosesPostedWorkIsDropped) {
  ProbeTask* task = new ProbeTask(&parent_);
  int invalid = 0;
  struct Slot : public sigs::has_slots<> {
    int* count;
    void On(MoxXmppTask*) { ++*count; }
  } slot;
  slot.count = &invalid;
  task->SignalTaskInvalid.connect(&slot, &Slot::On);
  OnOtherThread([task] { task->Start(); });
  mox::logger::testing::LogCapture log;
  // The start is still queued here. The signal fires once during this call, before the queue is
  // served, and the later ProcessMessages meets a start that must be dropped, leaving starts at 0.
  client_->Disconnect();
  EXPECT_EQ(1, invalid);
  EXPECT_FALSE(task->IsClientValid());
  thread_->ProcessMessages(50);
  EXPECT_EQ(0, task->starts);
  EXPECT_TRUE(log.Has("Client is no longer valid. Ingoring client-oriented thread messages"));
}

TEST_F(MoxXmppTaskTest, WithoutAClientSendsAnswerBadState) {
  // Cleared before the task is built, so its parent is the bare runner. The client itself stays
  // signed in, so the empty socket at the end means that nothing was sent.
  parent_.client = nullptr;
  mox::logger::testing::LogCapture log;
  ProbeTask* task = new ProbeTask(&parent_);
  task->Start();
  EXPECT_TRUE(log.Has("Parent task is not valid (yet?)", 4));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (m_parent->GetXmppClient())", 4));
  EXPECT_FALSE(task->IsClientValid());
  XmlElement message(jabber::QN_MESSAGE);
  EXPECT_EQ(jabber::RETURN_BAD_STATE, task->SendStanza(&message));
  OnOtherThread([&] { task->SendStanza(&message); });
  thread_->ProcessMessages(50);
  EXPECT_TRUE(log.Has("Client is no longer valid"));
  EXPECT_EQ("", socket_->Take());
}

TEST_F(MoxXmppTaskTest, ATaskBuiltOnAnotherThreadSaysSoTwice) {
  mox::logger::testing::LogCapture log;
  ProbeTask* task = nullptr;
  // Built off the XMPP thread but started on it: the first complaint comes at construction, the
  // second at Start, which still knows where the task was created.
  OnOtherThread([&] { task = new ProbeTask(&parent_); });
  EXPECT_TRUE(log.Has("Task is being created in the wrong thread!", 3));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (m_parent->GetXmppThread()->IsCurrent())", 4));
  task->Start();
  EXPECT_TRUE(log.Has("Task was created in the wrong thread! Attempted to create ", 3));
  EXPECT_TRUE(log.Has("ProbeTask"));
}

}  // namespace
