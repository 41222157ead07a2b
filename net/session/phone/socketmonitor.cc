#include "net/session/phone/socketmonitor.h"

#include <algorithm>

#include "net/base/logging.h"
#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transport.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

SocketMonitor::SocketMonitor(Session* session, TransportChannel* channel,
                             netbase::Thread* monitoring_thread)
    : session_(session),
      channel_(channel),
      channel_thread_(session->session_manager()->worker_thread()),
      monitoring_thread_(monitoring_thread),
      connection_infos_(std::make_shared<std::vector<ConnectionInfo>>()) {}

SocketMonitor::~SocketMonitor() {
  // Stopping on the channel thread waits for a poll under way there; a
  // stopped channel thread runs nothing and polls no more either.
  if (netbase::Thread::Current() == channel_thread_) {
    StopHere();
  } else {
    channel_thread_->Send(this, MSG_MONITOR_STOP);
  }
  disconnect_all();
  channel_thread_->Clear(this);
  monitoring_thread_->Clear(this);
  // A report being delivered there ends before we go.
  if (netbase::Thread::Current() != monitoring_thread_) monitoring_thread_->Send(this);
}

void SocketMonitor::Start(uint32_t rate_ms) {
  {
    netbase::CritScope cs(&crit_);
    rate_ = std::max(rate_ms, kMinRateMs);
  }
  channel_thread_->Post(this, MSG_MONITOR_START);
}

void SocketMonitor::Stop() { channel_thread_->Post(this, MSG_MONITOR_STOP); }

uint32_t SocketMonitor::rate() const {
  netbase::CritScope cs(&crit_);
  return rate_;
}

void SocketMonitor::OnMessage(netbase::Message* message) {
  // Start and stop (dis)connect from the channel's signal outside our lock:
  // the signal calls us holding its own lock, so ours always comes second.
  switch (message->message_id) {
    case MSG_MONITOR_START:
      ASSERT(netbase::Thread::Current() == channel_thread_);
      StartHere();
      break;
    case MSG_MONITOR_STOP:
      ASSERT(netbase::Thread::Current() == channel_thread_);
      StopHere();
      break;
    case MSG_MONITOR_POLL:
      ASSERT(netbase::Thread::Current() == channel_thread_);
      PollSocket(true);
      break;
    case MSG_MONITOR_SIGNAL: {
      ASSERT(netbase::Thread::Current() == monitoring_thread_);
      // The latest report, shared: the receivers read it without our lock
      // while the next poll builds a new one.
      std::shared_ptr<const std::vector<ConnectionInfo>> report;
      {
        netbase::CritScope cs(&crit_);
        report = connection_infos_;
      }
      SignalUpdate(this, *report);
      break;
    }
    default:
      break;
  }
  delete message->pdata;
}

P2PTransportChannel* SocketMonitor::GetP2PChannel() {
  Transport* transport = session_->transport();
  if (!transport || transport->name() != std::string(kNsP2pTransport)) return nullptr;
  return dynamic_cast<P2PTransportChannel*>(session_->GetImplementation(channel_));
}

void SocketMonitor::StartHere() {
  {
    netbase::CritScope cs(&crit_);
    if (monitoring_) return;
    monitoring_ = true;
  }
  if (P2PTransportChannel* p2p = GetP2PChannel())
    p2p->SignalConnectionsSorted.connect(this, &SocketMonitor::OnConnectionsSorted);
  PollSocket(true);
}

void SocketMonitor::StopHere() {
  {
    netbase::CritScope cs(&crit_);
    if (!monitoring_) return;
    monitoring_ = false;
  }
  // Every signal we hear is the channel's (the one found at the start may
  // have been replaced since).
  disconnect_all();
  // Only the timer: a start posted after this stop must still come.
  channel_thread_->Clear(this, MSG_MONITOR_POLL);
}

void SocketMonitor::OnConnectionsSorted(P2PTransportChannel* channel) {
  (void)channel;
  netbase::CritScope cs(&crit_);
  if (monitoring_) PollSocket(false);
}

void SocketMonitor::PollSocket(bool reschedule) {
  netbase::CritScope cs(&crit_);
  ASSERT(netbase::Thread::Current() == channel_thread_);
  if (P2PTransportChannel* p2p = GetP2PChannel()) {
    auto infos = std::make_shared<std::vector<ConnectionInfo>>();
    const std::vector<Connection*>& connections = p2p->connections();
    // The channel keeps no more than its bound; neither does a report.
    const size_t n = std::min(connections.size(), ChannelLimits::kMaxConnections);
    infos->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      Connection* c = connections[i];
      ConnectionInfo info;
      info.best_connection = c == p2p->best_connection();
      info.writable = c->write_state() == Connection::STATE_WRITABLE;
      info.readable = c->read_state() == Connection::STATE_READABLE;
      info.timeout = c->write_state() == Connection::STATE_WRITE_TIMEOUT;
      info.new_connection = !c->reported();
      c->set_reported(true);
      info.rtt = c->rtt();
      info.sent_total_bytes = c->sent_total_bytes();
      info.sent_bytes_second = c->sent_bytes_second();
      info.recv_total_bytes = c->recv_total_bytes();
      info.recv_bytes_second = c->recv_bytes_second();
      info.local_candidate = c->local_candidate();
      info.remote_candidate = c->remote_candidate();
      netbase::Network* network = c->port() ? c->port()->network() : nullptr;
      info.est_quality = network ? network->quality() : 0;
      info.key = c;
      info.text = c->ToString();
      infos->push_back(std::move(info));
    }
    connection_infos_ = std::move(infos);
  }
  monitoring_thread_->Post(this, MSG_MONITOR_SIGNAL);
  if (reschedule) channel_thread_->PostDelayed(static_cast<int>(rate_), this, MSG_MONITOR_POLL);
}

}  // namespace p2p
