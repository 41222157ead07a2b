/*
 * Checks the HTTP helper layer from its name tables up to Basic and Digest answers, by comparing
 * results with fixed expected text. Most tests walk a table of cases, and the text streamed after
 * an expectation identifies the failing row. The authentication tests go through two helpers: Auth
 * sends a challenge to HttpAuthenticate with a fixed proxy address, verb and path, and Field reads
 * a parameter back out of the answer with the same attribute parser that AttributeLists checks. An
 * authentication context starts as null, is carried between rounds by reference and is deleted by
 * the test.
 */
#include "net/base/httpcommon.h"

#include <gtest/gtest.h>

#include <string>

#include "net/base/md5.h"
#include "net/base/socketaddress.h"
#include "net/base/stream.h"

namespace netbase {
namespace {

// Text is matched without regard to case, while the reverse lookup gives the canonical spelling.
// Unknown text makes FromString return false instead of mapping to some default code.
TEST(HttpCommonTest, CodeTablesMatchWithoutCase) {
  HttpHeader header;
  ASSERT_TRUE(FromString(header, "content-length"));
  EXPECT_EQ(HH_CONTENT_LENGTH, header);
  HttpVerb verb;
  ASSERT_TRUE(FromString(verb, "get"));
  EXPECT_EQ(HV_GET, verb);
  EXPECT_FALSE(FromString(verb, "PATCH"));
  EXPECT_FALSE(FromString(header, "X-Unknown"));
  EXPECT_STREQ("WWW-Authenticate", ToString(HH_WWW_AUTHENTICATE));
  // The end-to-end table places Transfer-Encoding and Proxy-Connection on opposite sides, so code
  // that forwards headers by this predicate treats the two differently.
  EXPECT_FALSE(HttpHeaderIsEndToEnd(HH_TRANSFER_ENCODING));
  EXPECT_TRUE(HttpHeaderIsEndToEnd(HH_PROXY_CONNECTION));
  // Set-Cookie values must stay separate, because a cookie's expiry date may itself contain a
  // comma and a joined list could not be split again. HeadersCombineByKind depends on this answer.
  EXPECT_FALSE(HttpHeaderIsCollapsible(HH_SET_COOKIE));
  EXPECT_FALSE(HttpCodeHasBody(100));
  EXPECT_FALSE(HttpCodeHasBody(204));
  EXPECT_FALSE(HttpCodeHasBody(304));
  EXPECT_TRUE(HttpCodeHasBody(200));
  EXPECT_FALSE(HttpCodeIsCacheable(302));
  EXPECT_TRUE(HttpCodeIsCacheable(410));
}

TEST(HttpCommonTest, ErrorsHaveNames) {
  EXPECT_EQ("HE_NONE", HttpErrorName(HE_NONE));
  EXPECT_EQ("HE_SOCKET_ERROR", HttpErrorName(HE_SOCKET_ERROR));
  EXPECT_EQ("HE_CACHE", HttpErrorName(HE_CACHE));
  // A value without a name of its own is shown as an offset from HE_DEFAULT, so the number is
  // still visible in a log.
  EXPECT_EQ("HE_DEFAULT+2", HttpErrorName(static_cast<HttpError>(HE_DEFAULT + 2)));
  // PrintToString is what gtest uses for its failure messages, so a mismatch between two HttpError
  // values prints names.
  EXPECT_EQ("HE_AUTH", ::testing::PrintToString(HE_AUTH));
}

TEST(HttpCommonTest, HeadersCombineByKind) {
  HttpRequestData data;
  // Cache-Control is collapsible, so the second value is joined to the first with a bare comma:
  // "no-cache" and "private" become "no-cache,private". The differing case of the two names shows
  // that both reach the same entry, which the lookup by code then finds.
  data.addHeader("Cache-Control", "no-cache");
  data.addHeader("cache-control", "private");
  data.addHeader(HH_SET_COOKIE, "a=1");
  data.addHeader(HH_SET_COOKIE, "b=2");
  std::string value;
  ASSERT_TRUE(data.hasHeader(HH_CACHE_CONTROL, &value));
  EXPECT_EQ("no-cache,private", value);
  std::vector<std::string> cookies;
  // begin and end take a header code and bound the entries of that one name, which come out in the
  // order they were added.
  for (auto it = data.begin(HH_SET_COOKIE); it != data.end(HH_SET_COOKIE); ++it) {
    cookies.push_back(it->second);
  }
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), cookies);
  // With several entries under one name, hasHeader reports the first, so a caller who needs all
  // cookies has to iterate.
  ASSERT_TRUE(data.hasHeader("set-cookie", &value));
  EXPECT_EQ("a=1", value);

