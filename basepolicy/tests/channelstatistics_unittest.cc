/*
 * Pins down the texts that a media channel's statistics turn into. The first tests check the
 * helpers, for percentages and for enumeration names. The rest fill a MediaChannelStats, pass it
 * to BuildChannelStatisticsRows and compare the resulting table, where a row is looked up by its
 * exact label. Each test builds its own record, so the tests share no state and can run in any
 * order.
 */
#include "basepolicy/channelstatistics.h"

#include <string>

#include "gtest/gtest.h"

namespace mox {
namespace policy {
namespace {

TEST(StatisticsPercentTest, RoundsAtTheThirdDecimalOfTheRatio) {
  struct Case {
    const char* name;
    double part, whole, expected;
  };
  const Case kCases[] = {
      {"one of eight", 1, 8, 12.5},
      {"one of three", 1, 3, 33.3},
      {"two of three", 2, 3, 66.7},
      {"all", 5, 5, 100},
      {"none", 0, 7, 0},
      {"empty base", 3, 0, 0},
      {"remote quarter", 64, 256, 25},
      {"remote nearly all", 255, 256, 99.6},
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(c.expected, StatisticsPercent(c.part, c.whole)) << c.name;
}

TEST(StatisticsTextsTest, EnumerationTexts) {
  struct Case {
    const char* name;
    const char* (*text)(int);
    int value;
    const char* expected;
  };
  const Case kCases[] = {
      {"audio", MediaTypeText, 0, "Audio"},
      {"video", MediaTypeText, 1, "Video"},
      {"media type 2", MediaTypeText, 2, "???"},
      {"media type unset", MediaTypeText, -1, "???"},
      {"disconnected", ChannelStateText, 0, "Disconnected"},
      {"read only", ChannelStateText, 1, "ReadOnly"},
      {"write only", ChannelStateText, 2, "WriteOnly"},
      {"connected", ChannelStateText, 3, "Connected"},
      {"channel state 7", ChannelStateText, 7, "???"},
      {"local", ConnectionTypeText, 0, "LocalAddress"},
      {"stun", ConnectionTypeText, 1, "Stun"},
      {"relay", ConnectionTypeText, 2, "Relay"},
      {"connection type unknown", ConnectionTypeText, -1, "???"},
      {"no error", XmppErrorText, 0, "ERROR_NONE"},
      {"unauthorized", XmppErrorText, 4, "ERROR_UNAUTHORIZED"},
      {"socket", XmppErrorText, 10, "ERROR_SOCKET"},
      {"last code", XmppErrorText, 13, "ERROR_INVALID_SERVER_INFO"},
      {"code 14", XmppErrorText, 14, "UNKNOWN"},
      {"negative code", XmppErrorText, -1, "UNKNOWN"},
  };
  // Compares characters; EXPECT_EQ on two const char* would compare addresses.
  for (const Case& c : kCases) EXPECT_STREQ(c.expected, c.text(c.value)) << c.name;
}

TEST(ChannelStatisticsRowsTest, AnEmptyRecord) {
  MediaChannelStats stats;
  StatisticsTable rows = BuildChannelStatisticsRows(stats);
  const StatisticsTable expected = {
      {"Media Type", "???"},
      {"Channel Description", ""},
      {"State", "???"},
      {"Route Changes", "0"},
      {"Network Bytes Sent", "0"},
      {"Network Bytes Received", "0"},
      {"Network Bytes Lost", "0"},
      {"Oversized Sent Packets", "0"},
      {"Network Bytes Lost %", "0"},
      {"Network Packets Sent", "0"},
      {"Network Packets Received", "0"},
      {"Network Packets Lost", "0"},
      {"Network Packets Lost %", "0.0 [ 0.0, 0.0 ]"},
      {"Connection Type", "???"},
      {"Selected Bitrate", "0"},
      {"Est. Send Bitrate", "0"},
      {"Est. Recv Bitrate", "0"},
      {"Round-Trip Time (ms)", "0"},
      {"RTT - Max (ms)", "0"},
      {"RTT - Mean (ms)", "0"},
      {"RTT - 95th percentile (ms)", "0"},
      {"Remote Receiver Packets Lost", "0"},
      {"Remote Receiver Packet Loss Rate %", "0"},
  };
  EXPECT_EQ(expected, rows);
}

// A channel whose route flapped keeps the latest routes and counts them all.
TEST(ChannelStatisticsRowsTest, RouteChangesCountBeyondTheKeptList) {
  MediaChannelStats stats;
  // The description comes from the last route in the list, the count from m_routeCount, which may
  // exceed the number of routes kept: 64 entries here against 1000 changes.
  for (int i = 0; i < 64; ++i) stats.m_routes.push_back({"relay " + std::to_string(i), i});
  stats.m_routeCount = 1000;
  StatisticsTable rows = BuildChannelStatisticsRows(stats);
  EXPECT_EQ("1000", rows["Route Changes"]);
  EXPECT_EQ("relay 63", rows["Channel Description"]);
}

TEST(ChannelStatisticsRowsTest, ALiveVideoChannel) {
  MediaChannelStats stats;
  stats.m_kind = 1;
  stats.m_connectionState = 3;
  // m_routeCount stays at its default in this test, and the two routes in the list still give "2"
  // for the route changes.
  stats.m_routes.push_back({"udp local", 1000});
  stats.m_routes.push_back({"relay 10.0.0.1:3478", 2000});
  // Two to the 32nd does not fit in 32 bits, so a narrowing anywhere on the way to the text would
  // show up as 0.
  stats.m_networkBytesSent = 4294967296ull;
  stats.m_networkBytesReceived = 7000;
  // 1000 lost and 7000 received give 1000 / 8000 = 12.5 %.
  stats.m_networkBytesDropped = 1000;
  stats.m_oversizedPackets = 3;
  stats.m_networkPacketsSent = 1500000;
  // Feeds the first figure of the packet loss row: 1 lost / (1 lost + 2 received) = 33.3 %. The
  // bracketed pair comes from the next fields: the smoothed rate 25 is shown as 2.5, so it counts
  // tenths of a percent, and 1 of 8 packets in the interval is 12.5 %.
  stats.m_networkPacketsReceived = 2;
  stats.m_networkPacketsDropped = 1;
  stats.m_smoothedLossRate = 25;
  stats.m_intervalPacketsLost = 1;
  stats.m_intervalPackets = 8;
  stats.m_connectionType = 2;
  stats.m_selectedBitrate = 384000;
  // 999 and 1000 lie on either side of the point where the shortened form in parentheses begins.
  stats.m_estSendBitrate = 999;
  stats.m_estRecvBitrate = 1000;
  stats.m_roundTripTime = 40;
  stats.m_roundTripTimeMax = 120;
  stats.m_roundTripTimeMean = 50.5f;
  // The percentile is the mean plus 1.645 standard deviations, as for a normal distribution: 50.5
  // + 1.645 * sqrt(100) = 66.95.
  stats.m_roundTripTimeVariance = 100;
  stats.m_remoteRcvrReportedPacketsLost = 12;
  // The far end's rate counts in 256ths: 64 / 256 = 25 %.
  stats.m_remoteRcvrReportedPacketLossRate = 64;
  StatisticsTable rows = BuildChannelStatisticsRows(stats);
  struct Case {
    const char* row;
    const char* expected;
  };
  const Case kCases[] = {
      {"Media Type", "Video"},
      {"Channel Description", "relay 10.0.0.1:3478"},
      {"State", "Connected"},
      {"Route Changes", "2"},
      {"Network Bytes Sent", "4294967296 (4.295G)"},
      {"Network Bytes Received", "7000 (7K)"},
      {"Network Bytes Lost", "1000 (1K)"},
      {"Oversized Sent Packets", "3"},
      // Lost over lost plus received, not over sent.
      {"Network Bytes Lost %", "12.5"},
      {"Network Packets Sent", "1500000 (1.5M)"},
      {"Network Packets Received", "2"},
      {"Network Packets Lost", "1"},
      {"Network Packets Lost %", "33.3 [ 2.5, 12.5 ]"},
      {"Connection Type", "Relay"},
      {"Selected Bitrate", "384000 (384K)"},
      {"Est. Send Bitrate", "999"},
      {"Est. Recv Bitrate", "1000 (1K)"},
      {"Round-Trip Time (ms)", "40"},
      {"RTT - Max (ms)", "120"},
      {"RTT - Mean (ms)", "50.5"},
      {"RTT - 95th percentile (ms)", "66.95"},
      {"Remote Receiver Packets Lost", "12"},
      {"Remote Receiver Packet Loss Rate %", "25"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, rows[c.row]) << c.row;
  // The loop checks just the rows it names; the size check also fails on a row that has no entry
  // in kCases.
  EXPECT_EQ(sizeof(kCases) / sizeof(kCases[0]), rows.size());
}

TEST(ChannelStatisticsRowsTest, NearlyAllLostByTheFarEnd) {
  MediaChannelStats stats;
  stats.m_remoteRcvrReportedPacketLossRate = 255;
  EXPECT_EQ("99.6", BuildChannelStatisticsRows(stats)["Remote Receiver Packet Loss Rate %"]);
}

// With no spread the deviation term vanishes. 33.25 is exact in binary, so both rows print the
// same digits.
TEST(ChannelStatisticsRowsTest, ZeroVarianceMakesThePercentileTheMean) {
  MediaChannelStats stats;
  stats.m_roundTripTimeMean = 33.25f;
  StatisticsTable rows = BuildChannelStatisticsRows(stats);
  EXPECT_EQ("33.25", rows["RTT - Mean (ms)"]);
  EXPECT_EQ("33.25", rows["RTT - 95th percentile (ms)"]);
}

TEST(ChannelStatisticsRowsTest, ANegativeVarianceCountsAsNone) {
  MediaChannelStats stats;
  stats.m_roundTripTimeMean = 20;
  // The square root of a negative number is NaN, which would reach the text; the expected "20"
  // requires that such a variance be treated as zero.
  stats.m_roundTripTimeVariance = -0.001f;
  EXPECT_EQ("20", BuildChannelStatisticsRows(stats)["RTT - 95th percentile (ms)"]);
}

TEST(ChannelStatisticsRowsTest, FurtherRowsAddButNeverReplaceCommonRows) {
  MediaChannelStats stats;
  stats.m_connectionState = 3;
  stats.m_values["State"] = "Everything is fine";
  stats.m_values["Media Type"] = "Audio";
  stats.m_values["Jitter Buffer (ms)"] = "60";
  StatisticsTable rows = BuildChannelStatisticsRows(stats);
  EXPECT_EQ("Connected", rows["State"]);
  EXPECT_EQ("???", rows["Media Type"]);
  EXPECT_EQ("60", rows["Jitter Buffer (ms)"]);
}

}  // namespace
}  // namespace policy
}  // namespace mox
