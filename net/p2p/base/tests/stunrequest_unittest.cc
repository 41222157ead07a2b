/*
 * Tests how StunRequestManager sends, repeats, matches and drops requests, with no network and no
 * real waiting. A TestRequest handed to the manager is transmitted through SignalSendPacket, which
 * OnSend records with its time; Answer builds a response and feeds it to CheckResponse, and the
 * request's handlers write the outcome to a Record. Time passes only when Run moves the fake
 * clock, so the expected times are exact. The manager owns the requests sent through it, so tests
 * keep a copy of the id and look at the Record afterwards, not at the request.
 */
#include "net/p2p/base/stunrequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;

const netbase::SocketAddress kServer(0x0A000001, 3478);

class FakeClock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 1000;
};

// What happened to the requests of a test.
struct Record {
  int responses = 0;
  int errors = 0;
  int timeouts = 0;
  int destroyed = 0;
  uint32_t elapsed = 0;
  std::function<void()> in_handler;  // Runs inside whichever handler runs.
};

// Reports its fate to a Record it does not own. The destructor writes there too, so the Record has
// to outlive the request, including one still pending in the manager.
class TestRequest : public StunRequest {
 public:
  TestRequest(Record* record, const std::string& key = std::string()) : record_(record), key_(key) {
    set_destination(kServer);
  }
  ~TestRequest() override { record_->destroyed++; }

 protected:
  // Without a key the request carries no integrity key, and the integrity test is the one that
  // passes one.
  void Prepare(StunMessage* msg) override {
    msg->SetType(STUN_BINDING_REQUEST);
    if (!key_.empty()) msg->SetIntegrityKeyBytes(key_);
  }
  void OnResponse(StunMessage*) override { Handle(&record_->responses); }
  void OnErrorResponse(StunMessage*) override { Handle(&record_->errors); }
  void OnTimeout() override { Handle(&record_->timeouts); }

 private:
  // The hook runs last because it may clear or destroy the manager; the counter and the elapsed
  // time are stored by then, and no member is used after it.
  void Handle(int* counter) {
    ++*counter;
    record_->elapsed = Elapsed();
    if (record_->in_handler) record_->in_handler();
  }
  Record* record_;
  std::string key_;
};

// A manager on a thread whose loop the test turns by hand, on a clock the
// test moves; it keeps every transmission with the clock's time.
class StunRequestTest : public testing::Test, public sigs::has_slots<> {
 protected:
  StunRequestTest() : manager_(new StunRequestManager(&thread_)) {
    thread_.set_clock(&clock_);
    manager_->SignalSendPacket.connect(this, &StunRequestTest::OnSend);
  }

  // Copies the bytes, since the buffer is only lent for the call. Times are relative to start_, so
  // the first packet of a request sent at once is at 0.
  void OnSend(const void* data, size_t size, StunRequest*) {
    sent_.emplace_back(static_cast<const char*>(data), size);
    times_.push_back(clock_.now - start_);
  }

  // Delivers what is due now.
  void Pump() {
    netbase::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
  }
  // Moves the clock in 10 ms steps, delivering on the way.
  void Run(uint32_t ms) {
    // Pumps before each step and once more at the end, so what falls due exactly at the end is
    // delivered. Run(0) delivers what is due now without moving the clock.
    for (uint32_t t = 0; t < ms; t += 10) {
      Pump();
      clock_.now += 10;
    }
    Pump();
  }

  // An empty key leaves out MESSAGE-INTEGRITY altogether, which is not the same as signing with a
  // wrong key.
  std::string Response(const std::string& id, uint16_t type, const std::string& key = "") {
    StunMessage msg;
    msg.SetType(type);
    msg.SetTransactionID(id);
    if (!key.empty()) {
      AddMessageIntegrity(&msg);
      msg.SetIntegrityKeyBytes(key);
    }
    netbase::ByteBuffer buf;
    msg.Write(&buf);
    return std::string(buf.Data(), buf.Length());
  }
  bool Answer(const std::string& id, uint16_t type, const netbase::SocketAddress& from = kServer,
              const std::string& key = "") {
    std::string bytes = Response(id, type, key);
    return manager_->CheckResponse(bytes.data(), bytes.size(), from);
  }