  data.setHeader(HH_CONTENT_TYPE, "text/plain");
  // The false argument means an existing value is kept: "text/plain" survives here, while the call
  // without that argument below replaces it with "text/xml".
  data.setHeader("content-type", "text/html", false);
  ASSERT_TRUE(data.hasHeader(HH_CONTENT_TYPE, &value));
  EXPECT_EQ("text/plain", value);
  data.setHeader("Content-Type", "text/xml");
  ASSERT_TRUE(data.hasHeader(HH_CONTENT_TYPE, &value));
  EXPECT_EQ("text/xml", value);
  data.clearHeader(HH_SET_COOKIE);
  // A null value pointer asks for presence alone.
  EXPECT_FALSE(data.hasHeader(HH_SET_COOKIE, nullptr));
}

// A name or value holding CR, LF or NUL, or a name that is empty or holds a colon, would read as
// different header lines once written out. Such text is turned down when it is set, not when the
// message is sent.
TEST(HttpCommonTest, HeaderTextThatCouldSplitAMessageIsRefused) {
  struct Case {
    const char* what;
    // Name and value are std::string so that the NUL row can carry its byte; built from a plain
    // literal, "1\0x" would end after the "1" and test nothing.
    std::string name;
    std::string value;
  } cases[] = {
      {"CR LF in value", "X-A", "1\r\nInjected: yes"},
      {"LF in value", "X-A", "1\nInjected: yes"},
      {"NUL in value", "X-A", std::string("1\0x", 3)},
      {"CR in name", "X-\rA", "1"},
      {"colon in name", "X:A", "1"},
      {"empty name", "", "1"},
  };
  for (const Case& c : cases) {
    HttpRequestData data;
    EXPECT_FALSE(data.setHeader(c.name, c.value)) << c.what;
    // A refused header must leave no trace, so the count is checked as well as the return value.
    EXPECT_EQ(0u, data.header_count()) << c.what;
  }
}

TEST(HttpCommonTest, SetContentDeclaresLengthOrChunks) {
  HttpRequestData data;
  // "hello world!" is 12 bytes and the stream can report its size, so a Content-Length of 12 is
  // declared and no Transfer-Encoding.
  data.setContent("text/plain", new MemoryStream("hello world!"));
  std::string value;
  ASSERT_TRUE(data.hasHeader(HH_CONTENT_LENGTH, &value));
  EXPECT_EQ("12", value);
  EXPECT_FALSE(data.hasHeader(HH_TRANSFER_ENCODING, nullptr));

  // A stream of unknown size.
  class UnknownSize : public NullStream {
   public:
    bool GetSize(size_t*) const override { return false; }
  };
  // The same data object is used again on purpose. The Content-Length left by the first call has
  // to disappear, because a message with both a length and chunked coding is one that HttpParser
  // rejects.
  data.setContent("text/plain", new UnknownSize);
  ASSERT_TRUE(data.hasHeader(HH_TRANSFER_ENCODING, &value));
  EXPECT_EQ("chunked", value);
  EXPECT_FALSE(data.hasHeader(HH_CONTENT_LENGTH, nullptr));
}

