/*
 * Collects the items of one share and judges whether the finished list is acceptable. The Add
 * methods split each path into folder and name and store it unchecked; Refusal then goes through
 * the whole list, so it has to run before any name is relied on. Separate stateless helpers turn
 * states into text and names into percent-encoded form.
 */
#include <cstdio>
#include <ostream>
#include <set>

#include "net/session/fileshare/fileshare.h"
#include "net/session/fileshare/filesharelog.h"

namespace p2p {

const char kFileShareCategory[] = "NetStack/FileShare";

void FileShareManifest::Add(ItemType type, const std::string& path, uint64_t size,
                            uint32_t width, uint32_t height) {
  Item item;
  item.type = type;
  // Both separators count on every platform: "/tmp/a.txt" gives folder "/tmp/" and name "a.txt". A
  // path that ends in a separator gives an empty name, which Refusal reports.
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    item.name = path;
  } else {
    item.folder = path.substr(0, cut + 1);
    item.name = path.substr(cut + 1);
  }
  item.size = size;
  item.width = width;
  item.height = height;
  items_.push_back(item);
}

void FileShareManifest::AddFile(const std::string& path, uint64_t size) {
  Add(IT_FILE, path, size, 0, 0);
}

void FileShareManifest::AddImage(const std::string& path, uint64_t size, uint32_t width,
                                 uint32_t height) {
  Add(IT_IMAGE, path, size, width, height);
}

void FileShareManifest::AddFolder(const std::string& path, uint64_t size) {
  Add(IT_FOLDER, path, size, 0, 0);
}

std::string FileShareManifest::Refusal(bool from_peer) const {
  if (items_.size() > kMaxFileShareItems) {
    return "more than " + std::to_string(kMaxFileShareItems) + " items";
  }
  std::set<std::string> names;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    const std::string which = "item " + std::to_string(i);
    if (item.type != IT_FILE && item.type != IT_IMAGE && item.type != IT_FOLDER) {
      return which + " has an unknown type";
    }
    if (item.name.empty()) return which + " has no name";
    if (item.name == "." || item.name == "..") return which + " names a folder link";
    if (item.name.size() > kMaxFileShareNameLength) {
      return which + " has a name of " + std::to_string(item.name.size()) + " bytes";
    }
    // Unsigned, so the bytes of UTF-8 names from 0x80 up pass; as signed chars they would be
    // negative and fall below 0x20.
    for (unsigned char c : item.name) {
      if (c < 0x20 || c == 0x7F) return which + " has a control character in its name";
    }
    if (from_peer) {
      // Walks the folder part by component: "a/../" gives "a", then "..", which is refused. Paths
      // of local items may hold such components.
      size_t start = 0;
      while (start < item.folder.size()) {
        size_t end = item.folder.find_first_of("/\\", start);
        if (end == std::string::npos) end = item.folder.size();
        const std::string component = item.folder.substr(start, end - start);
        if (component == "." || component == "..") return which + " climbs out of its folder";
        start = end + 1;
      }
    }
    // Names are compared without their folders, so "/a/x.txt" and "/b/x.txt" clash.
    if (!names.insert(item.name).second) return which + " repeats the name of another item";
  }
  return std::string();
}

const char* FileShareStateName(int state) {
  switch (state) {
    case FS_NONE: return "FS_NONE";
    case FS_OFFER: return "FS_OFFER";
    case FS_TRANSFER: return "FS_TRANSFER";
    case FS_COMPLETE: return "FS_COMPLETE";
    case FS_LOCAL_CANCEL: return "FS_LOCAL_CANCEL";
    case FS_REMOTE_CANCEL: return "FS_REMOTE_CANCEL";
    case FS_FAILURE: return "FS_FAILURE";
    default: return "UNKNOWN TRANSFER STATE!";
  }
}

void PrintTo(FileShareState state, std::ostream* os) { *os << FileShareStateName(state); }

// Works byte by byte: "a b" becomes "a%20b", and a two-byte UTF-8 letter becomes two escapes.
std::string EncodeItemName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      // Percent sign, two digits and the terminator fill the four bytes. A signed c would print
      // 0xC3 with more than two digits.
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out.append(hex);
    }
  }
  return out;
}

}  // namespace p2p
