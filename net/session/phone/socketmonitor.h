// Reports the candidate connections of one transport channel: at a fixed
// rate, and at once whenever the P2P channel re-sorts them. Connections are
// read on the channel thread (the session manager's worker thread), and
// each report is delivered on the monitoring thread (the thread that made
// the monitor), so that its readers never touch transport objects.
//
// Owned by whoever made it (the voice channel). Stop it and delete it on
// the channel thread; deleted elsewhere, it first stops there, waiting for
// a poll under way. Deleting it also waits for a report being delivered on
// the monitoring thread.
#ifndef NET_SESSION_PHONE_SOCKETMONITOR_H_
#define NET_SESSION_PHONE_SOCKETMONITOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/candidate.h"

namespace netbase {
class Thread;
}

namespace p2p {

class P2PTransportChannel;
class Session;
class TransportChannel;

// One connection of the channel, as a report gives it.
struct ConnectionInfo {
  bool best_connection = false;  // The channel's best connection.
  bool writable = false;         // Write state writable.
  bool readable = false;         // Read state readable.
  bool timeout = false;          // Write state timed out.
  bool new_connection = false;   // Not in any earlier report.
  uint32_t rtt = 0;              // Round-trip time estimate, ms.
  uint32_t sent_total_bytes = 0;
  uint32_t sent_bytes_second = 0;
  uint32_t recv_total_bytes = 0;
  uint32_t recv_bytes_second = 0;
  Candidate local_candidate;
  Candidate remote_candidate;
  double est_quality = 0;        // The quality of the network under its port.
  const void* key = nullptr;     // Tells the connection apart between reports.
  std::string text;              // Its text form (no ICE user name or password).
};

// Ids shared by the socket and the audio monitor.
enum {
  MSG_MONITOR_POLL = 1,    // Channel (worker) thread: poll, schedule the next.
  MSG_MONITOR_START = 2,   // Channel (worker) thread.
  MSG_MONITOR_STOP = 3,    // Channel (worker) thread.
  MSG_MONITOR_SIGNAL = 4,  // Monitoring thread: deliver the latest report.
};

class SocketMonitor : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  // The shortest poll period.
  static constexpr uint32_t kMinRateMs = 250;

  // |session| and |channel| (the session's proxy) are not owned and outlive
  // the monitor; the channel thread is the session manager's worker
  // thread. |monitoring_thread| receives the reports.
  SocketMonitor(Session* session, TransportChannel* channel, netbase::Thread* monitoring_thread);
  ~SocketMonitor() override;

  // Polls every max(|rate_ms|, 250) ms from now on, once when already on.
  // Any thread.
  void Start(uint32_t rate_ms);
  // No poll after the stop reaches the channel thread; a report already
  // posted may still arrive. Any thread.
  void Stop();

  void OnMessage(netbase::Message* message) override;

  netbase::Thread* channel_thread() const { return channel_thread_; }
  netbase::Thread* monitoring_thread() const { return monitoring_thread_; }
  uint32_t rate() const;

  // On the monitoring thread, with a copy of the report; no lock of the
  // monitor is held, so a receiver may stop it.
  sigs::signal2<SocketMonitor*, const std::vector<ConnectionInfo>&> SignalUpdate;

 private:
  // The P2P channel under the session's proxy, or null when the session's
  // transport is another one or the proxy is not the session's.
  P2PTransportChannel* GetP2PChannel();
  void OnConnectionsSorted(P2PTransportChannel* channel);
  void PollSocket(bool reschedule);
  void StartHere();
  void StopHere();

  Session* const session_;               // Not owned.
  TransportChannel* const channel_;      // Not owned.
  netbase::Thread* const channel_thread_;     // Not owned.
  netbase::Thread* const monitoring_thread_;  // Not owned.
  mutable netbase::CriticalSection crit_;  // Guards all below; recursive.
  // The latest report; never null, never changed once published.
  std::shared_ptr<const std::vector<ConnectionInfo>> connection_infos_;
  bool monitoring_ = false;
  uint32_t rate_ = kMinRateMs;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_SOCKETMONITOR_H_
