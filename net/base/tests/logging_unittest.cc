/*
 * Checks the logging helpers by capturing what they write and comparing it line by line. Most of
 * the weight is on the multi-line dump of connection traffic, in text and in hex: how it cuts
 * lines, counts unprintable bytes and hides credentials. A state object passed from one dump to
 * the next carries an unfinished run or secret across reads, so tests that split data share one
 * state, while the others pass none or start afresh.
 */
#include "net/base/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/secstatus.h"

namespace netbase {
namespace {

using LogCapture = mox::logger::testing::LogCapture;

// Passes the size along, so bytes after an embedded zero are logged too. The input flag picks the
// arrow in the prefix: << when true, >> when false.
void Dump(const std::string& data, LogMultilineState* state = nullptr, bool hex = false,
          bool input = true) {
  LogMultiline(LS_INFO, "conn", input, data.data(), data.size(), hex, state);
}

TEST(LoggingTest, DescribeErrorCode) {
  const ConstantLabel table[] = {{0, "ZERO"}, {5, "FIVE"}, LASTLABEL};
  // Code 0 gives "No error" even though the table has an entry for it. A code the table lacks, or
  // a null table, gives eight hex digits: 42 becomes 0x0000002a.
  EXPECT_EQ("No error", DescribeErrorCode(0, table));
  EXPECT_EQ("FIVE", DescribeErrorCode(5, table));
  EXPECT_EQ("0x00000005", DescribeErrorCode(5, nullptr));
  EXPECT_EQ("0x0000002a", DescribeErrorCode(42, table));
  EXPECT_EQ("SEC_E_UNTRUSTED_ROOT", DescribeErrorCode(SEC_E_UNTRUSTED_ROOT, SECURITY_ERRORS));
  EXPECT_EQ("SEC_I_CONTINUE_NEEDED", DescribeErrorCode(SEC_I_CONTINUE_NEEDED, SECURITY_ERRORS));
  EXPECT_EQ("0x80090399", DescribeErrorCode(static_cast<SECURITY_STATUS>(0x80090399u), SECURITY_ERRORS));
}

TEST(LoggingTest, AssertionLogsAndGoesOn) {
  LogCapture capture;
  bool went_on = false;
  // ASSERT logs and carries on. The expected text quotes this expression, and the expected
  // function name holds the test's own name, so changing either means changing the expectations.
  ASSERT(1 + 1 == 3);
  went_on = true;
  EXPECT_TRUE(went_on);
  ASSERT_EQ(1u, capture.texts().size());
  EXPECT_EQ("ASSERTION FAILED!: (1 + 1 == 3)", capture.texts()[0]);
  EXPECT_EQ("NetStack", capture.categories()[0]);
  EXPECT_EQ("netbase::{anonymous}::LoggingTest_AssertionLogsAndGoesOn_Test::TestBody",
            capture.functions()[0]);
}

TEST(LoggingTest, TextModeCutsLinesAndCountsUnprintableRuns) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> expected;
  };
  // A run of unprintable bytes takes in the line ends and blank lines that follow it: 01 02 03 and
  // a newline count as 4, and 01, newline, two spaces, newline as 5. Outside such a run the two
  // spaces are logged as an ordinary line.
  const Case kCases[] = {
      {"CR LF lines", "GET / HTTP/1.1\r\nHost: x\r\n",
       {"conn << GET / HTTP/1.1", "conn << Host: x"}},
      {"privacy", "a Passwd here\nemail ok\nEmail=x\n",
       {"conn << ## omitted for privacy ##", "conn << email ok", "conn << ## omitted for privacy ##"}},
      {"binary then text", std::string("\x01\x02\x03\nOK\n", 7),
       {"conn << ## 4 consecutive unprintable ##", "conn << OK"}},
      {"blank line outside binary", "  \n", {"conn <<   "}},
      {"blank line inside binary", std::string("\x01\n  \nOK", 7),
       {"conn << ## 5 consecutive unprintable ##", "conn << OK"}},
      {"authorization header", "Authorization: Basic dXNlcjpwYXNz\r\nProxy-Authorization: x\r\n",
       {"conn << Authorization: ## omitted for privacy ##",
        "conn << Proxy-Authorization: ## omitted for privacy ##"}},
      {"cookies", "Cookie: a=b\nset-cookie: c=d\n",
       {"conn << Cookie: ## omitted for privacy ##", "conn << set-cookie: ## omitted for privacy ##"}},
      {"sasl auth", "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">AGFsaWNlAHNlY3JldA==</auth>",
       {"conn << ## omitted for privacy ##"}},
      {"sasl response", "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">abc</response>",
       {"conn << ## omitted for privacy ##"}},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    Dump(c.data);
    EXPECT_EQ(c.expected, capture.texts()) << c.name;
  }
}

