// The shared vocabulary of the HTTP layer: code tables of versions, verbs and
// header names, transfer results, the message records with their header map
// and document stream, leader formatting and parsing, dates, URLs, attribute
// lists and the answers to authentication challenges.
//
// Everything here runs on the calling thread and touches only the objects
// passed to it; records belong to their holder (client, server transaction,
// proxy adapter) and own their document stream.
#ifndef NET_BASE_HTTPCOMMON_H_
#define NET_BASE_HTTPCOMMON_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/base/cryptstring.h"

namespace netbase {

class SocketAddress;
class StreamInterface;

// The all-bits-set size: a body whose length is not known.
const size_t SIZE_UNKNOWN = static_cast<size_t>(-1);

enum HttpCode {
  HC_OK = 200,
  HC_NON_AUTHORITATIVE = 203,
  HC_NO_CONTENT = 204,
  HC_PARTIAL_CONTENT = 206,
  HC_MULTIPLE_CHOICES = 300,
  HC_MOVED_PERMANENTLY = 301,
  HC_FOUND = 302,
  HC_SEE_OTHER = 303,
  HC_NOT_MODIFIED = 304,
  HC_MOVED_TEMPORARILY = 307,
  HC_BAD_REQUEST = 400,
  HC_UNAUTHORIZED = 401,
  HC_FORBIDDEN = 403,
  HC_NOT_FOUND = 404,
  HC_PROXY_AUTHENTICATION_REQUIRED = 407,
  HC_GONE = 410,
  HC_INTERNAL_SERVER_ERROR = 500,
};

enum HttpVersion { HVER_1_0, HVER_1_1, HVER_LAST = HVER_1_1 };

enum HttpVerb { HV_GET, HV_POST, HV_PUT, HV_DELETE, HV_CONNECT, HV_HEAD, HV_LAST = HV_HEAD };

enum HttpError {
  HE_NONE = 0,
  HE_PROTOCOL = 1,
  HE_DISCONNECTED = 2,
  HE_OVERFLOW = 3,
  HE_SOCKET_ERROR = 4,
  HE_SHUTDOWN = 5,
  HE_OPERATION_CANCELLED = 6,
  HE_AUTH = 7,
  HE_CERTIFICATE_EXPIRED = 8,
  HE_STREAM = 9,
  HE_CACHE = 10,
  HE_DEFAULT = 11,  // First code free for callers; never produced here.
};

// "HE_SOCKET_ERROR" for our own output and test failures; "HE_DEFAULT+n"
// for a caller's own code past HE_DEFAULT.
std::string HttpErrorName(HttpError error);
void PrintTo(HttpError error, std::ostream* os);

enum HttpHeader {
  HH_AGE,
  HH_CACHE_CONTROL,
  HH_CONNECTION,
  HH_CONTENT_LENGTH,
  HH_CONTENT_RANGE,
  HH_CONTENT_TYPE,
  HH_COOKIE,
  HH_DATE,
  HH_ETAG,
  HH_EXPIRES,
  HH_HOST,
  HH_IF_MODIFIED_SINCE,
  HH_IF_NONE_MATCH,
  HH_KEEP_ALIVE,
  HH_LAST_MODIFIED,
  HH_LOCATION,
  HH_PROXY_AUTHENTICATE,
  HH_PROXY_AUTHORIZATION,
  HH_PROXY_CONNECTION,
  HH_RANGE,
  HH_SET_COOKIE,
  HH_TE,
  HH_TRAILERS,
  HH_TRANSFER_ENCODING,
  HH_UPGRADE,
  HH_USER_AGENT,
  HH_WWW_AUTHENTICATE,
  HH_LAST = HH_WWW_AUTHENTICATE
};

enum HeaderCombine { HC_YES, HC_NO, HC_AUTO, HC_REPLACE, HC_NEW };

enum HttpAuthResult { HAR_RESPONSE, HAR_IGNORE, HAR_CREDENTIALS, HAR_ERROR };

const char* ToString(HttpVersion version);
bool FromString(HttpVersion& version, const std::string& str);
const char* ToString(HttpVerb verb);
bool FromString(HttpVerb& verb, const std::string& str);
const char* ToString(HttpHeader header);
bool FromString(HttpHeader& header, const std::string& str);

inline bool HttpCodeIsInformational(uint32_t code) { return code / 100 == 1; }
inline bool HttpCodeIsSuccessful(uint32_t code) { return code / 100 == 2; }
inline bool HttpCodeIsRedirection(uint32_t code) { return code / 100 == 3; }
inline bool HttpCodeIsClientError(uint32_t code) { return code / 100 == 4; }
inline bool HttpCodeIsServerError(uint32_t code) { return code / 100 == 5; }
bool HttpCodeHasBody(uint32_t code);
bool HttpCodeIsCacheable(uint32_t code);
bool HttpHeaderIsEndToEnd(HttpHeader header);
bool HttpHeaderIsCollapsible(HttpHeader header);

// True when a header name or value can be written on the wire: it holds no
// CR, LF or NUL, which would let a value start a header or message of its own.
bool HttpIsSafeHeaderText(const std::string& text);

struct HttpData;
bool HttpShouldKeepAlive(const HttpData& data);

typedef std::pair<std::string, std::string> HttpAttribute;
typedef std::vector<HttpAttribute> HttpAttributeList;
void HttpParseAttributes(const char* data, size_t len, HttpAttributeList& attributes);
bool HttpHasAttribute(const HttpAttributeList& attributes, const std::string& name,
                      std::string* value);
bool HttpHasNthAttribute(HttpAttributeList& attributes, size_t index, std::string* name,
                         std::string* value);
// Puts double quotes around |str|, escaping double quotes and backslashes.
std::string HttpQuote(const std::string& str);

// Reads an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds since
// 1970. False for a malformed date, an unknown zone, or a date before 1970.
bool HttpDateToSeconds(const std::string& date, unsigned long* seconds);

// Reads a whole unsigned decimal number (digits only) into |value|.
bool HttpStringToUInt64(const std::string& text, uint64_t* value);

inline uint16_t HttpUrlDefaultPort(bool secure) { return secure ? 443 : 80; }

// A parsed "http://" or "https://" URL: host, port, path and query.
template <class CTYPE>
class Url {
 public:
  typedef std::basic_string<CTYPE> string;

