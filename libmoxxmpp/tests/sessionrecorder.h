// Test support: a session subscriber that records every notification with
// the thread it arrived on, and waits for them with a deadline.
#ifndef LIBMOXXMPP_TESTS_SESSIONRECORDER_H_
#define LIBMOXXMPP_TESTS_SESSIONRECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/session.h"
#include "net/base/thread.h"

namespace mox {
namespace testing {

class SessionRecorder : public SessionNotifications {
 public:
  struct Event {
    std::string name;  // "Started", "Opening", "Opened", "Closed".
    int code;
    int subcode;
    std::string thread;
  };

  void SessionStarted(SessionPtr) override { Add("Started", 0, 0); }
  void SessionOpening(SessionPtr) override { Add("Opening", 0, 0); }
  void SessionOpened(SessionPtr) override { Add("Opened", 0, 0); }
  void SessionClosed(SessionPtr session, int code, int subcode) override {
    if (on_closed) on_closed(session);
    Add("Closed", code, subcode);
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // The names, in order, joined by spaces.
  std::string Names() {
    std::string out;
    for (const Event& e : events()) out += (out.empty() ? "" : " ") + e.name;
    return out;
  }
  // Waits until |count| events of |name| have arrived.
  bool WaitFor(const std::string& name, int count = 1, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return CountLocked(name) >= count; });
  }
  Event Last(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return Event{"", -2, -2, ""};
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

  std::function<void(SessionPtr)> on_closed;  // Called inside SessionClosed.

 private:
  int CountLocked(const std::string& name) {
    int n = 0;
    for (const Event& e : events_)
      if (e.name == name) ++n;
    return n;
  }
  void Add(const std::string& name, int code, int subcode) {
    netbase::Thread* t = netbase::Thread::Current();
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Event{name, code, subcode, t ? t->name() : std::string()});
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Drops the test's pointer to |session| once every notification already
// posted has been delivered, so that the session ends here and not on its
// notification thread while the test program exits.
template <class SessionType>
void ReleaseSession(std::shared_ptr<SessionType>* session) {
  if (!*session) return;
  struct Nothing : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override {}
  } nothing;
  (*session)->GetXmppThread()->Send(&nothing);
  (*session)->GetNotifierThread()->Send(&nothing);
  session->reset();
}

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_SESSIONRECORDER_H_