TEST(HttpCommonTest, RequestLeaders) {
  struct Case {
    const char* line;
    HttpError err;
    HttpVerb verb;
    const char* path;
    HttpVersion version;
  } cases[] = {
      {"GET /index.html?a=1 HTTP/1.1", HE_NONE, HV_GET, "/index.html?a=1", HVER_1_1},
      {"get / HTTP/1.0", HE_NONE, HV_GET, "/", HVER_1_0},
      {"PUT /stats HTTP/1.1", HE_NONE, HV_PUT, "/stats", HVER_1_1},
      {"GET /a b HTTP/1.1", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"GET / HTTP/2.0", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"GET / HTTP/1.2", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"BREW / HTTP/1.1", HE_PROTOCOL, HV_GET, "", HVER_1_1},
      {"GET /", HE_PROTOCOL, HV_GET, "", HVER_1_1},
  };
  for (const Case& c : cases) {
    HttpRequestData data;
    // The buffer runs on past the length that is passed, without a NUL at that point. A parser
    // that ignored the length would see "HTTP/1.1trailing bytes" as the version and fail the good
    // rows.
    std::string line = std::string(c.line) + "trailing bytes the parser must not see";
    EXPECT_EQ(c.err, data.parseLeader(line.data(), strlen(c.line))) << c.line;
    // In rows that expect an error, the verb, path and version are only fillers, so they are not
    // compared.
    if (c.err == HE_NONE) {
      EXPECT_EQ(c.verb, data.verb) << c.line;
      EXPECT_EQ(c.path, data.path) << c.line;
      EXPECT_EQ(c.version, data.version) << c.line;
    }
  }

  HttpRequestData data;
  data.verb = HV_POST;
  data.path = "/a?b=1";
  char buffer[64];
  // The return value is the length without the closing NUL, 20 here, and 0 stands for failure. The
  // version is not set above, so the expected text also fixes 1.1 as the default.
  ASSERT_EQ(strlen("POST /a?b=1 HTTP/1.1"), data.formatLeader(buffer, sizeof(buffer)));
  EXPECT_STREQ("POST /a?b=1 HTTP/1.1", buffer);
  // A blank, tab or line break in the path would shift the fields of the request line or start a
  // new header, and an empty path would leave no target. Each of these yields 0 instead of a line.
  for (const char* bad : {"/a b", "/a\r\nX: y", "", "/a\tb"}) {
    data.path = bad;
    EXPECT_EQ(0u, data.formatLeader(buffer, sizeof(buffer))) << bad;
  }
}

TEST(HttpCommonTest, ResponseLeaders) {
  HttpResponseData data;
  // The reason phrase is optional: these 12 bytes end right after the code, and the message comes
  // out empty.
  ASSERT_EQ(HE_NONE, data.parseLeader("HTTP/1.1 200", 12));
  EXPECT_EQ(200u, data.scode);
  EXPECT_EQ("", data.message);
  ASSERT_EQ(HE_NONE, data.parseLeader("HTTP/1.0 404 Not Found", 22));
  EXPECT_EQ(404u, data.scode);
  EXPECT_EQ("Not Found", data.message);
  EXPECT_EQ(HVER_1_0, data.version);
  EXPECT_EQ(HE_PROTOCOL, data.parseLeader("HTTP/2.0 200 OK", 15));
  EXPECT_EQ(HE_PROTOCOL, data.parseLeader("ICY 200 OK", 10));
  // The status code has to be exactly three digits; "2000" is not read as 200 followed by other
  // text.
  EXPECT_EQ(HE_PROTOCOL, data.parseLeader("HTTP/1.1 2000 OK", 16));

  HttpResponseData out;
  char buffer[64];
  out.version = HVER_1_1;
  out.scode = 500;
  // Without a message there is no trailing blank either: 8 bytes of version, 1 blank and 3 digits
  // make 12.
  ASSERT_EQ(12u, out.formatLeader(buffer, sizeof(buffer)));
  EXPECT_STREQ("HTTP/1.1 500", buffer);
  out.scode = 200;
  out.message = "OK";
  out.formatLeader(buffer, sizeof(buffer));
  EXPECT_STREQ("HTTP/1.1 200 OK", buffer);
  out.message = "OK\r\nX: y";
  EXPECT_EQ(0u, out.formatLeader(buffer, sizeof(buffer)));
}

