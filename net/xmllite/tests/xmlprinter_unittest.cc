/*
 * Prints element trees and checks the text in up to three ways: against an exact string, by
 * reading it with Expat in namespace mode, and by parsing it back into a tree. Trees come either
 * from code, where the printer has to supply missing declarations, or from parsed text, which
 * brings its own. Names, attributes and text are compared through the canonical forms of testutil.
 * The escaping tests also cover input that XML cannot hold, which has to be replaced or left out
 * so that the result still parses.
 */
#include "net/xmllite/xmlprinter.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "net/xmllite/tests/xmltestutil.h"
#include "net/xmllite/xmlelement.h"

namespace jabber {
namespace {

// Shorthand for a name from two literals. The namespace is made a std::string, while the tests
// pass STR_EMPTY and the NS_ constants to QName directly.
QName N(const char* ns, const char* local) { return QName(std::string(ns), local); }

// Checks that |xml| is namespace-well-formed for Expat itself and that
// Expat sees the same names, attributes and text as |tree| does.
void ExpectExpatAgrees(const XmlElement* tree, const std::string& xml, const std::string& name) {
  testutil::ExpatNsView view;
  std::string canonical, error;
  // ASSERT leaves only this helper and not the test that called it, so a caller's loop goes on
  // with its next case.
  ASSERT_TRUE(view.Parse(xml, &canonical, &error)) << name << ": " << error << "\n" << xml;
  // With true the canonical form leaves declarations out. The printed text may declare prefixes
  // that a tree built by code does not contain, and these must not count as a difference.
  EXPECT_EQ(testutil::Canonical(tree, true), canonical) << name << "\n" << xml;
}

TEST(XmlPrinterTest, UndeclaredNamespaceGetsAGeneratedPrefix) {
  XmlElement e(N("urn:y", "a"));
  e.AddAttr(QName(STR_EMPTY, "k"), "v");
  // The generated declaration comes after the element's own attributes.
  EXPECT_EQ("<y:a k=\"v\" xmlns:y=\"urn:y\"/>", e.Str());

  XmlElement roster(N("jabber:iq:roster", "query"));
  EXPECT_EQ("<ros:query xmlns:ros=\"jabber:iq:roster\"/>", roster.Str());
  // An explicit declaration now takes the prefix that the printer chose before. Writing ros:query
  // would put the element in urn:other, so the next free prefix, ros2, is declared beside it.
  roster.AddAttr(QName(NS_XMLNS, "ros"), "urn:other");
  EXPECT_EQ("<ros2:query xmlns:ros=\"urn:other\" xmlns:ros2=\"jabber:iq:roster\"/>", roster.Str());
}

TEST(XmlPrinterTest, NoNamespaceUnderADefaultWritesXmlnsEmpty) {
  // The second argument gives the element a default declaration of its own namespace, which is why
  // it prints without a prefix.
  XmlElement outer(N("urn:x", "a"), true);
  outer.AddElement(new XmlElement(QName(STR_EMPTY, "b")));
  std::string xml = outer.Str();
  EXPECT_EQ("<a xmlns=\"urn:x\"><b xmlns=\"\"/></a>", xml);
  // The prefix suggested for an empty namespace is "ns", but Namespaces in XML 1.0 does not allow
  // a prefix to be bound to nothing.
  EXPECT_EQ(std::string::npos, xml.find("xmlns:ns=\"\""));
  ExpectExpatAgrees(&outer, xml, "empty namespace");
}

TEST(XmlPrinterTest, PredeclaredPairsAreNotRepeated) {
  // A flat list of prefix and namespace in turn, where the empty prefix stands for the default.
  // The count passed along is that of the strings, 4, and not that of the pairs.
  const std::string pairs[] = {"stream", "http://etherx.jabber.org/streams", "", "jabber:client"};
  XmlElement message(N("jabber:client", "message"));
  message.AddAttr(QName(STR_EMPTY, "to"), "romeo@example.net");
  std::ostringstream out;
  message.Print(&out, pairs, 4);
  // A stanza written inside an open stream can rely on the stream header's declarations, so it
  // needs no xmlns of its own.
  EXPECT_EQ("<message to=\"romeo@example.net\"/>", out.str());
  XmlElement error(N("http://etherx.jabber.org/streams", "error"));
  std::ostringstream out2;
  XmlPrinter::PrintXml(&out2, &error, pairs, 4);
  EXPECT_EQ("<stream:error/>", out2.str());
}

TEST(XmlPrinterTest, Escaping) {
  XmlElement e(QName(STR_EMPTY, "a"));
  e.AddText("a<b & \"c\" 'd' >");
  e.AddAttr(QName(STR_EMPTY, "v"), "a<b & \"c\"");
  // Double quotes are escaped only in the attribute, where they would end the value; in text they
  // stay as they are.
  EXPECT_EQ("<a v=\"a&lt;b &amp; &quot;c&quot;\">a&lt;b &amp; \"c\" 'd' &gt;</a>", e.Str());
}

// A fragment's text comes out as the same text inside an element would.
TEST(XmlPrinterTest, TextAloneIsEscapedAsElementText) {
  // Combines markup, a carriage return, a control character and a byte that is not UTF-8.
  // Comparing with an element's output, not with a fixed string, ties both ways of printing text
  // to the same rules.
  const std::string kText = "a<b & \"c\" >\r\x01\xFF";
  XmlElement e(QName(STR_EMPTY, "a"));
  e.AddText(kText);
  std::ostringstream text;
  XmlPrinter::PrintText(&text, kText);
  EXPECT_EQ(e.Str(), "<a>" + text.str() + "</a>");
}

TEST(XmlPrinterTest, WhitespaceAndControlsSurviveOrAreReplaced) {
  XmlElement e(QName(STR_EMPTY, "a"));
  // A parser turns a literal tab or line end in an attribute value into a space, so all three have
  // to be written as character references.
  e.AddAttr(QName(STR_EMPTY, "v"), "tab\tnl\ncr\r");
  // In text only the carriage return needs a reference, since a parser would read \r\n as \n. The
  // literal is split before "bell" because b and e are hex digits and would otherwise become part
  // of the \x escape.
  e.AddText("line\r\nnext\ttab\x01" "bell");
  std::string xml = e.Str();
  // The control character 01 is not allowed in XML 1.0 even as a reference, so U+FFFD, the bytes
  // EF BF BD, takes its place.
  EXPECT_EQ("<a v=\"tab&#x9;nl&#xA;cr&#xD;\">line&#xD;\nnext\ttab\xEF\xBF\xBD" "bell</a>", xml);
  std::unique_ptr<XmlElement> back(XmlElement::ForStr(xml));
  ASSERT_TRUE(back);
  EXPECT_EQ("tab\tnl\ncr\r", back->Attr(QName(STR_EMPTY, "v")));
  // The whitespace comes back exactly, but the replaced control character does not: printing loses
  // it for good.
  EXPECT_EQ("line\r\nnext\ttab\xEF\xBF\xBD" "bell", back->BodyText());
}

// Text from users or files is not always UTF-8 that XML allows: each byte
// that starts no allowed character prints as U+FFFD, so that the stream
// stays well-formed; every allowed character is written as it was.
TEST(XmlPrinterTest, BytesThatAreNoXmlCharacterAreReplaced) {
  const std::string R = "\xEF\xBF\xBD";
  // Replacement goes byte by byte, not by sequence: the surrogate row has two three-byte forms and
  // so gives six replacements. In the row that is cut short before the end, E2 98 gives two, and
  // the < after them is still seen as markup and escaped.
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  } const kCases[] = {
      {"allowed characters of every length",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF"},
      {"stray continuation and invalid bytes", "a\x80" "b\xFF" "c\xFE", "a" + R + "b" + R + "c" + R},
      {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x9F\xBF\xF0\x8F\xBF\xBF",
       R + R + R + R + R + R + R + R + R + R + R},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", R + R + R + R + R + R},
      {"non-characters FFFE and FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", R + R + R + R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80", R + R + R + R + R + R + R + R},
      {"cut short before the end", "x\xE2\x98<", "x" + R + R + "&lt;"},
      {"cut short at the end", "x\xF0\x9F\x8C", "x" + R + R + R},
  };
  for (const Case& c : kCases) {
    XmlElement e(QName(STR_EMPTY, "a"));
    e.AddAttr(QName(STR_EMPTY, "v"), c.text);
    e.AddText(c.text);
    std::string xml = e.Str();
    // One expected string serves both places because no row contains quotes or whitespace, which
    // attributes and text print differently.
    EXPECT_EQ("<a v=\"" + c.printed + "\">" + c.printed + "</a>", xml) << c.name;
    testutil::ExpatNsView view;
    std::string canonical, error;
    EXPECT_TRUE(view.Parse(xml, &canonical, &error)) << c.name << ": " << error;
    std::unique_ptr<XmlElement> back(XmlElement::ForStr(xml));
    ASSERT_TRUE(back) << c.name;
    std::string unescaped = c.printed;
    // Turns the expected output back into what a parser reads. Only a trailing &lt; occurs: x, two
    // replacements and &lt; are 11 bytes, and become 8 with a plain <. The size is checked first
    // because size() - 4 would wrap around for a shorter string.
    if (unescaped.size() >= 4 && unescaped.compare(unescaped.size() - 4, 4, "&lt;") == 0) {
      unescaped.replace(unescaped.size() - 4, 4, "<");
    }
    EXPECT_EQ(unescaped, back->BodyText()) << c.name;
    EXPECT_EQ(unescaped, back->Attr(QName(STR_EMPTY, "v"))) << c.name;
  }
}

TEST(XmlPrinterTest, GeneratedDeclarationsAreEscaped) {
  // The prefix is made from the letter c, but the declaration has to carry the whole namespace, so
  // it is escaped like any other attribute value.
  XmlElement e(N("urn:a&b\"<c>", "x"));
  std::string xml = e.Str();
  EXPECT_EQ("<c:x xmlns:c=\"urn:a&amp;b&quot;&lt;c&gt;\"/>", xml);
  ExpectExpatAgrees(&e, xml, "escaped namespace");
  std::unique_ptr<XmlElement> back(XmlElement::ForStr(xml));
  ASSERT_TRUE(back);
  // The prefix c is no part of the comparison; namespace and local part have to survive the
  // escaping.
  EXPECT_EQ(e.Name(), back->Name());
}

// Trees made by code, with names in every kind of namespace situation:
// each printed text is namespace-well-formed and reads back as the tree.
TEST(XmlPrinterTest, BuiltTreesPrintToWhatExpatReadsBack) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer. Each call builds a new tree that the
    // caller owns.
    XmlElement* (*make)();
  } const kCases[] = {
      {"stanza with own default",
       [] {
         XmlElement* iq = new XmlElement(N("jabber:client", "iq"), true);
         iq->AddAttr(QName(STR_EMPTY, "type"), "get");
         iq->AddElement(new XmlElement(N("jabber:iq:roster", "query"), true));
         return iq;
       }},
      {"payload without default",
       [] {
         XmlElement* iq = new XmlElement(N("jabber:client", "iq"), true);
         // No default of its own under a parent that has one: the element needs a prefix, or it
         // would fall into jabber:client.
         XmlElement* q = new XmlElement(N("urn:xmpp:jingle:apps:rtp:2-tovo", "encryption"));
         q->AddAttr(QName(STR_EMPTY, "required"), "1");
         q->AddElement(new XmlElement(N("urn:xmpp:jingle:apps:rtp:1", "crypto")));
         // A prefix declared on the first crypto ends with that element, so the second cannot rely
         // on it.
         q->AddElement(new XmlElement(N("urn:xmpp:jingle:apps:rtp:1", "crypto")));
         iq->AddElement(q);
         return iq;
       }},
      {"namespaced attributes",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         // The default is already urn:a, but it does not apply to attributes, so this one still
         // needs a prefix.
         e->AddAttr(N("urn:a", "same"), "1");
         e->AddAttr(N("urn:b", "other"), "2");
         e->AddAttr(QName(NS_XML, "lang"), "en");
         XmlElement* c = new XmlElement(N("urn:b", "child"));
         c->AddAttr(N("urn:b", "x"), "3");
         e->AddElement(c);
         return e;
       }},
      {"nested empty namespace",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         XmlElement* plain = new XmlElement(QName(STR_EMPTY, "plain"));
         // The default is already empty here, so this child needs no further declaration, while
         // its sibling in urn:a has to bring that namespace back.
         plain->AddElement(new XmlElement(QName(STR_EMPTY, "deeper")));
         plain->AddElement(new XmlElement(N("urn:a", "back")));
         e->AddElement(plain);
         return e;
       }},
      {"empty namespace under a prefixed parent",
       [] {
         // With no default in force, the child without a namespace needs no xmlns="" at all.
         XmlElement* e = new XmlElement(N("urn:p", "e"));
         e->AddElement(new XmlElement(QName(STR_EMPTY, "x")));
         return e;
       }},
      {"prefix clash",
       [] {
         // The three nested namespaces all suggest the prefix ab, so the printer has to keep the
         // names apart while the outer bindings are still in scope.
         XmlElement* e = new XmlElement(N("urn:one:ab", "e"));
         XmlElement* c = new XmlElement(N("urn:two:ab", "e"));
         c->AddElement(new XmlElement(N("urn:three:ab", "e")));
         e->AddElement(c);
         return e;
       }},
      {"text and escapes",
       [] {
         XmlElement* e = new XmlElement(N("jabber:client", "message"), true);
         XmlElement* body = new XmlElement(N("jabber:client", "body"));
         // The sequence ]]> may not appear in text as it is, so its > has to be escaped.
         body->AddText("1 < 2 && \"q\" ]]> \xE2\x98\x83\n");
         e->AddElement(body);
         e->AddAttr(QName(STR_EMPTY, "to"), "a&b<c>\"d\"'e'");
         return e;
       }},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<XmlElement> tree(c.make());
    std::string xml = tree->Str();
    ExpectExpatAgrees(tree.get(), xml, c.name);
    std::unique_ptr<XmlElement> back(XmlElement::ForStr(xml));
    ASSERT_TRUE(back) << c.name << "\n" << xml;
    // Declarations are left out again: the tree read back has the generated ones as attributes,
    // the original has not.
    EXPECT_EQ(testutil::Canonical(tree.get(), true), testutil::Canonical(back.get(), true))
        << c.name;
    // Printing the re-parsed tree declares nothing new.
    EXPECT_EQ(xml, back->Str()) << c.name;
  }
}

