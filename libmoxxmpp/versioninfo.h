// What the IM library reads of the program's version information: the
// version is the caps version of the user's presence, and the version query
// handler answers the three names and detail texts. The policy's version
// manager implements it and registers itself; until then the library answers
// empty texts.
#ifndef LIBMOXXMPP_VERSIONINFO_H_
#define LIBMOXXMPP_VERSIONINFO_H_

#include <memory>
#include <string>

namespace mox {

class VersionInfoSource {
 public:
  virtual ~VersionInfoSource() {}
  virtual std::string GetAppName() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetOsName() = 0;
  // Concatenations of "<key>value</key>" for the detail tables, each value
  // already escaped as XML text.
  virtual std::string GetAppDetails() = 0;
  virtual std::string GetVersionDetails() = 0;
  virtual std::string GetOsDetails() = 0;
};

// Registers |source| for the whole process (null restores the empty one).
// Safe from any thread.
void SetVersionInfoSource(std::shared_ptr<VersionInfoSource> source);
// The registered source; never null.
std::shared_ptr<VersionInfoSource> GetVersionInfoSource();

}  // namespace mox

#endif  // LIBMOXXMPP_VERSIONINFO_H_