// With neither header the version decides: 1.1 keeps the connection and 1.0 does not. A header
// overrides that, and Proxy-Connection is consulted before Connection. The value is compared as a
// whole, so "keep-alive, Upgrade" is not a match and closes even a 1.1 connection.
TEST(HttpCommonTest, KeepAlive) {
  struct Case {
    const char* what;
    HttpVersion version;
    const char* connection;
    const char* proxy_connection;
    bool keep;
  } cases[] = {
      {"1.0 bare", HVER_1_0, nullptr, nullptr, false},
      {"1.1 bare", HVER_1_1, nullptr, nullptr, true},
      {"1.1 close", HVER_1_1, "close", nullptr, false},
      {"1.0 keep-alive", HVER_1_0, "keep-alive", nullptr, true},
      {"proxy-connection first", HVER_1_1, "Keep-Alive", "close", false},
      {"list does not match", HVER_1_1, "keep-alive, Upgrade", nullptr, false},
  };
  for (const Case& c : cases) {
    HttpResponseData data;
    data.version = c.version;
    // Null in the table means that the header is absent, which differs from a header with an empty
    // value.
    if (c.connection) data.setHeader(HH_CONNECTION, c.connection);
    if (c.proxy_connection) data.setHeader(HH_PROXY_CONNECTION, c.proxy_connection);
    EXPECT_EQ(c.keep, HttpShouldKeepAlive(data)) << c.what;
  }
}

TEST(HttpCommonTest, AttributeLists) {
  const std::string challenge =
      "Digest realm=\"a \\\"b\\\" c\",nonce=abc123, qop=\"auth,auth-int\"";
  HttpAttributeList list;
  HttpParseAttributes(challenge.data(), challenge.size(), list);
  ASSERT_EQ(4u, list.size());
  // The scheme comes out as the first attribute with an empty value, so parameters start at index
  // 1. Inside quotes a comma does not separate and a backslash escape is resolved, which is why
  // the qop value stays one attribute and realm loses its backslashes.
  EXPECT_EQ(HttpAttribute("Digest", ""), list[0]);
  EXPECT_EQ(HttpAttribute("realm", "a \"b\" c"), list[1]);
  EXPECT_EQ(HttpAttribute("nonce", "abc123"), list[2]);
  EXPECT_EQ(HttpAttribute("qop", "auth,auth-int"), list[3]);

  const std::string token = "Negotiate QUJDRA==";
  list.clear();
  HttpParseAttributes(token.data(), token.size(), list);
  ASSERT_EQ(2u, list.size());
  // A bare token is stored as a name, with its trailing "==" intact; it is not split at the first
  // equals sign.
  EXPECT_EQ("QUJDRA==", list[1].first);
  std::string name, value;
  // Index 1 is the last of two attributes, and a null output pointer is accepted. Index 2 is past
  // the end and returns false.
  EXPECT_TRUE(HttpHasNthAttribute(list, 1, &name, nullptr));
  EXPECT_FALSE(HttpHasNthAttribute(list, 2, &name, &value));
  EXPECT_FALSE(HttpHasAttribute(list, "negotiate", nullptr));  // Names match exactly.
}

