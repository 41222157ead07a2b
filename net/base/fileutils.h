// The file-system layer of the networking runtime: a folder listing, the
// abstract set of file operations reached through static functions of
// Filesystem (which forward to one default instance, the POSIX file system of
// posixfilesystem.h), and CreateUniqueFile. Sizes are 64-bit throughout.
#ifndef NET_BASE_FILEUTILS_H_
#define NET_BASE_FILEUTILS_H_

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "net/base/pathutils.h"

namespace netbase {

class FileStream;

// Lists the entries of one folder, "." and ".." included. At most one listing
// is open; Iterate closes the previous one, the destructor the last. Lives on
// the thread that uses it.
class DirectoryIterator {
 public:
  DirectoryIterator();
  ~DirectoryIterator();

  // Starts listing |folder|; true when it opened, and the first entry is then
  // the current one.
  bool Iterate(const Pathname& folder);
  // Steps to the next entry; false when there is none.
  bool Next();

  // A symbolic link is never a directory here, whatever it points to: a walk
  // over the tree cannot be led out of it.
  bool IsDirectory() const;
  std::string Name() const;
  // The size of the current entry (64-bit; 0 when it cannot be examined).
  size_t FileSize() const;
  // The last modification time of the current entry, 0 when unknown.
  time_t FileModifyTime() const;

 private:
  bool ReadEntry();
  void StatEntry() const;

  std::string directory_;
  void* dir_;         // The open listing (a DIR), owned; null when none is open.
  std::string name_;  // The current entry.
  // What lstat said of the current entry, read on first use.
  mutable bool stat_done_;
  mutable bool is_directory_;
  mutable size_t size_;
  mutable time_t mtime_;
};

// The operations on files and folders. One default instance serves the whole
// process; call the static functions, which forward to it.
class Filesystem {
 public:
  virtual ~Filesystem() {}

  // Creates the folder named by |path| (its text ends in a delimiter) with any
  // missing parents; true when it exists as a folder afterwards.
  virtual bool CreateFolderI(const Pathname& path) = 0;
  // A new file stream, owned by the caller, on which Open was attempted; the
  // caller checks GetState.
  virtual FileStream* OpenFileI(const Pathname& path, const std::string& mode) = 0;
  // Deletes the file, or the folder with all it holds. Symbolic links are
  // removed themselves and never followed.
  virtual bool DeleteFileI(const Pathname& path) = 0;
  // Moves or renames, across file systems too; fails when something already
  // exists at |new_path|.
  virtual bool MoveFileI(const Pathname& old_path, const Pathname& new_path) = 0;
  // Copies a file; fails when |new_path| exists.
  virtual bool CopyFileI(const Pathname& old_path, const Pathname& new_path) = 0;
  virtual bool IsFolderI(const Pathname& path) = 0;
  // Something (a file, a folder, even a dangling link) exists at |path|.
  virtual bool FileExistsI(const Pathname& path) = 0;
  virtual bool IsTemporaryPathI(const Pathname& path) = 0;
  // The user's temporary folder, private to the user, with |append| (may be
  // null) appended as a folder; created when |create| is set.
  virtual bool GetTemporaryFolderI(Pathname& path, bool create, const std::string* append) = 0;
  // Creates a new, empty file (mode 0600) with a unique name starting with
  // |prefix| in |folder|; its full path, or empty on failure.
  virtual std::string TempFilenameI(const Pathname& folder, const std::string& prefix) = 0;
  virtual bool GetFileSizeI(const Pathname& path, size_t* size) = 0;

  static Filesystem* default_filesystem();

  static bool CreateFolder(const Pathname& path) {
    return default_filesystem()->CreateFolderI(path);
  }
  static FileStream* OpenFile(const Pathname& path, const std::string& mode) {
    return default_filesystem()->OpenFileI(path, mode);
  }
  static bool DeleteFile(const Pathname& path) { return default_filesystem()->DeleteFileI(path); }
  static bool MoveFile(const Pathname& old_path, const Pathname& new_path) {
    return default_filesystem()->MoveFileI(old_path, new_path);
  }
  static bool CopyFile(const Pathname& old_path, const Pathname& new_path) {
    return default_filesystem()->CopyFileI(old_path, new_path);
  }
  static bool IsFolder(const Pathname& path) { return default_filesystem()->IsFolderI(path); }
  static bool FileExists(const Pathname& path) {
    return default_filesystem()->FileExistsI(path);
  }
  // The file-sharing code names this operation PathExists.
  static bool PathExists(const Pathname& path) { return FileExists(path); }
  static bool IsTemporaryPath(const Pathname& path) {
    return default_filesystem()->IsTemporaryPathI(path);
  }
  static bool GetTemporaryFolder(Pathname& path, bool create, const std::string* append) {
    return default_filesystem()->GetTemporaryFolderI(path, create, append);
  }
  static std::string TempFilename(const Pathname& folder, const std::string& prefix) {
    return default_filesystem()->TempFilenameI(folder, prefix);
  }
  // The file-sharing code names this operation MakeTempFilename.
  static std::string MakeTempFilename(const Pathname& folder, const std::string& prefix) {
    return TempFilename(folder, prefix);
  }
  static bool GetFileSize(const Pathname& path, size_t* size) {
    return default_filesystem()->GetFileSizeI(path, size);
  }
};

// Picks a free name for |path|. An empty folder becomes the temporary folder;
// an empty file name a new temporary file ("gt" prefix), deleted again unless
// |create_empty|. Otherwise the name as given, then "name-1.ext" up to
// "name-998.ext"; with |create_empty| the file is created exclusively (never
// through an existing name or link), so the name found is the caller's.
bool CreateUniqueFile(Pathname& path, bool create_empty);

}  // namespace netbase

#endif  // NET_BASE_FILEUTILS_H_
