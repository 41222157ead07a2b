/*
 * Turns a crypto offer and its answer into two keyed packet sessions, one for each direction.
 * SetOffer stores the lines and records which side spoke; SetAnswer then finds the matching offer
 * line, parses both keys and activates the filter. Packets pass through the sessions only after
 * that. An empty answer takes a waiting filter back to the start, while an active one accepts
 * neither a new offer nor an answer.
 */
#include "net/session/phone/srtpfilter.h"

#include <cstring>

#include "net/base/base64.h"
#include "net/base/buffer.h"
#include "net/base/logging.h"
#include "net/session/phone/srtpsession.h"

namespace p2p {

SrtpFilter::SrtpFilter()
    : state_(ST_INIT), send_session_(new SrtpSession), recv_session_(new SrtpSession) {}

// Defined here because the unique_ptr members need the complete SrtpSession, which the header only
// declares.
SrtpFilter::~SrtpFilter() {}

bool SrtpFilter::SetOffer(const std::vector<CryptoParams>& offer, ContentSource source) {
  if (state_ != ST_INIT) {
    LOG(LS_ERROR) << "Invalid state for SRTP offer";
    return false;
  }
  if (offer.size() > kMaxOfferLines) {
    LOG(LS_WARNING) << "Too many crypto lines in SRTP offer: " << offer.size() << " > "
                    << kMaxOfferLines;
    return false;
  }
  offer_params_ = offer;
  state_ = (source == CS_LOCAL) ? ST_SENTOFFER : ST_RECEIVEDOFFER;
  return true;
}

bool SrtpFilter::SetAnswer(const std::vector<CryptoParams>& answer, ContentSource source) {
  const bool expected = (state_ == ST_SENTOFFER && source == CS_REMOTE) ||
                        (state_ == ST_RECEIVEDOFFER && source == CS_LOCAL);
  if (!expected) {
    LOG(LS_ERROR) << "Invalid state for SRTP answer";
    return false;
  }
  // True here means the answer was handled, not that packets are encrypted; IsActive tells that.
  if (answer.empty()) return ResetParams();
  CryptoParams selected;
  if (!NegotiateParams(answer, &selected)) return false;
  // Each side encrypts with the key it generated and decrypts with the peer's.
  if (state_ == ST_SENTOFFER) return ApplyParams(selected, answer[0]);
  // The peer offered, so |selected| carries its key and our answer line carries ours.
  return ApplyParams(answer[0], selected);
}

bool SrtpFilter::ProtectRtp(const void* data, size_t len, uint8_t** out, size_t* out_len) {
  if (!IsActive()) {
    LOG(LS_WARNING) << "Failed to ProtectRtp: SRTP not active";
    return false;
  }
  return send_session_->ProtectRtp(data, len, out, out_len);
}

bool SrtpFilter::UnprotectRtp(const void* data, size_t len, const uint8_t** out,
                              size_t* out_len) {
  if (!IsActive()) {
    *out = static_cast<const uint8_t*>(data);
    LOG(LS_WARNING) << "Failed to UnprotectRtp: SRTP not active";
    return false;
  }
  return recv_session_->UnprotectRtp(data, len, out, out_len);
}

bool SrtpFilter::NegotiateParams(const std::vector<CryptoParams>& answer,
                                 CryptoParams* selected) {
  // An answer must choose exactly one line; two or more are refused even if each was offered.
  // After an empty offer only an empty answer can succeed.
  if (answer.size() == 1 && !offer_params_.empty()) {
    for (const CryptoParams& line : offer_params_) {
      // The stored line is handed back, not the answer, because it carries the offerer's key. The
      // first match in offer order wins.
      if (line.Matches(answer[0])) {
        LOG(LS_INFO) << "SrtpFilter::NegotiateParams - Found a crypto match";
        *selected = line;
        return true;
      }
    }
  }
  LOG(LS_WARNING) << "Invalid parameters in SRTP answer";
  return false;
}

bool SrtpFilter::ApplyParams(const CryptoParams& send, const CryptoParams& recv) {
  const size_t send_len = kCryptoKeyLength;
  const size_t recv_len = kCryptoKeyLength;
  if (send.cipher_suite != CS_AES_CBC_128) {
    LOG(LS_ERROR) << "Send key length not supported!";
  }
  if (recv.cipher_suite != CS_AES_CBC_128) {
    LOG(LS_ERROR) << "Recv key length not supported!";
  }
  uint8_t send_key[kCryptoKeyLength];
  uint8_t recv_key[kCryptoKeyLength];
  // The chain stops at the first failure. If the receive session refuses its key, the send session
  // already holds one, but |state_| is unchanged, so IsActive stays false and the offer can still
  // be answered.
  bool ok = ParseKeyParams(send.key_params, send_key, send_len) &&
            ParseKeyParams(recv.key_params, recv_key, recv_len) &&
            send_session_->SetKey(send.cipher_suite, send_key, send_len) &&
            recv_session_->SetKey(recv.cipher_suite, recv_key, recv_len);
  // Wiped before |ok| is tested, so the raw keys are cleared on failure too.
  netbase::SecureZero(send_key, sizeof(send_key));
  netbase::SecureZero(recv_key, sizeof(recv_key));
  if (!ok) {
    LOG(LS_WARNING) << "Failed to apply negotiated SRTP parameters";
    return false;
  }
  offer_params_.clear();
  state_ = ST_ACTIVE;
  LOG(LS_INFO) << "SRTP activated with negotiated parameters:"
               << " send cipher_suite " << send.cipher_suite << " recv cipher_suite "
               << recv.cipher_suite;
  return true;
}

bool SrtpFilter::ResetParams() {
  offer_params_.clear();
  state_ = ST_INIT;
  LOG(LS_INFO) << "SRTP reset to init state";
  return true;
}

bool SrtpFilter::ParseKeyParams(const std::string& key_params, uint8_t* key, size_t len) {
  const size_t method_len = strlen(kInlineKeyMethod);
  // A string shorter than the prefix compares unequal, so the size subtraction below cannot wrap.
  if (key_params.compare(0, method_len, kInlineKeyMethod) != 0) {
    LOG(LS_ERROR) << "SrtpFilter::ParseKeyParams - wrong key-method.";
    return false;
  }
  std::string decoded;
  bool ok = netbase::Base64::Decode(key_params.data() + method_len, key_params.size() - method_len,
                                    netbase::Base64::kStrict, &decoded, nullptr) &&
            decoded.size() == len;
  // |key| is written only when exactly |len| bytes were decoded, which keeps the copy within both
  // buffers.
  if (ok) memcpy(key, decoded.data(), len);
  const size_t decoded_len = decoded.size();
  // Even a result of the wrong length may hold key bytes, so it is wiped on both outcomes.
  if (!decoded.empty()) netbase::SecureZero(&decoded[0], decoded.size());
  if (!ok) {
    LOG(LS_ERROR) << "SrtpFilter::ParseKeyParams - base64 decode failed OR keylength wrong, "
                     "KeyStrLen: "
                  << decoded_len << " Decoded Len: " << len;
  }
  return ok;
}

const char* SrtpFilterStateName(SrtpFilter::State state) {
  switch (state) {
    case SrtpFilter::ST_INIT: return "ST_INIT";
    case SrtpFilter::ST_SENTOFFER: return "ST_SENTOFFER";
    case SrtpFilter::ST_RECEIVEDOFFER: return "ST_RECEIVEDOFFER";
    case SrtpFilter::ST_ACTIVE: return "ST_ACTIVE";
  }
  // Reached only by a value outside the enum.
  return "unknown";
}

}  // namespace p2p
