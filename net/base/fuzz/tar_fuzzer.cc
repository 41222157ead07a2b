// libFuzzer target of the tar stream's write mode: the archive a peer sends
// when it shares a folder. The first byte gives the size of the pieces in
// which the rest arrives. Each input unpacks into a fresh folder "target" of
// a private folder that also holds an empty folder "outside" and, inside
// the target, a link "link" to it. Besides the sanitizers' findings it aborts
// when anything appears outside the target folder or behind the link.
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/base/tarstream.h"

namespace {

std::string root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The names in |folder| apart from "." and "..".
int CountEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (root.empty()) {
    // In the working folder (the build tree under CTest): libFuzzer may end
    // the process without running exit handlers, so what is left stays there.
    char dir[] = "tar-fuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    char* absolute = realpath(dir, nullptr);
    if (!absolute) abort();
    root = std::string(absolute) + "/";
    free(absolute);
    mkdir((root + "outside").c_str(), 0700);
    atexit([] { RemoveTree(root); });
  }
  const std::string target = root + "target/";
  RemoveTree(target);
  mkdir(target.c_str(), 0700);
  if (symlink((root + "outside").c_str(), (target + "link").c_str()) != 0) abort();
  {
    netbase::TarStream tar;
    if (!tar.OpenFolder(target, false)) abort();
    const size_t piece = data[0] + 1;
    for (size_t at = 1; at < size;) {
      size_t n = 0;
      const size_t want = piece < size - at ? piece : size - at;
      if (tar.Write(data + at, want, &n, nullptr) != netbase::SR_SUCCESS) break;
      at += n;
    }
  }
  if (CountEntries(root) != 2 || CountEntries(root + "outside") != 0) {
    fprintf(stderr, "the archive wrote outside its target folder\n");
    abort();
  }
  RemoveTree(target);
  return 0;
}
