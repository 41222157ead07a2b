// The port test's HTTP probe in a host of the two-host rig, and a web
// server with an endless body for it in the other host.
//   probe_rig_peer probe     runs the probe on each "HTTP <address> <port>"
//                            line and answers "RESULT <result> <ms>
//                            <resident bytes before> <after>";
//   probe_rig_peer body <address> <port>
//                            listens there, says "LISTENING", answers each
//                            request with a 100 MB body (Content-Length
//                            104857600) sent until done or the client
//                            goes, and says "SENT <bytes>" per connection.
// Both end on QUIT or the end of their input. Input lines of at most 256
// bytes; longer ones are refused with an ERROR line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Desktop/diag/httpprobe.h"
#include "Desktop/diag/tests/probeservers.h"
#include "Desktop/diag/tests/probetestutil.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

constexpr size_t kMaxLine = 256;
constexpr size_t kBody = 104857600;

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

bool ReadLine(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  if (line->size() > kMaxLine) {
    Say("ERROR line too long");
    line->clear();
  }
  return true;
}

int RunProbe(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string line;
  while (ReadLine(&line)) {
    std::istringstream in(line);
    std::string word, address;
    int port = 0;
    in >> word >> address >> port;
    if (word == "QUIT") break;
    if (word != "HTTP" || port <= 0 || port > 65535) continue;
    probetest::RecordingNotifier notifier;
    HttpProbe probe(static_cast<uint16_t>(port));
    probe.SetNotifier(&notifier);
    const long before = probetest::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    probe.Start(address);
    notifier.WaitForOne(30000, /*qt=*/true);
    const long took = probetest::MsSince(start);
    // Let the aborted reply go before the memory is read again.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    Say("RESULT " + std::to_string(static_cast<int>(probe.GetResult())) + " " +
        std::to_string(took) + " " + std::to_string(before) + " " +
        std::to_string(probetest::ResidentBytes()) + " " + std::to_string(notifier.count()));
  }
  return 0;
}

int ServeBody(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0) {
    Say("FAILED bind");
    return 1;
  }
  Say("LISTENING");
  const std::string chunk(65536, 'x');
  for (;;) {
    pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) break;
    if (p[0].revents) {
      std::string line;
      if (!ReadLine(&line) || line == "QUIT") break;
    }
    if (!(p[1].revents & POLLIN)) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    probetest::ReadUntil(c, "\r\n\r\n", 8192);
    size_t sent = 0;
    if (probetest::SendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n")) {
      while (sent < kBody && probetest::SendAll(c, chunk)) sent += chunk.size();
    }
    ::close(c);
    Say("SENT " + std::to_string(sent));
  }
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "probe") return RunProbe(argc, argv);
  if (mode == "body" && argc == 4) return ServeBody(argv[2], atoi(argv[3]));
  std::cerr << "usage: probe_rig_peer probe | body <address> <port>\n";
  return 2;
}
