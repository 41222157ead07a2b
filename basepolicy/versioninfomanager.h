// The texts with which the client answers software-version queries: its
// name, version and operating system, each with extra detail elements. The
// user interface fills the version through the policy at start-up; the IM
// library's version responder reads them on the signalling thread through
// the VersionInfoSource slot, where the manager registers itself when it is
// made. One process-wide instance, never destroyed; every operation may be
// called from any thread.
#ifndef BASEPOLICY_VERSIONINFOMANAGER_H_
#define BASEPOLICY_VERSIONINFOMANAGER_H_

#include <map>
#include <mutex>
#include <string>

#include "libmoxxmpp/versioninfo.h"

namespace mox {

class VersionInfoManager : public VersionInfoSource {
 public:
  typedef std::map<std::string, std::string> Details;

  static VersionInfoManager& instance();

  // Replaces the version text.
  void SetApplicationVersion(const std::string& version);
  // Records |version| for the component |name| among the version details;
  // a name recorded already keeps its first version.
  void SetComponentVersion(const std::string& name, const std::string& version);

  // Copies of the three texts; empty when never set (the responder then
  // answers with its own).
  std::string GetAppName() override;
  std::string GetVersion() override;
  std::string GetOsName() override;

  // The detail elements of the name, version and OS elements of a reply.
  std::string GetAppDetails() override { return DetailElement(Copy(nameDetails_)); }
  std::string GetVersionDetails() override { return DetailElement(Copy(versionDetails_)); }
  std::string GetOsDetails() override { return DetailElement(Copy(osDetails_)); }

  // "<key>value</key>" for every entry in key order; empty for no entry.
  // Values are escaped as element text; a key is made a well-formed element
  // name (every character that may not stand in one becomes "_"), so no
  // detail can break the stream it is sent in.
  static std::string DetailElement(const Details& details);

 private:
  VersionInfoManager() = default;
  Details Copy(const Details& details);

  std::mutex mutex_;  // Guards everything below.
  Details osDetails_;
  Details versionDetails_;
  Details nameDetails_;
  std::string os_;
  std::string version_;
  std::string name_;
};

}  // namespace mox

#endif  // BASEPOLICY_VERSIONINFOMANAGER_H_
