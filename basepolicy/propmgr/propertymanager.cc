/*
 * Keeps named sets of string properties: the registry makes a set on the first request for its
 * name, fills it from the built-in defaults and the subscribed providers, and hands out the same
 * one afterwards. A read looks through three layers, presets before values before defaults. A
 * change that notifies takes the set's notification lock, edits the layers under the inner values
 * lock, releases that and then calls the subscribers. So changes from two threads are delivered
 * one after the other, and a callback may read or write the set it was called by.
 */
#include "tovo/propmgr/propertymanager.h"

#include <algorithm>
#include <exception>

#include "logger/logmessage.h"

namespace tovo {
namespace propmgr {

namespace {

const char kCategory[] = "BasePolicy";

// What a set of a given name holds before any provider or options panel
// wrote it.
const struct {
  const char* set;
  const char* key;
  const char* value;
} kBuiltInDefaults[] = {
    {TOVO_PROPMGR_ENCRYPTION_CAPS_NAME, "Enabled", "true"},
};

// Built on first use, so other static initialisers can ask for it; GetPropertiesManager fills it
// under its lock.
std::shared_ptr<PropertiesManager>& Registry() {
  static std::shared_ptr<PropertiesManager> registry;
  return registry;
}

// Logs the exception being handled as thrown by a subscriber called from
// |function|. Only inside a catch block.
void LogThrown(const char* function) {
  if (!mox::logger::get().IsLevelEnabled(mox::logger::LEVEL_ERROR)) return;
  mox::logger::LogMessage message(__FILE__, __LINE__, function, mox::logger::LEVEL_ERROR,
                                  kCategory);
  try {
    // Throws the handled exception again to learn its type; with none being handled this would end
    // the process.
    throw;
  } catch (const std::exception& e) {
    message.stream() << "threw exception: " << e.what();
  } catch (...) {
    message.stream() << "threw unknown exception";
  }
}

}  // namespace

std::shared_ptr<PropertiesManager> GetPropertiesManager() {
  static std::recursive_mutex creation;
  std::lock_guard<std::recursive_mutex> lock(creation);
  // Test and creation share the lock, so threads racing for the first call get one registry.
  if (!Registry()) Registry() = std::make_shared<PropertyManager>();
  return Registry();
}

// ---------------------------------------------------------------- registry

PropertyManager::PropertyManager() = default;
PropertyManager::~PropertyManager() = default;

void PropertyManager::Subscribe(std::shared_ptr<PropertiesManagerNotifications> provider) {
  providers_.Subscribe(provider);
}

void PropertyManager::Unsubscribe(std::shared_ptr<PropertiesManagerNotifications> provider) {
  providers_.Unsubscribe(provider);
}

std::shared_ptr<PropertyManager::Properties> PropertyManager::Find(const std::string& name) {
  for (const auto& set : sets_) {
    if (set->Namespace() == name) return set;
  }
  return nullptr;
}

// Creation runs wholly under |listMutex_|, so two threads asking for a new name get one set and
// the providers are asked once for it.
std::shared_ptr<propmgr::Properties> PropertyManager::GetProperties(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  if (std::shared_ptr<Properties> found = Find(name)) return found;
  std::shared_ptr<Properties> set = Properties::Create(name);
  PropertyMap defaults, presets;
  for (const auto& entry : kBuiltInDefaults) {
    if (name == entry.set) defaults[entry.key] = entry.value;
  }
  {
    std::lock_guard<std::recursive_mutex> providerLock(providerMutex_);
    for (const auto& provider : providers_.GetSubscribers()) {
      // Empty maps for each provider, then merged: a later provider overwrites equal keys, of the
      // built-in defaults too, but cannot drop another's entries.
      PropertyMap d, p;
      provider->GetInitialLayers(name, d, p);
      for (const auto& entry : d) defaults[entry.first] = entry.second;
      for (const auto& entry : p) presets[entry.first] = entry.second;
    }
  }
  set->SetDefaults(defaults);
  set->SetPresets(presets);
  PropertyMap values;
  {
    std::lock_guard<std::recursive_mutex> providerLock(providerMutex_);
    for (const auto& provider : providers_.GetSubscribers()) {
      PropertyMap v;
      // The first provider to answer true supplies all the values; they are not merged, and later
      // providers are not asked.
      if (provider->LoadValues(name, v)) {
        values = v;
        break;
      }
    }
  }
  set->ReplaceValues(values);
  sets_.push_back(set);
  return set;
}

std::vector<std::string> PropertyManager::GetNamespaces() {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  std::vector<std::string> names;
  for (const auto& set : sets_) names.push_back(set->Namespace());
  return names;
}

void PropertyManager::ReplaceValues(const std::string& name, const PropertyMap& values) {
  std::shared_ptr<Properties> set;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    set = Find(name);
  }
  // Called after |listMutex_| is released, so subscribers do not run under it. For an unknown name
  // the values are dropped.
  if (set) set->ReplaceValues(values);
}

// --------------------------------------------------------------------- set

std::shared_ptr<PropertyManager::Properties> PropertyManager::Properties::Create(
    const std::string& name) {
  std::shared_ptr<Properties> set(new Properties(name));
  // Notifications pass the set on from this pointer, so it must be filled before anyone
  // subscribes; being weak, it does not keep the set alive.
  set->self_ = set;
  return set;
}

void PropertyManager::Properties::Subscribe(std::shared_ptr<PropertiesNotifications> subscriber) {
  // The replay holds the notification lock: no change can be delivered
  // between it and the subscription, in either order.
  std::lock_guard<std::recursive_mutex> notificationLock(notificationMutex_);
  subscribers_.Subscribe(subscriber);
  if (!subscriber) return;
  // Copied under the values lock and delivered without it; after a callback that throws, the next
  // key still goes out.
  std::vector<std::pair<std::string, std::string>> current;
  {
    std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
    for (const std::string& key : Names()) current.emplace_back(key, EffectiveValue(key));
  }
  std::shared_ptr<propmgr::Properties> self = self_.lock();
  for (const auto& entry : current) {
    try {
      subscriber->PropertyChanged(self, entry.first, entry.second);
    } catch (...) {
      LogThrown("tovo::propmgr::PropertyManager::Properties::Subscribe");
    }
  }
}

void PropertyManager::Properties::Unsubscribe(std::shared_ptr<PropertiesNotifications> subscriber) {
  // Waits for a fan-out running on another thread: once this returns, the
  // set no longer calls |subscriber|, and its owner may destroy what it
  // forwards to.
  std::lock_guard<std::recursive_mutex> notificationLock(notificationMutex_);
  subscribers_.Unsubscribe(subscriber);
}

// The caller holds |valuesMutex_|. A key stored as the empty string still hides the layers below
// it: value "" over default "d" reads "", as does a key in no layer.
std::string PropertyManager::Properties::EffectiveValue(const std::string& key) {
  for (const PropertyMap* layer : {&presets_, &values_, &defaults_}) {
    auto it = layer->find(key);
    if (it != layer->end()) return it->second;
  }
  return std::string();
}

// Lists each key once, where it is first met; this is not the lookup order. Values {b}, defaults
// {a}, presets {a, z} give b, a, z, though "a" reads its preset. The caller holds |valuesMutex_|.
std::vector<std::string> PropertyManager::Properties::Names() {
  std::vector<std::string> names;
  for (const PropertyMap* layer : {&values_, &defaults_, &presets_}) {
    for (const auto& entry : *layer) {
      if (std::find(names.begin(), names.end(), entry.first) == names.end()) {
        names.push_back(entry.first);
      }
    }
  }
  return names;
}

std::string PropertyManager::Properties::GetProperty(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
  return EffectiveValue(key);
}

std::vector<std::string> PropertyManager::Properties::GetPropertyNames() {
  std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
  return Names();
}

void PropertyManager::Properties::SetProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> notificationLock(notificationMutex_);
  bool changed;
  {
    std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
    auto it = values_.find(key);
    // Only the values layer is compared, a missing key counting as empty: setting "v" over a
    // default "v" notifies, setting "" on a key without a value does not.
    std::string previous = it == values_.end() ? std::string() : it->second;
    values_[key] = value;
    // A preset is read first and would hide the value just written.
    presets_.erase(key);
    changed = value != previous;
  }
  if (changed) NotifyChanged(key, value);
}

