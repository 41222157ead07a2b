// Test support: one end of the rig's call tests and of the call set-up
// benchmark, a client instance (tests/support/p2pcallclient.h) signed in to
// the rig's Prosody as alice or bob, run in host A or B of the rig
// (tests/testbed/p2prig.sh) by a program of its own (p2p_call_peer) or by
// the benchmark as itself. Line protocol on stdin/stdout (flushed):
//   out: OPEN <full jid>        once signed in (FAILED and exit 1 if not)
//   in:  CALL <full jid>        a session with descriptions 1 and 2
//   out: WRITABLE <id> <0|1>, ROUTE <id> <remote> <type> <protocol> <network>,
//        GEN <id> <allocator sessions>, RECV <id> <datagrams so far>,
//        STATE <session state>, ENDED
//   in:  SEND <count>           count datagrams of 1200 bytes on each channel
//   out: SENT <id> <count>
//   in:  STATS                  out: STATS <open descriptors> <heap bytes in use>
//   in:  FDS                    out: FDS <fd>=<what it is> ...
//   in:  CONNS                  out: CONNS <channel id>:<connection> ...
//   in:  PING <full jid>        out: PONG <round trip, us; -1 without answer>
//   in:  STUN <ip> <port>       one binding request to that STUN server;
//                               out: STUNRTT <round trip, us; -1 without answer>
//   in:  HANGUP                 terminates the session
//   in:  QUIT (or end of input)
// Any other command goes to the caller's |extra| handler, when given.
// Arguments: <prosody env file> alice|bob <session time-out, s>
//            [<run limit, s; 300>]
#ifndef TESTS_SUPPORT_P2PCALLPEER_H_
#define TESTS_SUPPORT_P2PCALLPEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "net/base/bytebuffer.h"
#include "net/base/helpers.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/p2p/base/stun.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/processstats.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// One STUN binding transaction with the server at |ip|:|port| over a socket
// of its own; the round trip in microseconds, or -1 without an answer in 2 s.
inline long StunRoundTripUs(const std::string& ip, int port) {
  p2p::StunMessage request;
  request.SetType(p2p::STUN_BINDING_REQUEST);
  request.SetTransactionID(p2p::CreateRandomString(p2p::kStunTransactionIdLength));
  netbase::ByteBuffer out;
  request.Write(&out);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  const auto t0 = std::chrono::steady_clock::now();
  long us = -1;
  if (sendto(fd, out.Data(), out.Length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0) {
    char buf[1500];
    if (recv(fd, buf, sizeof(buf), 0) > 0) {
      us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count());
    }
  }
  close(fd);
  return us;
}

// One line of a rig peer on stdout, flushed; from any thread.
inline void SayPeerLine(const std::string& line) {
  static std::mutex print_mu;
  std::lock_guard<std::mutex> hold(print_mu);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

// A rig peer's arguments: <env file> alice|bob <session time-out, s>
// [<run limit, s; 300>]. Parse also readies TLS with the env file's CA.
struct RigPeerArgs {
  std::map<std::string, std::string> env;
  std::string who;  // "ALICE" or "BOB", as the env file's keys have it.
  int limit_s = 300;

  bool Parse(int argc, char** argv) {
    if (argc < 3) {
      fprintf(stderr, "arguments: <env file> alice|bob <session time-out> [<limit>]\n");
      return false;
    }
    env = ReadEnvFile(argv[0]);
    who = argv[1] == std::string("alice") ? "ALICE" : "BOB";
    if (argc > 3) limit_s = atoi(argv[3]);
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
    return true;
  }
};

// A command the peer program adds: (client, command word, rest of the line,
// the line printer); true when it took the command. Called on the peer's
// main thread; |done| (when given) runs there before the client goes.
struct CallPeerExtension {
  std::function<bool(P2PCallClient*, const std::string&, std::istream&,
                     const std::function<void(const std::string&)>&)>
      command;
  std::function<void()> done;
};

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunCallPeer(int argc, char** argv, const CallPeerExtension& extra = {}) {
  const auto say = SayPeerLine;
  RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  std::map<std::string, std::string>& env = args.env;
  const std::string& who = args.who;
  const int limit_s = args.limit_s;
  std::unique_ptr<P2PCallClient> client(new P2PCallClient(
      env[who + "_JID"], env[who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), std::string("rig-") + argv[1], atoi(argv[2])));
  client->set_listener(say);
  if (!client->SignIn()) {
    say("FAILED");
    return 1;
  }
  say("OPEN " + client->full_jid());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  std::string input;
  int code = 3;
  bool quit = false;
  while (!quit && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0) {
      code = 0;
      break;
    }
    input.append(buf, static_cast<size_t>(n));
    size_t eol;
    while (!quit && (eol = input.find('\n')) != std::string::npos) {
      std::istringstream line(input.substr(0, eol));
      input.erase(0, eol + 1);
      std::string command;
      line >> command;
      if (command == "QUIT") {
        quit = true;
        code = 0;
      } else if (command == "CALL") {
        std::string to;
        line >> to;
        if (!client->Call(to, {1, 2})) say("CALL FAILED");
      } else if (command == "SEND") {
        int count = 0;
        line >> count;
        for (int id : {1, 2})
          say("SENT " + std::to_string(id) + " " + std::to_string(client->Send(id, count)));
      } else if (command == "STATS") {
        say("STATS " + std::to_string(OpenDescriptors()) + " " + std::to_string(HeapInUse()));
      } else if (command == "FDS") {
        say("FDS " + DescribeDescriptors());
      } else if (command == "CONNS") {
        say("CONNS " + client->Connections());
      } else if (command == "PING") {
        std::string to;
        line >> to;
        say("PONG " + std::to_string(client->PingUs(to)));
      } else if (command == "STUN") {
        std::string ip;
        int port = 0;
        line >> ip >> port;
        say("STUNRTT " + std::to_string(StunRoundTripUs(ip, port)));
      } else if (command == "HANGUP") {
        client->Hangup();
      } else if (extra.command) {
        extra.command(client.get(), command, line, say);
      }
    }
  }
  if (extra.done) extra.done();
  client->set_listener(nullptr);
  client.reset();
  netbase::CleanupSSLThread();
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_P2PCALLPEER_H_
