// The encryption capabilities ("Capabilities": "Enabled", "Required") and
// the base of the objects that follow their changes (the IM library's call
// and file-share managers).
#ifndef TOVO_PROPMGR_ENCRYPTIONCAPS_H_
#define TOVO_PROPMGR_ENCRYPTIONCAPS_H_

#include <memory>
#include <string>

#include "logger/logmessage.h"
#include "tovo/propmgr/propertiesref.h"

namespace tovo {
namespace propmgr {

class EncryptionCaps : public PropertiesRef {
 public:
  EncryptionCaps() : PropertiesRef(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME) {}
  // Logs an assertion when |properties| is another set, and goes on.
  explicit EncryptionCaps(std::shared_ptr<Properties> properties)
      : PropertiesRef(std::move(properties)) {
    if (GetProperties()->Namespace() != TOVO_PROPMGR_ENCRYPTION_CAPS_NAME) {
      MOX_LOG("LibMoxXmpp", mox::logger::LEVEL_ERROR)
          << "ASSERTION FAILED!: (GetProperties()->Namespace()==TOVO_PROPMGR_ENCRYPTION_CAPS_NAME)";
    }
  }

  bool IsEnabled() const { return GetBool("Enabled"); }
  bool IsRequired() const { return GetBool("Required"); }
  void SetEnabled(bool enabled) { SetBool("Enabled", enabled); }
};

namespace impl {

// Forwards the notifications of one set to an owner that is not itself
// shared-owned. Owned by that owner, which outlives its subscription.
template <typename Owner>
class PropertiesListener : public PropertiesNotifications {
 public:
  PropertiesListener(Owner* owner, const std::string& name) : owner_(owner), name_(name) {}
  void PropertyChanged(std::shared_ptr<Properties> set, const std::string& key,
                       const std::string& value) override {
    owner_->PropertyChanged(set, key, value);
  }
  void PropertyRemoved(std::shared_ptr<Properties> set, const std::string& key) override {
    owner_->PropertyRemoved(set, key);
  }
  const std::string& name() const { return name_; }

 private:
  Owner* owner_;  // Not owned.
  const std::string name_;
};

}  // namespace impl

// Follows "Capabilities": EncryptionCapsChanged runs for every change, on
// the thread that made it. A derived class calls StartListening at the end
// of its constructor (the current switches are replayed at once; a virtual
// call from this constructor would not reach it) and StopListening first
// in its destructor; once StopListening returned, no call reaches it.
class EncryptionCapsListener {
 public:
  EncryptionCapsListener()
      : listener_(std::make_shared<impl::PropertiesListener<EncryptionCapsListener>>(
            this, TOVO_PROPMGR_ENCRYPTION_CAPS_NAME)),
        caps_(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME) {}
  virtual ~EncryptionCapsListener() { StopListening(); }
  EncryptionCapsListener(const EncryptionCapsListener&) = delete;
  EncryptionCapsListener& operator=(const EncryptionCapsListener&) = delete;

  void PropertyChanged(std::shared_ptr<Properties> set, const std::string&, const std::string&) {
    EncryptionCapsChanged(EncryptionCaps(set));
  }
  void PropertyRemoved(std::shared_ptr<Properties>, const std::string&) {}

 protected:
  void StartListening() { caps_.GetProperties()->Subscribe(listener_); }
  // Unsubscribes; waits for a notification running on another thread.
  void StopListening() { caps_.GetProperties()->Unsubscribe(listener_); }
  // A capability changed; |caps| is bound to the set.
  virtual void EncryptionCapsChanged(const EncryptionCaps& caps) {}

 private:
  std::shared_ptr<impl::PropertiesListener<EncryptionCapsListener>> listener_;
  PropertiesRef caps_;
};

}  // namespace propmgr
}  // namespace tovo

#endif  // TOVO_PROPMGR_ENCRYPTIONCAPS_H_
