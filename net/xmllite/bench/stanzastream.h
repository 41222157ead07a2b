// The stanza stream the XML benchmarks parse: a stream header, 4000 stanzas
// of four kinds a client receives (chat message, presence with caps, roster
// result, Jingle transport-info) and the stream's end; and the handler that
// builds each stanza as an element tree and frees it when it is complete, as
// the XMPP engine does with what it reads.
#ifndef NET_XMLLITE_BENCH_STANZASTREAM_H_
#define NET_XMLLITE_BENCH_STANZASTREAM_H_

#include <memory>
#include <string>

#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"

namespace tovo_bench {

const char kStreamHeader[] =
    "<stream:stream from='im.example.com' id='t7AMCin9' to='juliet@im.example.com' "
    "version='1.0' xml:lang='en' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams'>";

const char* const kStanzas[] = {
    "<message from='romeo@example.net/orchard' id='ktx72v49' to='juliet@im.example.com/balcony' "
    "type='chat' xml:lang='en'><body>Neither, fair saint, if either thee dislike &amp; more.</body>"
    "<thread>e0ffe42b28561960c6b12b944a092794b9683a38</thread>"
    "<active xmlns='http://jabber.org/protocol/chatstates'/></message>",
    "<presence from='romeo@example.net/orchard' to='juliet@im.example.com'><show>away</show>"
    "<status>In the orchard</status><priority>5</priority>"
    "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://tovo.example/caps' "
    "ver='QgayPKawpkPSDYmwT/WM94uAlu0=' ext='share-v1 voice-v1'/></presence>",
    "<iq from='im.example.com' id='bv1bs71f' to='juliet@im.example.com/balcony' type='result'>"
    "<query xmlns='jabber:iq:roster' ver='ver11'>"
    "<item jid='romeo@example.net' name='Romeo' subscription='both'><group>Friends</group></item>"
    "<item jid='mercutio@example.com' name='Mercutio' subscription='from'/>"
    "<item jid='benvolio@example.net' name='Benvolio' subscription='both'/></query></iq>",
    "<iq from='robot@im.example.com/mirla' id='s1' to='juliet@im.example.com/balcony' type='set'>"
    "<session xmlns='http://jingle.example/session' type='transport-info' id='5' "
    "initiator='juliet@im.example.com/balcony'><transport xmlns='http://jingle.example/transport/p2p'>"
    "<candidate name='rtp' address='192.0.2.7' port='40321' preference='1.0' username='abcd' "
    "protocol='udp' generation='0' password='efgh' type='local' network='eth0'/></transport>"
    "</session></iq>",
};

inline std::string MakeStream(int stanzas) {
  std::string stream = kStreamHeader;
  for (int i = 0; i < stanzas; ++i) stream += kStanzas[i % 4];
  stream += "</stream:stream>";
  return stream;
}

inline const std::string& Stream() {
  static const std::string s = MakeStream(4000);
  return s;
}

// Builds each child of the stream element as a tree and frees it at its end.
class StanzaCollector : public jabber::XmlParseHandler {
 public:
  void StartElement(jabber::XmlParseContext* context, const char* name, const char** atts) override {
    if (depth_++ == 0) return;  // The stream header.
    builder_.StartElement(context, name, atts);
  }
  void EndElement(jabber::XmlParseContext* context, const char* name) override {
    if (--depth_ == 0) return;
    builder_.EndElement(context, name);
    if (depth_ == 1) {
      std::unique_ptr<jabber::XmlElement> stanza(builder_.CreateElement());
      if (stanza) ++stanzas;
    }
  }
  void CharacterData(jabber::XmlParseContext* context, const char* text, int len) override {
    if (depth_ > 1) builder_.CharacterData(context, text, len);
  }
  void Error(jabber::XmlParseContext* context, XML_Error code) override {}
  int stanzas = 0;

 private:
  jabber::XmlBuilder builder_;
  int depth_ = 0;
};

}  // namespace tovo_bench

#endif  // NET_XMLLITE_BENCH_STANZASTREAM_H_
