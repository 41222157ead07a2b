// Test support of the file-share tests: files of random bytes and the
// listing of a folder tree, to compare what was offered with what was
// stored.
#ifndef TESTS_SUPPORT_SHAREFILES_H_
#define TESTS_SUPPORT_SHAREFILES_H_

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tovo_test {

// Writes |bytes| random bytes to |path|.
inline void WriteRandomFile(const std::string& path, uint64_t bytes, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  while (bytes > 0) {
    for (uint64_t& word : block) word = random();
    const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

// Every entry under |folder|, as "<relative path>" with "/" after folders,
// sorted; links are listed, never followed.
inline void ListUnder(const std::string& folder, const std::string& prefix,
                      std::vector<std::string>* out) {
  DIR* dir = opendir((folder + prefix).c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    struct stat st;
    if (lstat((folder + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out->push_back(rel + "/");
      ListUnder(folder, rel + "/", out);
    } else {
      out->push_back(rel);
    }
  }
  closedir(dir);
  std::sort(out->begin(), out->end());
}
// A fresh private folder named from |prefix| in the working folder, by its
// real path with a "/" after, holding an empty private folder of each of
// |folders|; empty when one cannot be made.
inline std::string MakeShareRoot(const std::string& prefix,
                                 const std::vector<std::string>& folders) {
  std::string pattern = prefix + "-XXXXXX";
  if (!mkdtemp(&pattern[0])) return "";
  char* real = realpath(pattern.c_str(), nullptr);
  if (!real) return "";
  const std::string root = std::string(real) + "/";
  free(real);
  for (const std::string& f : folders) {
    if (mkdir((root + f).c_str(), 0700) != 0) return "";
  }
  return root;
}

inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> out;
  ListUnder(folder, "", &out);
  return out;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SHAREFILES_H_
