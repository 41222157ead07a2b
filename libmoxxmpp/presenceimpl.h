// The presence of one connected client, read by the policy from any thread:
// every field under the object's lock.
#ifndef LIBMOXXMPP_PRESENCEIMPL_H_
#define LIBMOXXMPP_PRESENCEIMPL_H_

#include <string>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/criticalsection.h"

namespace mox {

class PresenceImpl : public Presence {
 public:
  PresenceImpl() {}
  // An available presence.
  PresenceImpl(const std::string& status, int priority, int show)
      : show_(show), status_(status), available_(true), priority_(priority) {}

  bool available() const override {
    CritScope hold(&crit_);
    return available_;
  }
  int show() const override {
    CritScope hold(&crit_);
    return show_;
  }
  std::string status() const override {
    CritScope hold(&crit_);
    return status_;
  }
  int priority() const override {
    CritScope hold(&crit_);
    return priority_;
  }

  // Replaces priority, show and status; availability stays.
  void Set(int priority, int show, const std::string& status) {
    CritScope hold(&crit_);
    priority_ = priority;
    show_ = show;
    status_ = status;
  }
  void SetUnavailable() {
    CritScope hold(&crit_);
    status_.clear();
    show_ = PresenceShow::OFFLINE;
    available_ = false;
  }

 private:
  mutable CriticalSection crit_;  // Guards the fields below.
  int show_ = PresenceShow::NONE;
  std::string status_;
  bool available_ = false;
  int priority_ = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_PRESENCEIMPL_H_
