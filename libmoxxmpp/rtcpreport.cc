#include "libmoxxmpp/rtcpreport.h"

#include <arpa/inet.h>

#include <cstring>

#include "libmoxxmpp/callmedialogging.h"

namespace mox {

const char kRtcpCname[] = "user@tovo.local";

namespace {

uint32_t HostToNet(uint32_t w) { return htonl(w); }
uint32_t NetToHost(uint32_t w) { return ntohl(w); }

}  // namespace

RTCPSdesChunk::RTCPSdesChunk(uint32_t chunk_ssrc) : ssrc(chunk_ssrc), trailing(0) {
  memset(text, 0, sizeof(text));
  size_t len = strlen(kRtcpCname);
  if (len > 255) len = 255;
  memcpy(text, kRtcpCname, len);
  header.count(1);
  header.packetType(RTCPReport::kSourceDescription);
  header.length(static_cast<int>((len + 13) / 4) - 1);
  itemType = kCnameItem;
  itemLength = static_cast<uint8_t>(len);
}

RTCPReport::RTCPReport(uint32_t chunk_ssrc) : ssrc(0), sdes(chunk_ssrc) {
  memset(&info, 0, sizeof(info));
  memset(blocks, 0, sizeof(blocks));
  header.count(kBlocks);
  header.packetType(kSenderReport);
  header.length(0);
}

size_t RTCPReport::length() const {
  size_t len = (header.packetType() == kSenderReport ? 28 : 8) +
               24 * static_cast<size_t>(header.count()) + 14 + sdes.itemLength;
  return len < sizeof(RTCPReport) ? len : sizeof(RTCPReport);
}

void RTCPReport::ConvertBody(int type, int count, uint32_t (*convert)(uint32_t)) {
  uint32_t* words;
  if (type == kSenderReport) {
    uint32_t* w = &info.ntpMsw;
    for (size_t i = 0; i < sizeof(info) / 4; ++i) w[i] = convert(w[i]);
    words = &blocks[0].ssrc;
  } else {
    words = &info.ntpMsw;
  }
  // The last block stays as the sender wrote it. A count that claims more
  // blocks than fit before the source description converts only those.
  const size_t room = (reinterpret_cast<uint32_t*>(&sdes) - words) / 6;
  size_t converted = count > 1 ? static_cast<size_t>(count - 1) : 0;
  if (converted > room) converted = room;
  for (size_t i = 0; i < converted * 6; ++i) words[i] = convert(words[i]);
}

void RTCPReport::ToNetworkOrder() {
  const int type = header.packetType();
  const int count = header.count();
  RTCPHeaderAndSsrcToNetworkOrder(&header, &ssrc);
  ConvertBody(type, count, HostToNet);
  RTCPHeaderAndSsrcToNetworkOrder(&sdes.header, &sdes.ssrc);
}

void RTCPReport::ToHostOrder() {
  RTCPHeaderAndSsrcToHostOrder(&header, &ssrc);
  ConvertBody(header.packetType(), header.count(), NetToHost);
  RTCPHeaderAndSsrcToHostOrder(&sdes.header, &sdes.ssrc);
}

bool RTCPReport::IsValidReport(size_t length, const void* bytes) {
  if (!bytes || !RTCPIsLongEnough(length)) return false;
  // Only the first word decides; it is read in network order as converting a
  // copy of the whole datagram would.
  RTCPHeader h;
  memcpy(&h.word, bytes, 4);
  RTCPHeaderToHostOrder(&h);
  if (h.version() != 2 || h.padding() ||
      (h.packetType() != kSenderReport && h.packetType() != kReceiverReport)) {
    return false;
  }
  // The record holds two report blocks, and they must lie in what came.
  const size_t blocks_end =
      (h.packetType() == kSenderReport ? 28 : 8) + 24 * static_cast<size_t>(h.count());
  if (h.count() > kBlocks || blocks_end > length) {
    CALLMEDIA_LOG(3) << "Ignoring RTCP report that claims " << h.count()
                     << " report blocks in " << length << " bytes";
    return false;
  }
  return true;
}

void RTCPHeaderToNetworkOrder(RTCPHeader* header) { header->word = htonl(header->word); }
void RTCPHeaderToHostOrder(RTCPHeader* header) { header->word = ntohl(header->word); }

void RTCPHeaderAndSsrcToNetworkOrder(RTCPHeader* header, uint32_t* ssrc) {
  RTCPHeaderToNetworkOrder(header);
  *ssrc = htonl(*ssrc);
}

void RTCPHeaderAndSsrcToHostOrder(RTCPHeader* header, uint32_t* ssrc) {
  RTCPHeaderToHostOrder(header);
  *ssrc = ntohl(*ssrc);
}

bool RTCPIsLongEnough(size_t length) { return length >= RTCPReport::kMinLength; }

bool RTCPIsReportHeader(const RTCPHeader& header) {
  return header.version() == 2 && !header.padding() && header.packetType() >= 200;
}

}  // namespace mox
