// A session type's client: registers with the session manager under its
// session type (the namespace of its description elements), hears of every
// session of that type, and translates its descriptions to and from XML.
// Lives on the manager's signalling thread; its owner deletes it.
#ifndef NET_P2P_BASE_SESSIONCLIENT_H_
#define NET_P2P_BASE_SESSIONCLIENT_H_

#include <string>

namespace jabber {
class XmlElement;
}

namespace p2p {

class Session;
class SessionDescription;

class SessionClient {
 public:
  // After the session is filed and connected; |received| for a peer's initiate.
  virtual void OnSessionCreate(Session* session, bool received) = 0;
  // Before the session is removed and deleted.
  virtual void OnSessionDestroy(Session* session) = 0;
  // A new description parsed from a peer's description element (not owned
  // by the caller afterwards: the session deletes it).
  virtual const SessionDescription* CreateSessionDescription(
      const jabber::XmlElement* description) = 0;
  // A new description element, owned by the caller.
  virtual jabber::XmlElement* TranslateSessionDescription(
      const SessionDescription* description) = 0;
  virtual std::string session_type() = 0;
  // Whether |session| may follow the peer's redirect to |target|. A peer
  // could otherwise send our offer to any address it names; clients that
  // have rules for redirects say yes where those rules allow it.
  virtual bool AllowRedirect(Session* session, const std::string& target) {
    (void)session;
    (void)target;
    return false;
  }
  virtual ~SessionClient() {}
};

}  // namespace p2p

#endif  // NET_P2P_BASE_SESSIONCLIENT_H_
