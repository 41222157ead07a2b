// The process-wide slots through which the policy lends the library its
// version information and its ad-hoc command registry, with the empty
// stand-ins used until it does.
#include <mutex>

#include "libmoxxmpp/adhoccommands.h"
#include "libmoxxmpp/versioninfo.h"

namespace mox {

namespace {

class EmptyVersionInfo : public VersionInfoSource {
 public:
  std::string GetAppName() override { return std::string(); }
  std::string GetVersion() override { return std::string(); }
  std::string GetOsName() override { return std::string(); }
  std::string GetAppDetails() override { return std::string(); }
  std::string GetVersionDetails() override { return std::string(); }
  std::string GetOsDetails() override { return std::string(); }
};

class EmptyCommandRegistry : public AdHocCommandRegistry {
 public:
  bool IsTrustedSender(const std::string&) override { return false; }
  void ListCommands(jabber::XmlElement*, const std::string&) override {}
  bool HandleCommand(const jabber::XmlElement*, jabber::XmlElement*) override { return false; }
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// A slot holding one registered object, or the empty stand-in when none is.
// Never destroyed: a session's thread may still read it while the program's
// way out runs the destructors of statics.
template <class Interface, class Empty>
std::shared_ptr<Interface>& Slot() {
  static std::shared_ptr<Interface>* const slot =
      new std::shared_ptr<Interface>(std::make_shared<Empty>());
  return *slot;
}

template <class Interface, class Empty>
void Store(std::shared_ptr<Interface> value) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  Slot<Interface, Empty>() = value ? std::move(value) : std::make_shared<Empty>();
}

template <class Interface, class Empty>
std::shared_ptr<Interface> Load() {
  std::lock_guard<std::mutex> hold(RegistryLock());
  return Slot<Interface, Empty>();
}

}  // namespace

void SetVersionInfoSource(std::shared_ptr<VersionInfoSource> source) {
  Store<VersionInfoSource, EmptyVersionInfo>(std::move(source));
}

std::shared_ptr<VersionInfoSource> GetVersionInfoSource() {
  return Load<VersionInfoSource, EmptyVersionInfo>();
}

void SetAdHocCommandRegistry(std::shared_ptr<AdHocCommandRegistry> registry) {
  Store<AdHocCommandRegistry, EmptyCommandRegistry>(std::move(registry));
}

std::shared_ptr<AdHocCommandRegistry> GetAdHocCommandRegistry() {
  return Load<AdHocCommandRegistry, EmptyCommandRegistry>();
}

}  // namespace mox
