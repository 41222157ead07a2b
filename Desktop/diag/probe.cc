#include "Desktop/diag/probe.h"

const char* ProbeResultName(ProbeResult result) {
  switch (result) {
    case NotRun: return "NotRun";
    case Success: return "Success";
    case Failure: return "Failure";
    case HostNotFound: return "HostNotFound";
    case NetworkError: return "NetworkError";
  }
  return "?";
}

void RegisterProbeResultMetaType() { qRegisterMetaType<ProbeResult>("ProbeResult"); }
