// The motion_call_peer program (tests/support/motionpeers.h).
#include "tests/support/motionpeers.h"

// Runs RunMotionCallPeer as a program, with LeakSanitizer told to ignore leaks whose stack passes
// through libcrypto.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunMotionCallPeer(argc, argv); }
