// The items of a file transfer as the policy and the user interface see
// them: one path (folder and name joined) per item, in manifest order.
#ifndef LIBMOXXMPP_TRANSFERMANIFEST_H_
#define LIBMOXXMPP_TRANSFERMANIFEST_H_

#include <string>
#include <vector>

namespace mox {

typedef std::vector<std::string> TransferManifest;

}  // namespace mox

#endif  // LIBMOXXMPP_TRANSFERMANIFEST_H_
