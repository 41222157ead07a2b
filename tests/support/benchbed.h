// Bench support: the test bed's Prosody as a benchmark over the XMPP stack
// meets it: the log streams quiet, so that writing them is not timed, and
// the TLS layer started and trusting the bed's CA.
#ifndef TESTS_SUPPORT_BENCHBED_H_
#define TESTS_SUPPORT_BENCHBED_H_

#include <benchmark/benchmark.h>

#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// The bed into |*bed|; false, the benchmark skipped with why, when the
// bed's Prosody is not running.
inline bool OpenProsodyBed(benchmark::State& state, XmppServerBed* bed) {
  *bed = ReadXmppServerBed("prosody");
  if (bed->port == 0) {
    state.SkipWithError("the test bed's Prosody is not running (TOVO_PROSODY_ENV)");
    return false;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed->ca);
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_BENCHBED_H_
