// Two peer processes (tests/support/p2p_peer.cc) inside a network namespace
// made by tests/testbed/netns_run.sh, each on one of its two non-loopback
// addresses, exchange candidates through the test and check connectivity:
// their connections become readable and writable, packets flow, and a
// stopped peer (SIGSTOP) makes the other lose writability, time out and
// delete the connection. tshark, with its STUN dissector forced on the
// peers' ports, decodes the checks without a malformed packet.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A child process with a pipe to its standard input and one from its output.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  void Write(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) < 0) perror("write");
  }
  // The next line that starts with |prefix| (earlier ones are kept in
  // lines()), or "" when |ms| pass first.
  std::string WaitFor(const std::string& prefix, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      while (next_ < lines_.size()) {
        const std::string& line = lines_[next_++];
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return "";
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof(buf));
      if (n <= 0) return "";
      partial_.append(buf, static_cast<size_t>(n));
      size_t eol;
      while ((eol = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, eol));
        partial_.erase(0, eol + 1);
      }
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

std::vector<std::string> Addresses() {
  std::vector<std::string> out;
  const char* list = getenv("TOVO_NETNS_ADDRESSES");
  std::istringstream in(list ? list : "");
  std::string a;
  while (in >> a) out.push_back(a);
  return out;
}

std::string PortOf(const std::string& candidate_line) {
  std::istringstream in(candidate_line);
  std::string word, proto, ip, port;
  in >> word >> proto >> ip >> port;
  return port;
}

// Connects two peers of |protocol|; each learns the other's candidate.
struct PeerPair {
  PeerPair(const std::string& protocol, const std::vector<std::string>& addresses)
      : a({TOVO_P2P_PEER, addresses[0], protocol}), b({TOVO_P2P_PEER, addresses[1], protocol}) {
    candidate_a = a.WaitFor("CANDIDATE ", 5000);
    candidate_b = b.WaitFor("CANDIDATE ", 5000);
  }
  bool Connect() {
    if (candidate_a.empty() || candidate_b.empty()) return false;
    a.Write("REMOTE " + candidate_b.substr(10));
    b.Write("REMOTE " + candidate_a.substr(10));
    return !a.WaitFor("READY", 10000).empty() && !b.WaitFor("READY", 10000).empty();
  }
  Process a, b;
  std::string candidate_a, candidate_b;
};

class P2pPortsNetnsTest : public testing::Test {
 protected:
  void SetUp() override {
    addresses_ = Addresses();
    ASSERT_EQ(2u, addresses_.size()) << "run through tests/testbed/netns_run.sh";
  }
  std::vector<std::string> addresses_;
};

TEST_F(P2pPortsNetnsTest, UdpPeersConnectAndAStoppedPeerTimesOut) {
  // tshark on the namespace's loopback, where traffic between its own two
  // addresses goes.
  const std::string pcap = "/tmp/tovo-p2p-" + std::to_string(getpid()) + ".pcap";
  pid_t tshark = fork();
  if (tshark == 0) {
    freopen("/dev/null", "w", stdout);
    execlp("tshark", "tshark", "-q", "-i", "lo", "-f", "udp", "-w", pcap.c_str(), nullptr);
    _exit(127);
  }
  // tshark writes the capture file header once it captures.
  for (int i = 0; i < 100 && access(pcap.c_str(), F_OK) != 0; ++i) usleep(100000);

  PeerPair peers("udp", addresses_);
  ASSERT_FALSE(peers.candidate_a.empty());
  ASSERT_NE(std::string::npos, peers.candidate_a.find(" " + addresses_[0] + " "))
      << peers.candidate_a;
  ASSERT_TRUE(peers.Connect()) << "both connections readable and writable";

  // Let a few rounds of checks pass (and reach the file: tshark may start
  // slowly on a busy machine), then stop capturing before data flows.
  peers.a.WaitFor("NEVER", 2000);
  for (int i = 0; i < 50; ++i) {
    struct stat st;
    if (stat(pcap.c_str(), &st) == 0 && st.st_size > 2000) break;
    peers.a.WaitFor("NEVER", 200);
  }
  kill(tshark, SIGINT);
  waitpid(tshark, nullptr, 0);

  peers.a.Write("SEND 20");
  EXPECT_EQ("SENT 20", peers.a.WaitFor("SENT", 5000));
  EXPECT_EQ("RECV 24000", peers.b.WaitFor("RECV 24000", 5000));

  // The peer stops: writability goes after about 8 s, writing times out
  // after about 15 s, reading after 30 s, and the connection is deleted.
  ASSERT_EQ(0, kill(peers.b.pid(), SIGSTOP));
  const auto stopped = Clock::now();
  EXPECT_EQ("STATE Rw", peers.a.WaitFor("STATE Rw", 12000));
  const long checking = MsSince(stopped);
  EXPECT_EQ("STATE R-", peers.a.WaitFor("STATE R-", 12000));
  const long write_timeout = MsSince(stopped);
  EXPECT_EQ("STATE --", peers.a.WaitFor("STATE --", 20000));
  const long read_timeout = MsSince(stopped);
  EXPECT_EQ("DESTROYED", peers.a.WaitFor("DESTROYED", 2000));
  EXPECT_GE(checking, 8000);
  EXPECT_LE(checking, 10500);
  EXPECT_GE(write_timeout, 15000);
  EXPECT_LE(write_timeout, 17000);
  EXPECT_GE(read_timeout, 29000);
  EXPECT_LE(read_timeout, 32000);
  RecordProperty("checking_ms", static_cast<int>(checking));
  RecordProperty("write_timeout_ms", static_cast<int>(write_timeout));
  RecordProperty("read_timeout_ms", static_cast<int>(read_timeout));

  // What tshark makes of the checks on the two ports.
  std::string decode = "tshark -r " + pcap + " -d udp.port==" + PortOf(peers.candidate_a) +
                       ",stun -d udp.port==" + PortOf(peers.candidate_b) + ",stun";
  auto count = [&](const std::string& filter) {
    FILE* f = popen((decode + " -Y '" + filter + "' 2>/dev/null | wc -l").c_str(), "r");
    int n = -1;
    if (f) {
      if (fscanf(f, "%d", &n) != 1) n = -1;
      pclose(f);
    }
    return n;
  };
  // Checks between peers have no magic cookie: tshark calls them classic
  // STUN (RFC 3489).
  const int stun = count("stun || classicstun");
  const int malformed = count("_ws.malformed || _ws.expert.severity == error");
  EXPECT_GT(stun, 0) << "no STUN message decoded";
  EXPECT_EQ(0, malformed);
  RecordProperty("stun_messages", stun);
  if (!HasFailure()) unlink(pcap.c_str());
}

TEST_F(P2pPortsNetnsTest, TcpPeersConnectAndCarry1200BytePackets) {
  PeerPair peers("tcp", addresses_);
  ASSERT_TRUE(peers.Connect());
  peers.a.Write("SEND 50");
  EXPECT_EQ("SENT 50", peers.a.WaitFor("SENT", 10000));
  EXPECT_EQ("RECV 60000", peers.b.WaitFor("RECV 60000", 10000));
}

}  // namespace
