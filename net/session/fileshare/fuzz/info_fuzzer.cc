// libFuzzer target of the session-info messages a peer sends to a file
// share: the input is the XML text of one session-info payload. The share
// is the sender of an offer that was never accepted, so every "channel"
// must be refused and no channel made, whatever the elements hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/fileshare/filesharesessionclient.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace {

struct World : public sigs::has_slots<> {
  World() : manager(nullptr, nullptr), client(&manager, jabber::Jid("a@example.org/fuzz"), "mox") {
    manager.AddClient(p2p::NS_FILESHARE, &client);
    manager.SignalSessionCreate.connect(this, &World::OnSession);
    share = client.CreateFileShareSession();
    p2p::FileShareManifest* manifest = new p2p::FileShareManifest;
    manifest->AddFile("/nonexistent/a", 10);
    share->Share(jabber::Jid("b@example.org/fuzz"), manifest);
  }
  void OnSession(p2p::Session* s, bool) { session = s; }
  netbase::AutoThread thread;
  p2p::SessionManager manager;
  p2p::FileShareSessionClient client;
  p2p::FileShareSession* share;
  p2p::Session* session = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  std::unique_ptr<jabber::XmlElement> element(
      jabber::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
  if (!element) return 0;
  p2p::XmlElements elements;
  for (const jabber::XmlElement* child = element->FirstElement(); child;
       child = child->NextElement()) {
    elements.push_back(const_cast<jabber::XmlElement*>(child));
  }
  elements.push_back(element.get());
  world->share->OnSessionInfoMessage(world->session, elements);
  if (world->share->state() > p2p::FS_OFFER) abort();
  for (const jabber::XmlElement* e : elements) {
    if (e->Name() == p2p::QN_SHARE_CHANNEL && world->session &&
        world->session->GetChannel(e->Attr(jabber::QN_NAME))) {
      abort();
    }
  }
  return 0;
}
