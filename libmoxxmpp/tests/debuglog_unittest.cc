/*
 * Feeds XML to DebugLog chunk by chunk and checks the readable text it makes: an indented tree in
 * which secrets give way to a note of what was removed. The tests call Format() on instances of
 * their own, except one that drives Input() and Output() of the shared instance into a log file.
 * Open tags, unfinished pieces and failures carry over from chunk to chunk, so the order of calls
 * within a test matters. Once the reader has lost its place, it writes byte counts until a new
 * stream begins.
 */
#include "libmoxxmpp/debuglog.h"

#include <gtest/gtest.h>

#include <string>

#include "logger/testing/logfile.h"

namespace {

// One instance per case: the state of each direction carries over chunks.
std::string Sent(DebugLog* log, const std::string& xml, int min_level = 1) {
  // The flag gives the direction, true for sent, and so picks the reader state that this chunk
  // continues.
  return log->Format(xml.data(), static_cast<int>(xml.size()), true, min_level);
}
std::string Received(DebugLog* log, const std::string& xml, int min_level = 1) {
  return log->Format(xml.data(), static_cast<int>(xml.size()), false, min_level);
}

TEST(DebugLogTest, SecretsAreRedactedFromTheParsedTags) {
  struct Case {
    const char* name;
    std::string xml;
    std::string secret;  // Must not be in the output.
    std::string kept;    // Must be.
  };
  // Attributes come out in single quotes whatever the input used, so the case with password="p4ss"
  // also expects password='## (. The kept text proves that the element was written with a note in
  // place of the secret, not dropped as a whole.
  const Case kCases[] = {
      {"sasl auth payload",
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGNhcm9sAHB3</auth>",
       "AGNhcm9sAHB3", "## TEXT REMOVED ##"},
      {"sasl response payload",
       "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">c2VjcmV0</response>", "c2VjcmV0",
       "## TEXT REMOVED ##"},
      {"password attribute, single quotes", "<query xmlns='urn:x' password='p4ss&apos;w'/>",
       "p4ss", "password='## ("},
      {"password attribute, double quotes", "<query xmlns=\"urn:x\" password=\"p4ss\"/>", "p4ss",
       "password='## ("},
      {"token attribute with a prefix", "<x:q xmlns:x='urn:x' x:token='t0k3n'/>", "t0k3n",
       "x:token='## ("},
      {"password element text", "<query xmlns='jabber:iq:auth'><password>hunter2</password></query>",
       "hunter2", "## TEXT REMOVED ##"},
      {"relay credentials",
       "<query xmlns='google:jingleinfo'><relay><token>r3l4y</token><server host='h' "
       "username='u53r' password='pw'/></relay></query>",
       "r3l4y", "username='## ("},
      {"relay magic cookie",
       "<query xmlns='urn:x:jingleinfo'><relay><server host='h' udp='3478' "
       "magic_cookie='c00k1e'/></relay></query>",
       "c00k1e", "magic_cookie='## ("},
      {"chat body", "<message to='a@b' type='chat'><body>hello there</body></message>",
       "hello there", "## TEXT REMOVED ##"},
      {"vcard contents above the most detailed level",
       "<iq type='result'><vCard xmlns='vcard-temp'><FN>Carol C</FN><TEL>555</TEL></vCard></iq>",
       "Carol C", "## VCARD DATA REMOVED ##"},
  };
  for (const Case& c : kCases) {
    DebugLog log;
    // Both directions are joined into one string, so a secret that slips through in either of them
    // fails the case.
    std::string out = Sent(&log, c.xml) + Received(&log, c.xml);
    EXPECT_EQ(std::string::npos, out.find(c.secret)) << c.name << ":\n" << out;
    EXPECT_NE(std::string::npos, out.find(c.kept)) << c.name << ":\n" << out;
  }
}

TEST(DebugLogTest, AVCardIsWrittenInFullOnlyAtTheMostDetailedLevel) {
  const std::string xml = "<vCard xmlns='vcard-temp'><FN>Carol C</FN></vCard>";
  DebugLog detailed;
  EXPECT_NE(std::string::npos, Received(&detailed, xml, 0).find("Carol C"));
  DebugLog normal;
  std::string out = Received(&normal, xml, 1);
  EXPECT_EQ(std::string::npos, out.find("Carol C"));
  EXPECT_NE(std::string::npos, out.find("</vCard>"));
  DebugLog empty;
  // An empty vCard has no contents to remove and ends with its own tag. If the reader still
  // believed itself inside the vCard, the text of the element after it would be replaced as well.
  EXPECT_EQ(std::string::npos,
            Received(&empty, "<vCard xmlns='vcard-temp'/><x>text</x>", 1).find("REMOVED"));
}

TEST(DebugLogTest, ATagCutBetweenChunksWaitsAndIsWrittenWhole) {
  DebugLog log;
  // The finished message tag is written at once, while "<bo" is held back until "dy>" completes
  // it. The name has to be joined first, since "body" is what marks the following text as secret.
  std::string first = Sent(&log, "<message to='a@b'><bo");
  EXPECT_NE(std::string::npos, first.find("<message to='a@b'>"));
  EXPECT_EQ(std::string::npos, first.find("<bo"));
  std::string second = Sent(&log, "dy>secret words</body></message>");
  EXPECT_NE(std::string::npos, second.find("<body>"));
  EXPECT_EQ(std::string::npos, second.find("secret words"));
}

TEST(DebugLogTest, IndentationFollowsTheTree) {
  DebugLog log;
  std::string out = Received(&log, "<a><b/><c>t</c></a>");
  // The tree starts three spaces in and gains two per level. Text gets a line of its own one level
  // below its element, so "t" stands at seven spaces, and the self-closing b leaves the depth as
  // it was for c.
  EXPECT_EQ(
      "RECV <<<<<<<<<<<<<<<<<<<<<<<<<\n   <a>\n     <b/>\n     <c>\n       t\n     </c>\n   </a>\n",
      out);
}

// A peer that never ends a tag holds at most the bound; what follows in
// that stream is written as its length only, and the next stream is read.
TEST(DebugLogTest, AnEndlessTagIsDroppedAtTheBound) {
  DebugLog log;
  std::string chunk(16 * 1024, 'a');
  std::string out = Received(&log, "<x attr='");
  // The loop includes the bound itself, so the chunks together exceed it: with a bound of 65536,
  // five chunks of 16384 make 81920 bytes, all of them inside one attribute value.
  for (size_t total = 0; total <= DebugLog::kMaxPending; total += chunk.size())
    out += Received(&log, chunk);
  EXPECT_NE(std::string::npos, out.find("## UNTERMINATED DATA DROPPED ##"));
  // The quote and bracket would end the tag, but the reader gave up on this stream and does not
  // resume there. The 15 bytes are 2 for the quote and bracket, 3 for the opening tag, 6 for the
  // text and 4 for the closing tag.
  std::string after = Received(&log, "'><y>SECRET</y>");
  EXPECT_NE(std::string::npos, after.find("## 15 BYTES NOT LOGGED ##")) << after;
  EXPECT_EQ(std::string::npos, after.find("SECRET"));
  // The XML declaration is what brings the reader back, so the tag behind it is written as usual
  // again.
  EXPECT_NE(std::string::npos, Received(&log, "<?xml version='1.0'?><y/>").find("<y/>"));
}

// The stream element is left open, so stanzas fed after it are read as its children. The
// declaration in front lets the same text also begin a new stream on a log that is already in use.
const char kStreamStart[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='tovo.test' version='1.0'>";

// The forms a secret can take on the wire, each driven through the traffic
// log of the process into a log file at the most detailed level, in one
// chunk and one byte at a time, in both directions; the file must not hold
// the secret, and the secret's length stands in its place.
TEST(DebugLogTest, SecretsInEveryFormStayOutOfTheLogFile) {
  struct Case {
    const char* name;
    std::string xml;
    std::string secret;
    std::string kept;
  };
  // The lengths count decoded text, not bytes on the wire: "&lt;/body&gt;SECRET-ENTITY" is 7
  // characters for the closing tag plus 13, hence 20. The CDATA case gives 20 too, 12 for the
  // secret, 1 for the bracket and 7 for a "</body>" that must not end the element.
  const Case kCases[] = {
      {"chat body", "<message to='a@b' type='chat'><body>SECRET-BODY</body></message>",
       "SECRET-BODY", "## TEXT REMOVED ## (11 bytes)"},
      {"body inside XHTML-IM",
       "<message to='a@b' type='chat'><html xmlns='http://jabber.org/protocol/xhtml-im'>"
       "<body xmlns='http://www.w3.org/1999/xhtml'><p style='font-weight:bold'>SECRET-XHTML</p>"
       "</body></html></message>",
       "SECRET-XHTML", "<p style='font-weight:bold'>"},
      {"CDATA section in a body",
       "<message to='a@b'><body><![CDATA[SECRET-CDATA></body>]]></body></message>",
       "SECRET-CDATA", "## TEXT REMOVED ## (20 bytes)"},
      {"password value holding '>'",
       "<iq type='set' id='r1'><query xmlns='jabber:iq:register' password='ab>SECRET-GT'/></iq>",
       "SECRET-GT", "password='## (12 bytes)'"},
      {"password value holding '>' in double quotes",
       "<iq type='set' id='r1'><query xmlns='jabber:iq:register' password=\"ab>SECRET-DQ\"/></iq>",
       "SECRET-DQ", "password='## (12 bytes)'"},
      {"subject", "<message to='a@b'><subject>SECRET-SUBJECT</subject></message>", "SECRET-SUBJECT",
       "## TEXT REMOVED ## (14 bytes)"},
      {"entities hiding a closing tag",
       "<message to='a@b'><body>&lt;/body&gt;SECRET-ENTITY</body></message>", "SECRET-ENTITY",
       "## TEXT REMOVED ## (20 bytes)"},
      {"SASL payload in CDATA",
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>"
       "<![CDATA[AGFsaWNlAFNFQ1JFVC1TQVNM]]></auth>",
       "AGFsaWNlAFNFQ1JFVC1TQVNM", "mechanism='PLAIN'"},
      {"password element", "<iq type='set' id='a1'><query xmlns='jabber:iq:auth'><password>"
       "SECRET-PW</password></query></iq>", "SECRET-PW", "## TEXT REMOVED ## (9 bytes)"},
      {"crypto attributes of a call",
       "<iq type='set' id='j1'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate'>"
       "<content name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
       "<encryption required='1'><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' "
       "key-params='inline:SECRET-KEY' session-params='SECRET-SESSION' tag='1'/>"
       "</encryption></description></content></jingle></iq>",
       "SECRET-KEY", "crypto-suite='AES_CM_128_HMAC_SHA1_80'"},
      {"session parameters of a call",
       "<crypto xmlns='urn:xmpp:jingle:apps:rtp:1' crypto-suite='AES_CM_128_HMAC_SHA1_80' "
       "key-params='inline:x' session-params='SECRET-SESSION' tag='1'/>",
       "SECRET-SESSION", "session-params='## (14 bytes)'"},
      {"key-params element", "<crypto xmlns='urn:x'><key-params>inline:SECRET-KP</key-params></crypto>",
       "SECRET-KP", "## TEXT REMOVED ## (16 bytes)"},
      {"a prefixed body", "<j:message xmlns:j='jabber:client'><j:body>SECRET-PFX</j:body></j:message>",
       "SECRET-PFX", "<j:body>"},
  };
  mox::logger::testing::LogFile file(mox::logger::LEVEL_SENSITIVE);
  // The instance is shared by the whole process and keeps its state from case to case, which is
  // why a stream start goes before each pass over a case's XML.
  DebugLog& log = DebugLog::Instance();
  for (const Case& c : kCases) {
    for (int sent = 0; sent < 2; ++sent) {
      auto feed = [&](const std::string& bytes) {
        if (sent) log.Output(bytes.data(), static_cast<int>(bytes.size()));
        else log.Input(bytes.data(), static_cast<int>(bytes.size()));
      };
      feed(kStreamStart);
      feed(c.xml);
      feed(kStreamStart);
      // Feeding single bytes cuts the XML at every possible place, in the middle of names,
      // entities, CDATA markers and attribute values, so a secret must be recognised however it is
      // split.
      for (char byte : c.xml) feed(std::string(1, byte));
    }
  }
  const std::string written = file.Close();
  // Confirms that received traffic reached the file at all, as the search for secrets would pass
  // on an empty one.
  ASSERT_NE(std::string::npos, written.find("RECV <<<<")) << written;
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string::npos, written.find(c.secret)) << c.name;
    EXPECT_NE(std::string::npos, written.find(c.kept)) << c.name;
  }
}

