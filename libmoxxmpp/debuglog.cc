#include "libmoxxmpp/debuglog.h"

#include <algorithm>
#include <cctype>

#include "logger/logmessage.h"

namespace {

const char kSaslNs[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char kVCardNs[] = "vcard-temp";
const char kStreamNs[] = "http://etherx.jabber.org/streams";
const char kTextRemoved[] = "## TEXT REMOVED ##";
const char kVCardRemoved[] = "## VCARD DATA REMOVED ##";
const char kDropped[] = "## UNTERMINATED DATA DROPPED ##";
const char kCategory[] = "XMPP";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Names whose attribute values or element texts are secrets.
bool IsSecretName(const std::string& local) {
  static const char* const kSecrets[] = {"password", "pass", "passwd", "token",
                                         "secret", "credential", "credentials", "username"};
  std::string l = Lower(local);
  for (const char* s : kSecrets)
    if (l == s) return true;
  return false;
}

std::string LocalPart(const std::string& qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

std::string Prefix(const std::string& qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string::npos ? std::string() : qualified.substr(0, colon);
}

struct ParsedTag {
  bool closing = false;
  bool empty = false;
  bool special = false;  // "<?xml ...?>" or "<!...>".
  std::string name;      // As written, with its prefix.
  // Attributes in order: name, value, quote, and where the value sits.
  struct Attr {
    std::string name;
    std::string value;
  };
  std::vector<Attr> attrs;
};

// Reads one tag "<...>". Values may be quoted with ' or ".
ParsedTag ParseTag(const std::string& tag) {
  ParsedTag t;
  size_t i = 1;
  if (i < tag.size() && (tag[i] == '?' || tag[i] == '!')) {
    t.special = true;
    return t;
  }
  if (i < tag.size() && tag[i] == '/') {
    t.closing = true;
    ++i;
  }
  size_t end = tag.size() - 1;  // The '>'.
  if (end > 0 && tag[end - 1] == '/') {
    t.empty = true;
    --end;
  }
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t n = i;
  while (n < end && !space(tag[n])) ++n;
  t.name = tag.substr(i, n - i);
  i = n;
  while (i < end) {
    while (i < end && space(tag[i])) ++i;
    size_t a = i;
    while (i < end && tag[i] != '=' && !space(tag[i])) ++i;
    std::string name = tag.substr(a, i - a);
    while (i < end && space(tag[i])) ++i;
    if (i >= end || tag[i] != '=') {
      if (!name.empty()) t.attrs.push_back({name, std::string()});
      continue;
    }
    ++i;
    while (i < end && space(tag[i])) ++i;
    std::string value;
    if (i < end && (tag[i] == '"' || tag[i] == '\'')) {
      char q = tag[i++];
      size_t v = i;
      while (i < end && tag[i] != q) ++i;
      value = tag.substr(v, i - v);
      if (i < end) ++i;
    } else {
      size_t v = i;
      while (i < end && !space(tag[i])) ++i;
      value = tag.substr(v, i - v);
    }
    t.attrs.push_back({name, value});
  }
  return t;
}

}  // namespace

DebugLog& DebugLog::Instance() {
  static DebugLog* log = new DebugLog();  // Used until exit; never freed.
  return *log;
}

void DebugLog::Input(const char* data, int length) { Log(data, length, false); }

void DebugLog::Output(const char* data, int length) { Log(data, length, true); }

void DebugLog::Log(const char* data, int length, bool sent) {
  mox::logger::LoggerInterface& logger = mox::logger::get();
  int min_level = logger.GetMinimumLevel();
  if (min_level > 1) return;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(mu_);
    text = Format(data, length, sent, min_level);
  }
  if (logger.IsLevelEnabled(1)) {
    mox::logger::LogMessage message("SessionImpl", 0, "DebugLog::DebugPrint", 1, kCategory);
    message.stream() << text;
  }
}

void DebugLog::Line(int nest, const std::string& content, std::string* out) {
  out->append(static_cast<size_t>(std::max(nest, 1)), ' ');
  out->append(content);
  out->push_back('\n');
}

bool DebugLog::InVCard(const Direction& d) const {
  for (const Element& e : d.stack)
    if (e.name == "vCard" && e.ns == kVCardNs) return true;
  return false;
}

std::string DebugLog::Format(const char* data, int length, bool sent, int min_level) {
  Direction* d = sent ? &sent_ : &received_;
  std::string out = sent ? "SEND >>>>>>>>>>>>>>>>>>>>>>>>>\n" : "RECV <<<<<<<<<<<<<<<<<<<<<<<<<\n";
  if (length > 0) d->pending.append(data, static_cast<size_t>(length));
  size_t start = 0;
  const std::string& p = d->pending;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '<' && start < i) {
      Text(d, p.substr(start, i - start), &out);
      start = i;
    } else if (p[i] == '>' && p[start] == '<') {
      std::string tag = p.substr(start, i - start + 1);
      Tag(d, tag, min_level, &out);
      start = i + 1;
    }
  }
  d->pending.erase(0, start);
  if (d->pending.size() > kMaxPending) {
    d->pending.clear();
    Line(d->nest, kDropped, &out);
  }
  return out;
}

