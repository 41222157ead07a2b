// The rig's call peer as a program of its own: see tests/support/p2pcallpeer.h
// for its line protocol.
// usage: p2p_call_peer <prosody env file> alice|bob <session time-out, s>
//                      [<run limit, s; 300>]
#include <cstdio>

#include "tests/support/p2pcallpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <prosody env> alice|bob <session time-out> [<limit>]\n", argv[0]);
    return 2;
  }
  return tovo_test::RunCallPeer(argc - 1, argv + 1);
}
