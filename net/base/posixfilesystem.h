// The default file system over POSIX: the one place where the runtime's file
// and folder operations touch Linux. It holds no data and is safe to call from
// any thread; operations on the same paths from two threads are not
// coordinated.
#ifndef NET_BASE_POSIXFILESYSTEM_H_
#define NET_BASE_POSIXFILESYSTEM_H_

#include <string>

#include "net/base/fileutils.h"

namespace netbase {

class PosixFilesystem : public Filesystem {
 public:
  bool CreateFolderI(const Pathname& path) override;
  FileStream* OpenFileI(const Pathname& path, const std::string& mode) override;
  bool DeleteFileI(const Pathname& path) override;
  bool MoveFileI(const Pathname& old_path, const Pathname& new_path) override;
  bool CopyFileI(const Pathname& old_path, const Pathname& new_path) override;
  bool IsFolderI(const Pathname& path) override;
  bool FileExistsI(const Pathname& path) override;
  bool IsTemporaryPathI(const Pathname& path) override;
  bool GetTemporaryFolderI(Pathname& path, bool create, const std::string* append) override;
  std::string TempFilenameI(const Pathname& folder, const std::string& prefix) override;
  bool GetFileSizeI(const Pathname& path, size_t* size) override;
};

// The user's own temporary folder, ending in "/": $XDG_RUNTIME_DIR when it is
// a folder of this user that nobody else may enter, else "tovo-<uid>" under
// $TMPDIR (or /tmp), made with mode 0700 and checked to be a real folder of
// this user with no access for others. False (with a log line) when neither
// can be had: files are then not put where others could reach them.
bool GetUserTemporaryFolder(std::string* folder);
// The user's folder for large temporary files (downloads, file transfers),
// ending in "/": "tovo-temp" under $XDG_CACHE_HOME (or ~/.cache), made with
// mode 0700 and checked as the temporary folder is. $XDG_RUNTIME_DIR lives
// in memory and is small on most desktops, so GetUserTemporaryFolder is kept
// for sockets and small files. False (with a log line) when it cannot be had.
bool GetUserLargeTemporaryFolder(std::string* folder);
// $XDG_DATA_HOME, or ~/.local/share, ending in "/".
bool GetUserDataFolder(std::string* folder);
// Creates |folder| and its missing parents with mode 0700; true when it is a
// folder afterwards.
bool CreatePrivateFolder(const std::string& folder);
// Deletes everything inside |folder| without following symbolic links.
bool DeleteFolderContents(const std::string& folder);
// Creates a new empty file with mode 0600, never through an existing name or
// link (O_CREAT|O_EXCL|O_NOFOLLOW). On failure |*err| holds the errno.
bool CreateNewFile(const std::string& path, int* err);
// The same, opened for writing: the descriptor (the caller closes it), or
// -1 with |*err| holding the errno.
int OpenNewFile(const std::string& path, int* err);

}  // namespace netbase

#endif  // NET_BASE_POSIXFILESYSTEM_H_
