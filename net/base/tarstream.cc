#include "net/base/tarstream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/base/fileutils.h"
#include "net/base/logging.h"
#include "net/base/pathutils.h"

namespace netbase {

namespace {

const char kReadNextFile[] = "netbase::TarStream::ReadNextFile";
const char kProcessNextEntry[] = "netbase::TarStream::ProcessNextEntry";
const char kWriteNextFile[] = "netbase::TarStream::WriteNextFile";

bool IsZero(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (data[i] != 0) return false;
  return true;
}

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The components of |path| between slashes (an empty one for a doubled or
// trailing slash is left out).
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

TarStream::TarStream() { memset(block_, 0, sizeof block_); }

TarStream::~TarStream() { Close(); }

bool TarStream::AddNameFilter(const std::string& name) {
  if (name.empty()) return false;
  name_filters_.push_back(Slashed(name));
  return true;
}

bool TarStream::OpenFolder(const std::string& folder, bool read) {
  Close();
  base_folder_ = Slashed(folder);
  if (base_folder_.empty() || base_folder_.back() != '/') base_folder_ += '/';
  if (read) {
    DIR* dir = opendir(base_folder_.c_str());
    if (!dir) {
      base_folder_.clear();
      return false;
    }
    mode_ = M_READ;
    find_.push_back(Listing{dir, std::string()});
    next_block_ = NB_FILE_HEADER;
    block_pos_ = BLOCK_SIZE;
    // The first header (or, for an empty folder, the first zero block) is
    // prepared now, so a first entry that fails fails the open.
    int error = 0;
    return ProcessNextBlock(&error) == SR_SUCCESS;
  }
  if (!Filesystem::CreateFolder(Pathname(base_folder_))) return false;
  base_fd_ = open(base_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd_ < 0) return false;
  mode_ = M_WRITE;
  next_block_ = NB_FILE_HEADER;
  block_pos_ = 0;
  return true;
}

bool TarStream::ArchiveEnded() const {
  if (mode_ != M_WRITE) return false;
  if (next_block_ == NB_NONE) return true;
  return next_block_ == NB_TRAILER && block_pos_ == BLOCK_SIZE && IsZero(block_, BLOCK_SIZE);
}

StreamState TarStream::GetState() const { return mode_ == M_NONE ? SS_CLOSED : SS_OPEN; }

StreamResult TarStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (mode_ != M_READ) return SR_EOS;
  return TransferBytes(buffer, buffer_len, read, error);
}

StreamResult TarStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (mode_ != M_WRITE) return SR_EOS;
  return TransferBytes(const_cast<void*>(data), data_len, written, error);
}

void TarStream::CloseCurrent() {
  if (current_ >= 0) close(current_);
  current_ = -1;
}

void TarStream::Close() {
  base_folder_.clear();
  if (base_fd_ >= 0) close(base_fd_);
  base_fd_ = -1;
  mode_ = M_NONE;
  next_block_ = NB_NONE;
  block_pos_ = 0;
  CloseCurrent();
  current_bytes_ = 0;
  for (Listing& listing : find_)
    if (listing.dir) closedir(static_cast<DIR*>(listing.dir));
  find_.clear();
  relative_folder_.clear();
}

bool TarStream::GetSize(size_t* /*size*/) const { return false; }

bool TarStream::ReserveSize(size_t /*size*/) { return true; }

bool TarStream::Rewind() { return false; }

StreamResult TarStream::TransferBytes(void* buffer, size_t buffer_len, size_t* consumed,
                                      int* error) {
  size_t local_count = 0;
  int local_error = 0;
  if (!consumed) consumed = &local_count;
  if (!error) error = &local_error;
  *consumed = 0;
  StreamResult result = SR_SUCCESS;
  char* bytes = static_cast<char*>(buffer);
  while (*consumed < buffer_len) {
    const size_t room = buffer_len - *consumed;
    if (block_pos_ == BLOCK_SIZE && mode_ == M_READ && next_block_ == NB_DATA &&
        current_bytes_ >= BLOCK_SIZE && room >= BLOCK_SIZE) {
      // Whole data blocks go from the file straight into the caller's
      // buffer: the same bytes as through block_, without a copy and a
      // system call per 512 bytes.
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(room, current_bytes_)) / BLOCK_SIZE * BLOCK_SIZE;
      result = CopyData(bytes + *consumed, n, error);
      if (result != SR_SUCCESS) break;
      *consumed += n;
      current_bytes_ -= n;
      if (current_bytes_ == 0) {
        CloseCurrent();
        next_block_ = NB_FILE_HEADER;
      }
      continue;
    }
    if (block_pos_ == BLOCK_SIZE) {
      result = ProcessNextBlock(error);
      if (result != SR_SUCCESS) break;
      continue;
    }
    const size_t n = std::min(BLOCK_SIZE - block_pos_, buffer_len - *consumed);
    if (mode_ == M_READ) {
      memcpy(bytes + *consumed, block_ + block_pos_, n);
    } else {
      memcpy(block_ + block_pos_, bytes + *consumed, n);
    }
    *consumed += n;
    block_pos_ += n;
  }
  if (result == SR_EOS && *consumed > 0) result = SR_SUCCESS;
  return result;
}

