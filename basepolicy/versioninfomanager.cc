/*
 * Keeps the version texts and their detail maps under one mutex and prints the details as XML
 * elements for replies. Getters return copies, so no caller holds a reference into guarded data. A
 * detail map is copied under the lock and printed after its release, because the printing step is
 * static and takes no lock.
 */
#include "basepolicy/versioninfomanager.h"

#include <memory>
#include <sstream>

#include "net/xmllite/xmlprinter.h"

namespace mox {

namespace {

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Works byte by byte and keeps the length: "2.x y" becomes "_.x_y", since a digit may not come
// first. Different keys can therefore end up with the same element name.
std::string ElementName(const std::string& key) {
  std::string name = key.empty() ? "_" : key;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(i == 0 ? IsNameStart(c) : IsNameChar(c))) name[i] = '_';
  }
  return name;
}

}  // namespace

VersionInfoManager& VersionInfoManager::instance() {
  // Made on first use, thread-safe; never destroyed, so that a version
  // query answered during shutdown still finds it.
  static VersionInfoManager* manager = [] {
    VersionInfoManager* made = new VersionInfoManager();
    // The empty deleter lets the slot hold a shared pointer without ever destroying the instance.
    SetVersionInfoSource(std::shared_ptr<VersionInfoSource>(made, [](VersionInfoSource*) {}));
    return made;
  }();
  return *manager;
}

void VersionInfoManager::SetApplicationVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = version;
}

void VersionInfoManager::SetComponentVersion(const std::string& name, const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  versionDetails_.emplace(name, version);
}

std::string VersionInfoManager::GetAppName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

std::string VersionInfoManager::GetVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

std::string VersionInfoManager::GetOsName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return os_;
}

// The argument is a reference to a guarded member, so its entries are first read here, after the
// lock is taken.
VersionInfoManager::Details VersionInfoManager::Copy(const Details& details) {
  std::lock_guard<std::mutex> lock(mutex_);
  return details;
}

std::string VersionInfoManager::DetailElement(const Details& details) {
  std::ostringstream os;
  for (const auto& entry : details) {
    std::string name = ElementName(entry.first);
    os << '<' << name << '>';
    jabber::XmlPrinter::PrintText(&os, entry.second);
    os << "</" << name << '>';
  }
  return os.str();
}

}  // namespace mox
