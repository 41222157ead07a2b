// Test support: the test bed's Prosody as an XMPP test finds it: its
// KEY=VALUE file (TOVO_PROSODY_ENV), with the bed's CA trusted for TLS.
#ifndef TESTS_SUPPORT_PROSODY_BED_H_
#define TESTS_SUPPORT_PROSODY_BED_H_

#include <map>
#include <string>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// Fills |bed| and |port| (the server's client port); false when no test bed
// is named, so that the caller skips.
inline bool OpenProsodyBed(std::map<std::string, std::string>* bed, int* port) {
  *bed = ReadTestBedEnv("TOVO_PROSODY_ENV");
  if (bed->empty()) return false;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile((*bed)["PROSODY_CA_FILE"]);
  *port = std::stoi((*bed)["PROSODY_PORT"]);
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PROSODY_BED_H_