void PropertyManager::Properties::RemoveProperty(const std::string& key, bool alsoDefaults) {
  std::lock_guard<std::recursive_mutex> notificationLock(notificationMutex_);
  bool held;
  {
    std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
    held = presets_.erase(key) > 0;
    // The erase stands left of the ||, so it runs even when a preset was already removed.
    held = values_.erase(key) > 0 || held;
    if (alsoDefaults) held = defaults_.erase(key) > 0 || held;
  }
  if (held) NotifyRemoved(key);
}

// Replaces the whole layer without notifying: subscribers already there are not told.
void PropertyManager::Properties::SetDefaults(const PropertyMap& defaults) {
  std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
  defaults_ = defaults;
}

void PropertyManager::Properties::SetPresets(const PropertyMap& presets) {
  std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
  presets_ = presets;
}

// Reports the difference in what a reader gets, not in the layer: {a=1, b=2} replaced by {b=3,
// c=4} sends removed a, then changed b=3 and c=4. A key hidden by a preset reads the same and
// sends nothing.
void PropertyManager::Properties::ReplaceValues(const PropertyMap& values) {
  std::lock_guard<std::recursive_mutex> notificationLock(notificationMutex_);
  PropertyMap before, changed;
  {
    std::lock_guard<std::recursive_mutex> lock(valuesMutex_);
    for (const std::string& key : Names()) before[key] = EffectiveValue(key);
    values_ = values;
    for (const std::string& key : Names()) {
      std::string old;
      auto it = before.find(key);
      if (it != before.end()) {
        old = it->second;
        before.erase(it);
      }
      std::string now = EffectiveValue(key);
      if (now != old) changed[key] = now;
    }
  }
  for (const auto& gone : before) NotifyRemoved(gone.first);
  for (const auto& entry : changed) NotifyChanged(entry.first, entry.second);
}

// Callers hold |notificationMutex_| but not |valuesMutex_|. A throw is logged per subscriber, so
// the rest are still called; |function| names the callback in the log.
template <typename F>
void PropertyManager::Properties::NotifyEach(const char* function, F&& call) {
  std::shared_ptr<propmgr::Properties> self = self_.lock();
  for (const auto& subscriber : subscribers_.GetSubscribers()) {
    try {
      call(subscriber.get(), self);
    } catch (...) {
      LogThrown(function);
    }
  }
}

void PropertyManager::Properties::NotifyChanged(const std::string& key, const std::string& value) {
  NotifyEach("tovo::propmgr::PropertyManager::Properties::PropertyChanged",
             [&](PropertiesNotifications* s, const std::shared_ptr<propmgr::Properties>& self) {
               s->PropertyChanged(self, key, value);
             });
}

void PropertyManager::Properties::NotifyRemoved(const std::string& key) {
  NotifyEach("tovo::propmgr::PropertyManager::Properties::PropertyRemoved",
             [&](PropertiesNotifications* s, const std::shared_ptr<propmgr::Properties>& self) {
               s->PropertyRemoved(self, key);
             });
}

}  // namespace propmgr
}  // namespace tovo
