// libFuzzer target of the parser, the builder and the printer. The input is
// parsed in pieces whose sizes come from its first byte; a tree that builds
// must print to text that Expat accepts in its own namespace mode and that
// parses back to the same tree. The same bytes, taken as the text and an
// attribute value of a tree made by code, must print to text that Expat
// accepts too, and so must a tree that the bytes build by calls, with names
// in every kind of namespace, the reserved ones included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/xmllite/tests/xmltestutil.h"
#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"

using jabber::QName;
using jabber::XmlBuilder;
using jabber::XmlElement;
using jabber::XmlParser;

static void Fail(const char* what, const std::string& printed) {
  std::fprintf(stderr, "%s\n%s\n", what, printed.c_str());
  std::abort();
}

// Builds a tree by calls, two bytes per call: an element, an attribute or a
// text added to the current element, or a step back to its parent. Names
// and values come from tables that hold the namespaces a caller could pass,
// reserved ones and the empty one included. The printed tree must be one
// that Expat reads in namespace mode, and that the parser builds again.
static void CheckBuiltTree(const uint8_t* data, size_t size) {
  static const char* const kNamespaces[] = {
      "", "urn:a", "urn:b", "http://www.w3.org/XML/1998/namespace",
      "http://www.w3.org/2000/xmlns/", "jabber:client", "http://etherx.jabber.org/streams"};
  static const char* const kLocals[] = {"a", "b", "xmlns", "xml", "p", "stream", "lang"};
  static const char* const kValues[] = {"",
                                        "urn:a",
                                        "urn:b",
                                        "http://www.w3.org/XML/1998/namespace",
                                        "http://www.w3.org/2000/xmlns/",
                                        "jabber:client",
                                        "x\"<&\x01\xff"};
  const size_t kN = 7;
  auto name = [&](uint8_t a, uint8_t b) {
    return QName(std::string(kNamespaces[a % kN]), kLocals[b % kN]);
  };
  if (size < 2) return;
  XmlElement root(name(data[0], data[1]));
  std::vector<XmlElement*> open{&root};
  // A few hundred calls reach every combination of the tables; more would
  // only slow the run down.
  const size_t kMaxBytes = 2 + 2 * 128;
  if (size > kMaxBytes) size = kMaxBytes;
  for (size_t i = 2; i + 1 < size && open.size() < 64; i += 2) {
    uint8_t op = data[i] & 3;
    uint8_t a = data[i] >> 2;
    uint8_t b = data[i + 1];
    XmlElement* current = open.back();
    switch (op) {
      case 0: {
        XmlElement* child = new XmlElement(name(a, b), (b & 0x80) != 0);
        current->AddElement(child);
        open.push_back(child);
        break;
      }
      case 1:
        // SetAttr: a repeated name would only log its assertion (the
        // printer's handling of repeats has a unit test).
        current->SetAttr(name(a, b), kValues[(b >> 3) % kN]);
        break;
      case 2:
        current->AddText(kValues[a % kN]);
        break;
      default:
        if (open.size() > 1) open.pop_back();
        break;
    }
  }
  std::string printed = root.Str();
  // An element in the xmlns namespace has no written form: none is printed.
  if (root.Name().Namespace() == jabber::NS_XMLNS.str()) {
    if (!printed.empty()) Fail("an element in the xmlns namespace was printed", printed);
    return;
  }
  jabber::testutil::ExpatNsView view;
  std::string expat, error;
  if (!view.Parse(printed, &expat, &error)) Fail(error.c_str(), printed);
  std::unique_ptr<XmlElement> again(XmlElement::ForStr(printed));
  if (!again) Fail("printed built tree does not parse", printed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CheckBuiltTree(data, size);
  size_t step = 1 + data[0] % 64;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t len = size - 1;

  {
    XmlElement made(QName(std::string("urn:fuzz"), "made"), true);
    made.AddAttr(QName(jabber::STR_EMPTY, "v"), std::string(text, len));
    made.AddText(std::string(text, len));
    std::string printed = made.Str();
    jabber::testutil::ExpatNsView view;
    std::string expat, error;
    if (!view.Parse(printed, &expat, &error)) Fail(error.c_str(), printed);
  }

  XmlBuilder builder;
  XmlParser parser(&builder);
  bool ok = true;
  for (size_t pos = 0; ok && pos < len; pos += step) {
    size_t piece = len - pos < step ? len - pos : step;
    ok = parser.Parse(text + pos, piece, false);
  }
  if (ok) ok = parser.Parse(nullptr, 0, true);
  std::unique_ptr<XmlElement> tree(builder.CreateElement());
  if (!ok || !tree) return 0;

  // The same bytes in one piece give the same tree.
  std::unique_ptr<XmlElement> whole(XmlElement::ForStr(std::string(text, len)));
  std::string canonical = jabber::testutil::Canonical(tree.get(), false);
  if (!whole || jabber::testutil::Canonical(whole.get(), false) != canonical) {
    Fail("split parse differs from whole parse", canonical);
  }

  std::string printed = tree->Str();
  std::unique_ptr<XmlElement> again(XmlElement::ForStr(printed));
  if (!again) Fail("printed tree does not parse", printed);
  if (jabber::testutil::Canonical(again.get(), false) != canonical) {
    Fail("printed tree parses to another tree", printed);
  }
  jabber::testutil::ExpatNsView view;
  std::string expat, error;
  if (!view.Parse(printed, &expat, &error)) Fail(error.c_str(), printed);
  if (expat != jabber::testutil::Canonical(tree.get(), true)) {
    Fail("Expat reads the printed tree differently", printed);
  }
  return 0;
}
