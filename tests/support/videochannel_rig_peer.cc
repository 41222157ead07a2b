// The rig's video-channel peer program (tests/support/videochannelpeer.h).
#include "tests/support/videochannelpeer.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

int main(int argc, char** argv) { return tovo_test::RunVideoChannelPeer(argc - 1, argv + 1); }
