/*
 * Picks a free file name and supplies the one shared file system object. CreateUniqueFile settles
 * the folder first, because both the temporary-name path and the numbered search work inside it.
 */
#include "net/base/fileutils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/posixfilesystem.h"
#include "net/base/stream.h"

namespace netbase {

Filesystem* Filesystem::default_filesystem() {
  // Made on first use and kept for the life of the process; the static makes
  // the first use safe from any thread.
  static Filesystem* const instance = new PosixFilesystem;
  return instance;
}

bool CreateUniqueFile(Pathname& path, bool create_empty) {
  LOG(LS_INFO) << "Path " << path.pathname() << "\n";
  if (path.folder().empty()) {
    Pathname temp;
    if (!Filesystem::GetTemporaryFolder(temp, true, nullptr)) {
      printf("Get temp failed\n");
      return false;
    }
    path.SetFolder(temp.folder());
  }

  if (path.filename().empty()) {
    std::string filename = Filesystem::TempFilename(path, "gt");
    if (filename.empty()) return false;
    // TempFilename returns a full path, so the whole of path is replaced, not just its name.
    path.SetPathname(filename);
    if (!create_empty) Filesystem::DeleteFile(path);
    return true;
  }

  // Kept from before the loop so that suffixes do not pile up: "a" is followed by "a-1" and "a-2",
  // not "a-1-2".
  const std::string basename = path.basename();
  for (unsigned int n = 1; n < 1000; ++n) {
    if (create_empty) {
      int err = 0;
      if (CreateNewFile(path.pathname(), &err)) return true;
      // Only a taken name is worth another try; other errors end the search at once.
      if (err != EEXIST) {
        LOG(LS_WARNING) << "CreateUniqueFile: cannot create " << path.pathname() << ": "
                        << strerror(err);
        return false;
      }
    } else if (!Filesystem::FileExists(path)) {
      return true;
    }
    char name[260];
    snprintf(name, sizeof(name), "%s-%u", basename.c_str(), n);
    path.SetBasename(name);
  }
  return false;
}

}  // namespace netbase
