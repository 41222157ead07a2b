/*
 * Splits path text into three strings that always join back by plain concatenation, and builds the
 * application's own folders on top of that. Setting a whole path goes through the folder and file
 * name setters, which keep a non-empty folder ending in a delimiter; the component functions and
 * the joins rely on that ending. The application folders start from a per-user base, add the
 * process-wide names as they stand at the call, and end in a shared step that appends and creates.
 */
#include "net/base/pathutils.h"

#include <cstdio>

#include "net/base/fileutils.h"
#include "net/base/logging.h"
#include "net/base/posixfilesystem.h"

namespace netbase {

bool IsFolderDelimiter(char ch) { return ch == '/' || ch == '\\'; }

namespace {

// Looks only at positions below |before|. Zero is answered first, since before - 1 would wrap
// round and search the whole text.
size_t FindLastDelimiter(const std::string& text, size_t before) {
  if (before == 0) return std::string::npos;
  size_t pos = text.find_last_of("/\\", before - 1);
  return pos;
}

}  // namespace

Pathname::Pathname() : folder_delimiter_(kDefaultFolderDelimiter) {}

Pathname::Pathname(const std::string& pathname) : folder_delimiter_(kDefaultFolderDelimiter) {
  SetPathname(pathname);
}

// Affects delimiters added from now on; those already in the folder stay until Normalize.
void Pathname::SetFolderDelimiter(char delimiter) { folder_delimiter_ = delimiter; }

void Pathname::Normalize() {
  for (char& ch : folder_) {
    if (IsFolderDelimiter(ch)) ch = folder_delimiter_;
  }
}

void Pathname::clear() {
  folder_.clear();
  basename_.clear();
  extension_.clear();
}

std::string Pathname::pathname() const { return folder_ + basename_ + extension_; }

void Pathname::SetPathname(const std::string& pathname) {
  // "/a/b.txt" splits at 2 into "/a/" and "b.txt"; "/a/b/" leaves the file name empty, and "b.txt"
  // the folder.
  size_t pos = pathname.find_last_of("/\\");
  if (pos != std::string::npos) {
    SetFolder(pathname.substr(0, pos + 1));
    SetFilename(pathname.substr(pos + 1));
  } else {
    SetFolder(std::string());
    SetFilename(pathname);
  }
}

void Pathname::AppendPathname(const Pathname& pathname) {
  // This path's own file name is dropped, and a leading delimiter in the argument is kept: "/a/"
  // and "/b" give "/a//b".
  SetPathname(folder_ + pathname.pathname());
}

std::string Pathname::folder_name() const {
  // The search stops short of the closing delimiter: for "/a/b/" it covers 0 to 3, finds 2 and
  // returns "b/". A lone "/" returns itself.
  size_t pos = FindLastDelimiter(folder_, folder_.empty() ? 0 : folder_.size() - 1);
  if (pos == std::string::npos) return folder_;
  return folder_.substr(pos + 1);
}

std::string Pathname::parent_folder() const {
  size_t pos = FindLastDelimiter(folder_, folder_.empty() ? 0 : folder_.size() - 1);
  // A single component such as "a/", and the root "/", have no parent and give an empty string.
  if (pos == std::string::npos) return std::string();
  return folder_.substr(0, pos + 1);
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) folder_.push_back(folder_delimiter_);
}

void Pathname::AppendFolder(const std::string& folder) {
  folder_.append(folder);
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) folder_.push_back(folder_delimiter_);
}

void Pathname::SetExtension(const std::string& extension) {
  if (extension.empty() || extension[0] == '.') {
    extension_ = extension;
  } else {
    extension_ = "." + extension;
  }
}

void Pathname::SetFilename(const std::string& filename) {
  size_t pos = filename.rfind('.');
  // "a.tar.gz" becomes "a.tar" and ".gz", while ".profile" stays whole with no extension.
  if (pos == std::string::npos || pos == 0) {
    basename_ = filename;
    extension_.clear();
  } else {
    basename_ = filename.substr(0, pos);
    extension_ = filename.substr(pos);
  }
}

