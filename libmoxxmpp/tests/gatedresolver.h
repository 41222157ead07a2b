// Test support: a resolver for HostLookup that hangs on one name until the
// test opens its gate (or 20 s pass) and then answers it; every other name
// gets the address the test gave it, or none. Shared with the lookup
// threads, which may outlive the test's own use of it.
#ifndef LIBMOXXMPP_TESTS_GATEDRESOLVER_H_
#define LIBMOXXMPP_TESTS_GATEDRESOLVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "libmoxxmpp/hostlookup.h"

namespace mox {
namespace testing {

class GatedResolver {
 public:
  GatedResolver(const std::string& slow_name, uint32_t slow_ip,
                const std::map<std::string, uint32_t>& others = {})
      : state_(std::make_shared<State>()) {
    state_->slow_name = slow_name;
    state_->slow_ip = slow_ip;
    state_->others = others;
  }
  ~GatedResolver() { Open(); }

  HostLookup::Resolver resolver() const {
    std::shared_ptr<State> state = state_;
    return [state](const std::string& name) -> uint32_t {
      if (name == state->slow_name) {
        std::unique_lock<std::mutex> hold(state->mu);
        state->cv.wait_for(hold, std::chrono::seconds(20), [&] { return state->open; });
        return state->slow_ip;
      }
      auto it = state->others.find(name);
      return it == state->others.end() ? 0 : it->second;
    };
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::string slow_name;
    uint32_t slow_ip = 0;
    std::map<std::string, uint32_t> others;  // Read-only once shared.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;  // Guarded by mu.
  };
  std::shared_ptr<State> state_;
};

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_GATEDRESOLVER_H_