StreamResult TarStream::ProcessNextBlock(int* error) {
  ASSERT(NULL != error);
  ASSERT(M_NONE != mode_);
  ASSERT(BLOCK_SIZE == block_pos_);
  switch (next_block_) {
    case NB_NONE:
      return SR_EOS;
    case NB_FILE_HEADER: {
      const StreamResult result = mode_ == M_READ ? ReadNextFile(error) : WriteNextFile(error);
      if (result == SR_EOS) {
        block_pos_ = 0;
        next_block_ = NB_TRAILER;
        return ProcessEmptyBlock(0, error);
      }
      if (result != SR_SUCCESS) return result;
      // ReadNextFile prepared the header; WriteNextFile consumed it.
      block_pos_ = 0;
      return SR_SUCCESS;
    }
    case NB_DATA: {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(BLOCK_SIZE, current_bytes_));
      StreamResult result = CopyData(block_, n, error);
      if (result != SR_SUCCESS) return result;
      current_bytes_ -= n;
      if (current_bytes_ == 0) {
        result = ProcessEmptyBlock(n, error);
        if (result != SR_SUCCESS) return result;
        CloseCurrent();
        next_block_ = NB_FILE_HEADER;
      }
      break;
    }
    case NB_TRAILER: {
      const StreamResult result = ProcessEmptyBlock(0, error);
      if (result != SR_SUCCESS) return result;
      next_block_ = NB_NONE;
      break;
    }
    default:
      ASSERT(false);
  }
  block_pos_ = 0;
  return SR_SUCCESS;
}

StreamResult TarStream::CopyData(char* data, size_t n, int* error) {
  if (mode_ == M_WRITE && current_ < 0) return SR_SUCCESS;  // A skipped entry.
  ASSERT(-1 != current_);
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = mode_ == M_READ ? read(current_, data + done, n - done)
                                          : write(current_, data + done, n - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      *error = errno;
      return SR_ERROR;
    }
    if (moved == 0) {
      // The file ended before the size its header announced.
      ASSERT(false);
      *error = 0;
      return SR_ERROR;
    }
    done += static_cast<size_t>(moved);
  }
  return SR_SUCCESS;
}

StreamResult TarStream::ProcessEmptyBlock(size_t start, int* error) {
  ASSERT(NULL != error);
  ASSERT(M_NONE != mode_);
  if (mode_ == M_READ) {
    memset(block_ + start, 0, BLOCK_SIZE - start);
    return SR_SUCCESS;
  }
  if (IsZero(block_ + start, BLOCK_SIZE - start)) return SR_SUCCESS;
  LOG(LS_WARNING) << "netbase::TarStream: non-zero padding in the archive";
  *error = 0;
  return SR_ERROR;
}

///////////////////////////////////////////////////////////////////////////////
// Read mode
///////////////////////////////////////////////////////////////////////////////

