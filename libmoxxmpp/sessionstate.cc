/*
 * Maps each session state to a string literal, which callers must not free.
 */
#include "libmoxxmpp/session.h"

namespace mox {

const char* SessionStateName(SessionState::Type state) {
  switch (state) {
    case SessionState::NONE: return "SessionState::NONE";
    case SessionState::IDLE: return "SessionState::IDLE";
    case SessionState::RECONNECTED: return "SessionState::RECONNECTED";
    case SessionState::CONNECT_ERROR: return "SessionState::CONNECT_ERROR";
    case SessionState::STARTING: return "SessionState::STARTING";
    case SessionState::OPENING: return "SessionState::OPENING";
    case SessionState::OPEN: return "SessionState::OPEN";
    case SessionState::CLOSED: return "SessionState::CLOSED";
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // about an enumerator left out.
  return "SessionState::?";
}

}  // namespace mox
