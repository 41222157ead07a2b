// The MTU estimate over a real path of known MTU: each case runs in a child
// process that makes its own user and network namespaces, joined to a peer
// namespace by a veth pair, and reports the estimate back through a pipe.
#include "net/base/winping.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/base/neterrors.h"
#include "net/base/physicalsocketserver.h"

namespace netbase {
namespace {

const uint32_t kPeerIp = (10u << 24) | (77u << 16) | 2;  // 10.77.0.2

// Crosses the pipe as raw bytes, so it must stay trivially copyable; that is why the detail is a
// fixed array and not a string.
struct NamespaceResult {
  int status = 0;  // 0 measured, 1 namespaces cannot be made, 2 set-up failed
  int rc = 0;
  int error = 0;
  uint16_t mtu = 0;
  bool echo_socket = false;
  int elapsed_ms = 0;
  char detail[128] = {};
};

const char* IpTool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// Opens existing files only and gives the whole text to one write, because the kernel takes an id
// map in a single write.
bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool Run(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Leaves with _exit so that the exit handlers and stdio buffers inherited from the test process do
// not run or flush a second time.
[[noreturn]] void Report(int fd, NamespaceResult r) {
  ssize_t ignored = write(fd, &r, sizeof(r));
  (void)ignored;
  _exit(0);
}

// Runs in the child: never returns.
[[noreturn]] void MeasureInNamespace(int out, int link_mtu, bool allow_echo_sockets, uid_t uid,
                                     gid_t gid) {
  NamespaceResult r;
  const char* ip = IpTool();
  // The user namespace comes with the network one because it gives an unprivileged process the
  // rights to configure its own network. A refusal is status 1, which the test turns into a skip.
  if (!ip || unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    r.status = 1;
    snprintf(r.detail, sizeof(r.detail), "%s", ip ? "unshare refused" : "no ip tool");
    Report(out, r);
  }
  // The order matters: without privileges the kernel refuses gid_map until setgroups is denied.
  // Each map has one entry, so uid 1000 gives "0 1000 1" and the process is root inside.
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    r.status = 1;
    snprintf(r.detail, sizeof(r.detail), "id maps refused");
    Report(out, r);
  }
  // The two processes take turns over these pipes: the peer sends 'r' once its namespace exists,
  // this side sends 'g' once veth1 has been moved there, and the peer sends 'd' when its address
  // is up. An 'x' from the peer reports a failed step.
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) {
    r.status = 2;
    Report(out, r);
  }
  pid_t peer = fork();
  if (peer == 0) {
    // The peer namespace: the far end of the link, answering echo requests.
    char c = unshare(CLONE_NEWNET) == 0 ? 'r' : 'x';
    // The wait for 'g' is needed because veth1 does not exist in this namespace until the other
    // side has created the pair.
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
    std::string tool = ip;
    c = Run(tool + " link set lo up") && Run(tool + " addr add 10.77.0.2/24 dev veth1") &&
                Run(tool + " link set veth1 up")
            ? 'd'
            : 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Stays blocked so that the namespace and its end of the link live on while the other side
    // measures; the kill below ends it.
    while (read(go[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  char c = 0;
  // Reading 'r' first ensures that the peer's pid already names the new namespace when the link is
  // created with "netns".
  bool ok = peer > 0 && read(ready[0], &c, 1) == 1 && c == 'r';
  std::string tool = ip;
  std::string mtu = std::to_string(link_mtu);
  ok = ok && Run(tool + " link set lo up") &&
       Run(tool + " link add veth0 mtu " + mtu + " type veth peer name veth1 mtu " + mtu +
           " netns " + std::to_string(peer)) &&
       Run(tool + " addr add 10.77.0.1/24 dev veth0") && Run(tool + " link set veth0 up");
  c = 'g';
  ok = ok && write(go[1], &c, 1) == 1 && read(ready[0], &c, 1) == 1 && c == 'd';
  // A new network namespace lets no group use echo sockets ("1 0"); our
  // one mapped group may be let in.
  if (allow_echo_sockets) ok = ok && WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 0");
  if (!ok) {
    r.status = 2;
    snprintf(r.detail, sizeof(r.detail), "veth set-up failed");
  } else {
    // Asked only after the group range is set, since that setting decides whether an echo socket
    // can be opened.
    r.echo_socket = WinPing().UsesEchoSocket();
    PhysicalSocketServer ss;
    std::unique_ptr<Socket> s(ss.CreateSocket(SOCK_DGRAM));
    // Connecting a datagram socket sends nothing; it only fixes the destination whose path is then
    // measured.
    if (!s || s->Connect(SocketAddress(kPeerIp, 9)) != 0) {
      r.status = 2;
      snprintf(r.detail, sizeof(r.detail), "connect failed: %d", s ? s->GetError() : -1);
    } else {
      auto t0 = std::chrono::steady_clock::now();
      r.rc = s->EstimateMTU(&r.mtu);
      r.elapsed_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count());
      r.error = s->GetError();
    }
  }
  close(go[1]);
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  Report(out, r);
}

NamespaceResult Measure(int link_mtu, bool allow_echo_sockets) {
  NamespaceResult r;
  int fds[2];
  if (pipe(fds) != 0) {
    r.status = 2;
    return r;
  }
  // The ids are read before the child unshares, because in a new user namespace without maps
  // getuid and getgid return the overflow ids.
  uid_t uid = getuid();
  gid_t gid = getgid();
  // Empties the stdio buffers so that the child does not inherit a copy of pending output.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    MeasureInNamespace(fds[1], link_mtu, allow_echo_sockets, uid, gid);
  }
  // While this process held a write end, the read could never see end of file. With it closed, a
  // report that never comes shows up as a short read, hence status 2.
  close(fds[1]);
  pollfd pfd = {fds[0], POLLIN, 0};
  if (child < 0 || poll(&pfd, 1, 30000) != 1 || read(fds[0], &r, sizeof(r)) != sizeof(r)) {
    r.status = 2;
    snprintf(r.detail, sizeof(r.detail), "no report from the namespace");
    // Kills a child that is still stuck after the 30 seconds, or the waitpid below would block on
    // it.
    if (child > 0) kill(child, SIGKILL);
  }
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return r;
}

TEST(WinPingTest, EstimateMtuOverAVethPath) {
  struct Case {
    const char* name;
    int link_mtu;
    bool echo_sockets;
    int rc;
    uint16_t mtu;  // The first probe size the link takes.
  };
  // Results are probe sizes, not link sizes: 1492 does not fit a 1400 link, so the estimate drops
  // to 1006.
  const Case kCases[] = {
      {"1400 by echo", 1400, true, 0, 1006},
      {"1400 by the route", 1400, false, 0, 1006},
      {"1500 by echo", 1500, true, 0, 1492},
      {"1500 by the route", 1500, false, 0, 1492},
      {"too small for any probe, by echo", 280, true, -1, 0},
      {"too small for any probe, by the route", 280, false, -1, 0},
  };
  for (const Case& c : kCases) {
    NamespaceResult r = Measure(c.link_mtu, c.echo_sockets);
    // Ends the whole test, not just this case, since the remaining cases need the same namespaces.
    // Status 2 is a failure instead.
    if (r.status == 1) GTEST_SKIP() << "network namespaces cannot be made here: " << r.detail;
    ASSERT_EQ(0, r.status) << c.name << ": " << r.detail;
    // Confirms that the intended method was in use; otherwise the echo and route rows could
    // measure the same thing unnoticed.
    EXPECT_EQ(c.echo_sockets, r.echo_socket) << c.name;
    EXPECT_EQ(c.rc, r.rc) << c.name << " error " << r.error;
    EXPECT_EQ(c.mtu, r.mtu) << c.name;
    if (c.rc != 0) {
      // Tells "no probe fitted" from other failures that also return -1.
      EXPECT_EQ(WSAEMSGSIZE, r.error) << c.name;
    }
    // One echo time-out at most, with room for a loaded machine.
    EXPECT_LT(r.elapsed_ms, 1500) << c.name;
  }
}

}  // namespace
}  // namespace netbase
