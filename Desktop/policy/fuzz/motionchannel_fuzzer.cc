// libFuzzer target: any datagram offered to the motion-control channel as
// the video channel offers it, twice (the second meets the ordering test
// with the first's counters), and every stanza it yields read back as the
// motion task reads it (its first child in the motion namespace, the
// query's children and their texts).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Desktop/policy/motioncontrolchannel.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace {

class Video : public mox::CallMediaChannel {
 public:
  int GetMediaType() override { return 1; }
  int GetChannelId() override { return 1; }
  void GetStatistics(mox::MediaChannelStats*) override {}
};

class Reader : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  void OnStanza(const jabber::XmlElement* stanza, bool& handled) {
    const jabber::XmlElement* command = stanza->FirstWithNamespace(jabber::NS_MOX_MOTION);
    if (!command) return;
    handled = true;
    size_t bytes = stanza->Attr(jabber::QN_FROM).size() + stanza->Attr(jabber::QN_TYPE).size();
    if (const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_MOTION_QUERY)) {
      for (const jabber::XmlElement* child = query->FirstElement(); child;
           child = child->NextElement())
        bytes += child->BodyText().size() + child->Attr(jabber::QN_MOTION_VALUE).size();
    }
    total += bytes + stanza->Str().size();
  }
  size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto video = std::make_shared<Video>();
  std::shared_ptr<MotionControlChannel> channel = MotionControlChannel::Create(video);
  Reader reader;
  channel->SignalStanzaReceived.connect(&reader, &Reader::OnStanza);
  channel->FilterPacket(data, size);
  channel->FilterPacket(data, size);
  channel->SignalStanzaReceived.disconnect(&reader);
  return 0;
}
