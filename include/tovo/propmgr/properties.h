// The property manager: a process-wide registry of named, flat sets of
// string properties, through which layers that do not know each other share
// small pieces of run-time configuration (the account's domain, the
// encryption and turbo switches, the maximum video bitrate). Every value is
// a string; typed access is layered on top by the handles of
// propertiesref.h. Every operation may be called from any thread.
#ifndef TOVO_PROPMGR_PROPERTIES_H_
#define TOVO_PROPMGR_PROPERTIES_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovo/propmgr/publisher.h"

// The name of the set of encryption capabilities ("Enabled", "Required").
#define TOVO_PROPMGR_ENCRYPTION_CAPS_NAME "Capabilities"

namespace tovo {
namespace propmgr {

// Key to value, in byte-wise key order.
typedef std::map<std::string, std::string> PropertyMap;

class Properties;

// Implemented by subscribers of a set. Calls arrive synchronously on the
// thread that made the change, one at a time per set; a subscriber may read
// or change the set from inside them. |set| is the set that changed.
class PropertiesNotifications {
 public:
  virtual ~PropertiesNotifications() {}
  virtual void PropertyChanged(std::shared_ptr<Properties> set, const std::string& key,
                               const std::string& value) = 0;
  virtual void PropertyRemoved(std::shared_ptr<Properties> set, const std::string& key) = 0;
};

// For subscribers that need only one of the two.
class PropertiesNotificationsAdapter : public PropertiesNotifications {
 public:
  void PropertyChanged(std::shared_ptr<Properties>, const std::string&,
                       const std::string&) override {}
  void PropertyRemoved(std::shared_ptr<Properties>, const std::string&) override {}
};

// One named set. A key's effective value comes from the first of its three
// layers that holds it: presets, values, defaults; a key none holds has the
// empty string. An empty string stored in a layer hides the lower layers.
class Properties : public Publisher<PropertiesNotifications> {
 public:
  // Adds |subscriber| (once) and then calls its PropertyChanged for every
  // key of GetPropertyNames with the key's effective value, also when it
  // was subscribed already. No change of the set is delivered in between,
  // so the subscriber never ends on an older value than the set's.
  void Subscribe(std::shared_ptr<PropertiesNotifications> subscriber) override = 0;
  // Removes it; returns when no notification of the set is still calling it
  // on another thread.
  void Unsubscribe(std::shared_ptr<PropertiesNotifications> subscriber) override = 0;
  virtual std::string Namespace() = 0;
  virtual std::string GetProperty(const std::string& key) = 0;
  // Stores |value| in the values layer and drops the key's preset; notifies
  // PropertyChanged when the values-layer entry changed.
  virtual void SetProperty(const std::string& key, const std::string& value) = 0;
  // The values layer's keys, then the defaults' and the presets' keys not
  // listed yet, each group in key order.
  virtual std::vector<std::string> GetPropertyNames() = 0;
  // Erases the key's preset and value, and its default when |alsoDefaults|;
  // notifies PropertyRemoved when any layer held it.
  virtual void RemoveProperty(const std::string& key, bool alsoDefaults) = 0;
};

// Implemented by providers of initial content for new sets (an extension
// point: none exists in this program).
class PropertiesManagerNotifications {
 public:
  virtual ~PropertiesManagerNotifications() {}
  // Fills the defaults and presets of the set |name| being created.
  virtual void GetInitialLayers(const std::string& name, PropertyMap& defaults,
                                PropertyMap& presets) = 0;
  // Fills |values| and returns true when it supplies the set's values.
  virtual bool LoadValues(const std::string& name, PropertyMap& values) = 0;
};

class PropertiesManager : public Publisher<PropertiesManagerNotifications> {
 public:
  // The set |name|, created on first request; never null in PropertyManager.
  virtual std::shared_ptr<Properties> GetProperties(const std::string& name) = 0;
  // The names of all sets, in creation order.
  virtual std::vector<std::string> GetNamespaces() = 0;
};

class PropertiesManagerAdapter : public PropertiesManager {
 public:
  void Subscribe(std::shared_ptr<PropertiesManagerNotifications>) override {}
  void Unsubscribe(std::shared_ptr<PropertiesManagerNotifications>) override {}
  std::shared_ptr<Properties> GetProperties(const std::string&) override { return nullptr; }
  std::vector<std::string> GetNamespaces() override { return {}; }
};

// The process-wide registry, a PropertyManager made on first use.
std::shared_ptr<PropertiesManager> GetPropertiesManager();

}  // namespace propmgr
}  // namespace tovo

#endif  // TOVO_PROPMGR_PROPERTIES_H_
