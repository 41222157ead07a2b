// The far end of the two-process framing test: a plain blocking client,
// written without the runtime, that connects to 127.0.0.1:<port> and echoes
// every frame (16-bit big-endian length, then the payload) it reads. Before
// each echo it reads from the control descriptor (fd 3) a 4-byte cut point:
// it writes the frame's first <cut> bytes, waits for one byte on fd 3, and
// then writes the rest. A payload of "BYE" ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int kControl = 3;

bool ReadFull(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: frame_peer <port>\n");
    return 2;
  }
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    perror("connect");
    return 1;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  while (true) {
    unsigned char prefix[2];
    if (!ReadFull(s, prefix, 2)) return 1;
    size_t len = (static_cast<size_t>(prefix[0]) << 8) | prefix[1];
    std::string frame(reinterpret_cast<char*>(prefix), 2);
    frame.resize(2 + len);
    if (len && !ReadFull(s, &frame[2], len)) return 1;
    if (frame.compare(2, std::string::npos, "BYE") == 0) return 0;
    uint32_t cut;
    if (!ReadFull(kControl, &cut, sizeof(cut))) return 1;
    if (cut >= frame.size()) {
      if (!WriteFull(s, frame.data(), frame.size())) return 1;
      continue;
    }
    if (!WriteFull(s, frame.data(), cut)) return 1;
    char go;
    if (!ReadFull(kControl, &go, 1)) return 1;
    if (!WriteFull(s, frame.data() + cut, frame.size() - cut)) return 1;
  }
}