// Past each bound of the reader a hostile peer's bytes are written by their
// length only, and the secrets they held with them.
TEST(DebugLogTest, PastABoundOnlyLengthsAreWritten) {
  std::string deep;
  // Eight levels past the bound, on top of message and body, so the limit is reached before the
  // secret arrives.
  for (size_t i = 0; i < DebugLog::kMaxDepth + 8; ++i) deep += "<x>";
  std::string names;
  // The inclusive loop makes one distinct name more than the bound. The elements close themselves,
  // so the depth does not grow and the name limit is the one that is hit.
  for (size_t i = 0; i <= DebugLog::kMaxNames; ++i) names += "<n" + std::to_string(i) + "/>";
  // Sent as a chunk of its own after the failure, to show that the reader stays in the failed
  // state across calls and does not pick up the text again.
  const std::string kTail = "MORE-SECRET</body></message>";
  const struct {
    const char* name;
    std::string xml;
    std::string tail;
    const char* line;
  } kCases[] = {
      {"nested too deep", "<message><body>" + deep + "SECRET", kTail,
       "## XML NESTED TOO DEEP ##"},
      {"too many names", "<message>" + names + "<body>SECRET", kTail, "## TOO MANY XML NAMES ##"},
      {"not well-formed", "<message><body></x>SECRET", kTail, "## NOT WELL-FORMED XML ##"},
      {"an endless attribute value",
       "<message><body x='" + std::string(DebugLog::kMaxPending + 1, 'a'), kTail,
       "## UNTERMINATED DATA DROPPED ##"},
      {"a long text", "<message><data>" + std::string(DebugLog::kMaxPending + 1, 'a') + "</data>",
       "</message>", "## 65537 BYTES NOT LOGGED ##"},
  };
  for (const auto& c : kCases) {
    DebugLog log;
    std::string out = Received(&log, kStreamStart);
    out += Received(&log, c.xml);
    out += Received(&log, c.tail);
    EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ":\n" << out.substr(0, 2000);
    EXPECT_EQ(std::string::npos, out.find("SECRET")) << c.name;
    // Covers the two oversized cases, whose filler must not be written either. For the long text
    // the count is the text alone, 65536 + 1 bytes, without its tags.
    EXPECT_EQ(std::string::npos, out.find("aaaa")) << c.name;
  }
}