  FakeClock clock_;
  netbase::Thread thread_;
  // Declared after thread_, so it is destroyed before the thread it was built on.
  std::unique_ptr<StunRequestManager> manager_;
  std::vector<std::string> sent_;
  std::vector<uint32_t> times_;
  // Has to equal the initial FakeClock::now, or the recorded times would be shifted.
  uint32_t start_ = 1000;
  Record record_;
};

TEST_F(StunRequestTest, SilentServerSeesTheScheduleAndTheTimeOut) {
  manager_->Send(new TestRequest(&record_));
  // Stops one 10 ms step before the time-out, so that the next Run(10) pins it to 9500 ms.
  Run(9490);
  // The gap doubles from 100 to 1600 ms (100, 200, 400, 800, 1600) and then stays there. The ninth
  // copy leaves at 7900, and one more gap of 1600 gives the time-out at 9500.
  EXPECT_EQ((std::vector<uint32_t>{0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900}), times_);
  for (const std::string& bytes : sent_) EXPECT_EQ(sent_[0], bytes) << "every copy is the same";
  EXPECT_EQ(0, record_.timeouts);
  Run(10);
  EXPECT_EQ(1, record_.timeouts) << "time-out at 9500 ms";
  EXPECT_EQ(1, record_.destroyed);
  EXPECT_EQ(0u, manager_->size());
  EXPECT_EQ(9u, sent_.size());
}

TEST_F(StunRequestTest, DelayedSendStartsLater) {
  manager_->SendDelayed(new TestRequest(&record_), 10000);
  Run(9990);
  EXPECT_TRUE(sent_.empty());
  Run(10);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ(10000u, times_[0]);
  // The delay shifts the whole schedule: 10000 + 9500 = 19500, and the clock stands at 19490 after
  // this run.
  Run(9490);
  EXPECT_EQ(0, record_.timeouts);
  Run(10);
  EXPECT_EQ(1, record_.timeouts) << "time-out 19500 ms after the call";
}

TEST_F(StunRequestTest, ResponseEndsTheRequestAndElapsedCountsFromTheLastCopy) {
  TestRequest* request = new TestRequest(&record_);
  // Copied now, because the answer destroys the request.
  std::string id = request->id();
  manager_->Send(request);
  Run(350);  // Copies at 0, 100 and 300 ms.
  ASSERT_EQ(3u, sent_.size());
  EXPECT_TRUE(Answer(id, STUN_BINDING_RESPONSE));
  EXPECT_EQ(1, record_.responses);
  EXPECT_EQ(1, record_.destroyed);
  // 350 - 300 = 50: measured from the third copy, not from the first at 0.
  EXPECT_EQ(50u, record_.elapsed);

  LogCapture log;
  StunMessage again;
  again.SetTransactionID(id);
  again.SetType(STUN_BINDING_RESPONSE);
  // A duplicate answer finds no request under its id any more, so it is refused and logged.
  EXPECT_FALSE(manager_->CheckResponse(&again, kServer));
  EXPECT_TRUE(log.Has("Received response message but its not in our list (timed out?): " + id));
  Run(10000);
  EXPECT_EQ(3u, sent_.size()) << "no copy after the answer";
}

