// The session client of phone sessions: builds the offers and answers of a
// call from the media engines' codecs and the SRTP crypto lines, and writes
// and reads them as the description elements of Jingle session stanzas.
// Lives on the session manager's signalling thread.
#ifndef NET_SESSION_PHONE_PHONESESSIONCLIENT_H_
#define NET_SESSION_PHONE_PHONESESSIONCLIENT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/sessionid.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/srtpfilter.h"
#include "net/xmpp/jid.h"

namespace jabber {
class XmlElement;
}

namespace p2p {

class Call;
class ChannelManager;
class MultimediaEngine;
class SessionManager;

typedef std::vector<PhoneSessionDescription*> PhoneSessionDescriptions;

// What a received description element may hold; the rest is left out with a
// log line, so a peer cannot make a description grow without end.
struct PhoneDescriptionLimits {
  static constexpr size_t kMaxPayloadTypes = 32;   // Codecs per description.
  static constexpr size_t kMaxParameters = 16;     // Parameters per codec.
  static constexpr size_t kMaxCryptos = SrtpFilter::kMaxOfferLines;
  static constexpr size_t kMaxNameLength = 64;     // Codec and parameter names, tags, suites.
  static constexpr size_t kMaxValueLength = 256;   // Parameter values, key and session params.
};

// Whom the client takes calls from: the user's roster. An initiate from
// anyone else is declined before an answer is built.
class PhoneRoster {
 public:
  virtual ~PhoneRoster() {}
  virtual bool IsInRoster(const jabber::Jid& jid) = 0;
};

class PhoneSessionClient : public SessionClient,
                           public netbase::MessageHandler,
                           public sigs::has_slots<> {
 public:
  // Registers with |session_manager| (not owned, outlives the client) for
  // the phone session type; |engine| (not owned) may be null.
  PhoneSessionClient(const jabber::Jid& jid, SessionManager* session_manager,
                     MultimediaEngine* engine);
  // As above, the channel manager sharing |engine|.
  PhoneSessionClient(const jabber::Jid& jid, SessionManager* session_manager,
                     std::shared_ptr<MultimediaEngine> engine);
  ~PhoneSessionClient() override;

  // SessionClient.
  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;
  const SessionDescription* CreateSessionDescription(const jabber::XmlElement* element) override;
  jabber::XmlElement* TranslateSessionDescription(const SessionDescription* description) override;
  std::string session_type() override { return session_type_; }
  // A redirect is followed only for an offer without keys, and only to a
  // roster contact: our keys never go to an address the peer picks.
  bool AllowRedirect(Session* session, const std::string& target) override;

  // Calls. CreateCall runs from any thread: it makes the call on the
  // signalling thread, waiting for it there; the call and the client stay on
  // that thread. Null when the signalling thread no longer serves.
  virtual Call* CreateCall();
  virtual void DestroyCall(Call* call);
  // An outgoing session of |call|, filed under it; the call adds it.
  virtual Session* CreateSession(Call* call);
  void SetFocus(Call* call);
  Call* focus_call() const { return focus_call_; }
  // |call_to_keep| takes over the sessions of |call_to_join|, which goes.
  void JoinCalls(Call* call_to_keep, Call* call_to_join);
  SessionManager* session_manager() const { return session_manager_; }
  // The time-out of the calls made from now on (by default the calls' own).
  void set_call_timeout_ms(int ms) { call_timeout_ms_ = ms; }

  // Offers and answers; the caller owns what they return.
  virtual PhoneSessionDescription* CreateOfferSessionDescription();
  virtual PhoneSessionDescription* CreateAcceptSessionDescription(const SessionDescription* offer);
  virtual PhoneSessionDescriptions CreateOfferSessionDescriptions(bool audio, bool video,
                                                                  bool secure);
  virtual PhoneSessionDescriptions CreateAcceptSessionDescriptions(
      const SessionDescriptions& offers, bool secure);
  virtual jabber::XmlElement* CreateJingleEncryptionElem(const std::vector<CryptoParams>& cryptos,
                                                         bool required, bool symmetric);

  // The one suite calls offer and accept: "AES_CBC_128".
  static std::vector<std::string> SupportedCryptoSuites();
  bool ParseJingleEncryption(const jabber::XmlElement* element,
                             PhoneSessionDescription* description);
  static bool ParseCryptoParams(const jabber::XmlElement* element, CryptoParams* out);

  ChannelManager* channel_manager() const { return channel_manager_; }
  MultimediaEngine* media_engine() const;
  // |engine| is not owned; the shared form lets the manager keep a
  // replaced engine alive while a create still uses it.
  void SetMediaEngine(MultimediaEngine* engine);
  void SetMediaEngine(std::shared_ptr<MultimediaEngine> engine);
  void SetEncryptionEnabled(bool enabled) { encryption_enabled_ = enabled; }
  bool encryption_enabled() const { return encryption_enabled_; }
  void SetEncryptionRequired(bool required) { encryption_required_ = required; }
  bool encryption_required() const { return encryption_required_; }

  // Not owned; without one every initiate is declined.
  void set_roster(PhoneRoster* roster) { roster_ = roster; }

  void OnSessionState(Session* session, Session::State state);
  void OnMessage(netbase::Message* message) override;

  sigs::signal2<Call*, Call*> SignalFocus;
  sigs::signal1<Call*> SignalCallCreate;
  sigs::signal1<Call*> SignalCallDestroy;

 private:
  enum { MSG_CREATECALL = 1 };
  Call* CreateCallHere();

  int NextDescriptionId() { return ++description_counter_; }
  void OnReceivedInitiate(Session* session);
  void OnReceivedAccept(Session* session);

  jabber::Jid jid_;
  SessionManager* session_manager_;
  Call* focus_call_ = nullptr;
  ChannelManager* channel_manager_;
  std::map<uint32_t, Call*> calls_;
  std::map<SessionID, Call*> session_map_;
  int call_timeout_ms_ = 0;  // 0: the calls' own.
  int description_counter_;
  std::string session_type_;
  bool encryption_enabled_;
  bool encryption_required_;
  PhoneRoster* roster_ = nullptr;
};

// The attribute read as a decimal integer, or |def| when it is absent or
// empty. Leading white space and a sign are taken; reading stops at the
// first other character; text that does not start with a number gives 0.
int GetIntAttr(const jabber::XmlElement* element, const jabber::QName& name, int def);

}  // namespace p2p

#endif  // NET_SESSION_PHONE_PHONESESSIONCLIENT_H_
