// Runs a system tool (base64, md5sum, python3) over a file of test bytes, so
// that the runtime's encodings are checked against independent programs.
#ifndef NET_BASE_TESTS_SYSTEMTOOL_H_
#define NET_BASE_TESTS_SYSTEMTOOL_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace netbase {
namespace testing {

// A private temporary file holding |data|; removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& data) {
    char name[] = "/tmp/netbase-tool-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The standard output of |command|, with "{}" replaced by the file's path.
inline std::string RunTool(std::string command, const std::string& input) {
  TempFile file(input);
  size_t at = command.find("{}");
  if (at != std::string::npos) command.replace(at, 2, "'" + file.path() + "'");
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Runs a Python script with the path of a file holding |input| as its
// argument and returns what it writes.
inline std::string RunPython(const std::string& script, const std::string& input) {
  TempFile program(script);
  return RunTool("python3 '" + program.path() + "' {}", input);
}

// Reproducible inputs of every length up to |maxLength|, all byte values.
inline std::string GeneratedBytes(std::mt19937* rng, size_t length) {
  std::string s(length, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

}  // namespace testing
}  // namespace netbase

#endif  // NET_BASE_TESTS_SYSTEMTOOL_H_
