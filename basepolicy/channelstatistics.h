// The rows that every media channel contributes to the call-statistics
// tables of the user interface, and the fixed texts of the enumerations
// printed in them and in the policy's logs.
#ifndef BASEPOLICY_CHANNELSTATISTICS_H_
#define BASEPOLICY_CHANNELSTATISTICS_H_

#include <cstdint>
#include <map>
#include <string>

#include "libmoxxmpp/mediachannelstats.h"

namespace mox {
namespace policy {

// Row name to printed value, in the map's own order.
typedef std::map<std::string, std::string> StatisticsTable;

// The common rows of |stats|, then its further rows. A further row never
// replaces a common row of the same name: the common rows are what the
// tables promise, and a channel cannot mislabel them.
StatisticsTable BuildChannelStatisticsRows(const MediaChannelStats& stats);

// |part| of |whole| in percent with one decimal, rounded at the third
// decimal of the ratio: 1 of 8 gives 12.5, 2 of 3 gives 66.7; 0 when
// |whole| is 0.
double StatisticsPercent(double part, double whole);

// "Audio", "Video"; "???" for any other value.
const char* MediaTypeText(int mediaType);
// "Disconnected", "ReadOnly", "WriteOnly", "Connected"; "???" otherwise.
const char* ChannelStateText(int state);
// "LocalAddress", "Stun", "Relay"; "???" otherwise.
const char* ConnectionTypeText(int connectionType);
// "ERROR_NONE" to "ERROR_INVALID_SERVER_INFO" for the XMPP engine's codes
// 0 to 13; "UNKNOWN" otherwise.
const char* XmppErrorText(int error);

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_CHANNELSTATISTICS_H_