// The zone is taken off to reach GMT: midnight EST is five hours behind, so it gives 5 * 3600 =
// 18000, and 01:00 at +0100 gives 0. The weekday is not checked against the date, as 6 December
// 1994 passes with "Sun". A time before 1970 is refused, since the unsigned result could not hold
// it.
TEST(HttpCommonTest, Dates) {
  struct Case {
    const char* date;
    bool ok;
    unsigned long seconds;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"THU, 01 JAN 1970 00:00:00 gmt", true, 0},
      {"Thu, 01 Jan 1970 01:00:00 +0100", true, 0},
      {"Thu, 01 Jan 1970 00:00:00 EST", true, 18000},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Tue, 29 Feb 2000 12:00:00 Z", false, 0},  // "Z" is not in the table.
      {"Tue, 29 Feb 2000 12:00:00 A", true, 951825600 + 3600},
      {"Thu, 01 Jan 1970 00:00:00 XYZ", false, 0},
      {"Thu, 01 Jan 1970 00:00:00 +01x0", false, 0},
      {"Thu, 01 Jan 1970 00:00:00", false, 0},
      {"Wed, 31 Dec 1969 23:00:00 GMT", false, 0},
      {"garbage", false, 0},
      // A month that is none of the twelve is no month at all.
      {"Thu, 01 Foo 1970 00:00:00 GMT", false, 0},
      {"Thu, 01 Ja 1970 00:00:00 GMT", false, 0},
      {"Sun, 06 Nun 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 dec 1994 08:49:37 GMT", true, 786703777},
      // The two older forms name the same instant.
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Sun Nov 6 08:49:37 1994", true, 784111777},
      {"Sun Nov  6 08:49:37 1994 GMT", false, 0},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", false, 0},
      {"Sunday, 06-Nu-94 08:49:37 GMT", false, 0},
  };
  for (const Case& c : cases) {
    // The starting value shows that a failed parse leaves the output untouched.
    unsigned long seconds = 12345;
    EXPECT_EQ(c.ok, HttpDateToSeconds(c.date, &seconds)) << c.date;
    if (c.ok) {
      EXPECT_EQ(c.seconds, seconds) << c.date;
    } else {
      EXPECT_EQ(12345u, seconds) << c.date;
    }
  }
}

TEST(HttpCommonTest, Urls) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
    uint16_t port;
    const char* path;
    const char* query;
    bool secure;
  } cases[] = {
      {"https://host:8443/a/b?x=1", true, "host", 8443, "/a/b", "?x=1", true},
      {"http://host", true, "host", 80, "/", "", false},
      {"HTTPS://Host", true, "Host", 443, "/", "", true},
      // No path: "/" before the query, so the request target stays "/?x".
      {"http://h:8080?x", true, "h", 8080, "/", "?x", false},
      {"http://h?x=1", true, "h", 80, "/", "?x=1", false},
      {"http://h/p:1", true, "h", 80, "/p:1", "", false},
      {"http://h/p#frag", true, "h", 80, "/p", "", false},
      {"http://h:99999/", false, "", 0, "", "", false},
      {"http://h:80x/", false, "", 0, "", "", false},
      {"http://:80/", false, "", 0, "", "", false},
      {"ftp://h/", false, "", 0, "", "", false},
      {"/relative", false, "", 0, "", "", false},
      // Hosts that other readers of the URL take for another host.
      {"http://user@evil/", false, "", 0, "", "", false},
      {"http://h%2e/", false, "", 0, "", "", false},
      {"http://[127.0.0.1]/", false, "", 0, "", "", false},
      {"http://h\x01x/", false, "", 0, "", "", false},
      {"http://h\tx/", false, "", 0, "", "", false},
  };
  for (const Case& c : cases) {
    Url<char> url(c.url);
    EXPECT_EQ(c.valid, url.valid()) << c.url;
    // The host is compared for invalid rows too and has to be empty, so a URL that was refused
    // offers no host to connect to. The other fields of those rows are fillers.
    EXPECT_EQ(c.host, url.host()) << c.url;
    if (!c.valid) continue;
    EXPECT_EQ(c.port, url.port()) << c.url;
    EXPECT_EQ(c.path, url.path()) << c.url;
    EXPECT_EQ(c.query, url.query()) << c.url;
    EXPECT_EQ(c.secure, url.secure()) << c.url;
  }
  // Rebuilding the text keeps port 8443 but drops a port that is the default of its scheme, and a
  // missing path becomes "/".
  EXPECT_EQ("https://host:8443/a/b?x=1", Url<char>("https://host:8443/a/b?x=1").url());
  EXPECT_EQ("http://host/", Url<char>("http://host:80").url());
}

