// One peer of the two-process port tests: a UDP or TCP port on the given
// address, driven by the test transport channel. Line protocol on
// stdin/stdout (one line each, flushed):
//   out: CANDIDATE <protocol> <ip> <port> <username> <password>
//   in:  REMOTE <protocol> <ip> <port> <username> <password>
//   in:  SEND <count>            count packets of 1200 bytes on the ready connection
//   out: STATE <read letter><write letter>, READY, RECV <bytes>, SENT <count>,
//        DESTROYED, ERROR <text>
//   in:  QUIT (or end of input)
// The peer runs on the real clock; it exits by itself after 120 s.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/tcpport.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/udpport.h"
#include "tests/support/peerloop.h"

namespace {

void Say(const std::string& line) {
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

const char kReadLetters[] = "R-";
const char kWriteLetters[] = "Ww-";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <local ip> <udp|tcp>\n", argv[0]);
    return 2;
  }
  const std::string protocol = argv[2];
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss);
  uint32_t ip = netbase::SocketAddress::StringToIP(argv[1], false);
  netbase::Network network("veth", ip);
  netbase::SocketAddress local(ip, 0);
  std::unique_ptr<p2p::Port> port;
  if (protocol == "tcp") {
    port.reset(new p2p::TCPPort(&thread, nullptr, &network, local));
  } else {
    port.reset(new p2p::UDPPort(&thread, nullptr, &network, local));
  }
  port->set_name("rtp");
  p2p::testing::TestTransportChannel channel(&thread);
  channel.AddPort(port.get());
  port->PrepareAddress();
  if (port->candidates().empty()) {
    Say("ERROR no candidate");
    return 1;
  }
  const p2p::Candidate& c = port->candidates()[0];
  Say("CANDIDATE " + c.protocol() + " " + c.address().IPAsString() + " " +
      std::to_string(c.address().port()) + " " + c.username() + " " + c.password());

  bool ready = false;
  size_t received = 0;
  channel.on_state = [&](p2p::Connection* conn) {
    Say(std::string("STATE ") + kReadLetters[conn->read_state()] +
        kWriteLetters[conn->write_state()]);
    if (!ready && channel.Ready()) {
      ready = true;
      Say("READY");
    }
  };
  channel.on_destroyed = [&](p2p::Connection*) { Say("DESTROYED"); };
  channel.on_packet = [&](p2p::Connection*, const char*, size_t size) {
    received += size;
    Say("RECV " + std::to_string(received));
  };

  return tovo_test::RunPeerLoop(&thread, 20, 120000, [&](const std::string& command,
                                                         std::istringstream& line) {
    netbase::Message msg;
    if (command == "QUIT") return 0;
    if (command == "REMOTE") {
      std::string proto, host, username, password;
      int remote_port = 0;
      line >> proto >> host >> remote_port >> username >> password;
      p2p::Candidate remote;
      remote.set_protocol(proto);
      remote.set_address(netbase::SocketAddress(
          netbase::SocketAddress::StringToIP(host, false), remote_port));
      remote.set_username(username);
      remote.set_password(password);
      channel.AddRemoteCandidate(remote);
    } else if (command == "SEND") {
      int count = 0;
      line >> count;
      p2p::Connection* conn = channel.Ready();
      std::string packet(1200, '\x80');
      int sent = 0;
      for (int i = 0; conn && i < count; ++i) {
        if (conn->Send(packet.data(), packet.size()) == 1200) ++sent;
        // Let a TCP stream drain between packets.
        for (int k = 0; k < 5; ++k) {
          if (thread.Get(&msg, 0)) thread.Dispatch(&msg);
        }
        conn = channel.Ready();
      }
      Say("SENT " + std::to_string(sent));
    }
    return -1;
  });
}
