// The value types that cross between the policy and the user interface
// beside plain strings, numbers and the enumerations of each interface.
#ifndef BASEPOLICY_UIPOLICYTYPES_H_
#define BASEPOLICY_UIPOLICYTYPES_H_

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "libmoxxmpp/calldisposition.h"
#include "libmoxxmpp/codec.h"
#include "libmoxxmpp/transfermanifest.h"

namespace mox {

// A window or bitmap of the user interface, handed through unchanged to the
// media engine, which draws into it.
typedef void* NativeHandle;

// The engine's codec descriptions; the policy and the UI only copy the
// lists and hand them back.
typedef Codec AudioCodec;
typedef Codec VideoCodec;
typedef std::vector<AudioCodec> AudioCodecList;
typedef std::vector<VideoCodec> VideoCodecList;

// Statistic name to printed value.
typedef std::map<std::string, std::string> StatisticsMap;

// A broken-down calendar time (seconds to the daylight flag).
typedef std::tm StartTime;

// A mask of the robot's microphones; other values from the robot pass
// through unchanged.
struct MicSelection {
  enum Enum : int32_t {
    FrontMics = 3,  // "Front Mics Only", for noisy places.
    AllMics = 15,   // "All Mics", full pick-up around the robot.
  };
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYTYPES_H_