// Runs one round of an exchange. The context is both input and output: null starts a new exchange,
// and passing the same pointer again continues it. The method name that HttpAuthenticate reports
// is dropped.
std::string Auth(const std::string& challenge, const std::string& user, const std::string& pass,
                 HttpAuthContext*& context, HttpAuthResult* result) {
  std::string response, method;
  *result = HttpAuthenticate(challenge.data(), challenge.size(), SocketAddress("proxy", 3128, false),
                             "GET", "/dir/index.html", user,
                             CryptString(InsecureCryptStringImpl(pass)), context, response,
                             method);
  return response;
}

std::string Field(const std::string& response, const std::string& name) {
  HttpAttributeList list;
  HttpParseAttributes(response.data(), response.size(), list);
  std::string value;
  HttpHasAttribute(list, name, &value);
  return value;
}

TEST(HttpAuthTest, BasicAnswersOnceThenAsksForCredentials) {
  HttpAuthContext* context = nullptr;
  HttpAuthResult result;
  std::string response = Auth("Basic realm=\"proxy\"", "Aladdin", "open sesame", context, &result);
  EXPECT_EQ(HAR_RESPONSE, result);
  EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", response);
  ASSERT_NE(nullptr, context);
  // The same challenge arriving again on a live context means the server did not accept the first
  // answer, so new credentials are asked for instead of sending the same ones in a loop.
  Auth("Basic realm=\"proxy\"", "Aladdin", "open sesame", context, &result);
  EXPECT_EQ(HAR_CREDENTIALS, result);
  Auth("NTLM", "Aladdin", "open sesame", context, &result);
  EXPECT_EQ(HAR_IGNORE, result);  // Another scheme than the one in progress.
  delete context;

  context = nullptr;
  // An empty user name cannot be answered, and no context is created, so there is nothing to
  // delete.
  Auth("Basic realm=\"proxy\"", "", "x", context, &result);
  EXPECT_EQ(HAR_CREDENTIALS, result);
  EXPECT_EQ(nullptr, context);
}

