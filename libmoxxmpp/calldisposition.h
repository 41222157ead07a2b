// Why a call ended, as the call library records it on the call (the first
// recorded value stays) and the policy reports it to the user interface.
#ifndef LIBMOXXMPP_CALLDISPOSITION_H_
#define LIBMOXXMPP_CALLDISPOSITION_H_

#include <cstdint>

namespace mox {

struct CallDisposition {
  enum Enum : int32_t {
    Unknown = -1,        // Nothing recorded one (yet).
    RemoteRejected = 0,  // The far end rejected, or ended the call before it answered.
    NoAnswer = 1,        // The ring time ran out.
    Missed = 2,          // The far end gave up ringing before this side answered.
    LocalCancelled = 3,  // This side ended its own call before the far end answered.
    LocalRejected = 4,   // This side rejected an incoming call.
    LocalEnded = 5,      // This side ended an answered call.
    RemoteEnded = 6,     // The far end ended an answered call.
    MediaTimeout = 7,    // The session failed.
    NetworkError = 8,    // Not recorded by the call library.
    RemoteDropped = 9,   // The far end's resource went away.
    LocalDropped = 10,   // The session closed under the call.
  };
};

// "RemoteRejected" and so on; "Unknown" for -1 and any unlisted value.
inline const char* CallDispositionName(CallDisposition::Enum disposition) {
  switch (disposition) {
    case CallDisposition::RemoteRejected: return "RemoteRejected";
    case CallDisposition::NoAnswer: return "NoAnswer";
    case CallDisposition::Missed: return "Missed";
    case CallDisposition::LocalCancelled: return "LocalCancelled";
    case CallDisposition::LocalRejected: return "LocalRejected";
    case CallDisposition::LocalEnded: return "LocalEnded";
    case CallDisposition::RemoteEnded: return "RemoteEnded";
    case CallDisposition::MediaTimeout: return "MediaTimeout";
    case CallDisposition::NetworkError: return "NetworkError";
    case CallDisposition::RemoteDropped: return "RemoteDropped";
    case CallDisposition::LocalDropped: return "LocalDropped";
    default: return "Unknown";
  }
}

}  // namespace mox

#endif  // LIBMOXXMPP_CALLDISPOSITION_H_
