// Keys one voice or video channel from the crypto lines of its session's
// offer and answer, then protects outgoing and unprotects incoming packets
// with the packet transform of SrtpSession. Each side encrypts with the key it
// generated itself and decrypts with the peer's. While the filter is not
// active the channel sends and receives in the clear and must not call it;
// the channel learns the state from IsActive, and nothing may call a channel
// secure while IsActive is false.
//
// Owned by its voice channel and used on that channel's thread only; no lock.
#ifndef NET_SESSION_PHONE_SRTPFILTER_H_
#define NET_SESSION_PHONE_SRTPFILTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/session/phone/cryptoparams.h"

namespace p2p {

class SrtpSession;

// Who sent a session description.
enum ContentSource {
  CS_LOCAL = 0,   // This side.
  CS_REMOTE = 1,  // The peer.
};

class SrtpFilter {
 public:
  enum State {
    ST_INIT = 0,           // Nothing negotiated.
    ST_SENTOFFER = 1,      // A local offer waits for the remote answer.
    ST_RECEIVEDOFFER = 2,  // A remote offer waits for the local answer.
    ST_ACTIVE = 3,         // Keys applied; packets are transformed.
  };
  // An offer names one line per suite the peer proposes; more lines than this
  // are refused rather than stored.
  static const size_t kMaxOfferLines = 16;

  SrtpFilter();
  ~SrtpFilter();
  SrtpFilter(const SrtpFilter&) = delete;
  SrtpFilter& operator=(const SrtpFilter&) = delete;

  bool IsActive() const { return state_ == ST_ACTIVE; }
  State state() const { return state_; }

  // Stores the crypto lines of an offer (an empty list too) in ST_INIT.
  // False, logged, in any other state, or for more than kMaxOfferLines lines.
  bool SetOffer(const std::vector<CryptoParams>& offer, ContentSource source);
  // Matches the answer against the stored offer and applies both keys; an
  // empty answer resets the filter to ST_INIT and is a success. Only the side
  // that did not offer may answer. False, logged, when the answer does not fit
  // the offer or a key cannot be used; the filter then keeps waiting.
  bool SetAnswer(const std::vector<CryptoParams>& answer, ContentSource source);

  // SrtpSession::ProtectRtp with the send key; false, logged, while inactive.
  bool ProtectRtp(const void* data, size_t len, uint8_t** out, size_t* out_len);
  // SrtpSession::UnprotectRtp with the receive key; false, logged, while
  // inactive (|*out| is then |data|).
  bool UnprotectRtp(const void* data, size_t len, const uint8_t** out, size_t* out_len);

  // The offer lines still waiting for their answer.
  const std::vector<CryptoParams>& offer_params() const { return offer_params_; }

  // "inline:" and strict Base64 of exactly |len| bytes, into |key|. The key
  // text is never logged.
  static bool ParseKeyParams(const std::string& key_params, uint8_t* key, size_t len);

 private:
  bool NegotiateParams(const std::vector<CryptoParams>& answer, CryptoParams* selected);
  bool ApplyParams(const CryptoParams& send, const CryptoParams& recv);
  bool ResetParams();

  State state_;
  std::vector<CryptoParams> offer_params_;
  std::unique_ptr<SrtpSession> send_session_;
  std::unique_ptr<SrtpSession> recv_session_;
};

// "ST_ACTIVE"
const char* SrtpFilterStateName(SrtpFilter::State state);

}  // namespace p2p

#endif  // NET_SESSION_PHONE_SRTPFILTER_H_