void DebugLog::Text(Direction* d, const std::string& text, std::string* out) {
  // Blank runs between tags are no text.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  if (InVCard(*d)) {
    if (!d->vcard_marked) Line(d->nest, kVCardRemoved, out);
    d->vcard_marked = true;
    return;
  }
  bool secret = false;
  for (size_t k = 0; k < d->stack.size(); ++k) {
    const Element& e = d->stack[k];
    if (e.ns == kSaslNs || IsSecretName(e.name)) secret = true;
    // Chat text: the body of a message.
    if (e.name == "body" && k > 0 && d->stack[k - 1].name == "message") secret = true;
    // Relay credentials of the jingle-info answers.
    if (e.name == "relay" || e.name == "server") {
      for (size_t j = k + 1; j < d->stack.size(); ++j)
        if (d->stack[j].name == "token") secret = true;
    }
  }
  Line(d->nest, secret ? kTextRemoved : text, out);
}

void DebugLog::Tag(Direction* d, const std::string& tag, int min_level, std::string* out) {
  ParsedTag t = ParseTag(tag);
  if (t.special) {
    Line(d->nest, tag, out);
    return;
  }
  if (t.closing) {
    d->nest -= 2;
    bool vcard_before = InVCard(*d);
    if (!d->stack.empty()) d->stack.pop_back();
    if (LocalPart(t.name) == "stream" && Prefix(t.name) == "stream") d->stack.clear();
    // Inside a vCard only its own closing tag is written.
    if (!vcard_before || !InVCard(*d)) Line(d->nest, tag, out);
    if (!InVCard(*d)) d->vcard_marked = false;
    return;
  }
  Element e;
  e.name = LocalPart(t.name);
  std::string prefix = Prefix(t.name);
  for (const ParsedTag::Attr& a : t.attrs) {
    if (a.name == "xmlns") e.ns = a.value;
    else if (a.name.compare(0, 6, "xmlns:") == 0) e.prefixes[a.name.substr(6)] = a.value;
  }
  if (e.ns.empty() || !prefix.empty()) {
    // The namespace of a prefix, or the default, from the open elements.
    std::string found;
    if (!prefix.empty()) {
      auto it = e.prefixes.find(prefix);
      if (it != e.prefixes.end()) found = it->second;
    }
    for (auto s = d->stack.rbegin(); found.empty() && s != d->stack.rend(); ++s) {
      if (prefix.empty()) {
        found = s->ns;
      } else {
        auto it = s->prefixes.find(prefix);
        if (it != s->prefixes.end()) found = it->second;
      }
    }
    if (!prefix.empty() || e.ns.empty()) e.ns = found;
  }
  if (prefix == "stream" && e.name == "stream") {
    // A stream restart begins afresh.
    d->stack.clear();
    d->nest = 3;
    if (e.ns.empty()) e.ns = kStreamNs;
  }
  bool inside_vcard = InVCard(*d);
  // The tag as written, each secret attribute's value replaced.
  std::string written;
  if (!inside_vcard || min_level <= 0) {
    written = "<" + std::string(t.closing ? "/" : "") + t.name;
    for (const ParsedTag::Attr& a : t.attrs) {
      bool secret = IsSecretName(LocalPart(a.name));
      written += " " + a.name + "='" + (secret ? std::string("##") : a.value) + "'";
    }
    written += t.empty ? "/>" : ">";
    Line(d->nest, written, out);
  }
  bool vcard = e.name == "vCard" && e.ns == kVCardNs;
  if (t.empty) return;
  // At the most detailed level a vCard is written in full.
  if (vcard && min_level <= 0) e.ns = std::string(kVCardNs) + "#shown";
  d->stack.push_back(e);
  d->nest += 2;
}
