// The compound RTCP report that the bitrate managers of a call send every two
// seconds and read on arrival: a sender report with two report blocks, then a
// source description with one CNAME item. Fixed layout:
//
//   0   header: version 2, count 2, type 200 (SR), length
//   4   SSRC of the sender
//   8   sender info (5 words)
//   28  report block: the stream received from the far end
//   52  report block: the system's own extension block, whose second word is
//       the bitrate the sender asks the far end to send at; it travels in the
//       sender's host order (little-endian) and is read in that order
//   76  source description chunk
//
// A receiver report (type 201) has its blocks at offset 8. Plain records,
// built and read on one thread.
#ifndef LIBMOXXMPP_RTCPREPORT_H_
#define LIBMOXXMPP_RTCPREPORT_H_

#include <cstddef>
#include <cstdint>

namespace mox {

// The CNAME of every report: address style, the same for every channel and
// user (the peers do not read it).
extern const char kRtcpCname[];  // "user@tovo.local"

// The word every sender report of the system carries in its RTP-timestamp
// field instead of a media timestamp, the same on both ends: the receiving
// manager compares it with the one it took last.
const uint32_t kRtcpSenderMarker = 0x544F564Fu;  // "TOVO"

// One 32-bit word: version, padding, count, packet type, length in words - 1.
struct RTCPHeader {
  RTCPHeader() : word(2u << 30) {}
  int version() const { return (word >> 30) & 0x3; }
  bool padding() const { return (word >> 29) & 0x1; }
  int count() const { return (word >> 24) & 0x1F; }
  void count(int c) { word = (word & ~(0x1Fu << 24)) | ((c & 0x1Fu) << 24); }
  int packetType() const { return (word >> 16) & 0xFF; }
  void packetType(int t) { word = (word & ~(0xFFu << 16)) | ((t & 0xFFu) << 16); }
  int length() const { return word & 0xFFFF; }
  void length(int l) { word = (word & 0xFFFF0000u) | (l & 0xFFFFu); }

  uint32_t word;
};

struct RTCPSenderInfo {
  uint32_t ntpMsw;  // Whole seconds since 1 January 1900.
  uint32_t ntpLsw;
  uint32_t rtpTimestamp;  // The system's fixed marker word, not a media timestamp.
  uint32_t packetCount;
  uint32_t octetCount;
};

struct RTCPReportBlock {
  uint32_t ssrc;
  uint32_t lost;  // Fraction lost (top 8 bits), cumulative lost (low 24 bits).
  uint32_t highestSeq;  // Extended highest sequence number received.
  uint32_t jitter;
  uint32_t lastSr;
  uint32_t delaySinceLastSr;
};

struct RTCPSdesChunk {
  static const uint8_t kCnameItem = 1;
  RTCPSdesChunk() : RTCPSdesChunk(0) {}
  // Count 1, type 202, |ssrc|, one CNAME item with kRtcpCname.
  explicit RTCPSdesChunk(uint32_t ssrc);

  RTCPHeader header;
  uint32_t ssrc;
  uint8_t itemType;
  uint8_t itemLength;
  char text[258];  // Up to 255 bytes, zero-filled.
  uint32_t trailing;  // 0
};

class RTCPReport {
 public:
  static const int kSenderReport = 200;
  static const int kReceiverReport = 201;
  static const int kSourceDescription = 202;
  static const size_t kMinLength = 93;
  static const size_t kSdesOffset = 76;
  static const int kBlocks = 2;

  // Count 2, type 200, length 0 (the bitrate manager sets it), SSRC word 0,
  // sender info and blocks zero, and the source description for |ssrc|.
  explicit RTCPReport(uint32_t ssrc = 0);

  // The bytes to send: 28 (8 for a receiver report) + 24 per block + 14 +
  // the CNAME length; never more than the record holds.
  size_t length() const;
  void ToNetworkOrder();
  void ToHostOrder();
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

  // Whether a received datagram is such a report: at least 93 bytes, version
  // 2, no padding, type 200 or 201, and no more report blocks than the
  // record holds, all inside the datagram (logged when they are not).
  // Asked of every received datagram: media (any other second byte) is
  // told apart here, without a call.
  static bool IsValid(size_t length, const void* bytes) {
    return MayBeReport(length, bytes) && IsValidReport(length, bytes);
  }
  // IsValid's first step: whether the second byte names a sender or a
  // receiver report. False answers IsValid; true leaves it to IsValidReport.
  static bool MayBeReport(size_t length, const void* bytes) {
    if (!bytes) return false;
    const uint8_t type = length >= 2 ? static_cast<const uint8_t*>(bytes)[1] : 0;
    return type == kSenderReport || type == kReceiverReport;
  }

  // The rest of IsValid, for a datagram whose second byte is 200 or 201.
  static bool IsValidReport(size_t length, const void* bytes);

  // The first report block of a sender report, and of a receiver report.
  RTCPReportBlock* senderBlocks() { return blocks; }
  RTCPReportBlock* receiverBlocks() { return reinterpret_cast<RTCPReportBlock*>(&info); }

  RTCPHeader header;
  uint32_t ssrc;
  RTCPSenderInfo info;
  RTCPReportBlock blocks[kBlocks];
  RTCPSdesChunk sdes;

 private:
  // Converts the words between the SSRC and the source description; |count|
  // and |type| as read in host order.
  void ConvertBody(int type, int count, uint32_t (*convert)(uint32_t));
};

static_assert(sizeof(RTCPSdesChunk) == 272, "source description chunk layout");
static_assert(sizeof(RTCPReport) == 76 + 272, "report layout");

// Byte order of the header word alone, and of the header with the SSRC
// after it.
void RTCPHeaderToNetworkOrder(RTCPHeader* header);
void RTCPHeaderToHostOrder(RTCPHeader* header);
void RTCPHeaderAndSsrcToNetworkOrder(RTCPHeader* header, uint32_t* ssrc);
void RTCPHeaderAndSsrcToHostOrder(RTCPHeader* header, uint32_t* ssrc);
// At least 93 bytes.
bool RTCPIsLongEnough(size_t length);
// Version 2, padding clear and packet type 200 or above, for a header word
// in host order.
bool RTCPIsReportHeader(const RTCPHeader& header);

}  // namespace mox

#endif  // LIBMOXXMPP_RTCPREPORT_H_
