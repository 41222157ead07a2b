#include "libmoxxmpp/debuglog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One instance per case: the state of each direction carries over chunks.
std::string Sent(DebugLog* log, const std::string& xml, int min_level = 1) {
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
  const Case kCases[] = {
      {"sasl auth payload",
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGNhcm9sAHB3</auth>",
       "AGNhcm9sAHB3", "## TEXT REMOVED ##"},
      {"sasl response payload",
       "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">c2VjcmV0</response>", "c2VjcmV0",
       "## TEXT REMOVED ##"},
      {"password attribute, single quotes", "<query xmlns='urn:x' password='p4ss&apos;w'/>",
       "p4ss", "password='##'"},
      {"password attribute, double quotes", "<query xmlns=\"urn:x\" password=\"p4ss\"/>", "p4ss",
       "password='##'"},
      {"token attribute with a prefix", "<x:q xmlns:x='urn:x' x:token='t0k3n'/>", "t0k3n",
       "x:token='##'"},
      {"password element text", "<query xmlns='jabber:iq:auth'><password>hunter2</password></query>",
       "hunter2", "## TEXT REMOVED ##"},
      {"relay credentials",
       "<query xmlns='google:jingleinfo'><relay><token>r3l4y</token><server host='h' "
       "username='u53r' password='pw'/></relay></query>",
       "r3l4y", "username='##'"},
      {"chat body", "<message to='a@b' type='chat'><body>hello there</body></message>",
       "hello there", "## TEXT REMOVED ##"},
      {"vcard contents above the most detailed level",
       "<iq type='result'><vCard xmlns='vcard-temp'><FN>Carol C</FN><TEL>555</TEL></vCard></iq>",
       "Carol C", "## VCARD DATA REMOVED ##"},
  };
  for (const Case& c : kCases) {
    DebugLog log;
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
  EXPECT_EQ(std::string::npos,
            Received(&empty, "<vCard xmlns='vcard-temp'/><x>text</x>", 1).find("REMOVED"));
}

TEST(DebugLogTest, ATagCutBetweenChunksWaitsAndIsWrittenWhole) {
  DebugLog log;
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
  EXPECT_EQ(
      "RECV <<<<<<<<<<<<<<<<<<<<<<<<<\n   <a>\n     <b/>\n     <c>\n       t\n     </c>\n   </a>\n",
      out);
}

// A peer that never ends a tag holds at most the bound.
TEST(DebugLogTest, AnEndlessTagIsDroppedAtTheBound) {
  DebugLog log;
  std::string chunk(16 * 1024, 'a');
  std::string out = Received(&log, "<x attr='");
  for (size_t total = 0; total <= DebugLog::kMaxPending; total += chunk.size())
    out += Received(&log, chunk);
  EXPECT_NE(std::string::npos, out.find("## UNTERMINATED DATA DROPPED ##"));
  EXPECT_NE(std::string::npos, Received(&log, "<y/>").find("<y/>"));
}

}  // namespace
