// An optional authenticator that runs before the XMPP login and then serves
// as its SASL handler. This system ships none; the client's plain path is
// used when none is given.
#ifndef NET_XMPP_PREXMPPAUTH_H_
#define NET_XMPP_PREXMPPAUTH_H_

#include <string>

#include "net/base/cryptstring.h"
#include "net/base/sigslot.h"
#include "net/xmpp/saslhandler.h"

namespace netbase {
class SocketAddress;
}

namespace jabber {

class Jid;

class CaptchaChallenge {
 public:
  CaptchaChallenge() : captcha_needed_(false) {}
  CaptchaChallenge(const std::string& token, const std::string& url)
      : captcha_needed_(true), captcha_token_(token), captcha_image_url_(url) {}
  bool captcha_needed() const { return captcha_needed_; }
  const std::string& captcha_token() const { return captcha_token_; }
  const std::string& captcha_image_url() const { return captcha_image_url_; }

 private:
  bool captcha_needed_;
  std::string captcha_token_;
  std::string captcha_image_url_;
};

class PreXmppAuth : public SaslHandler {
 public:
  ~PreXmppAuth() override {}
  virtual void StartPreXmppAuth(const Jid& jid, const netbase::SocketAddress& server,
                                const netbase::CryptString& pass,
                                const std::string& auth_cookie) = 0;
  sigs::signal0<> SignalAuthDone;
  virtual bool IsAuthDone() = 0;
  virtual bool IsAuthorized() = 0;
  virtual bool HadError() = 0;
  virtual int GetError() = 0;
  virtual CaptchaChallenge GetCaptchaChallenge() = 0;
  virtual std::string GetAuthCookie() = 0;
};

}  // namespace jabber

#endif  // NET_XMPP_PREXMPPAUTH_H_