TEST(LoggingTest, UnprintableCountCarriesAcrossCalls) {
  LogCapture capture;
  LogMultilineState state;
  Dump(std::string("\x01\x02", 2), &state);
  EXPECT_EQ(2u, state.unprintable);
  EXPECT_EQ((std::vector<std::string>{"conn << ## 2 consecutive unprintable ##"}), capture.texts());
  // The first call has reported its 2 bytes but keeps the count, so this one reports the run again
  // before the text and leaves the count at 0.
  Dump("OK\n", &state);
  EXPECT_EQ(0u, state.unprintable);
  EXPECT_EQ((std::vector<std::string>{"conn << ## 2 consecutive unprintable ##",
                                      "conn << ## 2 consecutive unprintable ##", "conn << OK"}),
            capture.texts());
  EXPECT_EQ(327, capture.lines()[0]);
  EXPECT_EQ(342, capture.lines()[2]);
}

TEST(LoggingTest, HexModeWritesRowsOf24Bytes) {
  LogCapture capture;
  std::string data;
  for (int i = 0; i < 25; ++i) data.push_back(static_cast<char>('A' + (i % 26)));
  // A zero byte shows as a dot in the text column and as 00 in the hex column.
  data[1] = '\x00';
  Dump(data, nullptr, true);
  ASSERT_EQ(2u, capture.texts().size());
  EXPECT_EQ("conn << A.CDEFGHIJKLMNOPQRSTUVWX "
            "41004344 45464748 494a4b4c 4d4e4f50 51525354 55565758   ",
            capture.texts()[0]);
  // The short row is padded to the width of a full one: 24 text columns, then 57 for the hex part
  // (1 + 2 + 53 + 1 here, 1 + 53 + 3 above).
  EXPECT_EQ("conn << Y" + std::string(23, ' ') + " 59" + std::string(53, ' ') + " ",
            capture.texts()[1]);
  EXPECT_EQ(277, capture.lines()[0]);
}

TEST(LoggingTest, HexModeOmitsBuffersHoldingCredentials) {
  LogCapture capture;
  // Hex mode replaces the whole buffer, so the request line is hidden along with the header.
  Dump("POST / HTTP/1.1\r\nAuthorization: Basic abc\r\n\r\n", nullptr, true);
  EXPECT_EQ((std::vector<std::string>{"conn << ## omitted for privacy ##"}), capture.texts());
}

// Secrets as a connection carries them, each followed by traffic that must
// show again once the secret has ended.
struct SplitSecretCase {
  const char* name;
  std::string data;                  // Holds the secret; ends where it has ended.
  std::vector<std::string> secrets;  // Texts of which no four bytes may be logged.
  std::string after;                 // The next read, to be logged as it is.
};

// The entries vary what a matcher could trip over: either kind of quote, a namespace prefix, line
// breaks inside the payload, blanks before a header name, and two fields on one line.
const SplitSecretCase kSplitSecretCases[] = {
    {"sasl auth",
     "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHMzY3IzdA==</auth>",
     {"AGFsaWNlAHMzY3IzdA=="},
     "<iq type='get' id='after'/>"},
    {"line breaks inside auth",
     "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">\nAGFsaWNl\nAHMzY3IzdA==\n</auth>",
     {"AGFsaWNl", "AHMzY3IzdA=="},
     "<iq type='get' id='after'/>"},
    {"prefixed sasl auth",
     "<sasl:auth xmlns:sasl='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHMzY3IzdA==</sasl:auth>",
     {"AGFsaWNlAHMzY3IzdA=="},
     "<iq type='get' id='after'/>"},
    {"sasl response",
     "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dXNlcm5hbWU9ImFsaWNlIixyZXNwb25zZT1k</response>",
     {"dXNlcm5hbWU9ImFsaWNlIixyZXNwb25zZT1k"},
     "<iq type='get' id='after'/>"},
    {"authorization header", "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0LXRva2Vu\r\n",
     {"c2VjcmV0LXRva2Vu"}, "Host: example.test"},
    {"proxy authorization header",
     "CONNECT example.test:443 HTTP/1.1\r\n  Proxy-Authorization: Basic cHJveHktc2VjcmV0\r\n",
     {"cHJveHktc2VjcmV0"}, "Host: example.test"},
    {"cookie header", "Cookie: sid=c2Vzc2lvbi1zZWNyZXQ\r\n", {"c2Vzc2lvbi1zZWNyZXQ"},
     "Host: example.test"},
    {"form fields", "Email=alice%40example.test&Passwd=hunter2secret&",
     {"alice%40example.test", "hunter2secret"}, "service=mail"},
};

