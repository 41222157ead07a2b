// A controllable TCP relay of the test bed: it listens on a free loopback
// port and carries each accepted connection to an upstream loopback port, on
// a thread of its own. A test switches it between the faults a network shows
// to a client: pass, black-hole one direction (bytes are read and dropped),
// reset every carried connection, refuse new connections, and
// accept-and-stall (accept, then neither forward nor answer).
#ifndef TESTS_SUPPORT_TCPRELAY_H_
#define TESTS_SUPPORT_TCPRELAY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tovo_test {

class TcpRelay {
 public:
  enum Mode {
    PASS,                     // Forward both ways.
    BLACK_HOLE_TO_CLIENT,     // Drop what the server sends.
    BLACK_HOLE_TO_SERVER,     // Drop what the client sends.
    ACCEPT_AND_STALL,         // New connections are accepted and left silent.
  };

  explicit TcpRelay(int upstream_port);
  ~TcpRelay();

  int port() const { return port_; }
  // Connections accepted so far (stalled ones included).
  int accepted() const { return accepted_; }
  // Bytes carried from the client to the server so far.
  long to_server_bytes() const { return to_server_bytes_; }
  typedef std::chrono::steady_clock Clock;
  // When each chunk from the client to the server was carried.
  std::vector<Clock::time_point> ToServerTimes();
  // Waits until a chunk from the client is carried after |after|.
  bool WaitForChunkToServerAfter(Clock::time_point after, std::chrono::milliseconds timeout);

  // Each returns once the relay thread has applied it.
  void SetMode(Mode mode);
  // Drops what the server sends on the connections carried now; later ones
  // follow the mode.
  void BlackHoleCurrentToClient();
  // Resets every connection (RST to the client); the relay keeps listening.
  void Reset();
  // Resets every connection and stops listening: new connections are refused.
  void Refuse();

 private:
  struct Pair {
    int client;
    int server;  // -1 for a stalled connection.
    bool drop_to_client;
  };
  void Command(char c);
  void Loop();
  void ResetAll();
  void Close(const Pair& p);

  const int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::atomic<long> to_server_bytes_{0};
  Mode mode_ = PASS;         // Relay thread only (set through Command).
  Mode pending_mode_ = PASS;  // Guarded by mu_.
  std::vector<Pair> pairs_;   // Relay thread only.
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // Guarded by mu_.
  std::vector<Clock::time_point> to_server_times_;  // Guarded by mu_.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_TCPRELAY_H_
