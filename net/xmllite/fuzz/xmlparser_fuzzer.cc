// libFuzzer target of the parser, the builder and the printer. The input is
// parsed in pieces whose sizes come from its first byte; a tree that builds
// must print to text that Expat accepts in its own namespace mode and that
// parses back to the same tree. The same bytes, taken as the text and an
// attribute value of a tree made by code, must print to text that Expat
// accepts too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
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
