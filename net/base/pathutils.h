// Paths of the networking runtime: a path split into folder, base name and
// extension, and the application's own folders (temporary and data). Paths are
// UTF-8 text. A Pathname is a value type without locks; the folder functions
// touch the file system and are safe from any thread.
#ifndef NET_BASE_PATHUTILS_H_
#define NET_BASE_PATHUTILS_H_

#include <string>

namespace netbase {

// Both "/" and "\" split paths; the delimiter a Pathname adds is its own.
bool IsFolderDelimiter(char ch);
// The delimiter of this platform, which a Pathname adds by default.
const char kDefaultFolderDelimiter = '/';

class Pathname {
 public:
  Pathname();
  explicit Pathname(const std::string& pathname);
  Pathname(const Pathname&) = default;
  Pathname& operator=(const Pathname&) = default;

  void SetFolderDelimiter(char delimiter);
  char folder_delimiter() const { return folder_delimiter_; }
  // Replaces every "/" and "\" of the folder with the delimiter.
  void Normalize();
  void clear();

  // folder + base name + extension.
  std::string pathname() const;
  void SetPathname(const std::string& pathname);
  // This folder followed by |pathname|'s full text, split again.
  void AppendPathname(const Pathname& pathname);

  const std::string& folder() const { return folder_; }
  // The last folder component with its delimiter ("b/" of "/a/b/").
  std::string folder_name() const;
  // The folder without its last component ("/a/" of "/a/b/").
  std::string parent_folder() const;
  // Appends the delimiter when |folder| is not empty and does not end in one.
  void SetFolder(const std::string& folder);
  void AppendFolder(const std::string& folder);

  const std::string& basename() const { return basename_; }
  void SetBasename(const std::string& basename) { basename_ = basename; }
  const std::string& extension() const { return extension_; }
  // A non-empty extension gets a leading "." when it has none.
  void SetExtension(const std::string& extension);
  std::string filename() const { return basename_ + extension_; }
  // Splits at the last "."; a leading "." belongs to the base name.
  void SetFilename(const std::string& filename);

  // The file URL of the path: "file://" followed by the path with every
  // delimiter as "/" (a drive colon as "|"), its other reserved bytes
  // percent-encoded.
  std::string url() const;

 private:
  std::string folder_, basename_, extension_;
  char folder_delimiter_;
};

// The two process-wide names that the application folders include.
void SetOrganizationName(const std::string& organization);
void SetApplicationName(const std::string& application);
const std::string& GetOrganizationName();
const std::string& GetApplicationName();

// Creates the folder of |path| with its missing parents, each private to the
// user (0700). False when |path| has a file name or a folder cannot be made.
bool CreateFolderPath(const Pathname& path);
// Appends |append| as a folder when not empty; creates the folder when asked.
bool FinishPath(Pathname& path, bool create, const std::string& append);
// The user's temporary folder, the application name and a delimiter, then
// FinishPath. The temporary folder is private to the user (see Filesystem).
bool GetAppTemporaryFolder(Pathname& path, bool create, const std::string& append);
// The user's data folder ($XDG_DATA_HOME or ~/.local/share), the organization
// and the application name, then FinishPath.
bool GetAppDataFolder(Pathname& path, bool create, const std::string& append);
// Deletes everything inside the application's temporary folder (symbolic
// links are removed, never followed). True when all went.
bool CleanupAppTemporaryFolder();

}  // namespace netbase

#endif  // NET_BASE_PATHUTILS_H_