// Trees that no XML text can hold as they are: declarations that Namespaces
// in XML forbids or that contradict the element's own name, an element in
// the xmlns namespace, a repeated attribute. What is printed leaves those
// out, and Expat reads it in namespace mode.
TEST(XmlPrinterTest, DeclarationsThatCannotBeWrittenAreLeftOut) {
  struct Case {
    const char* name;
    XmlElement* (*make)();
    const char* printed;
  } const kCases[] = {
      {"no namespace with its own default",
       [] {
         XmlElement* e = new XmlElement(QName(STR_EMPTY, "a"));
         // Written as it stands, this would move a itself into urn:b. It is dropped, and the child
         // that needs urn:b then gets a prefix.
         e->AddAttr(QN_XMLNS, "urn:b");
         e->AddElement(new XmlElement(N("urn:b", "c")));
         return e;
       },
       "<a><b:c xmlns:b=\"urn:b\"/></a>"},
      {"no namespace with its own default under a default",
       [] {
         XmlElement* e = new XmlElement(N("urn:x", "r"), true);
         XmlElement* a = new XmlElement(QName(STR_EMPTY, "a"));
         // The inherited default has to be undone with xmlns="" to keep the element without a
         // namespace, and there is no room for a second xmlns.
         a->AddAttr(QN_XMLNS, "urn:b");
         e->AddElement(a);
         return e;
       },
       "<r xmlns=\"urn:x\"><a xmlns=\"\"/></r>"},
      {"prefix bound to nothing",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         e->AddAttr(QName(NS_XMLNS, "p"), "");
         return e;
       },
       "<e xmlns=\"urn:a\"/>"},
      {"prefix bound to the XML namespace",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         // The namespaces of xml and xmlns may not be given to other prefixes, nor may those two
         // prefixes be bound to something else.
         e->AddAttr(QName(NS_XMLNS, "p"), NS_XML);
         e->AddAttr(QName(NS_XMLNS, "q"), NS_XMLNS);
         e->AddAttr(QName(NS_XMLNS, "xmlns"), "urn:z");
         e->AddAttr(QName(NS_XMLNS, "xml"), "urn:z");
         return e;
       },
       "<e xmlns=\"urn:a\"/>"},
      {"default bound to the XML namespace",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"));
         // Once this is dropped, the element has no default to rely on and is printed with a
         // generated prefix.
         e->AddAttr(QN_XMLNS, NS_XML);
         return e;
       },
       "<a:e xmlns:a=\"urn:a\"/>"},
      {"element in the xmlns namespace",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         // The element is left out as a whole, and its sibling still follows.
         e->AddElement(new XmlElement(QName(NS_XMLNS, "bad")));
         e->AddElement(new XmlElement(N("urn:a", "good")));
         return e;
       },
       "<e xmlns=\"urn:a\"><good/></e>"},
      {"repeated attribute",
       [] {
         XmlElement* e = new XmlElement(N("urn:a", "e"), true);
         e->AddAttr(QName(STR_EMPTY, "v"), "1");
         e->AddAttr(QName(STR_EMPTY, "v"), "2");
         // The constructor has already set xmlns, so this is a second repeat. The first v is the
         // one that is printed, once.
         e->AddAttr(QN_XMLNS, "urn:a");
         return e;
       },
       "<e xmlns=\"urn:a\" v=\"1\"/>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlElement> tree(c.make());
    std::string xml = tree->Str();
    EXPECT_EQ(c.printed, xml);
    testutil::ExpatNsView view;
    std::string expat, error;
    EXPECT_TRUE(view.Parse(xml, &expat, &error)) << error << "\n" << xml;
    // The library's own parser has to accept the text too; it applies the namespace rules itself
    // and gives null for a breach.
    EXPECT_TRUE(std::unique_ptr<XmlElement>(XmlElement::ForStr(xml))) << xml;
  }
}