StreamResult TarStream::ReadNextFile(int* error) {
  ASSERT(NULL != error);
  ASSERT(M_READ == mode_);
  ASSERT(NB_FILE_HEADER == next_block_);
  ASSERT(BLOCK_SIZE == block_pos_);
  ASSERT(-1 == current_);
  while (block_pos_ == BLOCK_SIZE) {
    ASSERT(!find_.empty());
    if (find_.empty()) return SR_EOS;
    Listing& top = find_.back();
    bool done_with_top = false;
    if (top.dir) {
      DIR* dir = static_cast<DIR*>(top.dir);
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry) {
        const StreamResult result = ProcessNextEntry(dirfd(dir), entry->d_name, error);
        if (result != SR_SUCCESS) return result;
        continue;
      }
      closedir(dir);
      top.dir = nullptr;
      done_with_top = true;
    } else {
      // A subfolder, opened only now and never through a link.
      DIR* parent = static_cast<DIR*>(find_[find_.size() - 2].dir);
      const int fd = openat(dirfd(parent), top.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
      if (dir) {
        top.dir = dir;
        continue;
      }
      if (fd >= 0) close(fd);
      LOG(LS_WARNING) << kReadNextFile << ": "
                      << "Couldn't open folder: " << base_folder_ << relative_folder_;
      done_with_top = true;
    }
    if (done_with_top) {
      find_.pop_back();
      // The parent of "a/b/" is "a/"; of "a/" it is "".
      if (!relative_folder_.empty()) {
        const size_t slash = relative_folder_.rfind('/', relative_folder_.size() - 2);
        relative_folder_ = slash == std::string::npos ? "" : relative_folder_.substr(0, slash + 1);
      }
      if (find_.empty()) return SR_EOS;
    }
  }
  ASSERT(0 == block_pos_);
  return SR_SUCCESS;
}

StreamResult TarStream::ProcessNextEntry(int dir_fd, const std::string& name, int* error) {
  ASSERT(M_READ == mode_);
  ASSERT(NB_FILE_HEADER == next_block_);
  ASSERT(BLOCK_SIZE == block_pos_);
  ASSERT(-1 == current_);
  ASSERT(0 == current_bytes_);
  if (name == "." || name == "..") return SR_SUCCESS;
  struct stat st;
  const std::string disk_name = base_folder_ + relative_folder_ + name;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    LOG(LS_WARNING) << kProcessNextEntry << ": "
                    << "Couldn't examine: " << disk_name;
    return SR_SUCCESS;
  }
  const bool folder = S_ISDIR(st.st_mode);
  const std::string path = relative_folder_ + name + (folder ? "/" : "");
  if (!PassesFilter(path)) return SR_SUCCESS;
  if (S_ISLNK(st.st_mode)) {
    LOG(LS_WARNING) << kProcessNextEntry << ": "
                    << "Skipping symbolic link: " << disk_name;
    return SR_SUCCESS;
  }
  if (!folder && !S_ISREG(st.st_mode)) {
    LOG(LS_WARNING) << kProcessNextEntry << ": "
                    << "Skipping special file: " << disk_name;
    return SR_SUCCESS;
  }
  if (name.find('\\') != std::string::npos) {
    // The receiving side takes a backslash for a separator.
    LOG(LS_WARNING) << kProcessNextEntry << ": "
                    << "Skipping name with backslash: " << disk_name;
    return SR_SUCCESS;
  }
  if (path.size() > kMaxPathLength) {
    LOG(LS_WARNING) << kProcessNextEntry << ": "
                    << "Path too long for the archive: " << path;
    return SR_ERROR;
  }
  std::string file_name;
  if (folder) {
    find_.push_back(Listing{nullptr, name});
    relative_folder_ = path;
  } else {
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      if (fd >= 0) close(fd);
      LOG(LS_WARNING) << kProcessNextEntry << ": "
                      << "Couldn't open file: " << disk_name;
      return SR_SUCCESS;
    }
    const uint64_t size = static_cast<uint64_t>(opened.st_size);
    if (size > kMaxEntrySize) {
      close(fd);
      LOG(LS_ERROR) << kProcessNextEntry << ": "
                    << "File too large for the archive (" << size << " bytes): " << disk_name;
      *error = 0;
      return SR_ERROR;
    }
    current_ = fd;
    current_bytes_ = size;
    file_name = name;
  }
  memset(block_, 0, sizeof block_);
  size_t pos = 0;
  const bool long_path = path.size() > 100;
  WriteFieldS(&pos, 100, long_path ? path.substr(path.size() - 100) : path);
  WriteFieldS(&pos, 8, folder ? "777" : "666");
  WriteFieldS(&pos, 8, "5");
  WriteFieldS(&pos, 8, "5");
  WriteFieldN(&pos, 12, current_bytes_);
  WriteFieldN(&pos, 12, 0);
  WriteFieldS(&pos, 8, "        ");
  WriteFieldS(&pos, 1, folder ? "5" : "0");
  WriteFieldS(&pos, 100, "");
  WriteFieldS(&pos, 6, long_path ? "ustar" : "");
  WriteFieldS(&pos, 2, "");
  WriteFieldS(&pos, 32, "");
  WriteFieldS(&pos, 32, "");
  WriteFieldS(&pos, 8, "");
  WriteFieldS(&pos, 8, "");
  WriteFieldS(&pos, 155, long_path ? path.substr(0, path.size() - 100) : "");
  StampChecksum();
  block_pos_ = 0;
  if (current_bytes_ != 0) {
    next_block_ = NB_DATA;
  } else {
    CloseCurrent();
  }
  SignalTarEntry.emit(file_name, current_bytes_);
  return SR_SUCCESS;
}

