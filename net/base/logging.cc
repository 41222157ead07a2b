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
  return Contains(line, "xmpp-sasl") && (Contains(line, "<auth") || Contains(line, "<response") ||
                                         Contains(line, ":auth") || Contains(line, ":response"));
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
  for (int i = 0; table && table[i].label; ++i) {
    if (table[i].value == value) return table[i].label;
  }
  return nullptr;
}

std::string DescribeErrorCode(long err, const ConstantLabel* table) {
  if (err == 0) return "No error";
  if (table) {
    if (const char* label = LookupCodeLabel(err, table)) return label;
  }
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%08lx", static_cast<unsigned long>(err) & 0xffffffffUL);
  return buf;
}

void LogMultiline(int level, const char* label, bool input, const void* data, size_t length,
                  bool hexMode, size_t* state) {
  if (!PassesMinimumLevel(level)) return;
  const std::string direction = input ? " << " : " >> ";
  const std::string prefix = std::string(label ? label : "") + direction;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);

  if (hexMode) {
    std::string all(reinterpret_cast<const char*>(bytes), length);
    if (ContainsSecret(all)) {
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
        size_t at = 2 * i + i / 4;
        hex[at] = kDigits[c >> 4];
        hex[at + 1] = kDigits[c & 0xf];
      }
      Emit(level, 277, prefix + ascii + " " + hex + " ");
      offset += chunk;
    }
    return;
  }

  size_t unprintable = state ? *state : 0;
  std::string s(reinterpret_cast<const char*>(bytes), length);
  size_t pos = 0;
  while (pos < s.size()) {
    std::string line;
    size_t eol = 0;
    size_t p = s.find('\n', pos);
    if (p == std::string::npos) {
      line = s.substr(pos);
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
    if (blank && unprintable > 0) printable = false;
    if (!printable) unprintable += line.size() + eol;
    if (unprintable > 0 && (printable || rest_empty)) {
      Emit(level, 327, prefix + "## " + std::to_string(unprintable) + " consecutive unprintable ##");
    }
    if (printable) {
      unprintable = 0;
      if (Contains(line, "Email") || Contains(line, "Passwd") || IsSaslCredentialLine(line)) {
        Emit(level, 344, prefix + kOmitted);
      } else if (size_t name = SecretHeaderLength(line)) {
        Emit(level, 344, prefix + line.substr(0, name) + " " + kOmitted);
      } else {
        Emit(level, 342, prefix + line);
      }
    }
  }
  if (state) *state = unprintable;
}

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
