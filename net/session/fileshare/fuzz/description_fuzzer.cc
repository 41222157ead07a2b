// libFuzzer target of a peer's file-share description element: the input is
// the element's XML text. Whatever it holds, the description read from it
// stays within its bounds, and an offer it does not refuse writes back and
// reads back to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/fileshare/filesharesessionclient.h"
#include "net/xmllite/xmlelement.h"

namespace {

typedef p2p::FileShareSession::FileShareDescription Description;

struct World {
  World() : manager(nullptr, nullptr), client(&manager, jabber::Jid("a@example.org/fuzz"), "mox") {}
  netbase::AutoThread thread;
  p2p::SessionManager manager;
  p2p::FileShareSessionClient client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  std::unique_ptr<jabber::XmlElement> element(
      jabber::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
  if (!element) return 0;
  world->client.SetEncryptionRequired(size % 2 == 0);
  std::unique_ptr<const Description> d(
      static_cast<const Description*>(world->client.CreateSessionDescription(element.get())));
  if (d->manifest.size() > p2p::kMaxFileShareItems + 1) abort();
  if (!d->manifest.Refusal(true).empty()) return 0;
  std::unique_ptr<jabber::XmlElement> written(world->client.TranslateSessionDescription(d.get()));
  std::unique_ptr<jabber::XmlElement> reparsed(jabber::XmlElement::ForStr(written->Str()));
  if (!reparsed) abort();
  std::unique_ptr<const Description> back(
      static_cast<const Description*>(world->client.CreateSessionDescription(reparsed.get())));
  if (back->manifest.size() != d->manifest.size()) abort();
  for (size_t i = 0; i < d->manifest.size(); ++i) {
    const p2p::FileShareManifest::Item& a = d->manifest.item(i);
    const p2p::FileShareManifest::Item& b = back->manifest.item(i);
    // The folder part never travels, so a name read back has none.
    if (a.name != b.name || a.size != b.size || b.type != a.type) abort();
  }
  return 0;
}
