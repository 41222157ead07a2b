// The names of the UI interfaces' enumerations, for our own output.
#include "basepolicy/uipolicycallmanager.h"
#include "basepolicy/uipolicysessionmanager.h"

namespace mox {

// The reason indexes the table directly, so the names must stand in the order of the enumerators 0
// to 15: reason 11 gives "ERROR_NETWORK_TIMEOUT".
const char* SessionCloseReasonName(UiPolicySessionNotifications::SessionCloseReason reason) {
  static const char* const kNames[] = {
      "ERROR_NONE",          "ERROR_XML",          "ERROR_STREAM",
      "ERROR_VERSION",       "ERROR_UNAUTHORIZED", "ERROR_TLS",
      "ERROR_AUTH",          "ERROR_BIND",         "ERROR_CONNECTION_CLOSED",
      "ERROR_DOCUMENT_CLOSED", "ERROR_SOCKET",     "ERROR_NETWORK_TIMEOUT",
      "ERROR_MISSING_USERNAME", "ERROR_INVALID_SERVER_INFO", "ERROR_UNKNOWN",
      "ERROR_MISSING_PASSWORD",
  };
  // The table holds 16 names; a negative reason or one from 16 up gets the same text as reason 14.
  if (reason < 0 || reason >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
    return "ERROR_UNKNOWN";
  }
  return kNames[reason];
}

const char* CallStateName(UiPolicyCallNotifications::CallState state) {
  static const char* const kNames[] = {"Initiated", "Incoming", "Reserved", "Accepted",
                                       "Rejected",  "InProgress", "HungUp", "Terminated"};
  if (state < 0 || state >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "???";
  return kNames[state];
}

}  // namespace mox
