// The rig's phone peer as a program of its own: see
// tests/support/phonerigpeer.h for its line protocol.
#include "tests/support/phonerigpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunPhonePeer(argc - 1, argv + 1); }
