/*
 * Writes log text through mox::logger and keeps credentials out of dumped network traffic.
 * LogMultiline cuts the data into text lines or hex rows and passes what it logs through Feed, a
 * byte-by-byte state machine that follows secret headers, SASL elements and form fields even when
 * they are split between calls. That memory lives in the caller's LogMultilineState, one part for
 * each direction, so pieces must come in stream order; without a state, each call starts afresh.
 * Plain string searches over the same text back the state machine up. Separate helpers turn error
 * codes into labels.
 */
#include "net/base/logging.h"

#include <cstdio>
#include <cstring>

#include "net/base/secstatus.h"

namespace netbase {

const char kNetStackCategory[] = "NetStack";

namespace {

const char kLogFile[] = ".\\base\\logging";
const char kLogFunction[] = "netbase::LogMultiline";
const char kOmitted[] = "## omitted for privacy ##";

// Byte classes of the POSIX locale, whatever locale the process runs in.
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void Emit(int level, int line, const std::string& text) {
  if (!mox::logger::get().IsLevelEnabled(level)) return;
  mox::logger::LogMessage message(kLogFile, line, kLogFunction, level, kNetStackCategory);
  message.stream() << text;
}

// Just the text is folded to lower case, so |prefix| must be lower case already. |pos| must not
// exceed s.size(), or the unsigned subtraction wraps.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() - pos < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[pos + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Header lines whose values are credentials: the name stays, the value goes.
const char* const kSecretHeaders[] = {"authorization:", "proxy-authorization:", "cookie:",
                                      "set-cookie:"};

// Returns the length of the header name (with its colon) when |line| is a
// secret header, else 0.
size_t SecretHeaderLength(const std::string& line) {
  // Leading blanks count towards the result, so callers can cut the line there: " Cookie: a" gives
  // 8, one blank plus the seven characters of the name and colon.
  size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  for (const char* header : kSecretHeaders) {
    if (StartsWithNoCase(line, pos, header)) return pos + std::strlen(header);
  }
  return 0;
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// SASL exchanges carry the password (PLAIN) or its proof in the payload of
// <auth> and <response>.
bool IsSaslCredentialLine(const std::string& line) {
  // The forms with a colon match prefixed tags such as <sasl:auth. The words may stand anywhere in
  // the line, so the test would rather hide too much than too little.
  return Contains(line, "xmpp-sasl") && (Contains(line, "<auth") || Contains(line, "<response") ||
                                         Contains(line, ":auth") || Contains(line, ":response"));
}

using Redaction = LogMultilineState::Redaction;

// A SASL start tag with its namespace declaration and mechanism is about a
// hundred bytes; a longer tag is not read as one.
const size_t kMaxTagBytes = 512;
// Names of form fields whose values are credentials; case-sensitive.
const char* const kSecretFields[] = {"Email", "Passwd"};
// Feed remembers this many bytes of a line, so a longer name added to kSecretFields would not
// match until this is raised.
const size_t kRecentBytes = 6;  // The longest of kSecretFields.

// What one piece of a line (the part of it that one call holds) shows of a
// secret.
struct SecretSpan {
  size_t from = std::string::npos;  // Where a header value starts (may be the piece's end).
  bool whole = false;               // Nothing of the piece may be shown.
};

bool EndsField(char c) {
  return c == '&' || c == '<' || c == '"' || c == '\'' || IsSpace(static_cast<unsigned char>(c));
}

// The qualified name of |tag| ("<sasl:auth ...>" gives "sasl:auth"), read from |from|.
std::string TagName(const std::string& tag, size_t from) {
  size_t end = from;
  while (end < tag.size() && !IsSpace(static_cast<unsigned char>(tag[end])) && tag[end] != '/' &&
         tag[end] != '>') {
    ++end;
  }
  return tag.substr(from, end - from);
}

// A complete tag has been read into r->tag: opens or closes a SASL element.
void OnTagEnd(Redaction* r) {
  const std::string& tag = r->tag;
  // Inside an element, the one thing that matters is the end tag with the same qualified name:
  // after <sasl:auth ...>, </sasl:auth> ends the secret and </auth> does not.
  if (r->secret == Redaction::SASL_ELEMENT) {
    if (tag.size() > 2 && tag[1] == '/' && TagName(tag, 2) == r->sasl_name) {
      r->secret = Redaction::NONE;
      r->sasl_name.clear();
    }
    return;
  }
  if (tag.size() < 3 || tag[1] == '/' || tag[1] == '?' || tag[1] == '!') return;
  if (tag[tag.size() - 2] == '/') return;  // An empty element carries nothing.
  std::string name = TagName(tag, 1);
  // The namespace prefix is the sender's choice, so the local name is compared, while the full
  // name is kept to recognise the end tag.
  size_t colon = name.rfind(':');
  std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
  if ((local == "auth" || local == "response") && Contains(tag, "xmpp-sasl")) {
    r->secret = Redaction::SASL_ELEMENT;
    r->sasl_name = name;
  }
}

// Follows the secret header names at the start of a line.
void FeedHeader(Redaction* r, char c, size_t at, SecretSpan* span) {
  // Collects the lower-cased start of a line for as long as it could still become a secret name.
  // "Cookie: x" matches at the colon, offset 6, so the value starts at 7. "Content" fails at its
  // "n", and the rest of that line is skipped.
  if (!r->header_open) return;
  if (r->line_start && (c == ' ' || c == '\t')) return;
  r->line_start = false;
  r->header.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  bool prefix = false;
  for (const char* header : kSecretHeaders) {
    size_t n = std::strlen(header);
    if (n < r->header.size() || r->header.compare(0, r->header.size(), header, r->header.size()) != 0)
      continue;
    prefix = true;
    if (n == r->header.size()) {
      // A SASL element or field value that is already open stays in force; both hide the whole
      // piece, which is more than a header value does.
      if (r->secret == Redaction::NONE) r->secret = Redaction::HEADER_VALUE;
      if (span->from == std::string::npos) span->from = at + 1;
      r->header_open = false;
    }
  }
  if (!prefix) r->header_open = false;
  if (!r->header_open) r->header.clear();
}

// Reads one byte of a direction's traffic at offset |at| of the current piece.
void Feed(Redaction* r, char c, size_t at, SecretSpan* span) {
  // Marked before the byte is interpreted, so a secret left open by an earlier call counts from
  // this piece's first byte, and the byte that ends a secret still belongs to it. For a header
  // value carried over, this sets |from| to 0, which LogMultiline relies on.
  if (r->secret == Redaction::SASL_ELEMENT || r->secret == Redaction::FIELD_VALUE) {
    span->whole = true;
  } else if (r->secret == Redaction::HEADER_VALUE && span->from == std::string::npos) {
    span->from = at;
  }
  // In "Passwd=ab&c=1" the "d" opens the value and the "&" closes it.
  if (r->secret == Redaction::FIELD_VALUE && EndsField(c)) r->secret = Redaction::NONE;

  if (c == '<') {
    // Another "<" starts the tag again and drops an unfinished one.
    r->tag.assign(1, c);
    r->in_tag = true;
  } else if (r->in_tag) {
    if (r->tag.size() >= kMaxTagBytes) {
      r->in_tag = false;
      r->tag.clear();
    } else {
      r->tag.push_back(c);
      if (c == '>') {
        r->in_tag = false;
        OnTagEnd(r);
        r->tag.clear();
        // The element's payload may follow in the same piece as its start tag, so the piece is
        // hidden from here on as well.
        if (r->secret == Redaction::SASL_ELEMENT) span->whole = true;
      }
    }
  }

  if (c == '\n') {
    // A header value ends with its line, while a SASL element or an unfinished tag goes on into
    // the next one.
    if (r->secret == Redaction::HEADER_VALUE) r->secret = Redaction::NONE;
    r->line_start = true;
    r->header_open = true;
    r->header.clear();
    r->recent.clear();
    return;
  }
  FeedHeader(r, c, at, span);
  r->recent.push_back(c);
  // A sliding window that outlives the call, so "Pass" at the end of one piece and "wd" at the
  // start of the next still match.
  if (r->recent.size() > kRecentBytes) r->recent.erase(0, r->recent.size() - kRecentBytes);
  for (const char* field : kSecretFields) {
    size_t n = std::strlen(field);
    if (r->recent.size() >= n && r->recent.compare(r->recent.size() - n, n, field) == 0) {
      span->whole = true;
      if (r->secret == Redaction::NONE) r->secret = Redaction::FIELD_VALUE;
    }
  }
}

SecretSpan FeedAll(Redaction* r, const std::string& text) {
  SecretSpan span;
  // Offsets count from the start of |text| and the span is new for each call; |r| is what carries
  // over.
  for (size_t i = 0; i < text.size(); ++i) Feed(r, text[i], i, &span);
  return span;
}

bool ContainsSecret(const std::string& data) {
  if (IsSaslCredentialLine(data) || Contains(data, "Email") || Contains(data, "Passwd")) return true;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    if (SecretHeaderLength(data.substr(pos, end - pos)) > 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool PassesMinimumLevel(int level) { return level >= mox::logger::get().GetMinimumLevel(); }

const char* LookupCodeLabel(long value, const ConstantLabel* table) {
  // The table must end with an entry whose label is null. A null table finds nothing, and of two
  // entries with the same value the first wins.
  for (int i = 0; table && table[i].label; ++i) {
    if (table[i].value == value) return table[i].label;
  }
  return nullptr;
}

std::string DescribeErrorCode(long err, const ConstantLabel* table) {
  // Tested before the table, so a zero code gives this text even where the table has a label for
  // zero.
  if (err == 0) return "No error";
  if (table) {
    if (const char* label = LookupCodeLabel(err, table)) return label;
  }
  char buf[32];
  // The mask keeps 32 bits where long is wider, so that -1 prints as 0xffffffff and not with
  // sixteen digits.
  std::snprintf(buf, sizeof(buf), "0x%08lx", static_cast<unsigned long>(err) & 0xffffffffUL);
  return buf;
}

void LogMultiline(int level, const char* label, bool input, const void* data, size_t length,
                  bool hexMode, LogMultilineState* state) {
  if (!PassesMinimumLevel(level)) return;
  const std::string direction = input ? " << " : " >> ";
  const std::string prefix = std::string(label ? label : "") + direction;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  LogMultilineState alone;
  // Each direction has its own redaction state, because requests and replies interleave and a
  // secret open in one must not affect the other.
  Redaction* redaction = state ? (input ? &state->input : &state->output)
                               : (input ? &alone.input : &alone.output);

  if (hexMode) {
    std::string all(reinterpret_cast<const char*>(bytes), length);
    SecretSpan span = FeedAll(redaction, all);
    // One secret suppresses the whole dump, since the rows would show it both as characters and as
    // digits.
    if (span.whole || span.from != std::string::npos || ContainsSecret(all)) {
      Emit(level, 277, prefix + kOmitted);
      return;
    }
    size_t offset = 0;
    while (offset < length) {
      size_t chunk = length - offset < 24 ? length - offset : 24;
      std::string ascii(24, ' ');
      std::string hex(55, ' ');
      static const char kDigits[] = "0123456789abcdef";
      for (size_t i = 0; i < chunk; ++i) {
        unsigned char c = bytes[offset + i];
        ascii[i] = IsPrintable(c) ? static_cast<char>(c) : '.';
        // Two digits for each byte and a blank after every fourth: byte 4 goes to column 9 and
        // byte 23 to column 51, within the 55 prepared. A short last row keeps its padding, so the
        // columns line up.
        size_t at = 2 * i + i / 4;
        hex[at] = kDigits[c >> 4];
        hex[at + 1] = kDigits[c & 0xf];
      }
      Emit(level, 277, prefix + ascii + " " + hex + " ");
      offset += chunk;
    }
    return;
  }

  size_t unprintable = state ? state->unprintable : 0;
  std::string s(reinterpret_cast<const char*>(bytes), length);
  size_t pos = 0;
  while (pos < s.size()) {
    std::string line;
    size_t eol = 0;
    size_t p = s.find('\n', pos);
    if (p == std::string::npos) {
      line = s.substr(pos);
      // The p > pos test keeps s[p - 1] inside the current line and avoids reading before the
      // string when it starts with a newline. |eol| is the number of line-end bytes, needed for
      // the unprintable count.
      pos = s.size();
    } else if (p > pos && s[p - 1] == '\r') {
      line = s.substr(pos, p - 1 - pos);
      pos = p + 1;
      eol = 2;
    } else {
      line = s.substr(pos, p - pos);
      pos = p + 1;
      eol = 1;
    }
    const bool rest_empty = pos >= s.size();
    SecretSpan span = FeedAll(redaction, line);
    // The line's end is read too (it closes a header value); it is not shown.
    FeedAll(redaction, s.substr(pos - eol, eol));

    bool printable = true;
    bool blank = true;
    for (unsigned char c : line) {
      if (!IsPrintable(c)) {
        printable = false;
        break;
      }
    }
    for (unsigned char c : line) {
      if (!IsSpace(c)) {
        blank = false;
        break;
      }
    }
    // A blank line in the middle of a binary run is counted with the run, so it does not split the
    // report.
    if (blank && unprintable > 0) printable = false;
    if (!printable) unprintable += line.size() + eol;
    // Reported when text ends the run or the data is used up. Just a text line resets the count,
    // so with a state, 10 binary bytes in one call and 5 in the next are reported as 10 and then
    // 15.
    if (unprintable > 0 && (printable || rest_empty)) {
      Emit(level, 327, prefix + "## " + std::to_string(unprintable) + " consecutive unprintable ##");
    }
    if (printable) {
      unprintable = 0;
      // An offset of 0 means the header value began in an earlier piece, so there is no name to
      // show. A larger one keeps the text before it: "Cookie: a=b" is logged as "Cookie:" and the
      // marker.
      if (span.whole || Contains(line, "Email") || Contains(line, "Passwd") ||
          IsSaslCredentialLine(line) || span.from == 0) {
        Emit(level, 344, prefix + kOmitted);
      } else if (span.from != std::string::npos) {
        Emit(level, 344, prefix + line.substr(0, span.from) + " " + kOmitted);
      } else if (size_t name = SecretHeaderLength(line)) {
        // Reached when the state places this piece in the middle of a line, where FeedHeader looks
        // for no name; text that reads like a secret header is hidden all the same.
        Emit(level, 344, prefix + line.substr(0, name) + " " + kOmitted);
      } else {
        Emit(level, 342, prefix + line);
      }
    }
  }
  if (state) state->unprintable = unprintable;
}

// Meant for lookup by LookupCodeLabel, which is given no length, so LASTLABEL has to stay last.
// The order of the other entries matters only if two share a value.
const ConstantLabel SECURITY_ERRORS[] = {
    KLABEL(SEC_I_COMPLETE_AND_CONTINUE), KLABEL(SEC_I_COMPLETE_NEEDED),
    KLABEL(SEC_I_CONTEXT_EXPIRED), KLABEL(SEC_I_CONTINUE_NEEDED),
    KLABEL(SEC_I_INCOMPLETE_CREDENTIALS), KLABEL(SEC_I_RENEGOTIATE),
    KLABEL(SEC_E_CERT_EXPIRED), KLABEL(SEC_E_INCOMPLETE_MESSAGE),
    KLABEL(SEC_E_INSUFFICIENT_MEMORY), KLABEL(SEC_E_INTERNAL_ERROR),
    KLABEL(SEC_E_INVALID_HANDLE), KLABEL(SEC_E_INVALID_TOKEN),
    KLABEL(SEC_E_LOGON_DENIED), KLABEL(SEC_E_NO_AUTHENTICATING_AUTHORITY),
    KLABEL(SEC_E_NO_CREDENTIALS), KLABEL(SEC_E_NOT_OWNER),
    KLABEL(SEC_E_OK), KLABEL(SEC_E_SECPKG_NOT_FOUND),
    KLABEL(SEC_E_TARGET_UNKNOWN), KLABEL(SEC_E_UNKNOWN_CREDENTIALS),
    KLABEL(SEC_E_UNSUPPORTED_FUNCTION), KLABEL(SEC_E_UNTRUSTED_ROOT),
    KLABEL(SEC_E_WRONG_PRINCIPAL), KLABEL(SEC_E_ILLEGAL_MESSAGE),
    KLABEL(SEC_E_CERT_UNKNOWN), KLABEL(SEC_E_ENCRYPT_FAILURE),
    KLABEL(SEC_E_DECRYPT_FAILURE), KLABEL(SEC_E_ALGORITHM_MISMATCH),
    LASTLABEL,
};

}  // namespace netbase
