// A service that lives on the session's connection: the session starts it
// when the stream opens and stops it when the stream has closed, on the
// XMPP thread. The roster, the chat manager and the services registered with
// SessionImpl::AddService implement it.
#ifndef LIBMOXXMPP_SERVICE_H_
#define LIBMOXXMPP_SERVICE_H_

#include <string>

namespace mox {

class Service {
 public:
  virtual ~Service() {}
  // The XMPP feature namespace the service wants advertised; empty for none.
  virtual std::string GetFeatureNamespace() = 0;
  // The stream is open (the client exists and is logged in).
  virtual void StartMoxService() = 0;
  // The stream has closed.
  virtual void StopMoxService() = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_SERVICE_H_
