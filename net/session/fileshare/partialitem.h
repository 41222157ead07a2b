// Where a download is written until it is whole, and how it becomes a stored
// item: the file system part of the receiver of a file share.
//
// A partial item lies in the user's private temporary folder, or, when that
// folder is on another file system than the download folder, in the
// download folder under a hidden partial name; either way it never bears
// an item's name, so that storing it is one rename that moves no bytes.
#ifndef NET_SESSION_FILESHARE_PARTIALITEM_H_
#define NET_SESSION_FILESHARE_PARTIALITEM_H_

#include <string>

namespace p2p {

// Creates a new partial file (exclusively, mode 0600) or a fresh private
// folder for a download to |destination_folder|; its path in |path|.
bool CreatePartialItem(const std::string& destination_folder, bool folder, std::string* path);

// Renames |partial| to |name| in |destination_folder| without replacing
// anything: a name already taken (by a file, a folder or a link) is tried
// as "base-1.ext" up to "base-998.ext". The stored path in |stored|.
bool StorePartialItem(const std::string& partial, const std::string& destination_folder,
                      const std::string& name, std::string* stored);

}  // namespace p2p

#endif  // NET_SESSION_FILESHARE_PARTIALITEM_H_
