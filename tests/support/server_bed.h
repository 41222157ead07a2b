// Test support: one XMPP server of the test bed ("prosody" or "ejabberd") as
// an XMPP test finds it: its KEY=VALUE file (TOVO_<NAME>_ENV, or the
// server's file under TOVO_TESTBED_DIR), with the bed's CA trusted for TLS.
#ifndef TESTS_SUPPORT_SERVER_BED_H_
#define TESTS_SUPPORT_SERVER_BED_H_

#include <map>
#include <string>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// The prefix of the server's own keys in its file ("PROSODY_", "EJABBERD_").
inline std::string ServerKeyPrefix(const std::string& name) {
  std::string prefix;
  for (char c : name) prefix += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return prefix + "_";
}

// Fills |bed| and |port| (the client port of server |name|); false when the
// server is not running, so that the caller skips.
inline bool OpenServerBed(const std::string& name, std::map<std::string, std::string>* bed,
                          int* port) {
  *bed = ReadServerEnv(name);
  const std::string prefix = ServerKeyPrefix(name);
  if (bed->empty() || (*bed)[prefix + "PORT"].empty()) return false;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile((*bed)[prefix + "CA_FILE"]);
  *port = std::stoi((*bed)[prefix + "PORT"]);
  return true;
}

// The test bed's Prosody alone.
inline bool OpenProsodyBed(std::map<std::string, std::string>* bed, int* port) {
  return OpenServerBed("prosody", bed, port);
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SERVER_BED_H_