// Chunks that pass while detailed logging is off are not read, so the
// reader no longer knows where the stream stands: what follows is written as
// its length only until the next stream starts.
TEST(DebugLogTest, TrafficMissedWhileLoggingWasOffIsWrittenAsLengthsOnly) {
  DebugLog log;
  Received(&log, kStreamStart);
  // At this level nothing is returned, and the two opening tags are not noted either. The reader
  // could not tell that the next chunk begins inside a body.
  EXPECT_EQ("", Received(&log, "<message><body>", 2));
  // The 23 bytes are 6 of text, 7 for the body's closing tag and 10 for that of the message.
  std::string after = Received(&log, "SECRET</body></message>");
  EXPECT_EQ(std::string::npos, after.find("SECRET")) << after;
  EXPECT_NE(std::string::npos, after.find("## 23 BYTES NOT LOGGED ##")) << after;
  std::string fresh = Received(&log, std::string(kStreamStart) + "<iq id='q1'/>");
  EXPECT_NE(std::string::npos, fresh.find("<iq id='q1'/>")) << fresh;
}

// Only a chunk that can only start a stream starts one: a stream header
// inside a body is an element of the body, and after a failure a received
// stream starts again only at its XML declaration.
TEST(DebugLogTest, OnlyANewStreamStartsTheReaderAfresh) {
  DebugLog log;
  Received(&log, kStreamStart);
  Received(&log, "<message><body>");
  // Were this header taken for a new stream, the reader would forget the open body and write the
  // text as harmless.
  std::string inside = Received(&log, "<stream:stream>SECRET</stream:stream></body></message>");
  EXPECT_EQ(std::string::npos, inside.find("SECRET")) << inside;

  Received(&log, "<message><body></x>");
  // The mismatched closing tag above broke the received stream. A bare header could be sent by the
  // peer inside a body, so it does not revive the reader, and its text is counted rather than
  // shown.
  std::string header = Received(&log, "<stream:stream xmlns:stream='http://etherx.jabber.org/"
                                      "streams'>SECRET");
  EXPECT_EQ(std::string::npos, header.find("SECRET")) << header;
  EXPECT_NE(std::string::npos, header.find("BYTES NOT LOGGED")) << header;
  std::string fresh = Received(&log, std::string(kStreamStart) + "<iq id='q1'/>");
  EXPECT_NE(std::string::npos, fresh.find("<iq id='q1'/>")) << fresh;

  // Our own client's restart after SASL, without a declaration.
  Sent(&log, "<stream:stream to='tovo.test' xmlns:stream='http://etherx.jabber.org/streams'>");
  Sent(&log, "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGE=</auth>");
  // In the sent direction a bare header does start afresh. The three spaces expected below are the
  // indentation of a root element; as a child of the stream still open it would stand at five.
  std::string restart = Sent(
      &log, "<stream:stream to='tovo.test' xmlns:stream='http://etherx.jabber.org/streams'>");
  EXPECT_NE(std::string::npos, restart.find("\n   <stream:stream to='tovo.test'")) << restart;
}

}  // namespace
