// The rig's tunnel peer as a program of its own: see
// tests/support/tunnelpeer.h for its line protocol.
// usage: tunnel_peer <env file> alice|bob <session time-out, s> [<run limit, s>]
#include <cstdio>

#include "tests/support/tunnelpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <env file> alice|bob <session time-out> [<limit>]\n", argv[0]);
    return 2;
  }
  return tovo_test::RunTunnelPeer(argc - 1, argv + 1);
}
