// libFuzzer target of the traffic log's redaction. The input drives a
// generator of XMPP streams: stream headers and restarts, stanzas of random
// shape with namespaces and prefixes, texts as plain characters, entities,
// character references and CDATA sections, and attribute values in either
// quote holding '>' and entities. A secret is planted in every place a
// secret can take (texts under chat bodies, XHTML-IM, subjects, SASL,
// password and key elements; password, token and crypto attribute values;
// vCard contents above the most detailed level), and filler that holds no
// secret everywhere else. Streams go past the reader's bounds (depth, long
// texts and values, many names) and may end in raw bytes of the input; the
// bytes reach the log in chunks cut at random places, a few of them while
// detailed logging is off. Checked: no planted secret is in what the log
// writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "libmoxxmpp/debuglog.h"

namespace {

const char kSecretMark[] = "ZQSECRET";

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Pick(size_t n) { return n ? Byte() % n : 0; }
  bool Chance(int in) { return Pick(static_cast<size_t>(in)) == 0; }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Generator {
 public:
  Generator(Input* in, bool sent, int min_level) : in_(in), sent_(sent), min_level_(min_level) {}

  // The stream, and where chunks must begin (restarts).
  std::string Stream(std::vector<size_t>* must_cut) {
    std::string out = Header();
    int stanzas = 1 + static_cast<int>(in_->Pick(6));
    for (int i = 0; i < stanzas && !in_->empty(); ++i) {
      if (in_->Chance(5)) {
        must_cut->push_back(out.size());
        out += Header();
      }
      Element(&out, 1, false, false);
    }
    if (in_->Chance(3)) out += "</stream:stream>";
    // Raw bytes last: no secret is planted after them, and a mark the
    // mutator spelled out in them is no planted secret.
    if (in_->Chance(4)) out += Unmarked(in_->Rest());
    return out;
  }

 private:
  std::string Header() {
    std::string h = sent_ ? "" : "<?xml version='1.0'?>";
    return h +
           "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
           "to='tovo.test' version='1.0'>";
  }

  static std::string Unmarked(std::string raw) {
    for (size_t at = raw.find(kSecretMark); at != std::string::npos; at = raw.find(kSecretMark, at))
      raw[at] = 'z';
    return raw;
  }

  std::string Secret() {
    std::string s = kSecretMark + std::to_string(++secrets_);
    // The reader decodes before it writes: a reference inside the secret
    // would read back as the secret itself.
    switch (in_->Pick(4)) {
      case 0: return s.substr(0, 3) + "&#" + std::to_string(static_cast<int>(s[3])) + ";" + s.substr(4);
      case 1: return s.substr(0, 2) + "&#x" + "53;" + s.substr(3);  // 'S'.
      default: return s;
    }
  }

  std::string Filler() {
    static const char* const kFiller[] = {"hello", "a &amp; b", "x &gt; y", "1 < 2", "q'uote",
                                          "d\"q", "\n  ", "caf\xc3\xa9", "]]", "&lt;b&gt;"};
    std::string f = kFiller[in_->Pick(sizeof(kFiller) / sizeof(kFiller[0]))];
    std::string escaped;
    for (char c : f) escaped += c == '<' ? "&lt;" : std::string(1, c);
    return escaped;
  }

  // A text: |secret| when the place is a secret's. Plain, in CDATA (which
  // may hold '>' and what looks like tags), or past the text bound.
  void Text(std::string* out, bool secret) {
    std::string text = secret ? Secret() : Filler();
    switch (in_->Pick(6)) {
      case 0: {
        std::string raw = secret ? kSecretMark + std::to_string(++secrets_) : "filler";
        *out += "<![CDATA[" + raw + "></body>" + (secret ? raw : std::string()) + "]]>";
        return;
      }
      case 1:
        if (in_->Chance(8)) {
          size_t n = DebugLog::kMaxPending - 8 + in_->Pick(32);
          *out += secret ? std::string(n / 8, 'x') + Secret() + std::string(n, 'y')
                         : std::string(n, 'y');
          return;
        }
        break;
      default:
        break;
    }
    *out += text;
  }

  std::string Quote(const std::string& value, char q) {
    std::string v;
    for (char c : value) {
      if (c == q) v += q == '\'' ? "&apos;" : "&quot;";
      else if (c == '<') v += "&lt;";
      else v.push_back(c);
    }
    return std::string(1, q) + v + q;
  }

  void Attributes(std::string* out, const std::string& name) {
    static const char* const kPlain[] = {"to", "from", "id", "type", "style", "xml:lang"};
    static const char* const kSecret[] = {"password", "token", "username", "key-params",
                                          "session-params", "j:password"};
    bool crypto = name == "crypto" || name == "j:crypto";
    std::set<std::string> used;
    int count = static_cast<int>(in_->Pick(4));
    for (int i = 0; i < count; ++i) {
      char q = in_->Chance(2) ? '\'' : '"';
      std::string attr;
      std::string value;
      if (crypto && in_->Chance(2)) {
        attr = in_->Chance(2) ? "crypto-suite" : "tag";
        value = "AES_CM_128";
      } else if (crypto || in_->Chance(3)) {
        attr = crypto && in_->Chance(2) ? "other-key" : kSecret[in_->Pick(6)];
        value = "a>" + Secret();
      } else {
        attr = kPlain[in_->Pick(6)];
        value = "v>" + Filler();
      }
      if (!used.insert(attr).second) continue;  // A name twice in a tag is no XML.
      *out += " " + attr + "=" + Quote(value, q);
    }
  }

  // One element at |depth| (the stream is depth 0). |secret|: texts here
  // are secrets; |vcard|: inside a vCard that is not written.
  void Element(std::string* out, int depth, bool secret, bool vcard) {
    static const char* const kNames[] = {
        "message", "iq",         "presence", "query",   "x",          "p",        "span",
        "item",    "data",       "jingle",   "crypto",  "body",       "html",     "subject",
        "password", "token",     "username", "key-params", "auth",   "response", "vCard",
        "j:body",  "j:crypto",   "j:item",   "FN",      "secret"};
    const size_t kCount = sizeof(kNames) / sizeof(kNames[0]);
    std::string name = kNames[in_->Pick(kCount)];
    std::string ns;
    bool child_secret = secret;
    bool child_vcard = vcard;
    if (name == "auth" || name == "response") {
      ns = " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'";
      child_secret = true;
    } else if (name == "vCard") {
      ns = " xmlns='vcard-temp'";
      if (min_level_ > 0) child_vcard = true;
    } else if (name == "html") {
      ns = " xmlns='http://jabber.org/protocol/xhtml-im'";
    }
    std::string local = name.compare(0, 2, "j:") == 0 ? name.substr(2) : name;
    if (local == "body" || local == "html" || local == "subject" || local == "password" ||
        local == "token" || local == "username" || local == "key-params" || local == "secret")
      child_secret = true;
    if (name.compare(0, 2, "j:") == 0) ns += " xmlns:j='jabber:client'";
    *out += "<" + name + ns;
    Attributes(out, name);
    if (in_->Chance(4)) {
      *out += "/>";
      return;
    }
    *out += ">";
    int children = static_cast<int>(in_->Pick(4));
    // Now and then far deeper than the reader goes.
    if (depth < 4 && in_->Chance(16)) {
      children = 1;
      deep_ = DebugLog::kMaxDepth + 4;
    }
    for (int i = 0; i < children && !in_->empty(); ++i) {
      if (in_->Chance(2)) Text(out, child_secret || child_vcard);
      if (depth < 12 || depth < deep_) Element(out, depth + 1, child_secret, child_vcard);
    }
    if (in_->Chance(2)) Text(out, child_secret || child_vcard);
    *out += "</" + name + ">";
  }

  Input* in_;
  bool sent_;
  int min_level_;
  int secrets_ = 0;
  int deep_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  bool sent = in.Chance(2);
  int min_level = in.Chance(2) ? 0 : 1;
  std::vector<size_t> cuts;
  Generator generator(&in, sent, min_level);
  std::string stream = generator.Stream(&cuts);
  // Random cuts besides the restarts, from the stream's own bytes.
  size_t step = 1 + (size > 0 ? data[0] % 97 : 0);
  for (size_t at = step; at < stream.size(); at += step + (static_cast<uint8_t>(stream[at]) % 61))
    cuts.push_back(at);
  cuts.push_back(stream.size());
  std::sort(cuts.begin(), cuts.end());
  DebugLog log;
  std::string written;
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut <= from) continue;
    // Now and then a chunk passes while detailed logging is off.
    int level = (stream[from] & 0x3f) == 0x3f ? 2 : min_level;
    written += log.Format(stream.data() + from, static_cast<int>(cut - from), sent, level);
    from = cut;
  }
  if (written.find(kSecretMark) != std::string::npos) __builtin_trap();
  return 0;
}