  explicit Url(const string& url) { do_set_url(url.c_str(), url.size()); }
  Url(const string& path, const string& host, uint16_t port = 80)
      : m_host(host), m_port(port), m_secure(HttpUrlDefaultPort(true) == port) {
    set_full_path(path);
  }

  bool valid() const { return !m_host.empty(); }
  const string& server() const { return m_host; }
  const string& host() const { return m_host; }
  uint16_t port() const { return m_port; }
  bool secure() const { return m_secure; }
  const string& path() const { return m_path; }
  const string& query() const { return m_query; }
  string full_path() const { return m_path + m_query; }
  string url() const;

  void set_full_path(const string& full_path);

 private:
  void do_set_url(const CTYPE* val, size_t len);

  string m_host;
  string m_path;
  string m_query;
  uint16_t m_port = 0;
  bool m_secure = false;
};

// The message base: version, headers and the body stream.
struct HttpData {
  // Ordered by name without regard to case; equal names keep insertion order.
  struct iless {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  typedef std::multimap<std::string, std::string, iless> HeaderMap;
  typedef HeaderMap::const_iterator const_iterator;
  typedef HeaderMap::iterator iterator;

  HttpVersion version;
  StreamInterface* document;  // Owned.

  HttpData();
  virtual ~HttpData();
  HttpData(const HttpData&) = delete;
  HttpData& operator=(const HttpData&) = delete;

  // Adds or combines a header. A name or value that holds CR, LF or NUL, or an
  // empty name, is refused (logged, nothing changes) and false is returned.
  bool changeHeader(const std::string& name, const std::string& value, HeaderCombine combine);
  bool changeHeader(HttpHeader header, const std::string& value, HeaderCombine combine) {
    return changeHeader(ToString(header), value, combine);
  }
  bool setHeader(const std::string& name, const std::string& value, bool overwrite = true) {
    return changeHeader(name, value, overwrite ? HC_REPLACE : HC_NEW);
  }
  bool setHeader(HttpHeader header, const std::string& value, bool overwrite = true) {
    return setHeader(ToString(header), value, overwrite);
  }
  bool addHeader(const std::string& name, const std::string& value, bool append = true) {
    return changeHeader(name, value, append ? HC_AUTO : HC_NO);
  }
  bool addHeader(HttpHeader header, const std::string& value, bool append = true) {
    return addHeader(ToString(header), value, append);
  }
  void clearHeader(const std::string& name);
  void clearHeader(HttpHeader header) { clearHeader(ToString(header)); }
  bool hasHeader(const std::string& name, std::string* value) const;
  bool hasHeader(HttpHeader header, std::string* value) const {
    return hasHeader(ToString(header), value);
  }

