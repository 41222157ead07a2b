// The test bed's scripts hand their ports, domains, accounts and file paths
// to the tests and benchmarks as KEY=VALUE lines in a file that an
// environment variable names (TOVO_PROSODY_ENV, TOVO_NETPEERS_ENV, ...).
#ifndef TESTS_SUPPORT_TESTBED_ENV_H_
#define TESTS_SUPPORT_TESTBED_ENV_H_

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace tovo_test {

// The KEY=VALUE lines of the file at |path|; empty when it cannot be read.
// Lines without '=' are skipped.
inline std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// The KEY=VALUE lines of the file that |variable| names; empty when the
// variable is unset or the file cannot be read.
inline std::map<std::string, std::string> ReadTestBedEnv(const char* variable) {
  const char* path = std::getenv(variable);
  return path ? ReadEnvFile(path) : std::map<std::string, std::string>();
}

// The path of the file of one server of the test bed, |name| in lower case
// ("prosody"): TOVO_<NAME>_ENV when it is set, else <name>/<name>.env in the
// folder TOVO_TESTBED_DIR names (a test that needs several servers is given
// that); empty when neither is set. Scripted peers are handed this path.
inline std::string ServerEnvPath(const std::string& name) {
  std::string variable = "TOVO_";
  for (char c : name) variable += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  variable += "_ENV";
  if (const char* path = std::getenv(variable.c_str())) return path;
  const char* dir = std::getenv("TOVO_TESTBED_DIR");
  if (!dir) return std::string();
  return std::string(dir) + "/" + name + "/" + name + ".env";
}

// The KEY=VALUE lines of that file; empty when it cannot be read.
inline std::map<std::string, std::string> ReadServerEnv(const std::string& name) {
  const std::string path = ServerEnvPath(name);
  return path.empty() ? std::map<std::string, std::string>() : ReadEnvFile(path);
}

// One XMPP server of the test bed, "prosody" or "ejabberd": its client
// port (0 when it is not running), domain and CA file, and the accounts
// alice and bob that both servers have.
struct XmppServerBed {
  std::string name, domain, ca, alice, alice_password, bob, bob_password, carol, carol_password;
  uint16_t port = 0;
};

inline XmppServerBed ReadXmppServerBed(const std::string& name) {
  std::map<std::string, std::string> env = ReadServerEnv(name);
  std::string prefix = name == "prosody" ? "PROSODY_" : "EJABBERD_";
  XmppServerBed bed;
  bed.name = name;
  bed.domain = env[prefix + "DOMAIN"];
  bed.ca = env[prefix + "CA_FILE"];
  bed.port = static_cast<uint16_t>(std::atoi(env[prefix + "PORT"].c_str()));
  bed.alice = env["ALICE_JID"];
  bed.alice_password = env["ALICE_PASSWORD"];
  bed.bob = env["BOB_JID"];
  bed.bob_password = env["BOB_PASSWORD"];
  bed.carol = env["CAROL_JID"];
  bed.carol_password = env["CAROL_PASSWORD"];
  return bed;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_TESTBED_ENV_H_
