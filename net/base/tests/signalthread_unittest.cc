#include "net/base/signalthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "net/base/tests/runtime_test_util.h"

namespace netbase {
namespace {

using runtimetest::Event;
using runtimetest::RunOn;
using runtimetest::ThreadLogCapture;

// What a signal thread did, kept outside it because it may delete itself.
struct Record {
  std::atomic<Thread*> work_thread{nullptr};
  std::atomic<Thread*> done_thread{nullptr};
  std::atomic<Thread*> signal_thread{nullptr};
  std::atomic<Thread*> deleted_on{nullptr};
  std::atomic<int> work_start{0}, work_stop{0}, work_done{0}, signals{0}, work_runs{0};
  Event deleted, signalled, work_began;
  Event let_work_end;
  Event work_ended;  // DoWork touches the object no more.
};

class TestSignalThread : public SignalThread, public sigs::has_slots<> {
 public:
  TestSignalThread(Record* record, bool wait_in_work)
      : SignalThread("Test worker"), record_(record), wait_in_work_(wait_in_work) {
    SignalWorkDone.connect(this, &TestSignalThread::OnSignal);
  }

 protected:
  ~TestSignalThread() override {
    record_->deleted_on = Thread::Current();
    record_->deleted.Set();
  }
  void OnWorkStart() override { record_->work_start++; }
  void DoWork() override {
    record_->work_thread = Thread::Current();
    record_->work_runs++;
    record_->work_began.Set();
    if (wait_in_work_) record_->let_work_end.Wait();
    record_->work_ended.Set();
  }
  void OnWorkStop() override { record_->work_stop++; }
  void OnWorkDone() override {
    record_->done_thread = Thread::Current();
    record_->work_done++;
  }

 public:
  // For an object whose owner's thread is gone: nothing else deletes it.
  void DeleteFromTest() { delete this; }

 private:
  void OnSignal(SignalThread*) {
    record_->signal_thread = Thread::Current();
    record_->signals++;
    record_->signalled.Set();
  }

  Record* record_;
  bool wait_in_work_;
};

class SignalThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(owner_.Start()); }
  Thread owner_{nullptr, "Owner"};
};

// The owner starts and releases at once; the object signals and then deletes
// itself on the owner's thread (LeakSanitizer checks that nothing stays).
TEST_F(SignalThreadTest, ReleasedAtOnceSignalsThenDeletesItselfOnTheOwnersThread) {
  Record record;
  RunOn(&owner_, [&] {
    auto* st = new TestSignalThread(&record, false);
    st->Start();
    st->Release();
  });
  ASSERT_TRUE(record.deleted.Wait());
  EXPECT_EQ(1, record.work_start.load());
  EXPECT_EQ(1, record.work_done.load());
  EXPECT_EQ(1, record.signals.load());
  EXPECT_EQ(&owner_, record.signal_thread.load());
  EXPECT_EQ(&owner_, record.done_thread.load());
  EXPECT_EQ(&owner_, record.deleted_on.load());
  EXPECT_NE(nullptr, record.work_thread.load());
  EXPECT_NE(&owner_, record.work_thread.load());
}

TEST_F(SignalThreadTest, ReleaseAfterTheSignalDeletesAtOnce) {
  Record record;
  TestSignalThread* st = nullptr;
  RunOn(&owner_, [&] {
    st = new TestSignalThread(&record, false);
    st->Start();
  });
  ASSERT_TRUE(record.signalled.Wait());
  EXPECT_FALSE(record.deleted.IsSet());
  RunOn(&owner_, [&] {
    st->Start();  // Finished: not started again.
    st->Release();
  });
  EXPECT_TRUE(record.deleted.IsSet());
  EXPECT_EQ(1, record.work_runs.load());
}

