/*
 * Feeds HTTP messages to HttpParser in pieces of chosen sizes and checks what it reports through
 * its callbacks. RecordingParser plays the owner of a connection: Feed holds back unconsumed bytes
 * between calls to process, and the overridden callbacks store the leader, headers, body and final
 * result. Once process reports the end of a message, Feed calls complete, which leads to
 * onHttpRecvComplete and stops the loop. Tests that need a closing connection call end_of_input
 * after feeding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/httpbase.h"

namespace netbase {
namespace {

// Records what the parser reports for one message.
class RecordingParser : public HttpParser {
 public:
  // Feeds |input| in pieces of |step| bytes, keeping unconsumed bytes like a
  // receive buffer does. Returns the bytes left unconsumed at the end.
  std::string Feed(const std::string& input, size_t step) {
    // Bytes received but not yet consumed. process is given all of them again on each round, so an
    // unfinished line stays here until its end arrives.
    std::string held;
    size_t pos = 0;
    while (!done && pos < input.size()) {
      // append stops at the end of the input, so a step larger than what is left is fine, though
      // pos then moves past the end.
      held.append(input, pos, step);
      pos += step;
      size_t processed = 0;
      HttpError err;
      // A false return means the message is over, well or badly, and err then says which. While it
      // returns true, err is not read.
      bool more = process(held.data(), held.size(), processed, err);
      held.erase(0, processed);
      if (!more) complete(err);
    }
    // What the parser left over plus what was never fed. The position is limited to the input size
    // because substr throws when it starts beyond the end.
    return held + input.substr(pos < input.size() ? pos : input.size());
  }

  std::string leader;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool header_complete = false;
  bool chunked = false;
  bool done = false;
  bool no_body = false;  // The owner knows the message has none (HEAD, 204, 304).
  // Starts at a value that no test expects, so a message that never completes cannot pass for a
  // good one.
  HttpError result = HE_DEFAULT;

 protected:
  HttpError onHttpRecvLeader(const char* line, size_t len) override {
    leader.assign(line, len);
    return HE_NONE;
  }
  HttpError onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                             size_t vlen) override {
    headers.emplace_back(std::string(name, nlen), std::string(value, vlen));
    return HE_NONE;
  }
  HttpError onHttpRecvHeaderComplete(bool is_chunked, size_t& data_size) override {
    header_complete = true;
    chunked = is_chunked;
    // data_size is a reference the parser reads back: setting it to 0 ends the message at its
    // headers, whatever length or coding they declared.
    if (no_body) data_size = 0;
    return HE_NONE;
  }
  HttpError onHttpRecvData(const char* data, size_t len, size_t& read) override {
    body.append(data, len);
    // Reports how many bytes were taken. This owner takes everything at once, so it never holds
    // the parser back.
    read = len;
    return HE_NONE;
  }
  void onHttpRecvComplete(HttpError err) override {
    done = true;
    result = err;
  }
};

TEST(HttpParserTest, DeclaredLengthCompletesAtTheLastByteAndKeepsWhatFollows) {
  const std::string message = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 204";
  // The whole message at once, single bytes, and pieces of 7 that cut through lines and body. The
  // split must not change the outcome, and the start of the next message has to come back
  // unconsumed each time.
  for (size_t step : {message.size(), size_t{1}, size_t{7}}) {
    RecordingParser parser;
    std::string rest = parser.Feed(message, step);
    EXPECT_TRUE(parser.done) << step;
    EXPECT_EQ(HE_NONE, parser.result) << step;
    EXPECT_EQ("HTTP/1.1 200 OK", parser.leader);
    EXPECT_EQ("hello", parser.body) << step;
    EXPECT_EQ("HTTP/1.1 204", rest) << step;
  }
}

// The body ends in one of three ways: at the declared length, at the zero chunk with its trailer,
// or at the close of the connection. Chunk sizes are hexadecimal, so "A" announces the ten bytes
// "0123456789". In a response where chunked is not the last coding, the body runs to the close and
// the chunk framing is passed on as plain data.
TEST(HttpParserTest, BodyForms) {
  struct Case {
    const char* what;
    std::string input;
    bool close_after;  // The connection closes after the input.
    HttpError result;
    std::string body;
  } cases[] = {
      {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, HE_NONE, "abc"},
      {"chunk extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3;name=value\r\nabc\r\n2 ; x\r\nde\r\n0;last\r\n\r\n",
       false, HE_NONE, "abcde"},
      {"uppercase hex, blanks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                "A  \r\n0123456789\r\n0\r\n\r\n",
       false, HE_NONE, "0123456789"},
      {"close delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, HE_NONE, "until the end"},
      {"identity coding", "HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n\r\nabc", true,
       HE_NONE, "abc"},
      {"equal duplicate length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       false, HE_NONE, "abc"},
      {"chunked cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       HE_DISCONNECTED, "ab"},
      {"length cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       HE_DISCONNECTED, "abc"},
      {"headers cut off", "HTTP/1.1 200 OK\r\nContent-Le", true, HE_DISCONNECTED, ""},
      {"blank lines before leader", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false,
       HE_NONE, ""},
      {"response chunked then another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                               "Transfer-Encoding: identity\r\n\r\n3\r\nabc",
       true, HE_NONE, "3\r\nabc"},
  };
  for (const Case& c : cases) {
    for (size_t step : {c.input.size(), size_t{1}}) {
      RecordingParser parser;
      parser.Feed(c.input, step);
      // The close is a normal end only for a body without a declared end. With 3 of 10 bytes
      // received, inside a chunk or within the headers, the result is HE_DISCONNECTED, and the
      // bytes already delivered stay delivered.
      if (c.close_after) parser.end_of_input();
      EXPECT_TRUE(parser.done) << c.what;
      EXPECT_EQ(c.result, parser.result) << c.what << " step " << step;
      EXPECT_EQ(c.body, parser.body) << c.what << " step " << step;
    }
  }
}

// Each input has to be refused by its bytes alone, since end_of_input is never called here.
// Numbers are checked at their limits: 18446744073709551615 is 2^64 - 1 and would fit 64 bits, yet
// it is refused, and the chunk size of 1 followed by sixteen zeros is 2^64 in hexadecimal. A
// request, unlike a response, may not use identity coding, as its body could not end by closing
// the connection.
TEST(HttpParserTest, MalformedInputsEndWithErrors) {
  struct Case {
    const char* what;
    // A std::string with an explicit length of 29 lets the NUL row keep the bytes after its NUL.
    std::string input;
    HttpError result;
  } cases[] = {
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", HE_PROTOCOL},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HE_PROTOCOL},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       HE_PROTOCOL},
      {"all-bits length", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n",
       HE_PROTOCOL},
      {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", HE_PROTOCOL},
      {"length list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", HE_PROTOCOL},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", HE_PROTOCOL},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       HE_PROTOCOL},
      {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       HE_PROTOCOL},
      {"chunked and length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       HE_PROTOCOL},
      {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HE_PROTOCOL},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", HE_PROTOCOL},
      {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", HE_PROTOCOL},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       HE_PROTOCOL},
      {"data after chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
       HE_PROTOCOL},
      {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\n\r\n", HE_PROTOCOL},
      {"NUL in header", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 29), HE_PROTOCOL},
      {"headers too large", "HTTP/1.1 200 OK\r\n" + std::string(2000, 'x') + ": y\r\n" +
                                [] {
                                  std::string h;
                                  // Forty lines of about 2000 bytes make some 80000 in total,
                                  // while each line stays short. This reaches the limit on all
                                  // headers together, whereas the next row has one line of more
                                  // than 70000 bytes that never ends and must fail without waiting
                                  // for more.
                                  for (int i = 0; i < 40; ++i) h += "X-" + std::to_string(i) + ": " + std::string(2000, 'v') + "\r\n";
                                  return h;
                                }() + "\r\n",
       HE_OVERFLOW},
      {"endless line", "HTTP/1.1 200 OK\r\nX-A: " + std::string(70000, 'v'), HE_OVERFLOW},
      // Framing that two readers could read differently.
      {"blank before colon", "HTTP/1.1 200 OK\r\nContent-Length : 4\r\n\r\nabcd", HE_PROTOCOL},
      {"identity with length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n"
                               "Content-Length: 3\r\n\r\nabc",
       HE_PROTOCOL},
      {"request with identity", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
       HE_PROTOCOL},
      {"request chunked then gzip", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       HE_PROTOCOL},
      {"request chunked then identity header",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n",
       HE_PROTOCOL},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       HE_PROTOCOL},
      {"line of blanks", "HTTP/1.1 200 OK\r\nX-A: 1\r\n \r\nContent-Length: 3\r\n\r\nabc",
       HE_PROTOCOL},
      {"bare CR in reason", "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n", HE_PROTOCOL},
      {"bare CR in header", "HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 0\r\n\r\n", HE_PROTOCOL},
  };
  for (const Case& c : cases) {
    RecordingParser parser;
    parser.Feed(c.input, c.input.size());
    EXPECT_TRUE(parser.done) << c.what;
    EXPECT_EQ(c.result, parser.result) << c.what;
  }
}

TEST(HttpParserTest, HeaderValuesAreTrimmedAndNamesKept) {
  RecordingParser parser;
  // Blanks around a value are removed and a missing blank after the colon is fine, but the name
  // keeps the case it was sent in. The step of 100 exceeds the message, so it arrives in one
  // piece.
  parser.Feed("GET / HTTP/1.1\r\nHost:  example  \r\nx-Mixed-CASE:v\r\n\r\n", 100);
  ASSERT_EQ(2u, parser.headers.size());
  EXPECT_EQ(std::make_pair(std::string("Host"), std::string("example")), parser.headers[0]);
  EXPECT_EQ(std::make_pair(std::string("x-Mixed-CASE"), std::string("v")), parser.headers[1]);
  EXPECT_TRUE(parser.header_complete);
}

// An answer to HEAD, and every 1xx, 204 and 304 answer, ends at its blank
// line whatever its headers say; what follows is the next message.
TEST(HttpParserTest, MessageWithoutABodyEndsAtItsBlankLine) {
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  for (const char* head : {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n",
                           "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
                           "HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    RecordingParser parser;
    // Stands in for an owner that knows the status or the request verb; the parser does not work
    // this out from the leader by itself in these tests.
    parser.no_body = true;
    std::string rest = parser.Feed(head + next, 1000);
    EXPECT_TRUE(parser.done) << head;
    EXPECT_EQ(HE_NONE, parser.result) << head;
    EXPECT_EQ("", parser.body) << head;
    // Without the override, the 304 row would take 10 bytes of the next message, "HTTP/1.1 2", as
    // its body, and the chunked rows would read the next status line as a chunk size.
    EXPECT_EQ(next, rest) << head;
  }
}

}  // namespace
}  // namespace netbase