// The logged lines that hold four bytes or more of |secret|.
std::vector<std::string> Leaks(const std::vector<std::string>& lines, const std::string& secret) {
  std::vector<std::string> leaks;
  for (const std::string& line : lines) {
    // Slides a four-byte window over the secret, so one shorter than four bytes yields no leaks.
    // Writing i + 4 <= size keeps the unsigned arithmetic from wrapping.
    for (size_t i = 0; i + 4 <= secret.size(); ++i) {
      if (line.find(secret.substr(i, 4)) != std::string::npos) {
        leaks.push_back(line);
        break;
      }
    }
  }
  return leaks;
}

TEST(LoggingTest, SecretsSplitBetweenReadsAtAnyByteAreNeverLogged) {
  for (const SplitSecretCase& c : kSplitSecretCases) {
    for (bool hex : {false, true}) {
      // Both pieces hold at least one byte. A cut after 3 bytes gives "<au" and "th xmlns=...",
      // neither of which shows the opening tag on its own, so the shared state has to link them.
      for (size_t cut = 1; cut < c.data.size(); ++cut) {
        LogCapture capture;
        LogMultilineState state;
        Dump(c.data.substr(0, cut), &state, hex, false);
        Dump(c.data.substr(cut), &state, hex, false);
        for (const std::string& secret : c.secrets) {
          EXPECT_EQ(std::vector<std::string>(), Leaks(capture.texts(), secret))
              << c.name << (hex ? " (hex)" : "") << ", cut after " << cut << " bytes";
        }
        // Logged in text mode whatever the mode before. An exact match on the last line shows that
        // hiding stopped where the secret ended.
        Dump(c.after, &state, false, false);
        ASSERT_FALSE(capture.texts().empty());
        EXPECT_EQ("conn >> " + c.after, capture.texts().back())
            << c.name << (hex ? " (hex)" : "") << ", cut after " << cut << " bytes";
      }
    }
  }
}

TEST(LoggingTest, EachDirectionKeepsItsOwnSecret) {
  LogCapture capture;
  LogMultilineState state;
  // The outgoing auth element stays open while the incoming challenge is shown in full; the next
  // outgoing read is still hidden, because that side was left inside the element.
  Dump("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>", &state, false, false);
  Dump("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cmVhbG09</challenge>", &state);
  Dump("AGFsaWNlAHMzY3IzdA==</auth>", &state, false, false);
  EXPECT_EQ((std::vector<std::string>{
                "conn >> ## omitted for privacy ##",
                "conn << <challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cmVhbG09</challenge>",
                "conn >> ## omitted for privacy ##"}),
            capture.texts());
}

TEST(LoggingTest, SaslTextsWithoutAPayloadOpenNoSecret) {
  struct Case {
    const char* name;
    std::string data;
    bool shown;  // False: the line itself names a SASL credential element.
  };
  const Case kCases[] = {
      {"mechanisms", "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN"
                     "</mechanism></mechanisms>", true},
      {"success", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", true},
      {"auth of another namespace", "<auth xmlns='jabber:iq:auth'>", true},
      {"empty response", "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", false},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    LogMultilineState state;
    Dump(c.data, &state, false, false);
    // This line must show in every case: even the empty response, whose own line is hidden, has no
    // content to come and leaves nothing open.
    Dump("<iq type='get' id='after'/>", &state, false, false);
    EXPECT_EQ((std::vector<std::string>{c.shown ? "conn >> " + c.data
                                                : std::string("conn >> ## omitted for privacy ##"),
                                        "conn >> <iq type='get' id='after'/>"}),
              capture.texts())
        << c.name;
  }
}

TEST(LoggingTest, NothingIsFormattedBelowTheMinimumLevel) {
  // LEVEL_OFF blocks even errors; LS_INFO lets its own level through and holds back LS_VERBOSE.
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  EXPECT_FALSE(PassesMinimumLevel(LS_ERROR));
  mox::logger::get().SetStreamLevel(LS_INFO);
  EXPECT_TRUE(PassesMinimumLevel(LS_INFO));
  EXPECT_FALSE(PassesMinimumLevel(LS_VERBOSE));
  // The level outlasts the test, so it is turned off again rather than left at LS_INFO.
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
}

}  // namespace
}  // namespace netbase
