// Test support of the file-share tests: files of random bytes and the
// listing of a folder tree, to compare what was offered with what was
// stored.
#ifndef TESTS_SUPPORT_SHAREFILES_H_
#define TESTS_SUPPORT_SHAREFILES_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Makes |path| a sparse file of |bytes| zeros: only what is read of it
// takes room or time.
inline bool WriteSparseFile(const std::string& path, uint64_t bytes) {
  std::ofstream(path, std::ios::binary).flush();
  return truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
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

// The place among a share end's |lines| (tests/support/sharepeer.h) of the
// first equal to |line|, or starting with it when it ends in a space; -1
// when none.
inline int LineAt(const std::vector<std::string>& lines, const std::string& line) {
  const bool prefix = !line.empty() && line.back() == ' ';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (prefix ? lines[i].compare(0, line.size(), line) == 0 : lines[i] == line) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The order of a whole share's signalling, from the lines of the sender
// |a| and the receiver |b|, once |a| heard the receiver's terminate: the
// receiver's channels open only after its accept, the sender's only on the
// receiver's "channel" after the sender heard the accept; "complete" goes
// out before the receiver's FS_COMPLETE; the sender completes on it, not
// on the terminate, keeps its session open until the receiver's terminate
// and never terminates itself.
inline void ExpectSignallingInOrder(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  ASSERT_GE(LineAt(b, "SENT channel "), 0);
  EXPECT_LT(LineAt(b, "STATE FS_TRANSFER"), LineAt(b, "SENT channel "));
  ASSERT_GE(LineAt(a, "GOT channel "), 0);
  EXPECT_LT(LineAt(a, "STATE FS_TRANSFER"), LineAt(a, "GOT channel "));
  ASSERT_GE(LineAt(b, "SENT complete"), 0);
  EXPECT_LT(LineAt(b, "SENT complete"), LineAt(b, "STATE FS_COMPLETE"));
  EXPECT_GE(LineAt(a, "GOT complete"), 0);
  ASSERT_GE(LineAt(a, "STATE FS_COMPLETE"), 0);
  EXPECT_LT(LineAt(a, "STATE FS_COMPLETE"), LineAt(a, "JINGLE STATE_RECEIVEDTERMINATE"));
  EXPECT_EQ(-1, LineAt(a, "JINGLE STATE_SENTTERMINATE"));
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SHAREFILES_H_