void TarStream::WriteFieldS(size_t* pos, size_t width, const std::string& text) {
  ASSERT(*pos + width <= BLOCK_SIZE);
  memcpy(block_ + *pos, text.data(), std::min(width, text.size()));
  *pos += width;
}

void TarStream::WriteFieldN(size_t* pos, size_t width, uint64_t number) {
  char scratch[BLOCK_SIZE];
  snprintf(scratch, sizeof scratch, "%.*llo", static_cast<int>(width - 1),
           static_cast<unsigned long long>(number));
  WriteFieldS(pos, width, scratch);
}

void TarStream::StampChecksum() {
  memset(block_ + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char byte : block_) sum += byte;
  char digits[8];
  snprintf(digits, sizeof digits, "%06o", sum & 0777777);
  memcpy(block_ + 148, digits, 7);  // Six digits and a zero; 155 stays a space.
}

bool TarStream::PassesFilter(const std::string& path) const {
  if (name_filters_.empty()) return true;
  for (const std::string& filter : name_filters_) {
    // Exact letter case: on Linux "photos" is another folder than "Photos".
    if (path.compare(0, filter.size(), filter) != 0) continue;
    if (filter.back() == '/' || filter.size() == path.size()) return true;
  }
  return false;
}

///////////////////////////////////////////////////////////////////////////////
// Write mode
///////////////////////////////////////////////////////////////////////////////

void TarStream::ReadFieldS(size_t* pos, size_t width, std::string* value) {
  ASSERT(NULL != value);
  ASSERT(*pos + width <= BLOCK_SIZE);
  const char* field = block_ + *pos;
  const size_t length = strnlen(field, width);
  value->assign(field, length);
  ASSERT(IsZero(field + length, width - length));
  *pos += width;
}

void TarStream::ReadFieldN(size_t* pos, size_t width, uint64_t* value) {
  ASSERT(NULL != value);
  std::string text;
  ReadFieldS(pos, width, &text);
  *value = 0;
  unsigned long long number = 0;
  if (sscanf(text.c_str(), "%llo", &number) == 1) *value = number;
}

const char* TarStream::UnsafePathReason(const std::string& path) {
  for (const std::string& part : Components(path))
    if (part == "..") return "Skipping path with .. entry: ";
  if (path.find(':') != std::string::npos) return "Skipping path with drive letter: ";
  if (!path.empty() && path[0] == '/') return "Skipping absolute path: ";
  if (path.find("//") != std::string::npos) return "Skipping absolute path: ";
  return nullptr;
}

