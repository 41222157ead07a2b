/*
 * Implements file and folder operations on POSIX calls, and picks the per-user folders for
 * temporary files and data. The folder pickers read environment variables first and fall back to
 * fixed places or the password database; a temporary folder is handed out only after the ownership
 * and mode check has passed. Deletion is a mutual recursion over open descriptors, shared by the
 * folder-emptying helper and the file deletion method. Moving tries a rename first and ends in
 * copy and delete when the two paths lie on different file systems. The directory iterator keeps
 * one open directory stream and looks up an entry's attributes only when asked.
 */
#include "net/base/posixfilesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/base/logging.h"
#include "net/base/stream.h"

namespace netbase {

namespace {

// The path text without trailing delimiters (the root stays "/").
std::string StripTrailingDelimiters(std::string text) {
  while (text.size() > 1 && IsFolderDelimiter(text.back())) text.pop_back();
  return text;
}

// Accepts null, so the result of getenv can be passed straight in; an unset, empty or relative
// value counts as absent.
bool IsAbsolute(const char* text) { return text && text[0] == '/'; }

// A folder of this user that nobody else may enter, and not a link to one.
bool IsPrivateFolder(const std::string& folder, bool quiet) {
  struct stat st;
  // The trailing delimiter has to go first: with it, lstat would follow a symbolic link to its
  // folder and the link would go unnoticed.
  if (lstat(StripTrailingDelimiters(folder).c_str(), &st) != 0) {
    if (!quiet) {
      LOG(LS_ERROR) << "Temporary folder " << folder << ": " << strerror(errno);
    }
    return false;
  }
  // The mask 077 covers the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050 and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (!quiet) {
      LOG(LS_ERROR) << "Temporary folder " << folder
                    << " is not a private folder of this user; not using it";
    }
    return false;
  }
  return true;
}

// $HOME, or the home folder of the password database, without a trailing
// delimiter.
bool GetHomeFolder(std::string* home) {
  const char* env_home = getenv("HOME");
  if (IsAbsolute(env_home)) {
    *home = StripTrailingDelimiters(env_home);
    return true;
  }
  struct passwd pwd, *result = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  // pw_dir points into buf, which is why the text is copied out before returning.
  if (getpwuid_r(geteuid(), &pwd, buf, sizeof(buf), &result) != 0 || !result ||
      !IsAbsolute(result->pw_dir)) {
    return false;
  }
  *home = StripTrailingDelimiters(result->pw_dir);
  return true;
}

// Makes the folder and its missing parents, parents first. The text must end in a delimiter. For
// "/a/b/" with nothing there, the last delimiter of "/a/b" is at 2, so "/a/" is made first; for
// "/a" it is at 0, the parent is the root and the recursion ends. A relative single name such as
// "a/" succeeds only if the folder already exists.
bool CreateFolderTree(const std::string& text, mode_t mode) {
  if (text.empty() || !IsFolderDelimiter(text.back())) return false;
  std::string folder = StripTrailingDelimiters(text);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  size_t pos = folder.find_last_of("/\\");
  if (pos == std::string::npos) return false;
  if (pos > 0 && !CreateFolderTree(folder.substr(0, pos + 1), mode)) return false;
  if (mkdir(folder.c_str(), mode) == 0) return true;
  // Someone else may have made it in the meantime.
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Declared ahead because the two removal functions call each other, one level of folders per
// round.
bool RemoveEntryAt(int dirfd, const char* name);

// Deletes everything inside the open folder |fd|, which it takes over.
bool RemoveContents(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // fdopendir takes the descriptor over only on success; after a failure it is still ours to
    // close. On the normal path closedir closes it.
    close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // The first entry that cannot be removed ends the walk, and what was deleted before it stays
    // deleted.
    if (!RemoveEntryAt(dirfd(dir), entry->d_name)) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}

// Deletes |name| inside |dirfd|. A symbolic link is removed as a link; a
// folder is opened without following links and emptied through its own
// descriptor, so a link swapped in during the walk cannot lead it elsewhere.
bool RemoveEntryAt(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!RemoveContents(fd)) return false;
  // RemoveContents has closed fd by now, so the folder goes by name. This fails if something was
  // added to it after it was emptied.
  return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// Copies contents, permission bits and times of a regular file; a link at the source is followed.
// The target's mode is further narrowed by the umask, and set-user-ID and similar bits are dropped
// by the 0777 mask.
bool CopyRegularFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  // Never through an existing name or link: the copy fails when |to| exists.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  while (ok) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than it was given: if it takes 4096 of 1048576 bytes, the next round
    // starts at offset 4096 with 1044480 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  if (ok) {
    // Set after the last write, since writing would move the modification time again. A failure
    // here does not fail the copy.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  // close can be the first call to report a failed write, so its result counts towards success.
  if (close(out) != 0) ok = false;
  close(in);
  // O_EXCL guarantees that this call created the target, so removing the partial copy cannot hit a
  // file that was there before.
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace

///////////////////////////////////////////////////////////////////////////////
// Helpers
///////////////////////////////////////////////////////////////////////////////

bool GetUserTemporaryFolder(std::string* folder) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Checked quietly, because an unsuitable runtime folder just leads to the fallback below.
  if (IsAbsolute(runtime) && IsPrivateFolder(runtime, true)) {
    *folder = StripTrailingDelimiters(runtime) + "/";
    return true;
  }
  const char* tmp = getenv("TMPDIR");
  std::string base = IsAbsolute(tmp) ? StripTrailingDelimiters(tmp) : "/tmp";
  std::string own = base + "/tovo-" + std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(LS_ERROR) << "Cannot create the temporary folder " << own << ": " << strerror(errno);
    return false;
  }
  // Whether it was made now or found, it must be ours alone: a folder that
  // someone else prepared under the same name is refused.
  if (!IsPrivateFolder(own, false)) return false;
  *folder = own + "/";
  return true;
}

