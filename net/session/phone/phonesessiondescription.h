// What one side of a phone session offers or answers for one media stream:
// its codecs and its crypto lines. A session carries one untyped description
// (an audio call) or one typed description per media type.
#ifndef NET_SESSION_PHONE_PHONESESSIONDESCRIPTION_H_
#define NET_SESSION_PHONE_PHONESESSIONDESCRIPTION_H_

#include <algorithm>
#include <string>
#include <vector>

#include "net/p2p/base/sessiondescription.h"
#include "net/session/phone/codec.h"
#include "net/session/phone/cryptoparams.h"

namespace p2p {

enum MediaType { MEDIA_TYPE_NONE = 0, MEDIA_TYPE_AUDIO = 1, MEDIA_TYPE_VIDEO = 2 };

class PhoneSessionDescription : public SessionDescription {
 public:
  // Untyped: served by the audio engine.
  explicit PhoneSessionDescription(int id)
      : SessionDescription(id), type_(MEDIA_TYPE_NONE), required_(false), symmetric_(true) {}
  PhoneSessionDescription(int id, int type, const std::string& name)
      : SessionDescription(id), type_(type), name_(name), required_(false), symmetric_(true) {}

  int type() const { return type_; }
  const std::string& name() const { return name_; }

  const std::vector<Codec>& codecs() const { return codecs_; }
  void AddCodec(const Codec& codec) { codecs_.push_back(codec); }
  // Most preferred first; equal preferences keep their order.
  void SortCodecs() {
    std::stable_sort(codecs_.begin(), codecs_.end(),
                     [](const Codec& a, const Codec& b) { return a.preference > b.preference; });
  }

  const std::vector<CryptoParams>& cryptos() const { return cryptos_; }
  void set_cryptos(const std::vector<CryptoParams>& cryptos) { cryptos_ = cryptos; }
  void AddCrypto(const CryptoParams& crypto) { cryptos_.push_back(crypto); }
  bool has_cryptos() const { return !cryptos_.empty(); }

  // The peer's encryption-required flag as read from its description.
  bool required() const { return required_; }
  void set_required(bool required) { required_ = required; }
  bool symmetric() const { return symmetric_; }
  void set_symmetric(bool symmetric) { symmetric_ = symmetric; }

 private:
  std::vector<Codec> codecs_;
  int type_;
  std::string name_;
  std::vector<CryptoParams> cryptos_;
  bool required_;
  bool symmetric_;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_PHONESESSIONDESCRIPTION_H_
