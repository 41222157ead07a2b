// Test support of the transport tests: a scripted channel that lives on the
// worker thread (it keeps the candidates it is handed and sends the ones the
// test gives it), the factory that makes them for a p2p transport, and a
// signalling thread with a started worker thread beside it.
#ifndef NET_P2P_BASE_TESTS_TRANSPORTTESTUTIL_H_
#define NET_P2P_BASE_TESTS_TRANSPORTTESTUTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/candidate.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace testing {

class ScriptedChannels;

// A channel whose every event the test scripts. Made, called and deleted on
// the worker thread; the counters and the received candidates may be read
// from any thread.
class ScriptedChannel : public TransportChannelImpl {
 public:
  ScriptedChannel(const std::string& name, const std::string& type, P2PTransport* transport,
                  ScriptedChannels* owner);
  ~ScriptedChannel() override;

  int SendPacket(const char*, size_t) override { return -1; }
  int SetOption(int, const char*, int) override { return 0; }
  int GetError() override { return 10035; }
  Transport* GetTransport() override { return transport_; }
  void Connect() override {
    ++connects;
    CheckThread();
  }
  void Reset() override {
    ++resets;
    CheckThread();
  }
  void OnSignalingReady() override {
    ++signaling_ready;
    CheckThread();
  }
  void OnChannelMessage(const jabber::XmlElement* msg) override {
    CheckThread();
    Candidate candidate;
    // Checked before it came: a second look reports nothing and passes.
    bool valid = transport_->ParseCandidate(nullptr, msg, &candidate);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid) ++reparse_failures_;
    received_.push_back(candidate);
    received_xml_.push_back(msg->Str());
    cv_.notify_all();
  }

  // Worker thread: what the channel's ports would do.
  void Emit(const Candidate& candidate) {
    CheckThread();
    SignalChannelMessage(this, P2PTransport::WriteCandidate(candidate));
  }
  void SetStates(bool readable, bool writable) {
    CheckThread();
    set_readable(readable);
    set_writable(writable);
  }
  void RequestSignaling() { SignalRequestSignaling(); }

  // Any thread.
  bool WaitReceived(size_t count, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return received_.size() >= count; });
  }
  std::vector<Candidate> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::string> received_xml() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_xml_;
  }
  int reparse_failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reparse_failures_;
  }

  std::atomic<int> connects{0};
  std::atomic<int> resets{0};
  std::atomic<int> signaling_ready{0};
  std::atomic<int> wrong_thread{0};  // Calls that came on another thread.

 private:
  void CheckThread() {
    if (!worker_->IsCurrent()) ++wrong_thread;
  }

  P2PTransport* transport_;
  ScriptedChannels* owner_;
  netbase::Thread* worker_;  // The thread it was made on.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Candidate> received_;        // Guarded by mutex_.
  std::vector<std::string> received_xml_;  // Guarded by mutex_.
  int reparse_failures_ = 0;               // Guarded by mutex_.
};

// The channels a factory made, by name, for the test to find.
class ScriptedChannels {
 public:
  P2PChannelFactory Factory() {
    return [this](const std::string& name, const std::string& type, P2PTransport* transport,
                  PortAllocator*) -> TransportChannelImpl* {
      return new ScriptedChannel(name, type, transport, this);
    };
  }
  ScriptedChannel* Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(name);
    return it == live_.end() ? nullptr : it->second;
  }
  int made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  int destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }
  bool WaitMade(int count, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return made_ >= count; });
  }
  // Run on the worker thread by the next channel to go, in its destructor
  // (what a channel's own parts do as they end); set before it goes.
  std::function<void()> on_next_destroy;

 private:
  friend class ScriptedChannel;
  void Add(ScriptedChannel* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_[channel->name()] = channel;
    ++made_;
    cv_.notify_all();
  }
  void Remove(ScriptedChannel* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(channel->name());
    if (it != live_.end() && it->second == channel) live_.erase(it);
    ++destroyed_;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, ScriptedChannel*> live_;  // Guarded by mutex_.
  int made_ = 0;                                  // Guarded by mutex_.
  int destroyed_ = 0;                             // Guarded by mutex_.
};

inline ScriptedChannel::ScriptedChannel(const std::string& name, const std::string& type,
                                        P2PTransport* transport, ScriptedChannels* owner)
    : TransportChannelImpl(name, type),
      transport_(transport),
      owner_(owner),
      worker_(netbase::Thread::Current()) {
  owner_->Add(this);
}

inline ScriptedChannel::~ScriptedChannel() {
  CheckThread();
  std::function<void()> hook;
  hook.swap(owner_->on_next_destroy);
  if (hook) hook();
  owner_->Remove(this);
}

// Runs a function on the thread that dispatches it.
class CallHandler : public netbase::MessageHandler {
 public:
  typedef std::function<void()> Fn;
  void OnMessage(netbase::Message* msg) override {
    std::unique_ptr<netbase::TypedMessageData<Fn>> data(
        static_cast<netbase::TypedMessageData<Fn>*>(msg->pdata));
    data->data()();
  }
};

