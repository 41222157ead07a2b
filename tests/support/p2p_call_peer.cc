// The rig's call peer as a program of its own: see tests/support/p2pcallpeer.h
// for its line protocol. It adds the socket monitor of each channel, as a
// voice channel runs it (polled on the worker, reported on a thread of its
// own):
//   in:  MONITOR <rate, ms>     a new monitor on each channel (the old ones go)
//   out: MREPORT <id> <ms since the monitor started> <connections>
//        <best connections> <new connections> <best: sent bytes> <best:
//        sent bytes/s> <best: received bytes/s> <1 on the monitoring
//        thread> <best connection's text, or ->
//   in:  MSTOP                  the monitors go; out: MSTOPPED once they
//                               have, after every report they made
// usage: p2p_call_peer <prosody env file> alice|bob <session time-out, s>
//                      [<run limit, s; 300>]
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/session/phone/socketmonitor.h"
#include "tests/support/p2pcallpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

// The monitors of the call's channels. Made and deleted on the XMPP thread
// (the session's), reporting on |monitoring_|.
class Monitors : public sigs::has_slots<> {
 public:
  explicit Monitors(const std::function<void(const std::string&)>& say) : say_(say) {
    monitoring_.Start();
  }
  ~Monitors() override { monitoring_.Stop(); }

  // XMPP thread (from WithSession, under the client's lock: the caller
  // cleared the old monitors before, outside it).
  void Start(p2p::Session* session, const std::map<int, p2p::TransportChannel*>& channels,
             int rate) {
    Clear();
    if (!session) return;
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& entry : channels) {
      p2p::SocketMonitor* m = new p2p::SocketMonitor(session, entry.second, &monitoring_);
      m->SignalUpdate.connect(this, &Monitors::OnUpdate);
      ids_[m] = entry.first;
      started_[m] = std::chrono::steady_clock::now();
      monitors_.push_back(m);
      m->Start(static_cast<uint32_t>(rate));
    }
  }
  // XMPP thread.
  void Clear() {
    std::vector<p2p::SocketMonitor*> doomed;
    {
      std::lock_guard<std::mutex> hold(mu_);
      doomed.swap(monitors_);
    }
    // Outside the lock: a delivery under way takes it, and the deletion
    // waits for that delivery.
    for (p2p::SocketMonitor* m : doomed) delete m;
    std::lock_guard<std::mutex> hold(mu_);
    ids_.clear();
    started_.clear();
  }

 private:
  // Monitoring thread.
  void OnUpdate(p2p::SocketMonitor* m, const std::vector<p2p::ConnectionInfo>& infos) {
    int id = -1;
    long ms = 0;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = ids_.find(m);
      if (it == ids_.end()) return;
      id = it->second;
      ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started_[m])
                                 .count());
    }
    int best = 0, fresh = 0;
    const p2p::ConnectionInfo* top = nullptr;
    for (const p2p::ConnectionInfo& info : infos) {
      fresh += info.new_connection;
      if (info.best_connection) {
        ++best;
        top = &info;
      }
    }
    const bool here = netbase::Thread::Current() == &monitoring_;
    say_("MREPORT " + std::to_string(id) + " " + std::to_string(ms) + " " +
         std::to_string(infos.size()) + " " + std::to_string(best) + " " +
         std::to_string(fresh) + " " + std::to_string(top ? top->sent_total_bytes : 0) + " " +
         std::to_string(top ? top->sent_bytes_second : 0) + " " +
         std::to_string(top ? top->recv_bytes_second : 0) + " " + (here ? "1" : "0") + " " +
         (top ? top->text : std::string("-")));
  }

  std::function<void(const std::string&)> say_;
  netbase::Thread monitoring_;
  std::mutex mu_;  // Guards the three below.
  std::vector<p2p::SocketMonitor*> monitors_;  // Owned.
  std::map<p2p::SocketMonitor*, int> ids_;
  std::map<p2p::SocketMonitor*, std::chrono::steady_clock::time_point> started_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <prosody env> alice|bob <session time-out> [<limit>]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<Monitors> monitors;
  tovo_test::P2PCallClient* hooked = nullptr;
  tovo_test::CallPeerExtension extra;
  extra.command = [&](tovo_test::P2PCallClient* client, const std::string& command,
                      std::istream& line, const std::function<void(const std::string&)>& say) {
    if (!monitors) monitors.reset(new Monitors(say));
    if (hooked != client) {
      // The monitors go before the session they read.
      Monitors* m = monitors.get();
      client->set_session_end_hook([m] { m->Clear(); });
      hooked = client;
    }
    // The old monitors go outside the client's lock: their deletion waits
    // on the worker, which takes that lock for its samples and packets.
    if (command == "MONITOR") {
      int rate = 0;
      line >> rate;
      client->OnXmppThread([&] { monitors->Clear(); });
      client->WithSession([&](p2p::Session* s, const std::map<int, p2p::TransportChannel*>& c) {
        monitors->Start(s, c, rate);
      });
      return true;
    }
    if (command == "MSTOP") {
      client->OnXmppThread([&] { monitors->Clear(); });
      // Clear waited for any delivery under way, so no report follows this.
      say("MSTOPPED");
      return true;
    }
    return false;
  };
  extra.done = [&] {
    if (hooked && monitors) {
      hooked->OnXmppThread([&] { monitors->Clear(); });
      hooked->set_session_end_hook(nullptr);
    }
  };
  const int code = tovo_test::RunCallPeer(argc - 1, argv + 1, extra);
  monitors.reset();
  return code;
}
