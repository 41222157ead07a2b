// The rig's peer of the IM library's file-share manager as a program of its
// own: see tests/support/fsmgrpeer.h for its line protocol.
// usage: fsmgr_peer <env file> <account> <session time-out, s> <run limit, s>
//        <folder> <temporary base folder>
#include "tests/support/fsmgrpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunFsmgrPeer(argc - 1, argv + 1); }