std::string Pathname::url() const {
  std::string path;
  for (size_t i = 0; i < folder_.size(); ++i) {
    char ch = folder_[i];
    // Only a colon in second place counts as a drive's: "C:\x" becomes "C|/x". Any other colon is
    // escaped below as "%3A".
    if (i == 1 && ch == ':') {
      path.push_back('|');
    } else if (IsFolderDelimiter(ch)) {
      path.push_back('/');
    } else {
      path.push_back(ch);
    }
  }
  path += basename_;
  path += extension_;
  // The scheme and the path's structure stay readable; every other byte that
  // is not unreserved is escaped, so spaces, "#", "?" and "%" in names cannot
  // change what the URL means.
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, so that bytes from 0x80 up give a shift result of 0 to 15 and stay inside kHex.
  for (unsigned char ch : path) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/' || ch == '|';
    if (keep) {
      url.push_back(static_cast<char>(ch));
    } else {
      url.push_back('%');
      url.push_back(kHex[ch >> 4]);
      url.push_back(kHex[ch & 0xF]);
    }
  }
  return url;
}

///////////////////////////////////////////////////////////////////////////////
// Application folders
///////////////////////////////////////////////////////////////////////////////

namespace {

std::string& OrganizationName() {
  // Never deleted, so the name stays usable while other static objects are destroyed at exit.
  static std::string* name = new std::string;
  return *name;
}

std::string& ApplicationName() {
  static std::string* name = new std::string;
  return *name;
}

}  // namespace

void SetOrganizationName(const std::string& organization) { OrganizationName() = organization; }
void SetApplicationName(const std::string& application) { ApplicationName() = application; }
const std::string& GetOrganizationName() { return OrganizationName(); }
const std::string& GetApplicationName() { return ApplicationName(); }

bool CreateFolderPath(const Pathname& path) {
  // "/a/b" counts as file "b" in "/a/" and is refused; the caller must pass "/a/b/".
  if (!path.filename().empty()) return false;
  return CreatePrivateFolder(path.folder());
}

bool FinishPath(Pathname& path, bool create, const std::string& append) {
  if (!append.empty()) path.AppendFolder(append);
  // On failure |path| keeps the appended folder.
  if (create && !CreateFolderPath(path)) return false;
  return true;
}

bool GetAppTemporaryFolder(Pathname& path, bool create, const std::string& append) {
  Pathname temp;
  if (!Filesystem::GetTemporaryFolder(temp, create, nullptr)) return false;
  // Without an application name the user's temporary folder itself is meant.
  if (!GetApplicationName().empty()) temp.AppendFolder(GetApplicationName());
  // Assigned only after the lookup succeeded, so a failure there leaves the caller's path as it
  // was.
  path = temp;
  return FinishPath(path, create, append);
}

bool GetAppDataFolder(Pathname& path, bool create, const std::string& append) {
  std::string base;
  if (!GetUserDataFolder(&base)) return false;
  Pathname data;
  // SetFolder closes the base with a delimiter, without which the first name would run into its
  // last component.
  data.SetFolder(base);
  if (!GetOrganizationName().empty()) data.AppendFolder(GetOrganizationName());
  if (!GetApplicationName().empty()) data.AppendFolder(GetApplicationName());
  path = data;
  return FinishPath(path, create, append);
}

bool CleanupAppTemporaryFolder() {
  // Without an application name the folder would be the user's whole
  // temporary folder (with $XDG_RUNTIME_DIR, the session's own sockets).
  if (GetApplicationName().empty()) {
    LOG(LS_ERROR) << "CleanupAppTemporaryFolder: no application name is set; "
                     "the user's temporary folder is left alone";
    return false;
  }
  Pathname path;
  // Asks for no creation, so cleaning up does not make the application's folder first.
  if (!GetAppTemporaryFolder(path, false, std::string())) return false;
  return DeleteFolderContents(path.folder());
}

}  // namespace netbase
