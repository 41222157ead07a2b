/*
 * Turns HTTP text into records and back: status and request lines, header names, dates, attribute
 * lists and answers to authentication challenges. The enum values of the header file index the
 * name tables here directly, and the FromString functions walk the same tables, so enums and
 * tables must change together. Headers enter a record through changeHeader, which checks the text
 * and settles how a repeated name is combined; setContent builds on it to keep the body stream and
 * its length headers in step. HttpAuthenticate splits a challenge with HttpParseAttributes and
 * uses the caller's context pointer, set on the first answer, to tell a fresh challenge from a
 * refused answer.
 */
#include "net/base/httpcommon.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

#include "net/base/base64.h"
#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/md5.h"
#include "net/base/secstatus.h"
#include "net/base/socketaddress.h"
#include "net/base/stream.h"

namespace netbase {

namespace {

// Indexed by HttpVersion, as the next table is by HttpVerb. The order must match the enum, and a
// new enum value needs an entry at the same place.
const char* const kHttpVersions[] = {"1.0", "1.1"};
const char* const kHttpVerbs[] = {"GET", "POST", "PUT", "DELETE", "CONNECT", "HEAD"};

// What the header functions need to know about one known name. Rows are found by HttpHeader value,
// not by searching for the name.
struct HeaderProperties {
  const char* name;
  // False for headers that concern a single connection and are not meant to be passed on by a
  // proxy.
  bool end_to_end;
  // False when repeated headers must stay separate entries instead of being joined with commas; a
  // cookie's expiry date, for example, contains a comma itself.
  bool collapsible;
};

const HeaderProperties kHttpHeaders[] = {
    {"Age", true, true},
    {"Cache-Control", true, true},
    {"Connection", false, true},
    {"Content-Length", true, true},
    {"Content-Range", true, true},
    {"Content-Type", true, true},
    {"Cookie", true, true},
    {"Date", true, true},
    {"ETag", true, true},
    {"Expires", true, true},
    {"Host", true, true},
    {"If-Modified-Since", true, true},
    {"If-None-Match", true, true},
    {"Keep-Alive", false, true},
    {"Last-Modified", true, true},
    {"Location", true, true},
    {"Proxy-Authenticate", false, false},
    {"Proxy-Authorization", false, true},
    {"Proxy-Connection", true, true},
    {"Range", true, true},
    {"Set-Cookie", true, false},
    {"TE", false, true},
    {"Trailers", false, true},
    {"Transfer-Encoding", false, true},
    {"Upgrade", false, true},
    {"User-Agent", true, true},
    {"WWW-Authenticate", true, false},
};
// Checks the number of rows, not their order: two swapped rows would still compile and give each
// header the other's name.
static_assert(sizeof(kHttpHeaders) / sizeof(kHttpHeaders[0]) == HH_LAST + 1,
              "one entry per header code");

// Wipes a buffer that held a secret before it is released.
void Wipe(std::string& secret) {
  // A plain memset just before the buffer is dropped could be removed as a dead store;
  // explicit_bzero is not. It must run before clear(), since afterwards size() is 0 and nothing
  // would be overwritten.
  if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
  secret.clear();
}

// Returns the password as plain text, so the caller has to pass the result to Wipe once it is
// used, as both branches of HttpAuthenticate do.
std::string PasswordText(const CryptString& password) {
  // One byte more than the password leaves room for a terminator; the resize below drops it again.
  std::string text(password.GetLength() + 1, '\0');
  password.CopyTo(&text[0], true);
  text.resize(password.GetLength());
  return text;
}

// Decides where HttpParseAttributes stops reading a name. In "realm=x" the name ends at "="; in
// "dXNlcg==" neither "=" ends it, because the first is followed by another and the second by
// nothing.
bool IsEndOfAttributeName(size_t pos, size_t len, const char* data) {
  if (pos >= len) return true;
  if (isspace(static_cast<unsigned char>(data[pos]))) return true;
  // "=" ends a name only when a value follows: the "==" padding of a Base64
  // token stays part of the token.
  if (data[pos] == '=' && pos + 1 < len && data[pos + 1] != '=' &&
      !isspace(static_cast<unsigned char>(data[pos + 1]))) {
    return true;
  }
  return false;
}

// Blank or empty text gives an empty string, because the second loop cannot move below the first
// one's stop.
std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years too, so that the year within the 400-year era stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. With March as month 0, (153 * month + 2) / 5 gives the days before it: 0
  // for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // itself: era 4 gives 584388, the day of the era is 135080, the sum is 719468 and the result 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// |bytes| bytes from the operating system's generator as lowercase hex.
std::string OsRandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  p2p::CreateRandomBytes(&raw[0], bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps the shift below in 0..15; a negative char would index outside kHex.
  // Each byte gives two digits, so 16 bytes become 32 characters.
  for (unsigned char c : raw) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

}  // namespace

size_t sprintfn(char* buffer, size_t size, const char* format, ...) {
  if (size == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the full text would have had. For 12 characters and a size of 8
  // this returns 7, the count really placed, so callers can add the result to their buffer
  // position.
  return static_cast<size_t>(n) >= size ? size - 1 : static_cast<size_t>(n);
}

size_t strcpyn(char* buffer, size_t size, const char* source, size_t srclen) {
  if (size == 0) return 0;
  // The source is measured only when no length is given; with an explicit length it need not be
  // terminated.
  if (srclen == SIZE_UNKNOWN) srclen = strlen(source);
  // Keeps one byte for the terminator: 10 characters into a buffer of 4 become 3.
  if (srclen >= size) srclen = size - 1;
  memcpy(buffer, source, srclen);
  buffer[srclen] = '\0';
  return srclen;
}

namespace {

// Finds |str| among the names of the values 0..|last| of |Enum|, ignoring
// case, and stores the match in |value|.
template <typename Enum>
bool FromName(Enum& value, const std::string& str, Enum last) {
  // |last| is itself a valid value, hence "<=". ToString is chosen by the type of Enum, so one
  // loop serves versions, verbs and headers. Without a match |value| keeps what it had.
  for (int i = 0; i <= last; ++i) {
    if (strcasecmp(str.c_str(), ToString(static_cast<Enum>(i))) == 0) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// True when the scheme of a challenge is |name|, ignoring case. The whole
// text counts: a scheme with a NUL inside would otherwise pass as the name
// before it and be copied, NUL and all, into the answer.
bool SchemeIs(const std::string& scheme, const char* name) {
  // The sizes are compared first, so strncasecmp covers both texts completely and a longer scheme
  // cannot match by its beginning.
  return scheme.size() == strlen(name) && strncasecmp(scheme.data(), name, scheme.size()) == 0;
}

// The version of a line that says HTTP/1.|minor|; false for a minor other
// than 0 and 1.
bool VersionOfMinor(unsigned long minor, HttpVersion* version) {
  if (minor > 1) return false;
  *version = minor == 0 ? HVER_1_0 : HVER_1_1;
  return true;
}

}  // namespace

std::string HttpErrorName(HttpError error) {
  static const char* const kNames[] = {
      "HE_NONE",     "HE_PROTOCOL",            "HE_DISCONNECTED", "HE_OVERFLOW",
      "HE_SOCKET_ERROR", "HE_SHUTDOWN",        "HE_OPERATION_CANCELLED", "HE_AUTH",
      "HE_CERTIFICATE_EXPIRED", "HE_STREAM",   "HE_CACHE",        "HE_DEFAULT",
  };
  // Works on the integer because callers may pass codes outside the enum: 14 gives "HE_DEFAULT+3",
  // and a negative code is printed as a bare number.
  int value = static_cast<int>(error);
  if (value >= 0 && value <= HE_DEFAULT) return kNames[value];
  if (value > HE_DEFAULT) return "HE_DEFAULT+" + std::to_string(value - HE_DEFAULT);
  return std::to_string(value);
}

void PrintTo(HttpError error, std::ostream* os) { *os << HttpErrorName(error); }

// The value is used as an index without a check, here and in the two overloads below, so it must
// be a real enum value.
const char* ToString(HttpVersion version) { return kHttpVersions[version]; }

bool FromString(HttpVersion& version, const std::string& str) {
  return FromName(version, str, HVER_LAST);
}

const char* ToString(HttpVerb verb) { return kHttpVerbs[verb]; }

bool FromString(HttpVerb& verb, const std::string& str) { return FromName(verb, str, HV_LAST); }

const char* ToString(HttpHeader header) { return kHttpHeaders[header].name; }

bool FromString(HttpHeader& header, const std::string& str) {
  return FromName(header, str, HH_LAST);
}

// Judges by the status code alone; which verb the request used plays no part here.
bool HttpCodeHasBody(uint32_t code) {
  return !HttpCodeIsInformational(code) && code != HC_NO_CONTENT && code != HC_NOT_MODIFIED;
}

// Codes not listed, such as the redirects 302 and 307, are not cacheable.
bool HttpCodeIsCacheable(uint32_t code) {
  switch (code) {
    case HC_OK:
    case HC_NON_AUTHORITATIVE:
    case HC_PARTIAL_CONTENT:
    case HC_MULTIPLE_CHOICES:
    case HC_MOVED_PERMANENTLY:
    case HC_GONE:
      return true;
    default:
      return false;
  }
}

bool HttpHeaderIsEndToEnd(HttpHeader header) { return kHttpHeaders[header].end_to_end; }

bool HttpHeaderIsCollapsible(HttpHeader header) { return kHttpHeaders[header].collapsible; }

bool HttpIsSafeHeaderText(const std::string& text) {
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and the
  // NUL would not be searched for.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool HttpShouldKeepAlive(const HttpData& data) {
  std::string connection;
  // Proxy-Connection is asked first and, when present, decides alone; Connection is then not read.
  if (data.hasHeader(HH_PROXY_CONNECTION, &connection) ||
      data.hasHeader(HH_CONNECTION, &connection)) {
    return strcasecmp(connection.c_str(), "Keep-Alive") == 0;
  }
  // With neither header the version decides: 1.1 keeps the connection open, 1.0 closes it.
  return data.version >= HVER_1_1;
}

// Splits a header value into name and value pairs, appended in order. Digest realm="a b", qop=auth
// gives (Digest, empty), (realm, a b) and (qop, auth), which is why HttpAuthenticate finds the
// scheme at index 0.
void HttpParseAttributes(const char* data, size_t len, HttpAttributeList& attributes) {
  size_t pos = 0;
  while (true) {
    while (pos < len && isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    if (pos >= len) return;

    const size_t start = pos;
    while (!IsEndOfAttributeName(pos, len, data)) ++pos;
    HttpAttribute attribute;
    attribute.first.assign(data + start, pos - start);

    if (pos < len && data[pos] == '=') {
      ++pos;
      if (pos < len && data[pos] == '"') {
        ++pos;
        // A quoted value may hold blanks and commas. If the closing quote is absent, the value
        // runs to the end of the data.
        while (pos < len) {
          if (data[pos] == '"') {
            ++pos;
            break;
          }
          // Steps over the backslash so that the next character is taken literally, even a quote.
          // A backslash at the very end has nothing to escape and is kept.
          if (data[pos] == '\\' && pos + 1 < len) ++pos;
          attribute.second.push_back(data[pos]);
          ++pos;
        }
      } else {
        while (pos < len && !isspace(static_cast<unsigned char>(data[pos])) && data[pos] != ',') {
          attribute.second.push_back(data[pos++]);
        }
      }
    }
    attributes.push_back(attribute);
    if (pos < len && data[pos] == ',') ++pos;
  }
}

// The first of several equal names wins. When the name is absent |value| is not touched, so the
// caller's initial value stays.
bool HttpHasAttribute(const HttpAttributeList& attributes, const std::string& name,
                      std::string* value) {
  for (const HttpAttribute& a : attributes) {
    if (a.first == name) {
      if (value) *value = a.second;
      return true;
    }
  }
  return false;
}

bool HttpHasNthAttribute(HttpAttributeList& attributes, size_t index, std::string* name,
                         std::string* value) {
  if (index >= attributes.size()) return false;
  if (name) *name = attributes[index].first;
  if (value) *value = attributes[index].second;
  return true;
}

// The counterpart of the quoted branch in HttpParseAttributes, which removes the backslashes added
// here.
std::string HttpQuote(const std::string& str) {
  std::string out("\"");
  for (char c : str) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool HttpStringToUInt64(const std::string& text, uint64_t* value) {
  // The largest 64-bit value has 20 digits. Longer text is refused even if it only has leading
  // zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v at
    // 1844674407370955161 a digit 5 still fits and gives the maximum, while a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// The year of an RFC 850 date's two digits: the most recent year ending in
// them that is not more than 50 years ahead of today.
static int YearOfTwoDigits(int yy) {
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  int current = parts.tm_year + 1900;
  // Starts in the current century. If today is in 2024, 94 becomes 2094, which is past 2074 and so
  // turns into 1994, while 30 stays 2030.
  int year = current / 100 * 100 + yy;
  if (year > current + 50) year -= 100;
  return year;
}

// Matches one of three layouts into the same fields, checks them, counts seconds as if the time
// were GMT and then removes the zone offset. |seconds| is written only on success.
bool HttpDateToSeconds(const std::string& date, unsigned long* seconds) {
  ASSERT(NULL != seconds);
  if (!seconds) return false;
  char month[4] = {0};
  char zone[6] = {0};
  int day = 0, year = 0, hour = 0, min = 0, sec = 0;
  int end = 0;
  // The preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"), then the two
  // older ones that recipients must still read: RFC 850 ("Sunday,
  // 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994", GMT).
  if (sscanf(date.c_str(), "%*3s, %d %3s %d %d:%d:%d %5c", &day, month, &year, &hour, &min,
             &sec, zone) == 7) {
  } else if (sscanf(date.c_str(), "%*[A-Za-z], %2d-%3s-%2d %d:%d:%d %5c", &day, month, &year,
                    &hour, &min, &sec, zone) == 7 &&
             month[2] != '\0') {
    year = YearOfTwoDigits(year);
  } else if (sscanf(date.c_str(), "%*3s %3s %d %d:%d:%d %4d%n", month, &day, &hour, &min, &sec,
                    &year, &end) == 6 &&
             date.find_first_not_of(' ', static_cast<size_t>(end)) == std::string::npos) {
    // This form names no zone, so GMT is filled in and the shared zone code below applies an
    // offset of 0.
    strcpy(zone, "GMT");
  } else {
    return false;
  }
  // The month by its whole name: a name that is none of the twelve makes
  // the date malformed rather than some month that shares a letter with it.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (strcasecmp(month, kMonths[i]) == 0) mon = i;
  }
  if (mon < 0) return false;
  // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
  if (day < 1 || day > 31 || year < 1970 || year > 9999 || hour < 0 || hour > 23 || min < 0 ||
      min > 59 || sec < 0 || sec > 60) {
    return false;
  }
  // DaysFromCivil returns 64 bits, so the product is 64 bits wide too. 6 Nov 1994 08:49:37 is day
  // 9075, giving 784080000 + 31777 = 784111777.
  int64_t t = DaysFromCivil(year, static_cast<unsigned>(mon + 1), static_cast<unsigned>(day)) *
                  86400 +
              hour * 3600 + min * 60 + sec;

  // The zone text is taken as far as the date goes; trailing blanks are not
  // part of it.
  std::string z(zone);
  while (!z.empty() && isspace(static_cast<unsigned char>(z.back()))) z.pop_back();
  int64_t offset = 0;
  if (!z.empty() && (z[0] == '+' || z[0] == '-')) {
    // A numeric zone is a sign and exactly four digits: "+0130" gives (1 * 60 + 30) * 60 = 5400
    // seconds.
    if (z.size() != 5) return false;
    for (size_t i = 1; i < 5; ++i) {
      if (!isdigit(static_cast<unsigned char>(z[i]))) return false;
    }
    int hours = (z[1] - '0') * 10 + (z[2] - '0');
    int minutes = (z[3] - '0') * 10 + (z[4] - '0');
    offset = (hours * 60 + minutes) * 60;
    if (z[0] == '-') offset = -offset;
  } else {
    static const struct {
      const char* name;
      int hours;
    } kZones[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                  {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"A", -1},   {"B", -2},
                  {"C", -3},   {"D", -4},   {"E", -5},   {"F", -6},   {"G", -7},   {"H", -8},
                  {"I", -9},   {"K", -10},  {"L", -11},  {"M", -12},  {"N", 1},    {"O", 2},
                  {"P", 3},    {"Q", 4},    {"R", 5},    {"S", 6},    {"T", 7},    {"U", 8},
                  {"V", 9},    {"W", 10},   {"X", 11},   {"Y", 12}};
    bool found = false;
    for (const auto& entry : kZones) {
      if (strcasecmp(z.c_str(), entry.name) == 0) {
        offset = entry.hours * 3600;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // The offset is how far the zone is ahead of GMT, so it is subtracted: 12:00 EST has -18000 and
  // becomes 17:00 GMT.
  t -= offset;
  // The year check above does not cover this: 1 Jan 1970 00:00 +0100 passes it but lands at -3600,
  // which would wrap in the unsigned result.
  if (t < 0) return false;
  *seconds = static_cast<unsigned long>(t);
  return true;
}

//
// HttpData
//

bool HttpData::iless::operator()(const std::string& a, const std::string& b) const {
  // This order also defines equality for the map, so find, erase and the name ranges treat
  // "content-type" and "Content-Type" as one key.
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

HttpData::HttpData() : version(HVER_1_1), document(nullptr) {}

HttpData::~HttpData() { delete document; }

// HC_AUTO and HC_REPLACE are first reduced to HC_YES or HC_NO; the code after that only has to
// join, keep or insert.
bool HttpData::changeHeader(const std::string& name, const std::string& value,
                            HeaderCombine combine) {
  if (name.empty() || !HttpIsSafeHeaderText(name) || !HttpIsSafeHeaderText(value) ||
      name.find(':') != std::string::npos) {
    LOG(LS_WARNING) << "Refusing HTTP header with a line break, NUL or bad name: "
                    << (HttpIsSafeHeaderText(name) ? name : std::string("(unprintable)"));
    return false;
  }
  if (combine == HC_AUTO) {
    HttpHeader header;
    // Unrecognized headers are collapsible.
    combine = (!FromString(header, name) || HttpHeaderIsCollapsible(header)) ? HC_YES : HC_NO;
  } else if (combine == HC_REPLACE) {
    // Removes every entry of that name. It comes after the checks above, so a refused replacement
    // leaves the old header in place.
    headers_.erase(name);
    combine = HC_NO;
  }
  if (combine == HC_YES || combine == HC_NEW) {
    HeaderMap::iterator it = headers_.find(name);
    if (it != headers_.end()) {
      // HC_YES joins to the first entry, so "a" and then "b" become "a,b". HC_NEW leaves the
      // existing value alone and still returns true.
      if (combine == HC_YES) {
        it->second.append(",");
        it->second.append(value);
      }
      return true;
    }
  }
  // The hint places the entry behind equal names, so repeated headers such as Set-Cookie keep
  // their order.
  headers_.insert(headers_.upper_bound(name), HeaderMap::value_type(name, value));
  return true;
}

void HttpData::clearHeader(const std::string& name) { headers_.erase(name); }

// With several entries of one name this gives the first; the others are reached through
// begin(name) and end(name).
bool HttpData::hasHeader(const std::string& name, std::string* value) const {
  HeaderMap::const_iterator it = headers_.find(name);
  if (it == headers_.end()) return false;
  if (value) *value = it->second;
  return true;
}

// The version is kept, and so is the document unless its release is asked for.
void HttpData::clear(bool release_document) {
  headers_.clear();
  if (release_document) {
    delete document;
    document = nullptr;
  }
}

void HttpData::setDocument(StreamInterface* doc) {
  // Setting the stream that is already held must not delete it, or the record would keep a
  // dangling pointer.
  if (doc != document) delete document;
  document = doc;
}

StreamInterface* HttpData::releaseDocument() {
  StreamInterface* doc = document;
  // Without this the destructor would delete a stream that now belongs to the caller.
  document = nullptr;
  return doc;
}

void HttpData::setContent(const std::string& content_type, StreamInterface* doc) {
  ASSERT(doc != NULL);
  if (!doc) return;
  setDocument(doc);
  setHeader(HH_CONTENT_TYPE, content_type);
  size_t content_length = 0;
  // A message has either a known length or chunked coding. Each branch clears the other header,
  // which an earlier setContent may have left behind.
  if (document->GetSize(&content_length)) {
    setHeader(HH_CONTENT_LENGTH, std::to_string(content_length));
    clearHeader(HH_TRANSFER_ENCODING);
  } else {
    setHeader(HH_TRANSFER_ENCODING, "chunked");
    clearHeader(HH_CONTENT_LENGTH);
  }
}

//
// HttpRequestData
//

void HttpRequestData::clear(bool release_document) {
  HttpData::clear(release_document);
  verb = HV_GET;
  path.clear();
}

size_t HttpRequestData::formatLeader(char* buffer, size_t size) const {
  // A target with a blank or a line break would let the peer read a
  // different request line than the one meant: refuse to write it.
  ASSERT(path.find(' ') == std::string::npos);
  // An empty path is refused as well, since the line would have no target. The explicit length 5
  // brings the NUL into the set.
  if (path.empty() || path.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos) {
    if (size) buffer[0] = '\0';
    return 0;
  }
  return sprintfn(buffer, size, "%s %.*s HTTP/%s", ToString(verb), static_cast<int>(path.size()),
                  path.data(), ToString(version));
}

HttpError HttpRequestData::parseLeader(const char* line, size_t len) {
  // The line is a slice of the receive buffer: parse a terminated copy.
  std::string copy(line, len);
  unsigned long vmajor = 0, vminor = 0;
  int vend = 0, dstart = 0, dend = 0;
  // Only the two version numbers count as conversions, hence 2; the %n positions do not. "GET /a?b
  // HTTP/1.1" gives vend 3, dstart 4 and dend 8, so the target is characters 4 to 7.
  if (sscanf(copy.c_str(), "%*s%n %n%*s%n HTTP/%lu.%lu", &vend, &dstart, &dend, &vmajor,
             &vminor) != 2 ||
      vmajor != 1) {
    return HE_PROTOCOL;
  }
  // The version is stored before the verb is checked, so a line refused for its verb may have
  // changed it; verb and path are still the old ones.
  if (!VersionOfMinor(vminor, &version)) return HE_PROTOCOL;
  std::string sverb(copy, 0, static_cast<size_t>(vend));
  if (!FromString(verb, sverb)) return HE_PROTOCOL;
  path.assign(copy, static_cast<size_t>(dstart), static_cast<size_t>(dend - dstart));
  return HE_NONE;
}

//
// HttpResponseData
//

void HttpResponseData::clear(bool release_document) {
  HttpData::clear(release_document);
  // A cleared response reads as a server error until a code is set.
  scode = HC_INTERNAL_SERVER_ERROR;
  message.clear();
}

void HttpResponseData::set_success(uint32_t code) {
  scode = code;
  message.clear();
  setHeader(HH_CONTENT_LENGTH, "0");
}

void HttpResponseData::set_success(const std::string& content_type, StreamInterface* doc,
                                   uint32_t code) {
  scode = code;
  message.erase(message.begin(), message.end());
  setContent(content_type, doc);
}

void HttpResponseData::set_redirect(const std::string& location, uint32_t code) {
  scode = code;
  message.clear();
  setHeader(HH_LOCATION, location);
  setHeader(HH_CONTENT_LENGTH, "0");
}

void HttpResponseData::set_error(uint32_t code) {
  scode = code;
  message.clear();
  setHeader(HH_CONTENT_LENGTH, "0");
}

size_t HttpResponseData::formatLeader(char* buffer, size_t size) const {
  // A line break in the message would start a new header, and the code must have exactly three
  // digits.
  if (!HttpIsSafeHeaderText(message) || scode < 100 || scode > 999) {
    if (size) buffer[0] = '\0';
    return 0;
  }
  size_t len = sprintfn(buffer, size, "HTTP/%s %lu", ToString(version),
                        static_cast<unsigned long>(scode));
  if (!message.empty()) {
    // Continues at the terminator of the first part. sprintfn returns at most size - 1, so a
    // non-empty buffer has at least one byte left here.
    len += sprintfn(buffer + len, size - len, " %.*s", static_cast<int>(message.size()),
                    message.data());
  }
  return len;
}

HttpError HttpResponseData::parseLeader(const char* line, size_t len) {
  std::string copy(line, len);
  unsigned long vmajor = 0, vminor = 0, code = 0;
  int pos = 0;
  // |pos| is the place right after the code: 12 in "HTTP/1.1 404 Not Found". The blanks behind it
  // are skipped and the rest becomes the message, which may be empty.
  if (sscanf(copy.c_str(), "HTTP/%lu.%lu %lu%n", &vmajor, &vminor, &code, &pos) != 3 ||
      vmajor != 1) {
    return HE_PROTOCOL;
  }
  scode = static_cast<uint32_t>(code);
  if (code < 100 || code > 999) return HE_PROTOCOL;
  if (!VersionOfMinor(vminor, &version)) return HE_PROTOCOL;
  size_t p = static_cast<size_t>(pos);
  while (p < copy.size() && isspace(static_cast<unsigned char>(copy[p]))) ++p;
  message.assign(copy, p, std::string::npos);
  return HE_NONE;
}

//
// Authentication
//

HttpAuthResult HttpAuthenticate(const char* challenge, size_t len, const SocketAddress& server,
                                const std::string& method, const std::string& uri,
                                const std::string& username, const CryptString& password,
                                HttpAuthContext*& context, std::string& response,
                                std::string& auth_method) {
  HttpAttributeList args;
  HttpParseAttributes(challenge, len, args);
  HttpHasNthAttribute(args, 0, &auth_method, nullptr);
  if (auth_method.empty()) return HAR_IGNORE;

  // Once an exchange has begun, challenges for other schemes are passed over.
  if (context && context->auth_method != auth_method) return HAR_IGNORE;

  if (SchemeIs(auth_method, "basic")) {
    if (context) return HAR_CREDENTIALS;  // Our answer was refused.
    if (username.empty()) return HAR_CREDENTIALS;
    // From now on the context marks that an answer was given; the same scheme asking again leads
    // to HAR_CREDENTIALS above.
    context = new HttpAuthContext(auth_method);

    std::string secret = username;
    secret.push_back(':');
    std::string pass = PasswordText(password);
    secret += pass;
    Wipe(pass);
    response = auth_method;
    response.append(" ");
    // The encoded text is name, colon and password: "user:pass" becomes "dXNlcjpwYXNz".
    response.append(Base64::Encode(secret));
    Wipe(secret);
    return HAR_RESPONSE;
  }

  if (SchemeIs(auth_method, "digest")) {
    if (context) return HAR_CREDENTIALS;
    if (username.empty()) return HAR_CREDENTIALS;

    std::string realm, nonce, qop, opaque, algorithm;
    HttpHasAttribute(args, "realm", &realm);
    HttpHasAttribute(args, "nonce", &nonce);
    bool has_qop = HttpHasAttribute(args, "qop", &qop);
    bool has_opaque = HttpHasAttribute(args, "opaque", &opaque);
    // These go back into our answer, which is one header line: a line
    // break or NUL in them would end it and start a header or message of
    // the server's choosing.
    if (!HttpIsSafeHeaderText(realm) || !HttpIsSafeHeaderText(nonce) ||
        !HttpIsSafeHeaderText(opaque)) {
      LOG(LS_WARNING) << "Refusing a Digest challenge with a line break or NUL in its values";
      return HAR_ERROR;
    }
    // A challenge without an algorithm is taken as MD5. Returning here, before the context exists,
    // leaves the caller free to try another scheme.
    if (HttpHasAttribute(args, "algorithm", &algorithm) &&
        strcasecmp(algorithm.c_str(), "MD5") != 0) {
      LOG(LS_INFO) << "Digest algorithm not supported: " << algorithm;
      return HAR_IGNORE;
    }
    if (has_qop) {
      // Answer only a quality of protection that the server offered; "auth"
      // is the one that needs no body hash.
      bool offered_auth = false;
      size_t start = 0;
      // Goes through the comma-separated offers. "auth-int, auth" is cut at position 8, and the
      // second item matches once its blank is trimmed.
      while (start <= qop.size()) {
        size_t comma = qop.find(',', start);
        if (comma == std::string::npos) comma = qop.size();
        if (strcasecmp(TrimText(qop.substr(start, comma - start)).c_str(), "auth") == 0) {
          offered_auth = true;
        }
        start = comma + 1;
      }
      if (!offered_auth) {
        LOG(LS_INFO) << "Digest qop not supported: " << qop;
        return HAR_IGNORE;
      }
      // Replaces the offered list by the one choice, which goes into both the hash and the header;
      // the two must agree.
      qop = "auth";
    }
    context = new HttpAuthContext(auth_method);

    // The client nonce must be unpredictable: it comes from the operating
    // system's generator.
    std::string cnonce = OsRandomHex(16);
    if (cnonce.empty()) return HAR_ERROR;
    // The count of uses of this nonce with this cnonce. It can be fixed because each context
    // answers once.
    const std::string ncount = "00000001";

    std::string a1 = username;
    a1.append(":").append(realm).append(":");
    std::string pass = PasswordText(password);
    a1 += pass;
    Wipe(pass);
    std::string ha1 = MD5(a1);
    Wipe(a1);
    std::string ha2 = MD5(method + ":" + uri);

    std::string middle;
    if (has_qop) {
      middle = nonce + ":" + ncount + ":" + cnonce + ":" + qop;
    } else {
      // Without a qop the older form of Digest applies, which hashes neither count nor client
      // nonce; the header below then omits them as well.
      middle = nonce;
    }
    std::string digest = MD5(ha1 + ":" + middle + ":" + ha2);
    Wipe(ha1);

    std::string out = auth_method;
    out.append(" username=").append(HttpQuote(username));
    // The hash above used the plain realm and nonce; HttpQuote adds escapes only for the wire.
    out.append(", realm=").append(HttpQuote(realm));
    out.append(", nonce=").append(HttpQuote(nonce));
    out.append(", uri=").append(HttpQuote(uri));
    if (has_qop) {
      out.append(", qop=").append(qop);
      out.append(", nc=").append(ncount);
      out.append(", cnonce=").append(HttpQuote(cnonce));
    }
    out.append(", response=\"").append(digest).append("\"");
    // Returned whenever the server sent it, even empty, so presence is tested instead of content.
    if (has_opaque) out.append(", opaque=").append(HttpQuote(opaque));
    response = out;
    return HAR_RESPONSE;
  }

  if (SchemeIs(auth_method, "negotiate") || SchemeIs(auth_method, "ntlm")) {
    // These schemes run inside a platform security package, which this
    // system does not have: the credentials handle cannot be acquired, and
    // the challenge is ignored so that another scheme can be tried.
    if (!username.empty()) {
      LOG(LS_VERBOSE) << "Negotiate protocol: Using specified credentials";
    } else {
      LOG(LS_VERBOSE) << "Negotiate protocol: Using default credentials";
    }
    LOG(LS_ERROR) << "AcquireCredentialsHandle error: "
                  << DescribeErrorCode(SEC_E_SECPKG_NOT_FOUND, SECURITY_ERRORS);
    (void)server;
    // No context is created on this path, so a later challenge with another scheme is not passed
    // over.
    return HAR_IGNORE;
  }

  return HAR_IGNORE;
}

}  // namespace netbase
