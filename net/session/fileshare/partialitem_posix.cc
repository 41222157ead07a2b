/*
 * Creates the temporary file or folder that a download is written to and later renames it to its
 * final name. PartialFolder picks a place on the destination's file system, which StorePartialItem
 * depends on, because a rename cannot cross file systems. The path is all that links the two
 * steps; no state is kept here between them.
 */
#include "net/session/fileshare/partialitem.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/base/fileutils.h"
#include "net/session/fileshare/filesharelog.h"

namespace p2p {

namespace {

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

// The folder of partial items for |destination|: the private temporary
// folder when it shares the destination's file system, else the
// destination itself.
std::string PartialFolder(const std::string& destination) {
  netbase::Pathname temp;
  struct stat dest_st, temp_st;
  // Equal st_dev values mean the same file system. If a lookup fails, the destination itself is
  // used, where the rename has nothing to cross.
  if (netbase::Filesystem::GetTemporaryFolder(temp, true, nullptr) &&
      stat(destination.c_str(), &dest_st) == 0 && stat(temp.folder().c_str(), &temp_st) == 0 &&
      dest_st.st_dev == temp_st.st_dev) {
    return WithSlash(temp.folder());
  }
  return WithSlash(destination);
}

}  // namespace

bool CreatePartialItem(const std::string& destination_folder, bool folder, std::string* path) {
  std::string pattern = PartialFolder(destination_folder) + ".tovo-partial-XXXXXX";
  // The calls below overwrite the six X characters in place, so they need a writable, terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (folder) {
    // mkdtemp makes the folder with mode 0700.
    if (!mkdtemp(buffer.data())) {
      FS_LOG(LS_ERROR) << "Couldn't create a partial folder in " << destination_folder << ": "
                       << strerror(errno);
      return false;
    }
  } else {
    // mkostemp creates the file exclusively with mode 0600.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
      FS_LOG(LS_ERROR) << "Couldn't create a partial file in " << destination_folder << ": "
                       << strerror(errno);
      return false;
    }
    // Only the descriptor is closed; the empty file stays and keeps its name taken.
    close(fd);
  }
  *path = buffer.data();
  return true;
}

bool StorePartialItem(const std::string& partial, const std::string& destination_folder,
                      const std::string& name, std::string* stored) {
  const std::string folder = WithSlash(destination_folder);
  const size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: ".profile" is retried as ".profile-1", while "a.tar.gz"
  // becomes "a.tar-1.gz".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string base = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (int i = 0; i < 999; ++i) {
    const std::string candidate =
        folder + (i == 0 ? name : base + "-" + std::to_string(i) + extension);
    // RENAME_NOREPLACE: a name that exists, even as a dangling link, is
    // never replaced nor followed.
    if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      *stored = candidate;
      return true;
    }
    // Only a taken name leads to the next candidate; another number would not help against other
    // errors, such as a missing folder.
    if (errno != EEXIST) {
      FS_LOG(LS_ERROR) << "Couldn't store " << name << " in " << destination_folder << ": "
                       << strerror(errno);
      return false;
    }
  }
  // Reached when the plain name and all 998 numbered ones are taken; the partial item still lies
  // at its old path.
  FS_LOG(LS_ERROR) << "Couldn't rename downloaded file: " << folder << name;
  return false;
}

}  // namespace p2p