  const_iterator begin() const { return headers_.begin(); }
  const_iterator end() const { return headers_.end(); }
  iterator begin() { return headers_.begin(); }
  iterator end() { return headers_.end(); }
  const_iterator begin(const std::string& name) const { return headers_.lower_bound(name); }
  const_iterator end(const std::string& name) const { return headers_.upper_bound(name); }
  const_iterator begin(HttpHeader header) const { return begin(ToString(header)); }
  const_iterator end(HttpHeader header) const { return end(ToString(header)); }
  size_t header_count() const { return headers_.size(); }

  // Removes all headers; |release_document| also deletes the document.
  virtual void clear(bool release_document);

  // Takes ownership of |document| and sets "Content-Type" and either
  // "Content-Length" (known size) or "Transfer-Encoding: chunked".
  void setContent(const std::string& content_type, StreamInterface* document);
  // Replaces the document (deleting the old one) without touching headers.
  void setDocument(StreamInterface* document);
  // Hands the document over to the caller and forgets it.
  StreamInterface* releaseDocument();

  // The first line, without line end. Returns the count written, 0 when the
  // record cannot be written as a valid message.
  virtual size_t formatLeader(char* buffer, size_t size) const = 0;
  virtual HttpError parseLeader(const char* line, size_t len) = 0;

 protected:
  HeaderMap headers_;
};

struct HttpRequestData : public HttpData {
  HttpVerb verb;
  std::string path;  // The request target as written, with its query.

  HttpRequestData() : verb(HV_GET) {}
  void clear(bool release_document) override;
  size_t formatLeader(char* buffer, size_t size) const override;
  HttpError parseLeader(const char* line, size_t len) override;
};

struct HttpResponseData : public HttpData {
  uint32_t scode;
  std::string message;

  HttpResponseData() : scode(HC_INTERNAL_SERVER_ERROR) {}
  void clear(bool release_document) override;

  void set_success(uint32_t scode = HC_OK);
  void set_success(const std::string& content_type, StreamInterface* document,
                   uint32_t scode = HC_OK);
  void set_redirect(const std::string& location, uint32_t scode = HC_MOVED_TEMPORARILY);
  void set_error(uint32_t scode);

  size_t formatLeader(char* buffer, size_t size) const override;
  HttpError parseLeader(const char* line, size_t len) override;
};

// The state of one authentication exchange; created by HttpAuthenticate and
// deleted by the caller when the exchange ends or the connection closes.
struct HttpAuthContext {
  std::string auth_method;
  explicit HttpAuthContext(const std::string& auth) : auth_method(auth) {}
  virtual ~HttpAuthContext() {}
};

// Answers one "WWW-Authenticate" or "Proxy-Authenticate" challenge. Basic and
// Digest are answered here; Negotiate and NTLM need a platform security
// package that this system does not have and are ignored (HAR_IGNORE).
// Basic sends the password merely encoded: callers answer it only to their
// configured proxy or over TLS.
HttpAuthResult HttpAuthenticate(const char* challenge, size_t len, const SocketAddress& server,
                                const std::string& method, const std::string& uri,
                                const std::string& username, const CryptString& password,
                                HttpAuthContext*& context, std::string& response,
                                std::string& auth_method);

// Bounded printf: at most size - 1 characters, always terminated; returns
// the count placed.
size_t sprintfn(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Copies at most size - 1 characters of |source| (|srclen| or all of a
// terminated text when SIZE_UNKNOWN), terminates, returns the count copied.
size_t strcpyn(char* buffer, size_t size, const char* source, size_t srclen = SIZE_UNKNOWN);

}  // namespace netbase

#include "net/base/httpcommon-inl.h"

#endif  // NET_BASE_HTTPCOMMON_H_
