// The registry of property sets and the sets themselves. Sets are never
// removed from the registry; a set lives as long as the registry or the
// longest-held pointer to it. A new set starts with the built-in defaults
// of its name ("Capabilities": "Enabled" = "true", so that calls are
// encrypted before any options panel wrote the switch), then what the
// providers supply.
#ifndef TOVO_PROPMGR_PROPERTYMANAGER_H_
#define TOVO_PROPMGR_PROPERTYMANAGER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tovo/propmgr/properties.h"
#include "tovo/propmgr/subscriptionmanagersp.h"

namespace tovo {
namespace propmgr {

class PropertyManager : public PropertiesManagerAdapter {
 public:
  class Properties;

  PropertyManager();
  ~PropertyManager() override;

  void Subscribe(std::shared_ptr<PropertiesManagerNotifications> provider) override;
  void Unsubscribe(std::shared_ptr<PropertiesManagerNotifications> provider) override;
  std::shared_ptr<propmgr::Properties> GetProperties(const std::string& name) override;
  std::vector<std::string> GetNamespaces() override;

  // Replaces the values layer of the set |name| as Properties::ReplaceValues
  // does; nothing when no such set exists.
  void ReplaceValues(const std::string& name, const PropertyMap& values);

 private:
  std::shared_ptr<Properties> Find(const std::string& name);

  SubscriptionManagerSP<PropertiesManagerNotifications> providers_;
  std::vector<std::shared_ptr<Properties>> sets_;  // In creation order.
  std::recursive_mutex listMutex_;      // Guards sets_; held through a creation.
  std::recursive_mutex providerMutex_;  // Held while providers are asked.
};

// One set. Changes and their notifications are serialised by the
// notification lock (taken first, then the values lock), so subscribers see
// the changes of one set one at a time and in the order they were made.
class PropertyManager::Properties : public propmgr::Properties {
 public:
  // Made only by the registry, which owns it through a shared pointer.
  static std::shared_ptr<Properties> Create(const std::string& name);

  void Subscribe(std::shared_ptr<PropertiesNotifications> subscriber) override;
  void Unsubscribe(std::shared_ptr<PropertiesNotifications> subscriber) override;
  std::string Namespace() override { return name_; }
  std::string GetProperty(const std::string& key) override;
  void SetProperty(const std::string& key, const std::string& value) override;
  std::vector<std::string> GetPropertyNames() override;
  void RemoveProperty(const std::string& key, bool alsoDefaults) override;

  // Replace a lower layer without notifying anyone.
  void SetDefaults(const PropertyMap& defaults);
  void SetPresets(const PropertyMap& presets);
  // Replaces the values layer; notifies PropertyRemoved for every key that
  // vanished, then PropertyChanged for every key whose effective value
  // changed, each in key order (a new key with an empty value is not one).
  void ReplaceValues(const PropertyMap& values);

 private:
  explicit Properties(const std::string& name) : name_(name) {}
  std::string EffectiveValue(const std::string& key);  // Values lock held.
  std::vector<std::string> Names();                   // Values lock held.
  // With the notification lock held. What a subscriber throws is logged
  // and the others are still served.
  void NotifyChanged(const std::string& key, const std::string& value);
  void NotifyRemoved(const std::string& key);
  template <typename F>
  void NotifyEach(const char* function, F&& call);

  std::weak_ptr<Properties> self_;
  SubscriptionManagerSP<PropertiesNotifications> subscribers_;
  std::recursive_mutex valuesMutex_;        // Guards the three layers.
  std::recursive_mutex notificationMutex_;  // Held through a change and its fan-out.
  const std::string name_;
  PropertyMap defaults_;
  PropertyMap presets_;
  PropertyMap values_;
};

}  // namespace propmgr
}  // namespace tovo

#endif  // TOVO_PROPMGR_PROPERTYMANAGER_H_
