// The log statement and the non-fatal assertion of the file-share code,
// under the category "NetStack/FileShare".
#ifndef NET_SESSION_FILESHARE_FILESHARELOG_H_
#define NET_SESSION_FILESHARE_FILESHARELOG_H_

#include "logger/logmessage.h"
#include "net/base/logging.h"

namespace p2p {
extern const char kFileShareCategory[];  // "NetStack/FileShare"
}

#define FS_LOG(sev) MOX_LOG(::p2p::kFileShareCategory, ::netbase::sev)
#define FS_ASSERT(x)                                        \
  do {                                                      \
    if (!(x)) {                                             \
      FS_LOG(LS_ERROR) << "ASSERTION FAILED!: (" #x ")";   \
    }                                                       \
  } while (0)

#endif  // NET_SESSION_FILESHARE_FILESHARELOG_H_