// Only composes the path, with a trailing delimiter; the folder is not created or checked here.
bool GetUserDataFolder(std::string* folder) {
  const char* data = getenv("XDG_DATA_HOME");
  if (IsAbsolute(data)) {
    *folder = StripTrailingDelimiters(data) + "/";
    return true;
  }
  std::string home;
  if (!GetHomeFolder(&home)) return false;
  *folder = home + "/.local/share/";
  return true;
}

bool GetUserLargeTemporaryFolder(std::string* folder) {
  std::string cache;
  const char* env_cache = getenv("XDG_CACHE_HOME");
  if (IsAbsolute(env_cache)) {
    cache = StripTrailingDelimiters(env_cache);
  } else if (GetHomeFolder(&cache)) {
    cache += "/.cache";
  } else {
    LOG(LS_ERROR) << "No cache folder for large temporary files: the home folder is unknown";
    return false;
  }
  // The cache folder is shared with other programs of the user; only ours
  // must be private.
  if (!CreateFolderTree(cache + "/", 0700)) {
    LOG(LS_ERROR) << "Cannot create the cache folder " << cache;
    return false;
  }
  std::string own = cache + "/tovo-temp";
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(LS_ERROR) << "Cannot create the temporary folder " << own << ": " << strerror(errno);
    return false;
  }
  if (!IsPrivateFolder(own, false)) return false;
  *folder = own + "/";
  return true;
}

bool CreatePrivateFolder(const std::string& folder) { return CreateFolderTree(folder, 0700); }

// Empties the folder but keeps the folder itself. A path that is a symbolic link fails to open and
// nothing is deleted.
bool DeleteFolderContents(const std::string& folder) {
  int fd = open(StripTrailingDelimiters(folder).c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  return RemoveContents(fd);
}

// Creates the file for this user alone and fails if the name exists, even as a dangling link. The
// caller closes the descriptor; err is written only on failure.
int OpenNewFile(const std::string& path, int* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && err) *err = errno;
  return fd;
}

bool CreateNewFile(const std::string& path, int* err) {
  int fd = OpenNewFile(path, err);
  if (fd < 0) return false;
  close(fd);
  return true;
}

///////////////////////////////////////////////////////////////////////////////
// DirectoryIterator
///////////////////////////////////////////////////////////////////////////////

DirectoryIterator::DirectoryIterator()
    : dir_(nullptr), stat_done_(false), is_directory_(false), size_(0), mtime_(0) {}

DirectoryIterator::~DirectoryIterator() {
  if (dir_) closedir(static_cast<DIR*>(dir_));
}

// Can be called again for another folder: the earlier stream is closed first. On success it
// already stands on the first entry, so callers read that before calling Next. The entries "." and
// ".." are not filtered out.
bool DirectoryIterator::Iterate(const Pathname& folder) {
  directory_ = folder.pathname();
  if (directory_.empty()) directory_ = "./";
  if (!IsFolderDelimiter(directory_.back())) directory_.push_back('/');
  if (dir_) {
    closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
  }
  DIR* dir = opendir(directory_.c_str());
  if (!dir) return false;
  dir_ = dir;
  return ReadEntry();
}

bool DirectoryIterator::Next() { return dir_ && ReadEntry(); }

bool DirectoryIterator::ReadEntry() {
  // The cached attributes belong to the previous entry and must be looked up afresh.
  stat_done_ = false;
  errno = 0;
  struct dirent* entry = readdir(static_cast<DIR*>(dir_));
  if (!entry) {
    name_.clear();
    return false;
  }
  name_ = entry->d_name;
  return true;
}

void DirectoryIterator::StatEntry() const {
  if (stat_done_) return;
  // Set before the lookup, so an entry that fails it is not tried again and reports no directory,
  // size 0 and time 0. Links are not followed: a link to a folder is not a directory here.
  stat_done_ = true;
  is_directory_ = false;
  size_ = 0;
  mtime_ = 0;
  struct stat st;
  if (!dir_ || fstatat(dirfd(static_cast<DIR*>(dir_)), name_.c_str(), &st,
                       AT_SYMLINK_NOFOLLOW) != 0) {
    return;
  }
  is_directory_ = S_ISDIR(st.st_mode);
  size_ = static_cast<size_t>(st.st_size);
  mtime_ = st.st_mtime;
}

