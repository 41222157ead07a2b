// Handles on one property set, for the layers that read and write it: a
// copyable shared reference with typed (boolean) access, and the errors
// that making or reading one raises.
#ifndef TOVO_PROPMGR_PROPERTIESREF_H_
#define TOVO_PROPMGR_PROPERTIESREF_H_

#include <exception>
#include <locale>
#include <memory>
#include <string>
#include <typeinfo>

#include "tovo/propmgr/properties.h"

namespace tovo {
namespace propmgr {
namespace impl {

class PropertiesException : public std::exception {
 public:
  explicit PropertiesException(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A value that is no boolean text.
class BadLexicalCast : public std::bad_cast {
 public:
  const char* what() const noexcept override {
    return "bad lexical cast: source type value could not be interpreted as target";
  }
};

}  // namespace impl

class PropertiesRef {
 public:
  // The set |name| of the process-wide registry, created when new. Throws
  // impl::PropertiesException when there is no registry or no set.
  explicit PropertiesRef(const std::string& name) {
    std::shared_ptr<PropertiesManager> manager = GetPropertiesManager();
    if (!manager) throw impl::PropertiesException("Couldn't get PropertiesManager instance");
    properties_ = manager->GetProperties(name);
    if (!properties_) throw impl::PropertiesException("Couldn't get/create Properties for " + name);
  }
  // Throws impl::PropertiesException for a null |properties|.
  explicit PropertiesRef(std::shared_ptr<Properties> properties)
      : properties_(std::move(properties)) {
    if (!properties_) throw impl::PropertiesException("Initialized with invalid Properties object");
  }
  virtual ~PropertiesRef() = default;

  std::shared_ptr<Properties> GetProperties() const { return properties_; }

  // False for an empty value; "true" and "false" in any letter case, "1"
  // and "0"; any other text throws impl::BadLexicalCast.
  bool GetBool(const std::string& key) const {
    std::string text = properties_->GetProperty(key);
    if (text.empty()) return false;
    std::locale locale;
    for (char& c : text) c = std::tolower(c, locale);
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    throw impl::BadLexicalCast();
  }
  void SetBool(const std::string& key, bool value) {
    properties_->SetProperty(key, value ? "true" : "false");
  }

 private:
  std::shared_ptr<Properties> properties_;
};

}  // namespace propmgr
}  // namespace tovo

#endif  // TOVO_PROPMGR_PROPERTIESREF_H_
