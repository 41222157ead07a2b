// Test support: a concrete policy over the base policy that records the call
// operations the ad-hoc commands reach, and a UI session subscriber that
// records every notification with the thread it arrived on and waits for
// them with a deadline.
#ifndef BASEPOLICY_TESTS_POLICYTESTSUPPORT_H_
#define BASEPOLICY_TESTS_POLICYTESTSUPPORT_H_

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "basepolicy/basepolicy.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/thread.h"

namespace mox {
namespace testing {

// A port on loopback where nothing listens: a sign-in there is refused at
// once.
inline uint16_t ClosedPort() {
  int port = 0;
  ::close(netbase::testing::BindLoopback(&port));
  return static_cast<uint16_t>(port);
}

// A message that tells when the thread it was posted to reached it.
struct Marker : public netbase::MessageHandler {
  void OnMessage(netbase::Message*) override {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// Returns once |session|'s two threads have handled what was queued: a
// test lets a session go only after its last work, so that it ends there
// and not on its own threads on the program's way out.
inline void FlushSessionThreads(const std::shared_ptr<SessionImpl>& session) {
  struct Nothing : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override {}
  } nothing;
  session->GetXmppThread()->Send(&nothing);
  session->GetNotifierThread()->Send(&nothing);
}

class TestPolicy : public policy::BasePolicy {
 public:
  explicit TestPolicy(const PolicyStartParams& params = PolicyStartParams())
      : BasePolicy(params) {}

  // Made as the program makes it: a shared owner first, then Init.
  static std::shared_ptr<TestPolicy> Make(bool init = true) {
    std::shared_ptr<TestPolicy> policy = std::make_shared<TestPolicy>();
    if (init) policy->Init(PolicyStartParams());
    return policy;
  }

  bool IsMyDevice(const std::string&) override { return false; }
  bool Call(const std::string& fullJid, bool withVideo) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(fullJid + (withVideo ? " video" : " audio"));
    return true;
  }
  void HangUp(const std::string& callId) override {
    std::lock_guard<std::mutex> lock(mu_);
    hangups_.push_back(callId);
  }
  void Answer(const std::string& callId, bool withVideo) override {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(callId + (withVideo ? " video" : " audio"));
  }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> hangups() {
    std::lock_guard<std::mutex> lock(mu_);
    return hangups_;
  }
  // Posts message |id| to the worker thread, as the policy's own layers do.
  void PostToWorker(uint32_t id, netbase::MessageData* data = nullptr) {
    GetWorkerThread()->Post(this, id, data);
  }
  // Returns once the worker thread has handled everything posted to it
  // before, and what is due within |delay_ms|.
  bool DrainWorker(int delay_ms = 0, int timeout_ms = 20000) {
    Marker marker;
    GetWorkerThread()->PostDelayed(delay_ms, &marker, 0);
    std::unique_lock<std::mutex> lock(marker.mu);
    return marker.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return marker.done; });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_, hangups_, answers_;
};

class UiSessionRecorder : public UiPolicySessionNotifications {
 public:
  struct Event {
    std::string name;  // "LoginStarted", "SessionOpening", "SessionOpen", ...
    std::string text;  // The JID of SessionOpen.
    int value;         // The reason of SessionClosed, the seconds of SessionReconnecting.
    int extra;
    std::string thread;
  };

  void LoginStarted() override { Add("LoginStarted", "", 0, 0); }
  void SessionOpening() override { Add("SessionOpening", "", 0, 0); }
  void SessionOpen(const std::string& fullJid) override { Add("SessionOpen", fullJid, 0, 0); }
  void ServerInfo(const std::string&, const std::string&, const Services&) override {}
  void ReceivedPrivateData(const std::string&, const std::string&) override {}
  void SessionClosed(SessionCloseReason reason, int extraCode) override {
    Add("SessionClosed", "", reason, extraCode);
  }
  void SessionReconnecting(unsigned seconds) override {
    Add("SessionReconnecting", "", static_cast<int>(seconds), 0);
  }
  void ConnectRetry(unsigned) override {}
  bool HandleXmppStanza(const std::string&) override { return false; }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // "SessionClosed(10) SessionReconnecting(0) ...": the names with their
  // values (reason or seconds), for the events named in |names| only.
  // At most |limit| events.
  std::string Trace(const std::vector<std::string>& names, size_t limit = SIZE_MAX) {
    std::string out;
    size_t taken = 0;
    for (const Event& e : events()) {
      if (taken == limit) break;
      bool wanted = names.empty();
      for (const std::string& n : names) wanted = wanted || n == e.name;
      if (!wanted) continue;
      ++taken;
      if (!out.empty()) out += " ";
      out += e.name;
      if (e.name == "SessionClosed" || e.name == "SessionReconnecting")
        out += "(" + std::to_string(e.value) + ")";
    }
    return out;
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(name);
  }
  // Waits until |count| events named |name| have arrived.
  bool WaitFor(const std::string& name, int count = 1, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return CountLocked(name) >= count; });
  }
  Event Last(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return Event{"", "", -1, -1, ""};
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  int CountLocked(const std::string& name) {
    int n = 0;
    for (const Event& e : events_) n += e.name == name;
    return n;
  }
  void Add(const std::string& name, const std::string& text, int value, int extra) {
    netbase::Thread* t = netbase::Thread::Current();
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Event{name, text, value, extra, t ? t->name() : std::string()});
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Signs |policy| out when it is signed in and waits for the close that
// |session| (its session subscriber) hears.
inline void SignOutAndWait(policy::BasePolicy* policy, UiSessionRecorder* session) {
  const int closed = session->Count("SessionClosed");
  if (policy->GetSession()->GetState() != SessionState::OPEN) return;
  policy->Logout();
  EXPECT_TRUE(session->WaitFor("SessionClosed", closed + 1));
}

// Signs |policy| out as SignOutAndWait does, takes |session| off it, shuts
// it down and waits until its session's threads have nothing left to do.
inline void SignOutAndShutDown(policy::BasePolicy* policy, UiSessionRecorder* session) {
  SignOutAndWait(policy, session);
  policy->Unsubscribe(session);
  policy->Shutdown();
  FlushSessionThreads(std::dynamic_pointer_cast<SessionImpl>(policy->GetSession()));
}

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_POLICYTESTSUPPORT_H_
