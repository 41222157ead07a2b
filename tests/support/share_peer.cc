// The rig's file-share peer as a program of its own: see
// tests/support/sharepeer.h for its line protocol.
// usage: share_peer <env file> alice|bob <session time-out, s> <run limit, s>
//        <download folder> <temporary base folder>
#include <cstdio>

#include "tests/support/sharepeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunSharePeer(argc - 1, argv + 1); }