// A candidate as a channel would gather it.
inline Candidate MakeCandidate(const std::string& name, uint32_t ip, int port,
                               const std::string& username = "abcdEFGH0123+/xy") {
  Candidate c;
  c.set_name(name);
  c.set_address(netbase::SocketAddress(ip, port));
  c.set_username(username);
  c.set_password("pass");
  c.set_protocol("udp");
  c.set_type("local");
  c.set_network_name("eth0");
  c.set_preference(1.0f);
  c.set_generation(0);
  return c;
}

// The test thread as signalling thread (its queue turned by the test) and
// a started worker thread.
class TwoThreadTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  TwoThreadTest()
      : auto_thread_(&ss_),
        signaling_(*netbase::Thread::Current()),
        worker_(nullptr, "SessionImpl Worker"),
        manager_(nullptr, &worker_) {
    worker_.Start();
  }
  ~TwoThreadTest() override {
    transport_.reset();  // Its channels go on the worker thread, still running.
    worker_.Stop();
  }

  // A p2p transport with scripted channels, listened to by the test.
  P2PTransport* MakeTransport() {
    transport_.reset(new P2PTransport(&manager_, channels_.Factory()));
    transport_->SignalTransportMessage.connect(this, &TwoThreadTest::OnMessages);
    transport_->SignalTransportError.connect(this, &TwoThreadTest::OnError);
    transport_->SignalConnecting.connect(this, &TwoThreadTest::OnConnecting);
    transport_->SignalReadableState.connect(this, &TwoThreadTest::OnReadable);
    transport_->SignalWritableState.connect(this, &TwoThreadTest::OnWritable);
    transport_->SignalChannelGone.connect(this, &TwoThreadTest::OnChannelGone);
    transport_->SignalTransportMessageAccepted.connect(this, &TwoThreadTest::OnAccepted);
    return transport_.get();
  }

  // What the transport told the session.
  struct Error {
    std::string text;
    std::string extra;  // The extra element as text, or empty.
  };
  void OnMessages(Transport*, const std::vector<jabber::XmlElement*>& elements) {
    std::vector<std::string> texts;
    for (jabber::XmlElement* e : elements) {
      texts.push_back(e->Str());
      delete e;
    }
    batches.push_back(texts);
  }
  void OnError(Transport*, const jabber::XmlElement*, const jabber::QName& name,
               const std::string& type, const std::string& text,
               const jabber::XmlElement* extra) {
    EXPECT_EQ(jabber::QN_STANZA_BAD_REQUEST, name);
    EXPECT_EQ("modify", type);
    errors.push_back(Error{text, extra ? extra->Str() : std::string()});
  }
  void OnConnecting(Transport*) { ++connecting; }
  void OnReadable(Transport* t) { readable_changes.push_back(t->readable()); }
  void OnWritable(Transport* t) { writable_changes.push_back(t->writable()); }
  void OnChannelGone(Transport*, const std::string& name) { gone.push_back(name); }
  void OnAccepted(Transport*, const jabber::XmlElement* stanza) {
    accepted.push_back(stanza->Attr(jabber::QN_ID));
  }

  std::vector<std::vector<std::string>> batches;
  std::vector<Error> errors;
  int connecting = 0;
  std::vector<bool> readable_changes;
  std::vector<bool> writable_changes;
  std::vector<std::string> gone;
  std::vector<std::string> accepted;

  // Runs |fn| on the worker thread and waits for it. Posted, so that it
  // runs after what the transport posted there before (a Send would
  // overtake those).
  void RunOnWorker(CallHandler::Fn fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    worker_.Post(&call_, 0, new netbase::TypedMessageData<CallHandler::Fn>([&] {
      fn();
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      cv.notify_all();
    }));
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  // Serves the signalling thread until |done| holds or |ms| passed.
  bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      signaling_.ProcessMessages(5);
    }
    return true;
  }
  // Serves what is queued for the signalling thread now, and what the
  // worker thread posts back while it finishes what it has.
  void Settle() {
    for (int round = 0; round < 3; ++round) {
      RunOnWorker([] {});
      Drain();
    }
  }
  // Serves what is queued for the signalling thread, without waiting.
  void Drain() {
    netbase::Message msg;
    for (int i = 0; i < 10000 && signaling_.Get(&msg, 0); ++i) signaling_.Dispatch(&msg);
  }

  netbase::PhysicalSocketServer ss_;
  netbase::AutoThread auto_thread_;  // Current only where the test thread had none.
  netbase::Thread& signaling_;
  netbase::Thread worker_;
  SessionManager manager_;
  CallHandler call_;
  ScriptedChannels channels_;
  std::unique_ptr<P2PTransport> transport_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_TRANSPORTTESTUTIL_H_
