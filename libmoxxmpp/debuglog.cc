#include "libmoxxmpp/debuglog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "logger/logmessage.h"
#include "net/xmllite/qname.h"

namespace {

const char kSaslNs[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char kVCardNs[] = "vcard-temp";
const char kTextRemoved[] = "## TEXT REMOVED ##";
const char kVCardRemoved[] = "## VCARD DATA REMOVED ##";
const char kDropped[] = "## UNTERMINATED DATA DROPPED ##";
const char kNotWellFormed[] = "## NOT WELL-FORMED XML ##";
const char kTooDeep[] = "## XML NESTED TOO DEEP ##";
const char kTooManyNames[] = "## TOO MANY XML NAMES ##";
const char kMissed[] = "## TRAFFIC MISSED WHILE NOT LOGGING ##";
const char kCategory[] = "XMPP";

// Bytes handed to the parser at a time, so that a bound is checked before
// Expat has copied much past it.
const size_t kPiece = 4096;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string LocalPart(const std::string& qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

// Names whose attribute values and element texts are credentials.
bool IsCredentialName(const std::string& local) {
  static const char* const kSecrets[] = {"password", "pass",        "passwd",      "token",
                                         "secret",   "credential",  "credentials", "username",
                                         "key-params", "session-params", "magic_cookie"};
  std::string l = Lower(local);
  for (const char* s : kSecrets)
    if (l == s) return true;
  return false;
}

// Elements whose texts, and their children's, are secrets: credentials
// (the SASL payloads; the server's list of mechanisms is none), chat text (a
// message's body and subject, an XHTML-IM body) and call keys.
bool IsSecretElement(const std::string& local, const std::string& ns) {
  if (ns == kSaslNs) return local != "mechanisms" && local != "mechanism";
  if (IsCredentialName(local)) return true;
  return local == "body" || local == "html" || local == "subject";
}

// Attributes whose values are secrets: credentials anywhere, and on a call's
// crypto element every attribute but the suite's name and the tag.
bool IsSecretAttr(const std::string& element_local, const std::string& attr) {
  if (attr == "xmlns" || attr.compare(0, 6, "xmlns:") == 0) return false;
  std::string local = LocalPart(attr);
  if (IsCredentialName(local)) return true;
  return element_local == "crypto" && local != "crypto-suite" && local != "tag";
}

std::string Escape(const char* s, size_t n, bool attr) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    switch (s[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += attr ? "&apos;" : "'"; break;
      default: out.push_back(s[i]);
    }
  }
  return out;
}

std::string Removed(size_t bytes) { return "(" + std::to_string(bytes) + " bytes)"; }

std::string NotLogged(size_t bytes) {
  return "## " + std::to_string(bytes) + " BYTES NOT LOGGED ##";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(const char* data, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

DebugLog::DebugLog() : received_(false), sent_(true) {}

DebugLog& DebugLog::Instance() {
  static DebugLog* log = new DebugLog();  // Used until exit; never freed.
  return *log;
}

void DebugLog::Input(const char* data, int length) { Log(data, length, false); }

void DebugLog::Output(const char* data, int length) { Log(data, length, true); }

void DebugLog::Log(const char* data, int length, bool sent) {
  mox::logger::LoggerInterface& logger = mox::logger::get();
  int min_level = logger.GetMinimumLevel();
  if (min_level > 1) {
    (sent ? sent_ : received_).Skip();
    return;
  }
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

std::string DebugLog::Format(const char* data, int length, bool sent, int min_level) {
  Direction* d = sent ? &sent_ : &received_;
  if (min_level > 1) {
    d->Skip();
    return std::string();
  }
  return d->Format(data, length > 0 ? static_cast<size_t>(length) : 0, min_level);
}

DebugLog::Direction::Direction(bool sent) : sent_(sent), parser_(this) {}

void DebugLog::Direction::Skip() { skipped_ = true; }

// A stream starts afresh at a chunk that opens one: a new connection, or a
// restart after TLS or SASL, where only the stream element is open. After a
// failure the reader cannot know where it stands, so only what no stanza
// can hold starts it again: an XML declaration, or our own stream header.
bool DebugLog::Direction::StartsStream(const char* data, size_t length) const {
  while (length > 0 && IsBlank(*data)) {
    ++data;
    --length;
  }
  bool declaration = StartsWith(data, length, "<?xml");
  bool header = StartsWith(data, length, "<stream:stream");
  if (!declaration && !header) return false;
  if (!failure_) return stack_.size() <= 1;
  return declaration || sent_;
}

void DebugLog::Direction::Restart() {
  parser_.Reset();
  stack_.clear();
  nest_ = 3;
  open_tag_.clear();
  has_open_tag_ = false;
  text_.clear();
  text_bytes_ = 0;
  text_blank_ = true;
  vcard_marked_ = false;
  fed_ = 0;
  event_end_ = 0;
  open_tag_bytes_ = 0;
  names_.clear();
  name_bytes_ = 0;
  failure_ = nullptr;
}

std::string DebugLog::Direction::Format(const char* data, size_t length, int min_level) {
  std::string out = sent_ ? "SEND >>>>>>>>>>>>>>>>>>>>>>>>>\n" : "RECV <<<<<<<<<<<<<<<<<<<<<<<<<\n";
  if (length == 0) return out;
  out_ = &out;
  min_level_ = min_level;
  // Chunks passed unread: where the stream stands is no longer known.
  bool missed = skipped_.exchange(false) && !failure_;
  if (missed) failure_ = kMissed;
  if (StartsStream(data, length)) Restart();
  if (failure_) {
    if (missed) Line(kMissed);
    Line(NotLogged(length));
    out_ = nullptr;
    return out;
  }
  const int64_t chunk_start = fed_;
  for (size_t at = 0; at < length && !failure_; at += kPiece) {
    size_t piece = std::min(kPiece, length - at);
    fed_ += static_cast<int64_t>(piece);
    if (!parser_.Parse(data + at, piece, false)) break;
    // Bytes Expat holds without an event: a tag or a name that never ends.
    if (fed_ - event_end_ > static_cast<int64_t>(kMaxPending)) {
      failure_ = kDropped;
      parser_.Fail(XML_ERROR_NO_MEMORY);
    }
  }
  FlushOpenTag();
  if (failure_) {
    FlushText();
    Line(failure_);
    int64_t logged = std::max(event_end_, chunk_start);
    int64_t rest = chunk_start + static_cast<int64_t>(length) - logged;
    if (rest > 0) Line(NotLogged(static_cast<size_t>(rest)));
  }
  out_ = nullptr;
  return out;
}

void DebugLog::Direction::NoteEvent() {
  event_end_ = parser_.CurrentByteIndex() + parser_.CurrentByteCount();
}

bool DebugLog::Direction::NoteNames(const char* name, const char** atts) {
  auto note = [this](const char* n) {
    if (names_.insert(n).second) name_bytes_ += std::strlen(n);
  };
  note(name);
  for (const char** att = atts; att && *att; att += 2) note(att[0]);
  return names_.size() <= kMaxNames && name_bytes_ <= kMaxNameBytes;
}

void DebugLog::Direction::Fail(jabber::XmlParseContext* context, const char* reason) {
  if (!failure_) failure_ = reason;
  context->RaiseError(XML_ERROR_NO_MEMORY);
}

void DebugLog::Direction::Error(jabber::XmlParseContext*, XML_Error) {
  if (!failure_) failure_ = kNotWellFormed;
}

void DebugLog::Direction::Line(const std::string& content) {
  out_->append(static_cast<size_t>(std::max(nest_, 1)), ' ');
  out_->append(content);
  out_->push_back('\n');
}

void DebugLog::Direction::FlushOpenTag() {
  if (!has_open_tag_) return;
  std::swap(nest_, open_nest_);
  Line(open_tag_);
  std::swap(nest_, open_nest_);
  has_open_tag_ = false;
  open_tag_.clear();
}

void DebugLog::Direction::FlushText() {
  if (text_bytes_ > 0 && !text_blank_) {
    if (text_secret_)
      Line(std::string(kTextRemoved) + " " + Removed(text_bytes_));
    else if (text_bytes_ > kMaxPending)
      Line(NotLogged(text_bytes_));
    else
      Line(text_);
  }
  text_.clear();
  text_bytes_ = 0;
  text_blank_ = true;
}

void DebugLog::Direction::StartElement(jabber::XmlParseContext* context, const char* name,
                                       const char** atts) {
  NoteEvent();
  if (stack_.size() >= kMaxDepth) return Fail(context, kTooDeep);
  if (!NoteNames(name, atts)) return Fail(context, kTooManyNames);
  size_t tag_bytes = static_cast<size_t>(std::max(parser_.CurrentByteCount(), 0));
  if (open_tag_bytes_ + tag_bytes > kMaxPending) return Fail(context, kDropped);
  jabber::QName qname = context->ResolveQName(name, false);
  if (qname == jabber::QN_EMPTY) return Fail(context, kNotWellFormed);
  FlushOpenTag();
  FlushText();

  const std::string& local = qname.LocalPart();
  const std::string& ns = qname.Namespace();
  bool parent_secret = !stack_.empty() && stack_.back().secret_text;
  bool parent_vcard = !stack_.empty() && stack_.back().in_vcard;
  // At the most detailed level a vCard is written in full.
  bool vcard = local == "vCard" && ns == kVCardNs && min_level_ > 0;
  Element e{parent_secret || IsSecretElement(local, ns), parent_vcard || vcard, tag_bytes};

  if (!parent_vcard) {
    std::string tag = "<" + std::string(name);
    for (const char** att = atts; att && *att; att += 2) {
      size_t n = std::strlen(att[1]);
      tag += " " + std::string(att[0]) + "='";
      tag += IsSecretAttr(local, att[0]) ? "## " + Removed(n) : Escape(att[1], n, true);
      tag += "'";
    }
    open_tag_ = tag + ">";
    open_nest_ = nest_;
    has_open_tag_ = true;
  }
  stack_.push_back(e);
  open_tag_bytes_ += tag_bytes;
  nest_ += 2;
}

void DebugLog::Direction::EndElement(jabber::XmlParseContext*, const char* name) {
  // An empty-element tag ends with no bytes of its own.
  bool empty_tag = has_open_tag_ && parser_.CurrentByteCount() == 0;
  NoteEvent();
  if (stack_.empty()) return;
  if (empty_tag) open_tag_.insert(open_tag_.size() - 1, "/");
  FlushOpenTag();
  FlushText();
  Element e = stack_.back();
  stack_.pop_back();
  open_tag_bytes_ -= e.tag_bytes;
  nest_ -= 2;
  bool parent_vcard = !stack_.empty() && stack_.back().in_vcard;
  // Inside a vCard only its own closing tag is written.
  if (!empty_tag && !parent_vcard) Line("</" + std::string(name) + ">");
  if (e.in_vcard && !parent_vcard) vcard_marked_ = false;
}

void DebugLog::Direction::CharacterData(jabber::XmlParseContext*, const char* text, int len) {
  NoteEvent();
  if (stack_.empty() || len <= 0) return;
  FlushOpenTag();
  size_t n = static_cast<size_t>(len);
  bool blank = std::all_of(text, text + n, IsBlank);
  const Element& parent = stack_.back();
  if (parent.in_vcard) {
    if (!blank && !vcard_marked_) Line(kVCardRemoved);
    if (!blank) vcard_marked_ = true;
    return;
  }
  text_secret_ = parent.secret_text;
  text_blank_ = text_blank_ && blank;
  text_bytes_ += n;
  // A secret is only counted; a text past the bound only from there on.
  if (!text_secret_ && text_bytes_ <= kMaxPending) text_ += Escape(text, n, false);
}
