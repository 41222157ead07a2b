// The rig's peer of the policy's file-transfer path as a program of its own:
// see tests/support/policysharepeer.h for its line protocol.
// usage: policy_share_peer <env file> <account> <session time-out, s>
//        <run limit, s> <folder> <temporary base folder> [--no-ui]
#include "tests/support/policysharepeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunPolicySharePeer(argc - 1, argv + 1); }
