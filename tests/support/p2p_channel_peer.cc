// One end of the two-host channel tests: a P2PTransportChannel with the
// basic port allocator on the host's own networks, configured with the
// rig's coturn (STUN address, long-term credentials, udp relay; the flags
// decide which ports come of it), run in host A or B of
// the rig (tests/testbed/p2prig.sh). Line protocol on stdin/stdout (flushed):
//   out: CAND <protocol> <ip> <port> <preference> <username> <password> <type>
//             <network> <generation>
//   in:  CAND ...                 a candidate of the other end
//   out: WRITABLE <0|1>           on every change
//   out: ROUTE <remote ip:port> <local type> <local protocol> <local network>
//   in:  SEND <count>             count datagrams of 1200 bytes over the channel
//   out: SENT <count>, RECV <packets so far>
//   out: GEN <generation>         each new allocator session
//   out: FDS <open descriptors>   at the start, before the channel is made
//   in:  DROP                     deletes the channel; out: FDS <open descriptors>
//   in:  QUIT (or end of input)
// usage: p2p_channel_peer <allocator flags, hex> <coturn env file>
// It runs on the real clock and exits by itself after 180 s.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/port.h"
#include "net/p2p/client/basicportallocator.h"
#include "net/p2p/client/tests/allocatortestutil.h"
#include "net/p2p/client/tests/testportallocator.h"
#include "net/xmllite/xmlelement.h"
#include "tests/support/peerloop.h"
#include "tests/support/processstats.h"
#include "tests/support/testbed_env.h"

namespace {

void Say(const std::string& line) {
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

class Peer : public sigs::has_slots<> {
 public:
  explicit Peer(p2p::PortAllocator* allocator)
      : channel_("rtp", "t", nullptr, allocator) {
    channel_.SignalRequestSignaling.connect(this, &Peer::OnRequestSignaling);
    channel_.SignalChannelMessage.connect(this, &Peer::OnChannelMessage);
    channel_.SignalWritableState.connect(this, &Peer::OnWritable);
    channel_.SignalRouteChange.connect(this, &Peer::OnRoute);
    channel_.SignalReadPacket.connect(this, &Peer::OnPacket);
  }
  p2p::P2PTransportChannel* channel() { return &channel_; }

 private:
  void OnRequestSignaling() {
    const uint32_t made = channel_.generations();
    channel_.OnSignalingReady();
    if (channel_.generations() > made) Say("GEN " + std::to_string(channel_.generations() - 1));
  }
  void OnChannelMessage(p2p::TransportChannelImpl*, jabber::XmlElement* msg) {
    std::unique_ptr<jabber::XmlElement> owned(msg);
    std::string line = "CAND";
    for (const char* name : {"protocol", "address", "port", "preference", "username", "password",
                             "type", "network", "generation"}) {
      std::string value = msg->Attr(jabber::QName("", name));
      line += " " + (value.empty() ? std::string("-") : value);
    }
    Say(line);
  }
  void OnWritable(p2p::TransportChannel* channel) {
    Say(std::string("WRITABLE ") + (channel->writable() ? "1" : "0"));
  }
  void OnRoute(p2p::TransportChannel*, const netbase::SocketAddress& addr) {
    p2p::Connection* best = channel_.best_connection();
    const p2p::Candidate& local = best->local_candidate();
    Say("ROUTE " + addr.ToString() + " " + local.type() + " " + local.protocol() + " " +
        local.network_name());
  }
  void OnPacket(p2p::TransportChannel*, const char*, size_t size) {
    if (size != 1200) return;
    Say("RECV " + std::to_string(++received_));
  }

  p2p::P2PTransportChannel channel_;
  int received_ = 0;
};

p2p::Candidate ReadCandidate(std::istringstream& line) {
  std::string proto, ip, port, pref, user, pass, type, network, generation;
  line >> proto >> ip >> port >> pref >> user >> pass >> type >> network >> generation;
  p2p::Candidate c;
  c.set_name("rtp");
  c.set_protocol(proto);
  c.set_address(netbase::SocketAddress(netbase::SocketAddress::StringToIP(ip, false),
                                       atoi(port.c_str())));
  c.set_preference(strtof(pref.c_str(), nullptr));
  c.set_username(user);
  c.set_password(pass == "-" ? std::string() : pass);
  c.set_type(type);
  c.set_network_name(network == "-" ? std::string() : network);
  c.set_generation(static_cast<uint32_t>(strtoul(generation.c_str(), nullptr, 10)));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <flags> <coturn env file>\n", argv[0]);
    return 2;
  }
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss);
  p2p::testing::ScopedCurrentThread current(&thread);
  netbase::NetworkManager networks;
  auto env = tovo_test::ReadEnvFile(argv[2]);
  p2p::testing::TurnServerConfig server;
  server.address =
      netbase::SocketAddress(netbase::SocketAddress::StringToIP(env["COTURN_HOST"], false),
                             atoi(env["COTURN_PORT"].c_str()));
  server.username = env["COTURN_USER"];
  server.password = env["COTURN_PASSWORD"];
  std::unique_ptr<p2p::BasicPortAllocator> allocator(
      new p2p::testing::TestPortAllocator(&networks, server));
  allocator->set_flags(static_cast<uint32_t>(strtoul(argv[1], nullptr, 16)));
  Say("FDS " + std::to_string(tovo_test::OpenDescriptors()));
  std::unique_ptr<Peer> peer(new Peer(allocator.get()));
  peer->channel()->Connect();

  const int code = tovo_test::RunPeerLoop(
      &thread, 10, 180000, [&](const std::string& command, std::istringstream& line) {
        if (command == "QUIT") return 0;
        if (command == "DROP") {
          peer.reset();
          // What the sockets' closing left on the thread.
          netbase::Message msg;
          for (int i = 0; i < 100 && thread.Get(&msg, 0); ++i) thread.Dispatch(&msg);
          Say("FDS " + std::to_string(tovo_test::OpenDescriptors()));
        } else if (!peer) {
          return -1;
        } else if (command == "CAND") {
          peer->channel()->AddRemoteCandidate(ReadCandidate(line));
        } else if (command == "SEND") {
          int count = 0;
          line >> count;
          const std::string packet(1200, '\x5a');
          int sent = 0;
          netbase::Message msg;
          for (int i = 0; i < count; ++i) {
            if (peer->channel()->SendPacket(packet.data(), packet.size()) == 1200) ++sent;
            for (int k = 0; k < 3 && thread.Get(&msg, 0); ++k) thread.Dispatch(&msg);
          }
          Say("SENT " + std::to_string(sent));
        }
        return -1;
      });
  // The channel goes before its allocator.
  peer.reset();
  return code;
}
