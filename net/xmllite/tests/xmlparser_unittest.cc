/*
 * Feeds XML text to the parser, whole or in pieces, and checks what reaches the handler behind it.
 * Build covers the common case: it parses one complete text into a tree and hands back the tree
 * and the error. Tests that care about single events or the number of errors use a recording
 * handler and call Parse themselves, with the last argument true only for the final piece. A
 * parser that has failed or was cut off needs Reset before it takes another document.
 */
#include "net/xmllite/xmlparser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/xmllite/tests/xmltestutil.h"
#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"

namespace jabber {
namespace {

// Records every event, for checking what the handler is told.
class RecordingHandler : public XmlParseHandler {
 public:
  // Only the name is recorded; the attributes are ignored, so tests that look at them go through
  // Build and the tree.
  void StartElement(XmlParseContext*, const char* name, const char**) override {
    events.push_back(std::string("start ") + name);
  }
  void EndElement(XmlParseContext*, const char* name) override {
    events.push_back(std::string("end ") + name);
  }
  // Expat's text is not null-terminated, so the length has to bound the copy.
  void CharacterData(XmlParseContext*, const char* text, int len) override {
    events.push_back("text " + std::string(text, static_cast<size_t>(len)));
  }
  // Errors have a list of their own, so a test can tell one report from two and compare event
  // counts without them.
  void Error(XmlParseContext*, XML_Error code) override { errors.push_back(code); }
  std::vector<std::string> events;
  std::vector<XML_Error> errors;
};

// Parses |xml| with a builder; answers the tree (or null) and the error.
std::unique_ptr<XmlElement> Build(const std::string& xml, XML_Error* error) {
  struct Handler : XmlBuilder {
    // Starts as no error, so Build always sets the caller's variable, even on success; callers may
    // pass it uninitialised.
    XML_Error code = XML_ERROR_NONE;
    void Error(XmlParseContext* c, XML_Error e) override {
      code = e;
      // The override must pass the error on, or the builder would not learn that its tree is void.
      XmlBuilder::Error(c, e);
    }
  } handler;
  XmlParser parser(&handler);
  // The result is not needed here: a failure shows in the recorded code and in the null tree.
  parser.Parse(xml.data(), xml.size(), true);
  *error = handler.code;
  // CreateElement gives up ownership of a raw pointer, which is null when no complete tree was
  // built.
  return std::unique_ptr<XmlElement>(handler.CreateElement());
}

TEST(XmlParserTest, DefaultNamespaceAppliesToChildren) {
  XML_Error error;
  std::unique_ptr<XmlElement> a = Build("<a xmlns='urn:x'><b/></a>", &error);
  ASSERT_TRUE(a);
  EXPECT_EQ("urn:x", a->Name().Namespace());
  EXPECT_EQ("urn:x", a->FirstElement()->Name().Namespace());
  // A declaration is also kept as an attribute of the element that made it. That is how the
  // printed form below can repeat xmlns on a and leave b without one.
  EXPECT_EQ("urn:x", a->Attr(QN_XMLNS));
  EXPECT_EQ("<a xmlns=\"urn:x\"><b/></a>", a->Str());
}

// Errors that Expat finds itself keep their own codes, such as a tag mismatch or a literally
// repeated attribute. Breaches of the namespace rules come out as XML_ERROR_SYNTAX. For example
// a:x and b:x are different names as written, but both prefixes stand for urn:s, so the two
// attributes are the same one and the document fails.
TEST(XmlParserTest, DocumentRules) {
  struct Case {
    const char* name;
    const char* xml;
    XML_Error error;
  } const kCases[] = {
      {"undeclared prefix", "<p:a/>", XML_ERROR_SYNTAX},
      {"prefix bound to nothing", "<p:a xmlns:p=''/>", XML_ERROR_SYNTAX},
      {"xml prefix needs no declaration", "<a xml:lang='en'/>", XML_ERROR_NONE},
      {"two prefixes, one attribute", "<r xmlns:a='urn:s' xmlns:b='urn:s' a:x='1' b:x='2'/>",
       XML_ERROR_SYNTAX},
      {"same local part, no namespace twice is Expat's", "<r x='1' x='2'/>",
       XML_ERROR_DUPLICATE_ATTRIBUTE},
      {"utf-8 declaration", "<?xml version='1.0' encoding='utf-8'?><a/>", XML_ERROR_NONE},
      {"declaration without encoding", "<?xml version='1.0'?><a/>", XML_ERROR_NONE},
      {"latin-1 declaration", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
       XML_ERROR_INCORRECT_ENCODING},
      {"standalone no", "<?xml version='1.0' standalone='no'?><a/>", XML_ERROR_SYNTAX},
      {"version 1.1", "<?xml version='1.1'?><a/>", XML_ERROR_SYNTAX},
      {"tag mismatch", "<a><b></a>", XML_ERROR_TAG_MISMATCH},
      {"empty local part", "<p:a xmlns:p='urn:p'><p: /></p:a>", XML_ERROR_SYNTAX},
      {"two colons", "<p:a:b xmlns:p='urn:p'/>", XML_ERROR_SYNTAX},
      {"element with prefix xmlns", "<xmlns:a/>", XML_ERROR_SYNTAX},
      {"xml prefix rebound", "<a xmlns:xml='urn:other'/>", XML_ERROR_SYNTAX},
      {"xml prefix bound to its own namespace",
       "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", XML_ERROR_NONE},
      {"xmlns namespace as default", "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
       XML_ERROR_SYNTAX},
      {"empty prefix after xmlns colon", "<a xmlns:='urn:x'/>", XML_ERROR_SYNTAX},
      {"prefix that cannot start a name", "<a xmlns:.='urn:x'/>", XML_ERROR_SYNTAX},
      {"local part that cannot start a name", "<p:-a xmlns:p='urn:x'/>", XML_ERROR_SYNTAX},
      {"digit after the colon", "<a xmlns:p='urn:x' p:1='v'/>", XML_ERROR_SYNTAX},
      {"combining mark after the colon", "<p:\xCC\x80 xmlns:p='urn:x'/>", XML_ERROR_SYNTAX},
      {"dots and digits inside names", "<p:a.1-b xmlns:p.2='urn:x' xmlns:p='urn:y'/>",
       XML_ERROR_NONE},
      {"undeclaring the default is fine", "<a xmlns='urn:x'><b xmlns=''/></a>", XML_ERROR_NONE},
  };
  for (const Case& c : kCases) {
    XML_Error error = XML_ERROR_NONE;
    std::unique_ptr<XmlElement> root = Build(c.xml, &error);
    EXPECT_EQ(c.error, error) << c.name;
    // An error and a tree exclude each other: a refused document must not leave a partial root
    // behind.
    EXPECT_EQ(c.error == XML_ERROR_NONE, root != nullptr) << c.name;
  }
}

// XMPP's restricted XML: no DTD (so no entity of one), no processing
// instruction. Each is an error that restricted_xml() names, and nothing
// after it reaches the handler.
TEST(XmlParserTest, RestrictedXmlIsRefused) {
  struct Case {
    const char* name;
    const char* xml;
    // Whether restricted_xml() must be set, which is narrower than whether the text fails to
    // parse.
    bool restricted;
  } const kCases[] = {
      {"document type", "<!DOCTYPE a><a/>", true},
      {"internal subset with an entity", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", true},
      {"processing instruction before the root", "<?php x?><a/>", true},
      {"processing instruction inside", "<a><?x y?><b/></a>", true},
      {"XML declaration is no processing instruction", "<?xml version='1.0'?><a/>", false},
      {"undeclared entity is an ordinary error", "<a>&e;</a>", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    XmlParser parser(&handler);
    std::string xml = c.xml;
    bool ok = parser.Parse(xml.data(), xml.size(), true);
    // The error code alone cannot tell these cases apart, since namespace faults also give
    // XML_ERROR_SYNTAX; the flag can.
    EXPECT_EQ(c.restricted, parser.restricted_xml());
    if (c.restricted) {
      EXPECT_FALSE(ok);
      ASSERT_EQ(1u, handler.errors.size());
      EXPECT_EQ(XML_ERROR_SYNTAX, handler.errors[0]);
      // This matters for the row with an instruction inside the root: b follows it, so a start
      // event for b would mean that parsing went on past the error.
      for (const std::string& e : handler.events) EXPECT_NE("start b", e);
    }
    // The flag belongs to one document, so Reset has to clear it along with the rest.
    parser.Reset();
    EXPECT_FALSE(parser.restricted_xml());
  }
}

TEST(XmlParserTest, NameResolution) {
  XML_Error error;
  // The root uses the prefix stream in the same tag that declares it. The declarations of a tag
  // therefore have to be taken in before its own name is resolved.
  std::unique_ptr<XmlElement> root = Build(
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "xml:lang='en' to='x'/>",
      &error);
  ASSERT_TRUE(root);
  EXPECT_EQ("http://etherx.jabber.org/streams", root->Name().Namespace());
  EXPECT_EQ("stream", root->Name().LocalPart());
  EXPECT_EQ("en", root->Attr(QName(NS_XML, "lang")));
  EXPECT_EQ("jabber:client", root->Attr(QN_XMLNS));
  // A prefix declaration is stored in the xmlns namespace with the prefix as its local part; the
  // default declaration is found under QN_XMLNS instead.
  EXPECT_EQ("http://etherx.jabber.org/streams", root->Attr(QName(NS_XMLNS, "stream")));
  // Unprefixed attributes have no namespace, whatever the default.
  EXPECT_EQ("x", root->Attr(QName(STR_EMPTY, "to")));
}

TEST(XmlParserTest, ErrorIsReportedOnceAndThenNothingIsAccepted) {
  RecordingHandler handler;
  XmlParser parser(&handler);
  std::string bad = "<a><b></c>";
  // The text is not marked as final, so the failure comes from </c> closing b and not from the
  // missing end of the root.
  EXPECT_FALSE(parser.Parse(bad.data(), bad.size(), false));
  ASSERT_EQ(1u, handler.errors.size());
  EXPECT_EQ(XML_ERROR_TAG_MISMATCH, handler.errors[0]);
  // The count is taken after the failure, so that the next call can be shown to add nothing.
  size_t events = handler.events.size();
  std::string more = "<c/></a>";
  EXPECT_FALSE(parser.Parse(more.data(), more.size(), true));
  EXPECT_EQ(1u, handler.errors.size());
  EXPECT_EQ(events, handler.events.size());

  parser.Reset();
  std::string good = "<a><b/></a>";
  EXPECT_TRUE(parser.Parse(good.data(), good.size(), true));
  // Reset concerns the parser and not this handler, so the one error is still that of the first
  // document.
  EXPECT_EQ(1u, handler.errors.size());
}

TEST(XmlParserTest, ResetForgetsDeclarations) {
  // Keeps a list where Build keeps only a code, because one builder serves several documents here.
  struct Handler : XmlBuilder {
    std::vector<XML_Error> errors;
    void Error(XmlParseContext* c, XML_Error e) override {
      errors.push_back(e);
      XmlBuilder::Error(c, e);
    }
  } builder;
  XmlParser parser(&builder);
  // A document cut off inside its root, as a stream is when it restarts.
  std::string first = "<a xmlns:p='urn:p'><p:b/>";
  // An open root is no error as long as more input may follow.
  EXPECT_TRUE(parser.Parse(first.data(), first.size(), false));
  // Both have state to drop: the parser its declarations and open tags, the builder its half-built
  // tree.
  parser.Reset();
  builder.Reset();
  // The same parser starts over: p is no longer declared.
  std::string undeclared = "<p:b/>";
  EXPECT_FALSE(parser.Parse(undeclared.data(), undeclared.size(), true));
  ASSERT_EQ(1u, builder.errors.size());
  EXPECT_EQ(XML_ERROR_SYNTAX, builder.errors[0]);
  EXPECT_EQ(nullptr, builder.CreateElement());

  // Only the parser is reset this time; after an error the builder takes the next document without
  // a Reset of its own. The XML declaration is accepted because it again stands at the very start.
  parser.Reset();
  std::string again = "<?xml version='1.0'?><p:a xmlns:p='urn:q'><p:b/></p:a>";
  EXPECT_TRUE(parser.Parse(again.data(), again.size(), true));
  std::unique_ptr<XmlElement> root(builder.CreateElement());
  ASSERT_TRUE(root);
  // The prefix must give the new binding, urn:q, and not urn:p from the first document.
  EXPECT_EQ("urn:q", root->FirstElement()->Name().Namespace());
  EXPECT_EQ(1u, builder.errors.size());
}

// The limit is inclusive: kMaxDepth nested elements, root counted, are accepted and one more is
// refused. Both texts are otherwise well-formed, so only the depth can decide.
TEST(XmlParserTest, TooDeepATreeFails) {
  std::string deep;
  for (size_t i = 0; i < XmlBuilder::kMaxDepth + 1; ++i) deep += "<a>";
  for (size_t i = 0; i < XmlBuilder::kMaxDepth + 1; ++i) deep += "</a>";
  XML_Error error;
  EXPECT_FALSE(Build(deep, &error));
  EXPECT_EQ(XML_ERROR_SYNTAX, error);
  std::string fine;
  for (size_t i = 0; i < XmlBuilder::kMaxDepth; ++i) fine += "<a>";
  for (size_t i = 0; i < XmlBuilder::kMaxDepth; ++i) fine += "</a>";
  EXPECT_TRUE(Build(fine, &error));
}

TEST(XmlParserTest, ForStrBuildsOrRefuses) {
  std::unique_ptr<XmlElement> ok(XmlElement::ForStr("<a>x&amp;y</a>"));
  ASSERT_TRUE(ok);
  EXPECT_EQ("x&y", ok->BodyText());
  // An unclosed root, an empty text and a second root each give null and not a partial tree.
  EXPECT_EQ(nullptr, XmlElement::ForStr("<a>"));
  EXPECT_EQ(nullptr, XmlElement::ForStr(""));
  EXPECT_EQ(nullptr, XmlElement::ForStr("<a/><b/>"));
}

// A client-to-server session as the client receives and sends it, written
// after the examples of RFC 6120: stream header, features, STARTTLS, the
// restarted stream, SASL PLAIN, resource binding, the roster, a message
// with non-ASCII text and a presence. Both directions are concatenated into
// one document under a test root so that one builder sees all of it.
const char kSession[] =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<session>"
    "<stream:stream from='juliet@im.example.com' to='im.example.com' version='1.0' "
    "xml:lang='en' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
    "<stream:stream from='im.example.com' id='t7AMCin9zjMNwQKDnplntZPIDEI=' "
    "to='juliet@im.example.com' version='1.0' xml:lang='en' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams'>"
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "</stream:features>"
    "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    "</stream:stream>"
    "<stream:features>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1-PLUS</mechanism><mechanism>SCRAM-SHA-1</mechanism>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"
    "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">"
    "AGp1bGlldAByMG0zMG15cjBtMzA=</auth>"
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>"
    "</stream:features>\n"
    "<iq id='tn281v37' type='set'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<resource>balcony</resource></bind></iq>\n"
    "<iq id='tn281v37' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>juliet@im.example.com/balcony</jid></bind></iq>"
    "<iq from='juliet@example.com/balcony' id='bv1bs71f' type='get'>"
    "<query xmlns='jabber:iq:roster'/></iq>"
    "<iq id='bv1bs71f' to='juliet@example.com/chamber' type='result'>"
    "<query xmlns='jabber:iq:roster' ver='ver11'>"
    "<item jid='romeo@example.net' name='Romeo' subscription='both'><group>Friends</group></item>"
    "<item jid='mercutio@example.com' name='Mercutio &amp; co' subscription='from'/>"
    "<item jid='benvolio@example.net' name='Benvolio' subscription='to'/>"
    "</query></iq>"
    "<message from='juliet@example.com/balcony' id='ktx72v49' to='romeo@example.net' "
    "type='chat' xml:lang='en'><body>Art thou not Romeo, and a Montague? "
    "\xC3\xA9t\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8C\xB9 &lt;3 &#x263A;</body>"
    "<thread>e0ffe42b28561960c6b12b944a092794b9683a38</thread>"
    "<active xmlns='http://jabber.org/protocol/chatstates'/></message>"
    "<presence><show>away</show><status>Wherefore art thou?</status>"
    "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://tovo.example/caps' "
    "ver='QgayPKawpkPSDYmwT/WM94uAlu0=' ext='share-v1 voice-v1'/></presence>"
    "<presence type='unavailable'/>"
    "</stream:stream>"
    "</session>";

// Chunk borders come from the network and can fall anywhere: inside a tag, a reference such as
// &#x263A; or a multi-byte character. The tree must not depend on them, so each split is compared
// with the tree of the unsplit text.
TEST(XmlParserTest, SessionSplitAtEveryByteGivesIdenticalTrees) {
  const std::string session(kSession);
  XML_Error error;
  std::unique_ptr<XmlElement> whole = Build(session, &error);
  ASSERT_TRUE(whole) << error;
  // With false the canonical form includes the namespace declarations, so a lost or moved one
  // would show as well.
  const std::string expected = testutil::Canonical(whole.get(), false);
  // The tree holds what was sent: a sanity check on a few places.
  ASSERT_NE(std::string::npos, expected.find("{}name=[Mercutio & co]"));
  // The reference &#x263A; has become the three UTF-8 bytes E2 98 BA, and &lt;3 has become <3.
  ASSERT_NE(std::string::npos, expected.find("\xE2\x98\x83 \xF0\x9F\x8C\xB9 <3 \xE2\x98\xBA"));

  // Both ends are included, so the first or the last piece is empty once. The four-byte character
  // F0 9F 8C B9 alone is cut at three inner places.
  for (size_t split = 0; split <= session.size(); ++split) {
    // A new builder and parser for each split keep one round from influencing the next.
    XmlBuilder builder;
    XmlParser parser(&builder);
    ASSERT_TRUE(parser.Parse(session.data(), split, false)) << "split at " << split;
    ASSERT_TRUE(parser.Parse(session.data() + split, session.size() - split, true))
        << "split at " << split;
    std::unique_ptr<XmlElement> tree(builder.CreateElement());
    ASSERT_EQ(expected, testutil::Canonical(tree.get(), false)) << "split at " << split;
  }

  // And one byte at a time, with the same events.
  XmlBuilder builder;
  XmlParser parser(&builder);
  // The byte lives in the loop variable only for this round, so the parser has to keep its own
  // copy of an unfinished token.
  for (char ch : session) ASSERT_TRUE(parser.Parse(&ch, 1, false));
  // An empty final call ends the document; only now would an unclosed element be an error.
  ASSERT_TRUE(parser.Parse(nullptr, 0, true));
  std::unique_ptr<XmlElement> tree(builder.CreateElement());
  EXPECT_EQ(expected, testutil::Canonical(tree.get(), false));
}

}  // namespace
}  // namespace jabber
