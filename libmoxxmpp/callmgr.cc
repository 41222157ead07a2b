/*
 * Turns a call's state number into its name, and follows a call through its resource to the far
 * end's JID text, stopping at the first empty link.
 */
#include "libmoxxmpp/callmgr.h"

namespace mox {

const char* CallSessionStateName(int state) {
  // Indexed by the state's value, so the order must match CallSessionState, from 0 to 13.
  static const char* const kNames[] = {
      "STATE_INIT",          "STATE_SENTINITIATE",     "STATE_RECEIVEDINITIATE",
      "STATE_SENTACCEPT",    "STATE_RECEIVEDACCEPT",   "STATE_SENTMODIFY",
      "STATE_RECEIVEDMODIFY", "STATE_SENTREJECT",      "STATE_RECEIVEDREJECT",
      "STATE_SENTREDIRECT",  "STATE_SENTTERMINATE",    "STATE_RECEIVEDTERMINATE",
      "STATE_INPROGRESS",    "STATE_DEINIT",
  };
  if (state < 0 || state > CallSessionState::STATE_DEINIT) return "STATE_UNKNOWN";
  return kNames[state];
}

std::string CallRemoteJid(const CallPtr& call) {
  ResourcePtr remote = call ? call->Remote() : ResourcePtr();
  JidPtr jid = remote ? remote->jid() : JidPtr();
  return jid ? jid->Str() : std::string();
}

}  // namespace mox
