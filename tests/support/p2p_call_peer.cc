// One end of the rig's call tests: a client instance (tests/support/
// p2pcallclient.h) signed in to the rig's Prosody as alice or bob, run in
// host A or B of the rig (tests/testbed/p2prig.sh). Line protocol on
// stdin/stdout (flushed):
//   out: OPEN <full jid>        once signed in (FAILED and exit 1 if not)
//   in:  CALL <full jid>        a session with descriptions 1 and 2
//   out: WRITABLE <id> <0|1>, ROUTE <id> <remote> <type> <protocol> <network>,
//        GEN <id> <allocator sessions>, RECV <id> <datagrams so far>,
//        STATE <session state>, ENDED
//   in:  SEND <count>           count datagrams of 1200 bytes on each channel
//   out: SENT <id> <count>
//   in:  STATS                  out: STATS <open descriptors> <heap bytes in use>
//   in:  HANGUP                 terminates the session
//   in:  QUIT (or end of input)
// usage: p2p_call_peer <prosody env file> alice|bob <session time-out, s>
//                      [<run limit, s; 300>]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/processstats.h"
#include "tests/support/testbed_env.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

std::mutex print_mu;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(print_mu);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <prosody env> alice|bob <session time-out> [<limit>]\n", argv[0]);
    return 2;
  }
  std::map<std::string, std::string> env = tovo_test::ReadEnvFile(argv[1]);
  const std::string who = argv[2] == std::string("alice") ? "ALICE" : "BOB";
  const int limit_s = argc > 4 ? atoi(argv[4]) : 300;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  std::unique_ptr<tovo_test::P2PCallClient> client(new tovo_test::P2PCallClient(
      env[who + "_JID"], env[who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), std::string("rig-") + argv[2], atoi(argv[3])));
  client->set_listener(Say);
  if (!client->SignIn()) {
    Say("FAILED");
    return 1;
  }
  Say("OPEN " + client->full_jid());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  std::string input;
  int code = 3;
  while (std::chrono::steady_clock::now() < deadline) {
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
    bool quit = false;
    while (!quit && (eol = input.find('\n')) != std::string::npos) {
      std::istringstream line(input.substr(0, eol));
      input.erase(0, eol + 1);
      std::string command;
      line >> command;
      if (command == "QUIT") {
        quit = true;
      } else if (command == "CALL") {
        std::string to;
        line >> to;
        if (!client->Call(to, {1, 2})) Say("CALL FAILED");
      } else if (command == "SEND") {
        int count = 0;
        line >> count;
        for (int id : {1, 2}) Say("SENT " + std::to_string(id) + " " +
                                  std::to_string(client->Send(id, count)));
      } else if (command == "STATS") {
        Say("STATS " + std::to_string(tovo_test::OpenDescriptors()) + " " +
            std::to_string(tovo_test::HeapInUse()));
      } else if (command == "HANGUP") {
        client->Hangup();
      }
    }
    if (quit) {
      code = 0;
      break;
    }
  }
  client->set_listener(nullptr);
  client.reset();
  netbase::CleanupSSLThread();
  return code;
}