TEST_F(StunRequestTest, ResponseKinds) {
  struct Case {
    const char* name;
    uint16_t type;
    bool taken;
    // Points to the Record counter that should go up; null where the response is refused and no
    // handler is expected.
    int Record::*counter;
    const char* log;
  } const kCases[] = {
      {"binding response", STUN_BINDING_RESPONSE, true, &Record::responses, nullptr},
      {"binding error response", STUN_BINDING_ERROR_RESPONSE, true, &Record::errors, nullptr},
      {"allocate response to a binding request", STUN_ALLOCATE_RESPONSE, false, nullptr,
       "Received response with wrong type: 259 (expecting 257)"},
  };
  for (const Case& c : kCases) {
    Record record;
    TestRequest* request = new TestRequest(&record);
    std::string id = request->id();
    manager_->Send(request);
    Run(0);
    LogCapture log;
    EXPECT_EQ(c.taken, Answer(id, c.type)) << c.name;
    if (c.counter) {
      EXPECT_EQ(1, record.*c.counter) << c.name;
    }
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
    // A response of the wrong type leaves its request pending, so a right one could still end it.
    EXPECT_EQ(c.taken ? 0u : 1u, manager_->size()) << c.name;
    // Needed for the refused case: the pending request would otherwise outlive the local record
    // that its destructor writes to.
    manager_->Clear();
    EXPECT_EQ(1, record.destroyed) << c.name;
  }
}

TEST_F(StunRequestTest, OnlyTheDestinationMayAnswer) {
  TestRequest* request = new TestRequest(&record_);
  std::string id = request->id();
  manager_->Send(request);
  Run(0);
  LogCapture log;
  // First the right IP with another port, then another IP with the right port: both have to match
  // the destination.
  EXPECT_FALSE(Answer(id, STUN_BINDING_RESPONSE, netbase::SocketAddress(0x0A000001, 3479)));
  EXPECT_FALSE(Answer(id, STUN_BINDING_RESPONSE, netbase::SocketAddress(0x0A000002, 3478)));
  EXPECT_TRUE(log.Has("Received response from 10.0.0.2:3478 to a request sent to 10.0.0.1:3478"));
  EXPECT_EQ(0, record_.responses);
  // Reaches the copy due at 100 ms, which shows that the refused answers did not stop the
  // schedule.
  Run(100);
  EXPECT_EQ(2u, sent_.size()) << "still retransmitting";
  EXPECT_TRUE(Answer(id, STUN_BINDING_RESPONSE, kServer));
  EXPECT_EQ(1, record_.responses);
}

// All requests here carry a key. A response without the attribute is taken nevertheless; one
// signed with a different key is refused, and its request stays until Clear.
TEST_F(StunRequestTest, IntegrityOfResponsesIsChecked) {
  const std::string kKey = "candidatepasswd1";
  struct Case {
    const char* name;
    std::string response_key;  // Empty: no MESSAGE-INTEGRITY.
    bool taken;
  } const kCases[] = {
      {"right key", kKey, true},
      {"no MESSAGE-INTEGRITY", "", true},
      {"wrong key", "candidatepasswd2", false},
  };
  for (const Case& c : kCases) {
    Record record;
    TestRequest* request = new TestRequest(&record, kKey);
    std::string id = request->id();
    manager_->Send(request);
    Run(0);
    LogCapture log;
    EXPECT_EQ(c.taken, Answer(id, STUN_BINDING_RESPONSE, kServer, c.response_key)) << c.name;
    EXPECT_EQ(c.taken ? 1 : 0, record.responses) << c.name;
    if (!c.taken) {
      EXPECT_TRUE(log.Has("wrong MESSAGE-INTEGRITY")) << c.name;
    }
    manager_->Clear();
  }
}