TEST(HttpAuthTest, DigestAnswersWithOfferedQop) {
  // The example exchange of RFC 2617 section 3.5, with our own cnonce.
  const std::string challenge =
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  HttpAuthContext* context = nullptr;
  HttpAuthResult result;
  std::string response = Auth(challenge, "Mufasa", "Circle Of Life", context, &result);
  ASSERT_EQ(HAR_RESPONSE, result);
  delete context;

  // The challenge offers both auth and auth-int; auth is the one chosen, and the answer names that
  // single value.
  EXPECT_EQ("auth", Field(response, "qop"));
  EXPECT_EQ("00000001", Field(response, "nc"));
  EXPECT_EQ("5ccc069c403ebaf9f0171e9517f40e41", Field(response, "opaque"));
  std::string cnonce = Field(response, "cnonce");
  EXPECT_EQ(32u, cnonce.size());
  // The client nonce differs from run to run, so the expected hash cannot be a constant. It is
  // rebuilt from the cnonce found in the answer, joined in the order HA1, nonce, count, cnonce,
  // qop, HA2.
  std::string ha1 = MD5("Mufasa:testrealm@host.com:Circle Of Life");
  std::string ha2 = MD5("GET:/dir/index.html");
  EXPECT_EQ(MD5(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:" + cnonce + ":auth:" + ha2),
            Field(response, "response"));

  // Two answers never share a client nonce.
  context = nullptr;
  std::string second = Auth(challenge, "Mufasa", "Circle Of Life", context, &result);
  delete context;
  EXPECT_NE(cnonce, Field(second, "cnonce"));
}

TEST(HttpAuthTest, DigestCases) {
  struct Case {
    const char* what;
    const char* challenge;
    HttpAuthResult result;
    // Has a meaning only in rows that expect HAR_RESPONSE, because the loop skips the rest before
    // reading it.
    bool has_qop;
  } cases[] = {
      {"no qop: RFC 2069 form", "Digest realm=\"r\", nonce=\"n\"", HAR_RESPONSE, false},
      {"only auth-int offered", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", HAR_IGNORE,
       false},
      {"unknown algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", HAR_IGNORE,
       false},
      {"MD5 named", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=auth", HAR_RESPONSE, true},
      // Values that go back into the answer must not break its header line.
      {"CR in realm", "Digest realm=\"r\r\nX-Injected: 1\", nonce=\"n\"", HAR_ERROR, false},
      {"LF in nonce", "Digest realm=\"r\", nonce=\"n\nX: 1\"", HAR_ERROR, false},
      {"CR in opaque", "Digest realm=\"r\", nonce=\"n\", opaque=\"o\r\"", HAR_ERROR, false},
  };
  for (const Case& c : cases) {
    HttpAuthContext* context = nullptr;
    HttpAuthResult result;
    std::string response = Auth(c.challenge, "u", "p", context, &result);
    // The context may still be null here when the challenge was ignored, and deleting null does
    // nothing.
    delete context;
    EXPECT_EQ(c.result, result) << c.what;
    if (result != HAR_RESPONSE) continue;
    EXPECT_EQ(c.has_qop, response.find("qop=") != std::string::npos) << c.what;
    EXPECT_EQ(c.has_qop, response.find("cnonce=") != std::string::npos) << c.what;
    if (!c.has_qop) {
      // Without qop the hash covers only HA1, nonce and HA2; count and client nonce play no part,
      // and the answer must not mention them.
      EXPECT_EQ(MD5(MD5("u:r:p") + ":n:" + MD5("GET:/dir/index.html")), Field(response, "response"))
          << c.what;
    }
  }
}

// A scheme is its whole name: "Basic" or "Digest" followed by a NUL and more
// is no scheme this side knows, and nothing of it goes into an answer.
TEST(HttpAuthTest, SchemeWithANulInsideIsIgnored) {
  // The strings are joined around a separate NUL character, because a single literal converted to
  // std::string would stop there. Auth passes the full size, so the bytes behind the NUL do reach
  // the code under test.
  for (const std::string& challenge :
       {std::string("Basic") + '\0' + "\r\nX: 1 realm=\"r\"",
        std::string("Digest") + '\0' + "\r\nX: 1 realm=\"r\", nonce=\"n\""}) {
    HttpAuthContext* context = nullptr;
    HttpAuthResult result;
    std::string response = Auth(challenge, "u", "p", context, &result);
    EXPECT_EQ(HAR_IGNORE, result);
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ("", response);
    delete context;
  }
}

TEST(HttpAuthTest, NegotiateAndNtlmAreIgnoredWithoutASecurityPackage) {
  for (const char* challenge : {"Negotiate", "NTLM", "Negotiate QUJDRA==", "Bearer x"}) {
    HttpAuthContext* context = nullptr;
    HttpAuthResult result;
    std::string response = Auth(challenge, "user", "pass", context, &result);
    EXPECT_EQ(HAR_IGNORE, result) << challenge;
    EXPECT_EQ(nullptr, context) << challenge;
    EXPECT_EQ("", response) << challenge;
  }
  HttpAuthContext* context = nullptr;
  HttpAuthResult result;
  // An empty challenge names no scheme and is ignored in the same way.
  Auth("", "user", "pass", context, &result);
  EXPECT_EQ(HAR_IGNORE, result);
}

}  // namespace
}  // namespace netbase
