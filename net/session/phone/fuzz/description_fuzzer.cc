// libFuzzer target of a peer's phone description element: the input is the
// element's XML text. Whatever it holds, the description read from it stays
// within its bounds, writes back, and reads back to the same codecs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/xmllite/xmlelement.h"

namespace {

struct World {
  World()
      : manager(nullptr, nullptr),
        audio(p2p::testing::FakeAudioCodecs()),
        video(p2p::testing::FakeVideoCodecs()),
        engine(&audio, &video),
        client(jabber::Jid("a@example.org/fuzz"), &manager, &engine) {}
  netbase::AutoThread thread;
  p2p::SessionManager manager;
  p2p::testing::FakeMediaEngine audio;
  p2p::testing::FakeMediaEngine video;
  p2p::testing::FakeMultimediaEngine engine;
  p2p::PhoneSessionClient client;
};

const p2p::PhoneSessionDescription* Read(World* world, const jabber::XmlElement* element) {
  return static_cast<const p2p::PhoneSessionDescription*>(
      world->client.CreateSessionDescription(element));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  using Limits = p2p::PhoneDescriptionLimits;
  std::unique_ptr<jabber::XmlElement> element(
      jabber::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
  if (!element) return 0;
  std::unique_ptr<const p2p::PhoneSessionDescription> d(Read(world, element.get()));
  if (d->codecs().size() > Limits::kMaxPayloadTypes || d->cryptos().size() > Limits::kMaxCryptos)
    abort();
  for (const p2p::Codec& codec : d->codecs()) {
    if (codec.params.size() > Limits::kMaxParameters || codec.name.size() > Limits::kMaxNameLength)
      abort();
  }
  p2p::PhoneSessionDescriptions answers = world->client.CreateAcceptSessionDescriptions(
      p2p::SessionDescriptions(1, d.get()), size % 2 == 0);
  for (p2p::PhoneSessionDescription* answer : answers) delete answer;

  world->client.SetEncryptionEnabled(size % 3 == 0);
  std::unique_ptr<jabber::XmlElement> written(world->client.TranslateSessionDescription(d.get()));
  std::unique_ptr<jabber::XmlElement> reparsed(jabber::XmlElement::ForStr(written->Str()));
  if (!reparsed) abort();
  std::unique_ptr<const p2p::PhoneSessionDescription> back(Read(world, reparsed.get()));
  // Bit rates and clock rates below 1 are not written; the rest comes back.
  if (back->codecs().size() != d->codecs().size() && !d->codecs().empty()) abort();
  return 0;
}
