// libFuzzer target of the crypto lines of a call's offer and answer as they
// key two filters, one on each side: the input is text lines "tag suite
// key-params", the offer's lines, an empty line, the answer's. One side
// offers, the other takes the offer, answers with the answer's lines, and
// the offerer takes that answer. The two agree on whether the call is
// secure, and when it is, a packet one protects the other unprotects to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/phone/cryptoparams.h"
#include "net/session/phone/srtpfilter.h"

namespace {

std::vector<p2p::CryptoParams> ReadLines(const std::string& text) {
  std::vector<p2p::CryptoParams> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::string fields[4];
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t space = i < 3 ? line.find(' ', from) : std::string::npos;
      fields[i] = line.substr(from, space == std::string::npos ? std::string::npos : space - from);
      if (space == std::string::npos) break;
      from = space + 1;
    }
    lines.emplace_back(fields[0], fields[1], fields[2], fields[3]);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n\n");
  const std::vector<p2p::CryptoParams> offer = ReadLines(input.substr(0, split));
  const std::vector<p2p::CryptoParams> answer = split == std::string::npos
                                                     ? std::vector<p2p::CryptoParams>()
                                                     : ReadLines(input.substr(split + 2));

  p2p::SrtpFilter caller, callee;
  const bool offered = caller.SetOffer(offer, p2p::CS_LOCAL);
  if (offered != callee.SetOffer(offer, p2p::CS_REMOTE)) __builtin_trap();
  if (!offered) {
    if (offer.size() <= p2p::SrtpFilter::kMaxOfferLines) __builtin_trap();
    return 0;
  }
  const bool answered = callee.SetAnswer(answer, p2p::CS_LOCAL);
  if (answered != caller.SetAnswer(answer, p2p::CS_REMOTE)) __builtin_trap();
  if (caller.IsActive() != callee.IsActive()) __builtin_trap();
  if (!answered && (caller.IsActive() || caller.state() != p2p::SrtpFilter::ST_SENTOFFER))
    __builtin_trap();
  // A second offer or answer is refused in every state but the first.
  if (caller.IsActive() && caller.SetOffer(offer, p2p::CS_LOCAL)) __builtin_trap();
  if (!caller.IsActive()) return 0;

  // A 12-byte RTP header and a payload, both ways.
  uint8_t packet[12 + 40] = {0x80, 0x61, 0x00, 0x01, 0, 0, 0, 160, 0x12, 0x34, 0x56, 0x78};
  for (size_t i = 12; i < sizeof(packet); ++i) packet[i] = static_cast<uint8_t>(i);
  for (int dir = 0; dir < 2; ++dir) {
    p2p::SrtpFilter& from = dir ? callee : caller;
    p2p::SrtpFilter& to = dir ? caller : callee;
    uint8_t* protected_packet = nullptr;
    size_t protected_len = 0;
    if (!from.ProtectRtp(packet, sizeof(packet), &protected_packet, &protected_len))
      __builtin_trap();
    const uint8_t* clear = nullptr;
    size_t clear_len = 0;
    const bool ok = to.UnprotectRtp(protected_packet, protected_len, &clear, &clear_len) &&
                    clear_len == sizeof(packet) && memcmp(clear, packet, sizeof(packet)) == 0;
    if (clear != protected_packet) delete[] clear;
    delete[] protected_packet;
    if (!ok) __builtin_trap();
  }
  return 0;
}
