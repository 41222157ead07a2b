// Parsing a long stanza stream into element trees, against Expat with empty
// handlers on the same bytes; and printing the stanzas back, as the engine
// does inside its stream. Compare the bytes-per-second of each benchmark
// with BM_ExpatEmptyHandlers.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <sstream>
#include <string>

#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"

namespace {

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

std::string MakeStream(int stanzas) {
  std::string stream = kStreamHeader;
  for (int i = 0; i < stanzas; ++i) stream += kStanzas[i % 4];
  stream += "</stream:stream>";
  return stream;
}

const std::string& Stream() {
  static const std::string s = MakeStream(4000);
  return s;
}

void Nop(void*, const char*, const char**) {}
void NopEnd(void*, const char*) {}
void NopText(void*, const char*, int) {}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, &Nop, &NopEnd);
    XML_SetCharacterDataHandler(p, &NopText);
    XML_Parse(p, s.data(), static_cast<int>(s.size()), 1);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_ExpatEmptyHandlers);

// The stream as the socket delivers it: chunks of 4 KB.
void BM_ParseIntoElements(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    jabber::XmlBuilder builder;
    jabber::XmlParser parser(&builder);
    for (size_t pos = 0; pos < s.size(); pos += 4096) {
      parser.Parse(s.data() + pos, std::min<size_t>(4096, s.size() - pos), false);
    }
    parser.Parse(nullptr, 0, true);
    std::unique_ptr<jabber::XmlElement> tree(builder.CreateElement());
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_ParseIntoElements);

// Each stanza printed inside the stream, with the stream's declarations
// given as already made.
void BM_PrintStanzas(benchmark::State& state) {
  std::unique_ptr<jabber::XmlElement> tree(jabber::XmlElement::ForStr(Stream()));
  const std::string pairs[] = {"stream", "http://etherx.jabber.org/streams", "", "jabber:client"};
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    for (const jabber::XmlElement* e = tree->FirstElement(); e; e = e->NextElement()) {
      e->Print(&out, pairs, 4);
    }
    bytes += out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PrintStanzas);

}  // namespace

BENCHMARK_MAIN();
