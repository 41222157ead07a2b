// Parsing a long stanza stream into element trees, against Expat with empty
// handlers on the same bytes; and printing the stanzas back, as the engine
// does inside its stream. Compare the bytes-per-second of each benchmark
// with BM_ExpatEmptyHandlers.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <sstream>
#include <string>

#include "net/xmllite/bench/stanzastream.h"
#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"
#include "tests/support/paired_bench.h"

namespace {

using tovo_bench::Stream;
using tovo_bench::StanzaCollector;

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

// The stanzas of |s|, parsed one at a time as the engine does and given in
// 4 KB chunks as the socket delivers them; -1 when the stream did not parse.
int ParseStanzas(const std::string& s) {
  StanzaCollector collector;
  jabber::XmlParser parser(&collector);
  bool ok = true;
  for (size_t pos = 0; pos < s.size() && ok; pos += 4096) {
    ok = parser.Parse(s.data() + pos, std::min<size_t>(4096, s.size() - pos), false);
  }
  ok = ok && parser.Parse(nullptr, 0, true);
  return ok ? collector.stanzas : -1;
}

// The stream parsed one stanza at a time, as the engine does: every child
// of the stream element is taken out of the builder's tree as soon as it is
// complete and freed, so memory holds one stanza. Against Expat with empty
// handlers on the same bytes, in alternating blocks of one run; both get the
// stream in 4 KB chunks, as the socket delivers it.
void BM_StreamParsePaired(benchmark::State& state) {
  const std::string& s = Stream();
  auto expat = [&] {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, &Nop, &NopEnd);
    XML_SetCharacterDataHandler(p, &NopText);
    bool ok = true;
    for (size_t pos = 0; pos < s.size() && ok; pos += 4096) {
      ok = XML_Parse(p, s.data() + pos, static_cast<int>(std::min<size_t>(4096, s.size() - pos)),
                     0) == XML_STATUS_OK;
    }
    ok = ok && XML_Parse(p, nullptr, 0, 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
  };
  auto ours = [&] { return ParseStanzas(s) == 4000; };
  if (!tovo_test::RunPaired(state, 1, ours, expat)) state.SkipWithError("the stream did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * s.size());
}
BENCHMARK(BM_StreamParsePaired)->Unit(benchmark::kMillisecond);

// One large stanza against ten stanzas of a tenth of its size, both of the
// same kind, in 4 KB chunks: parsing stays linear in the stanza's size when
// the ratio stays near 1. Arg 0: a message whose body is one long text (the
// text of one element arrives in many pieces); arg 1: a roster result of
// many items (one element gets many children).
std::string LargeStanza(int kind, size_t bytes) {
  std::string s;
  if (kind == 0) {
    s = "<message from='romeo@example.net/orchard' type='chat'><body>";
    while (s.size() < bytes) s += "Neither, fair saint, if either thee dislike &amp; more. ";
    s += "</body></message>";
  } else {
    s = "<iq from='im.example.com' id='r' type='result'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; s.size() < bytes; ++i) {
      s += "<item jid='contact" + std::to_string(i) + "@example.net' subscription='both'/>";
    }
    s += "</query></iq>";
  }
  return s;
}

void BM_LargeStanzaPaired(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string large =
      std::string(tovo_bench::kStreamHeader) + LargeStanza(kind, 10 << 20) + "</stream:stream>";
  std::string tenth = tovo_bench::kStreamHeader;
  const std::string small = LargeStanza(kind, 1 << 20);
  for (int i = 0; i < 10; ++i) tenth += small;
  tenth += "</stream:stream>";
  if (!tovo_test::RunPaired(
          state, 1, [&] { return ParseStanzas(large) == 1; },
          [&] { return ParseStanzas(tenth) == 10; })) {
    state.SkipWithError("a stanza did not parse");
  }
}
BENCHMARK(BM_LargeStanzaPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