// Received stanzas: parse, print, parse again gives the same tree,
// declarations included, and the printed text is what Expat reads too.
TEST(XmlPrinterTest, ParsePrintParseRoundTrip) {
  struct Case {
    const char* name;
    const char* xml;
  } const kCases[] = {
      {"nested defaults",
       "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:roster'>"
       "<item jid='a@b' subscription='both'><group>G</group></item></query></iq>"},
      {"prefixes",
       "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
       "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
       "</mechanisms></stream:features>"},
      {"prefixed attributes and shadowing",
       "<p:a xmlns:p='urn:one' xmlns:q='urn:two' q:x='1' p:y='2'>"
       "<p:b xmlns:p='urn:three' p:z='3'><q:c/></p:b><p:d/></p:a>"},
      {"undeclared default", "<a xmlns='urn:x'><b xmlns=''><c/></b><d/></a>"},
      {"escaped text and attributes",
       "<message xmlns='jabber:client' to='a&amp;b' note='&quot;q&quot; &lt;&gt; &apos;'>"
       "<body>x &lt; y &amp;&amp; z &gt; w ]]&gt; &#x263A; caf\xC3\xA9</body></message>"},
      {"character references for whitespace", "<a v='x&#9;y&#10;z&#13;'>l1&#13;&#10;l2</a>"},
      {"xml:lang", "<message xmlns='jabber:client' xml:lang='fr'><body xml:lang='en'>hi</body>"
                   "</message>"},
      {"mixed content", "<a>one<b>two</b>three<c/>four</a>"},
      {"same namespace two prefixes",
       "<a xmlns:x='urn:s' xmlns:y='urn:s'><x:b/><y:c x:k='1'/></a>"},
      {"jingle-style payload",
       "<iq xmlns='jabber:client' to='r@x/y' type='set'><session xmlns='http://s.example/session' "
       "type='initiate' id='5' initiator='a@b/c'><description xmlns='http://s.example/session/phone'>"
       "<payload-type id='96' name='H264' clockrate='90000'><parameter "
       "xmlns='urn:xmpp:jingle:apps:rtp:2-tovo' name='width' value='640'/></payload-type>"
       "<rtp:encryption xmlns:rtp='urn:xmpp:jingle:apps:rtp:2-tovo' required='1'>"
       "<crypto xmlns='urn:xmpp:jingle:apps:rtp:1' tag='0' crypto-suite='AES_CM_128_HMAC_SHA1_80' "
       "key-params='inline:abc+/='/></rtp:encryption></description></session></iq>"},
  };
  // Parsed trees carry their declarations as attributes, so the printer has to repeat them in the
  // right place. In the shadowing row, p means urn:three only inside p:b, and p:d after it has to
  // be back in urn:one.
  for (const Case& c : kCases) {
    std::unique_ptr<XmlElement> first(XmlElement::ForStr(c.xml));
    ASSERT_TRUE(first) << c.name;
    std::string printed = first->Str();
    std::unique_ptr<XmlElement> second(XmlElement::ForStr(printed));
    ASSERT_TRUE(second) << c.name << "\n" << printed;
    // Here declarations are part of the comparison, unlike for the trees built by code, so a
    // prefix lost or added on the way would fail.
    EXPECT_EQ(testutil::Canonical(first.get(), false), testutil::Canonical(second.get(), false))
        << c.name << "\n" << printed;
    ExpectExpatAgrees(first.get(), printed, c.name);
    // Expat reads the original text the same way as our tree.
    ExpectExpatAgrees(first.get(), c.xml, std::string(c.name) + " (original)");
  }
}

}  // namespace
}  // namespace jabber