TEST_F(StunRequestTest, RawPacketsThatAreNotAnswers) {
  TestRequest* request = new TestRequest(&record_);
  std::string id = request->id();
  manager_->Send(request);
  Run(0);
  std::string good = Response(id, STUN_BINDING_RESPONSE);
  // One byte short of the 20-byte STUN header.
  EXPECT_FALSE(manager_->CheckResponse(good.data(), 19, kServer)) << "19 bytes";
  // Appends an attribute header that announces 8 bytes of value, with none behind it. The explicit
  // size 4 is needed because the literal contains zero bytes, at which a plain C string would end.
  std::string broken = good + std::string("\x00\x06\x00\x08", 4);
  broken[3] = 8;  // The length now claims an attribute that is cut off.
  EXPECT_FALSE(manager_->CheckResponse(broken.data(), broken.size(), kServer));
  std::string other = Response("ZZZZZZZZZZZZZZZZ", STUN_BINDING_RESPONSE);
  EXPECT_FALSE(manager_->CheckResponse(other.data(), other.size(), kServer));
  // None of the three refused packets ended the request, so the good one below still finds it.
  EXPECT_EQ(1u, manager_->size());
  EXPECT_TRUE(manager_->CheckResponse(good.data(), good.size(), kServer));
}

TEST_F(StunRequestTest, HandlerThatClearsOrDestroysTheManager) {
  struct Case {
    const char* name;
    bool destroy_manager;
  } const kCases[] = {{"Clear", false}, {"manager destroyed", true}};
  for (const Case& c : kCases) {
    if (!manager_) manager_.reset(new StunRequestManager(&thread_));
    Record record;
    Record other;
    TestRequest* request = new TestRequest(&record);
    std::string id = request->id();
    manager_->Send(request);
    manager_->Send(new TestRequest(&other));
    Run(0);
    // Set after the sending, which is early enough: the request reads the hook from the Record
    // when a handler runs.
    record.in_handler = [&] {
      if (c.destroy_manager) {
        manager_.reset();
      } else {
        manager_->Clear();
      }
    };
    std::string bytes = Response(id, STUN_BINDING_RESPONSE);
    // The hook empties manager_ while CheckResponse is still running, so the call goes through a
    // separate pointer. It still has to return true after its own object is gone.
    StunRequestManager* manager = manager_.get();
    EXPECT_TRUE(manager->CheckResponse(bytes.data(), bytes.size(), kServer)) << c.name;
    EXPECT_EQ(1, record.destroyed) << c.name << ": destroyed once";
    // The second request was only pending: it is destroyed along with the rest, without a handler
    // being called.
    EXPECT_EQ(1, other.destroyed) << c.name;
    EXPECT_EQ(0, other.timeouts + other.responses) << c.name;
  }
  // The same from a time-out.
  manager_.reset(new StunRequestManager(&thread_));
  Record record;
  record.in_handler = [&] { manager_.reset(); };
  manager_->Send(new TestRequest(&record));
  // Passes the time-out at 9500 ms and keeps turning the loop after the hook has destroyed the
  // manager, so a message left behind for it would show up here.
  Run(10000);
  EXPECT_EQ(1, record.timeouts);
  EXPECT_EQ(1, record.destroyed);
}

TEST_F(StunRequestTest, DestroyingTheManagerCancelsEverything) {
  manager_->Send(new TestRequest(&record_));
  manager_->SendDelayed(new TestRequest(&record_), 500);
  Run(150);
  manager_.reset();
  EXPECT_EQ(2, record_.destroyed);
  Run(20000);
  EXPECT_EQ(0, record_.timeouts + record_.responses + record_.errors);
  // The first request sent copies at 0 and 100 ms; the delayed one, due at 500, had not started
  // when the manager went at 150.
  EXPECT_EQ(2u, sent_.size());
}

TEST_F(StunRequestTest, CookieAndIds) {
  TestRequest plain(&record_);
  TestRequest cookie(&record_);
  cookie.SetMagicCookie();
  EXPECT_EQ(16u, plain.id().size());
  EXPECT_NE(plain.id(), cookie.id());
  // The magic cookie takes the first four of the 16 id bytes. These are not all printable, so the
  // alphabet check below covers only the plain id.
  EXPECT_EQ(std::string("\x21\x12\xa4\x42", 4), cookie.id().substr(0, 4));
  for (char ch : plain.id())
    EXPECT_NE(std::string::npos,
              std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
                  .find(ch));
}

}  // namespace
}  // namespace p2p