int TarStream::OpenFolderPath(const std::vector<std::string>& components, size_t count) {
  int fd = dup(base_fd_);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    const char* part = components[i].c_str();
    if (mkdirat(fd, part, 0700) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    // A link in place of a folder fails here (ELOOP): nothing is created
    // or written behind it.
    const int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

StreamResult TarStream::WriteNextFile(int* error) {
  ASSERT(NULL != error);
  ASSERT(M_WRITE == mode_);
  ASSERT(NB_FILE_HEADER == next_block_);
  ASSERT(BLOCK_SIZE == block_pos_);
  ASSERT(-1 == current_);
  ASSERT(0 == current_bytes_);
  size_t pos = 0;
  std::string name, mode, uid, gid, type, link_name, magic, version;
  uint64_t file_size = 0, mtime = 0, checksum = 0;
  ReadFieldS(&pos, 100, &name);
  ReadFieldS(&pos, 8, &mode);
  ReadFieldS(&pos, 8, &uid);
  ReadFieldS(&pos, 8, &gid);
  ReadFieldN(&pos, 12, &file_size);
  ReadFieldN(&pos, 12, &mtime);
  ReadFieldN(&pos, 8, &checksum);
  if (checksum == 0) pos -= 8;
  ReadFieldS(&pos, 1, &type);
  ReadFieldS(&pos, 100, &link_name);
  ReadFieldS(&pos, 6, &magic);
  ReadFieldS(&pos, 2, &version);
  if (name.empty()) return SR_EOS;
  std::string path = name;
  if (magic == "ustar" || magic == "ustar ") {
    std::string user, group, major, minor, prefix;
    ReadFieldS(&pos, 32, &user);
    ReadFieldS(&pos, 32, &group);
    ReadFieldS(&pos, 8, &major);
    ReadFieldS(&pos, 8, &minor);
    ReadFieldS(&pos, 155, &prefix);
    path = prefix + name;
  }
  const StreamResult rest = ProcessEmptyBlock(pos, error);
  if (rest != SR_SUCCESS) return rest;
  path = Slashed(path);
  const bool folder = path.back() == '/';
  if (folder) {
    ASSERT(0 == file_size);
  } else if (file_size != 0) {
    next_block_ = NB_DATA;
    current_bytes_ = file_size;  // Consumed even when the entry is skipped.
  }
  if (!PassesFilter(path)) return SR_SUCCESS;
  if (const char* reason = UnsafePathReason(path)) {
    LOG(LS_WARNING) << kWriteNextFile << ": " << reason << path;
    return SR_SUCCESS;
  }
  // Only files and folders are made: links, devices and the like (and the
  // long-name records of other tar programs) are left out.
  if (!type.empty() && type != "0" && type != "5" && type != "7") {
    LOG(LS_WARNING) << kWriteNextFile << ": "
                    << "Skipping entry of type " << type << ": " << path;
    return SR_SUCCESS;
  }
  const std::string disk_path = base_folder_ + path;
  std::vector<std::string> parts = Components(path);
  // "./" entries name the base folder itself.
  parts.erase(std::remove(parts.begin(), parts.end(), std::string(".")), parts.end());
  std::string file_name;
  if (folder) {
    const int fd = OpenFolderPath(parts, parts.size());
    if (fd < 0) {
      LOG(LS_WARNING) << kWriteNextFile << ": "
                      << "Couldn't create folder: " << disk_path;
      *error = 0;
      return SR_ERROR;
    }
    close(fd);
  } else {
    const int dir = parts.empty() ? -1 : OpenFolderPath(parts, parts.size() - 1);
    const int fd = dir < 0 ? -1
                           : openat(dir, parts.back().c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dir >= 0) close(dir);
    if (fd < 0) {
      LOG(LS_WARNING) << kWriteNextFile << ": "
                      << "Couldn't create file: " << disk_path;
      *error = 0;
      return SR_ERROR;
    }
    if (current_bytes_ != 0) {
      current_ = fd;
    } else {
      close(fd);
    }
    file_name = parts.back();
  }
  SignalTarEntry.emit(file_name, current_bytes_);
  return SR_SUCCESS;
}

}  // namespace netbase
