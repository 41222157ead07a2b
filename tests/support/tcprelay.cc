/*
 * Runs a single-threaded poll loop that copies bytes between socket pairs and applies the faults a
 * test asks for. Public calls send a one-letter command down a pipe and block until the loop has
 * acknowledged it, so the loop thread alone changes the sockets and the active mode while it runs.
 * The mutex guards only what both sides touch: the pending mode, the acknowledgement and the chunk
 * times.
 */
#include "tests/support/tcprelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/base/tests/adaptertestutil.h"

namespace tovo_test {

TcpRelay::TcpRelay(int upstream_port) : upstream_port_(upstream_port) {
  listener_ = netbase::testing::ListenOnLoopback(16, &port_);
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

TcpRelay::~TcpRelay() {
  Command('q');
  thread_.join();
  for (const Pair& p : pairs_) Close(p);
  if (listener_ >= 0) close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpRelay::SetMode(Mode mode) {
  {
    // The lock must be released before Command, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mu_);
    pending_mode_ = mode;
  }
  Command('m');
}

void TcpRelay::Reset() { Command('r'); }

void TcpRelay::BlackHoleCurrentToClient() { Command('b'); }

std::vector<TcpRelay::Clock::time_point> TcpRelay::ToServerTimes() {
  std::lock_guard<std::mutex> lock(mu_);
  return to_server_times_;
}

bool TcpRelay::WaitForChunkToServerAfter(Clock::time_point after,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Times are appended in order from a steady clock, so checking the last is enough; a chunk
  // already later than the given time returns at once.
  return cv_.wait_for(lock, timeout, [&] {
    return !to_server_times_.empty() && to_server_times_.back() > after;
  });
}

void TcpRelay::Refuse() { Command('x'); }

void TcpRelay::Command(char c) {
  // Holding the lock across the write keeps the loop from setting done_ before the wait begins.
  std::unique_lock<std::mutex> lock(mu_);
  done_ = false;
  if (write(wake_[1], &c, 1) != 1) return;
  cv_.wait(lock, [this] { return done_; });
}

void TcpRelay::Close(const Pair& p) {
  close(p.client);
  if (p.server >= 0) close(p.server);
}

void TcpRelay::ResetAll() {
  for (const Pair& p : pairs_) {
    // Linger on with zero seconds makes close send an RST instead of a FIN.
    linger lin{1, 0};
    setsockopt(p.client, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
    Close(p);
  }
  pairs_.clear();
}

void TcpRelay::Loop() {
  char buf[16384];
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    // Pair k has its client at first_pair + 2k and its server right after: with the listener open,
    // pair 1 sits at 4 and 5. poll ignores a stalled pair's -1.
    const size_t first_pair = fds.size();
    for (const Pair& p : pairs_) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, static_cast<short>(p.server >= 0 ? POLLIN : 0), 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) {
      char c = 0;
      if (read(wake_[0], &c, 1) != 1) continue;
      if (c == 'm') {
        std::lock_guard<std::mutex> lock(mu_);
        mode_ = pending_mode_;
      } else if (c == 'b') {
        for (Pair& p : pairs_) p.drop_to_client = true;
      } else if (c == 'r' || c == 'x') {
        ResetAll();
        if (c == 'x' && listener_ >= 0) {
          close(listener_);
          listener_ = -1;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      if (c == 'q') return;
      continue;
    }
    if (listener_ >= 0 && (fds[1].revents & POLLIN)) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      int server = -1;
      // The mode at accept time decides; a stalled pair stays stalled after a later mode change.
      if (mode_ != ACCEPT_AND_STALL) {
        server = netbase::testing::ConnectToLoopback(upstream_port_);
        if (server < 0) {
          close(client);
          continue;
        }
      }
      pairs_.push_back({client, server, false});
      continue;
    }
    for (size_t k = 0; k < pairs_.size(); ++k) {
      const size_t i = first_pair + 2 * k;
      bool dead = false;
      for (int side = 0; side < 2 && !dead; ++side) {
        if (!(fds[i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const Pair& p = pairs_[k];
        int from = side == 0 ? p.client : p.server;
        int to = side == 0 ? p.server : p.client;
        ssize_t n = recv(from, buf, sizeof(buf), 0);
        if (n <= 0) {
          dead = true;
          break;
        }
        // Dropped bytes are still read, but neither counted nor timed.
        bool drop = to < 0 || (side == 0 && mode_ == BLACK_HOLE_TO_SERVER) ||
                    (side == 1 && (mode_ == BLACK_HOLE_TO_CLIENT || p.drop_to_client));
        if (drop) continue;
        if (side == 0) {
          to_server_bytes_ += n;
          std::lock_guard<std::mutex> lock(mu_);
          to_server_times_.push_back(Clock::now());
          cv_.notify_all();
        }
        if (send(to, buf, n, MSG_NOSIGNAL) != n) dead = true;
      }
      if (dead) {
        Close(pairs_[k]);
        // Erasing shifts later pairs away from their fds entries, so the scan stops and the next
        // poll reports their pending data again.
        pairs_.erase(pairs_.begin() + k);
        break;
      }
    }
  }
}

}  // namespace tovo_test