bool DirectoryIterator::IsDirectory() const {
  StatEntry();
  return is_directory_;
}

std::string DirectoryIterator::Name() const { return name_; }

size_t DirectoryIterator::FileSize() const {
  StatEntry();
  return size_;
}

time_t DirectoryIterator::FileModifyTime() const {
  StatEntry();
  return mtime_;
}

///////////////////////////////////////////////////////////////////////////////
// PosixFilesystem
///////////////////////////////////////////////////////////////////////////////

bool PosixFilesystem::CreateFolderI(const Pathname& path) {
  return CreateFolderTree(path.pathname(), 0777);
}

FileStream* PosixFilesystem::OpenFileI(const Pathname& path, const std::string& mode) {
  FileStream* stream = new FileStream;
  stream->Open(path.pathname(), mode.c_str());
  return stream;
}

bool PosixFilesystem::DeleteFileI(const Pathname& path) {
  LOG(LS_INFO) << "Deleting " << path.pathname();
  // Without its trailing delimiter a link to a folder is removed as a link. A real folder is
  // deleted with everything in it.
  std::string text = StripTrailingDelimiters(path.pathname());
  if (text.empty()) return false;
  return RemoveEntryAt(AT_FDCWD, text.c_str());
}

bool PosixFilesystem::MoveFileI(const Pathname& old_path, const Pathname& new_path) {
  LOG(LS_INFO) << "Moving " << old_path.pathname() << " to " << new_path.pathname();
  std::string from = StripTrailingDelimiters(old_path.pathname());
  std::string to = StripTrailingDelimiters(new_path.pathname());
  // A move never replaces what is already at the target.
  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without no-replace renames: a hard link fails on an
    // existing target just as well; folders fall back to a checked rename.
    struct stat st;
    if (lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      // Both names exist for a moment between link and unlink, but the contents never lack a name.
      result = link(from.c_str(), to.c_str());
      if (result == 0) unlink(from.c_str());
    } else if (lstat(to.c_str(), &st) == 0) {
      // The lstat that found the target succeeded, so errno is set by hand for the checks and the
      // message below.
      errno = EEXIST;
      result = -1;
    } else {
      result = rename(from.c_str(), to.c_str());
    }
  }
  if (result == 0) return true;
  if (errno == EXDEV) {
    // The source is deleted only after the copy has succeeded.
    if (!CopyFile(old_path, new_path)) return false;
    return DeleteFile(old_path);
  }
  // Saved at once, because the output calls may change errno.
  int err = errno;
  printf("errno: %d\n", err);
  LOG(LS_WARNING) << "Cannot move " << from << " to " << to << ": " << strerror(err);
  return false;
}

bool PosixFilesystem::CopyFileI(const Pathname& old_path, const Pathname& new_path) {
  return CopyRegularFile(old_path.pathname(), new_path.pathname());
}

bool PosixFilesystem::IsFolderI(const Pathname& path) {
  struct stat st;
  return stat(path.pathname().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFilesystem::FileExistsI(const Pathname& path) {
  struct stat st;
  // lstat makes a dangling link count as existing; folders count too.
  return lstat(StripTrailingDelimiters(path.pathname()).c_str(), &st) == 0;
}

bool PosixFilesystem::IsTemporaryPathI(const Pathname& path) {
  std::string temp;
  if (!GetUserTemporaryFolder(&temp)) return false;
  // The folder ends in a delimiter, so with "/run/user/1000/" the path "/run/user/1000/a" matches
  // and "/run/user/10001/a" does not.
  return path.pathname().compare(0, temp.size(), temp) == 0;
}

bool PosixFilesystem::GetTemporaryFolderI(Pathname& path, bool create,
                                          const std::string* append) {
  std::string temp;
  if (!GetUserTemporaryFolder(&temp)) return false;
  path.clear();
  path.SetFolder(temp);
  if (append) path.AppendFolder(*append);
  if (create) CreatePrivateFolder(path.folder());
  return true;
}

std::string PosixFilesystem::TempFilenameI(const Pathname& folder, const std::string& prefix) {
  if (prefix.find_first_of("/\\") != std::string::npos) {
    LOG(LS_ERROR) << "TempFilename: the prefix " << prefix << " names a folder";
    return std::string();
  }
  std::string dir = folder.pathname();
  if (dir.empty()) dir = "./";
  if (!IsFolderDelimiter(dir.back())) dir.push_back('/');
  std::string name = dir + prefix + "XXXXXX";
  // mkostemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkostemp creates the file exclusively with mode 0600.
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  // The empty file stays behind and keeps the name taken until the caller uses it.
  close(fd);
  return std::string(buffer.data());
}

bool PosixFilesystem::GetFileSizeI(const Pathname& path, size_t* size) {
  struct stat st;
  if (stat(path.pathname().c_str(), &st) != 0) return false;
  if (size) *size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace netbase