TEST_F(SignalThreadTest, DestroyWhileWorkingStopsWithoutSignal) {
  Record record;
  RunOn(&owner_, [&] {
    auto* st = new TestSignalThread(&record, true);
    st->Start();
    st->Start();
    st->Destroy();
  });
  EXPECT_EQ(1, record.work_stop.load());
  ASSERT_TRUE(record.work_began.Wait());
  EXPECT_FALSE(record.deleted.IsSet());
  record.let_work_end.Set();
  ASSERT_TRUE(record.deleted.Wait());
  EXPECT_EQ(1, record.work_done.load());
  EXPECT_EQ(0, record.signals.load());
  EXPECT_EQ(1, record.work_runs.load());
  EXPECT_EQ(&owner_, record.deleted_on.load());
}

TEST_F(SignalThreadTest, BeforeStartReleaseKeepsAndDestroyDeletes) {
  Record record;
  RunOn(&owner_, [&] {
    auto* st = new TestSignalThread(&record, false);
    st->Release();
    EXPECT_FALSE(record.deleted.IsSet());
    st->Destroy();
  });
  EXPECT_TRUE(record.deleted.IsSet());
  EXPECT_EQ(0, record.work_start.load());
  EXPECT_EQ(0, record.work_runs.load());
}

// An owner that lets go of the object from its own SignalWorkDone slot, the
// usual way to be done with it: the object goes only once the emission is
// over (AddressSanitizer would see the emission walk a freed signal).
class ReleasingOwner : public sigs::has_slots<> {
 public:
  ReleasingOwner(Record* record, bool destroy) : record_(record), destroy_(destroy) {}
  void OnDone(SignalThread* st) {
    if (destroy_) {
      st->Destroy();
    } else {
      st->Release();
    }
    // Still there while the slot runs.
    deleted_in_slot_ = record_->deleted.IsSet();
    ++calls_;
  }
  bool deleted_in_slot_ = true;
  int calls_ = 0;

 private:
  Record* record_;
  bool destroy_;
};

TEST_F(SignalThreadTest, LettingGoFromTheDoneSlotDeletesAfterTheEmission) {
  struct Case {
    const char* name;
    bool destroy;
  };
  const Case kCases[] = {{"Release", false}, {"Destroy", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Record record;
    ReleasingOwner owner(&record, c.destroy);
    RunOn(&owner_, [&] {
      auto* st = new TestSignalThread(&record, false);
      st->SignalWorkDone.connect(&owner, &ReleasingOwner::OnDone);
      st->Start();
    });
    ASSERT_TRUE(record.deleted.Wait());
    RunOn(&owner_, [] {});  // The owner's thread is past the completion message.
    EXPECT_EQ(1, owner.calls_);
    EXPECT_FALSE(owner.deleted_in_slot_);
    EXPECT_EQ(1, record.signals.load());
    EXPECT_EQ(&owner_, record.deleted_on.load());
  }
}

// The owner's thread stops and is destroyed while a released object still
// works: the worker's completion must not reach the freed Thread
// (AddressSanitizer would see the post). Nobody is left to report to, so the
// object stays until someone deletes it.
TEST(SignalThreadOwnerTest, OwnerThreadDestroyedDuringTheWorkIsNotTouched) {
  Record record;
  TestSignalThread* st = nullptr;
  ThreadLogCapture log;
  {
    Thread owner(nullptr, "Short-lived owner");
    ASSERT_TRUE(owner.Start());
    RunOn(&owner, [&] {
      st = new TestSignalThread(&record, true);
      st->Start();
      st->Release();
    });
    ASSERT_TRUE(record.work_began.Wait());
  }
  record.let_work_end.Set();
  // Deleting it while the worker is still inside DoWork would change its
  // type under the worker's feet (UndefinedBehaviorSanitizer's vptr check).
  ASSERT_TRUE(record.work_ended.Wait());
  st->DeleteFromTest();  // Joins the worker, which has posted (or not) by then.
  EXPECT_EQ(0, record.work_done.load());
  EXPECT_EQ(0, record.signals.load());
  EXPECT_EQ(1u, log.Find("netbase::SignalThread::Run: the owner's thread is gone", LS_WARNING)
                    .size());
}

}  // namespace
}  // namespace netbase
