#include "net/xmpp/jid.h"

#include <stringprep.h>

#include <algorithm>
#include <vector>

#include "net/base/logging.h"
#include "net/xmllite/xmlconstants.h"

namespace jabber {

namespace {

const size_t kMaxPartLength = 1023;
const size_t kMaxLabelLength = 63;

const std::string& EmptyString() { return STR_EMPTY; }

}  // namespace

const Jid JID_EMPTY;

Jid::Jid() : data_(nullptr) {}

Jid::Jid(const std::string& jid_string) : data_(nullptr) {
  if (jid_string.empty()) return;

  // The resource is everything after the first '/'; an '@' after it belongs
  // to the resource, not to the node.
  size_t slash = jid_string.find('/');
  std::string resource;
  if (slash != std::string::npos) resource = jid_string.substr(slash + 1);
  size_t at = jid_string.find('@');
  if (at != std::string::npos && slash != std::string::npos && at > slash) at = std::string::npos;
  // A separator with nothing on its side ("@host", "host/") is no address.
  if (at == 0 || (slash != std::string::npos && resource.empty())) return;

  std::string node;
  size_t domain_start = 0;
  if (at != std::string::npos) {
    node = jid_string.substr(0, at);
    domain_start = at + 1;
  }
  size_t domain_end = slash == std::string::npos ? jid_string.size() : slash;
  if (domain_end <= domain_start) return;
  Init(node, jid_string.substr(domain_start, domain_end - domain_start), resource);
}

Jid::Jid(const std::string& node_name, const std::string& domain_name,
         const std::string& resource_name)
    : data_(nullptr) {
  if (domain_name.empty()) return;
  Init(node_name, domain_name, resource_name);
}

Jid::Jid(bool special, const std::string& special_string) : data_(nullptr) {
  if (special) data_ = new Data(special_string, EmptyString(), EmptyString());
}

Jid::Jid(const Jid& jid) : data_(jid.data_) {
  if (data_) data_->AddRef();
}

Jid& Jid::operator=(const Jid& jid) {
  // Take the other record first, so that self-assignment is harmless.
  if (jid.data_) jid.data_->AddRef();
  if (data_) data_->Release();
  data_ = jid.data_;
  return *this;
}

Jid::~Jid() {
  if (data_) data_->Release();
}

void Jid::Init(const std::string& node, const std::string& domain, const std::string& resource) {
  bool valid_node = false, valid_domain = false, valid_resource = false;
  std::string prepped_node = PrepareNode(node, &valid_node);
  if (!valid_node) return;
  std::string prepped_domain = PrepareDomain(domain, &valid_domain);
  if (!valid_domain) return;
  std::string prepped_resource = PrepareResource(resource, &valid_resource);
  if (!valid_resource) return;
  data_ = new Data(prepped_node, prepped_domain, prepped_resource);
}

const std::string& Jid::node() const { return data_ ? data_->node_name_ : EmptyString(); }
const std::string& Jid::domain() const { return data_ ? data_->domain_name_ : EmptyString(); }
const std::string& Jid::resource() const {
  return data_ ? data_->resource_name_ : EmptyString();
}

std::string Jid::Str() const {
  if (!IsValid()) return EmptyString();
  std::string ret;
  if (!data_->node_name_.empty()) ret = data_->node_name_ + "@";
  ret += data_->domain_name_;
  if (!data_->resource_name_.empty()) ret += "/" + data_->resource_name_;
  return ret;
}

Jid Jid::BareJid() const {
  if (!IsValid()) return Jid();
  if (!IsBare()) return Jid(data_->node_name_, data_->domain_name_, EmptyString());
  return *this;
}

bool Jid::IsValid() const { return data_ != nullptr && !data_->domain_name_.empty(); }

bool Jid::IsBare() const {
  if (Compare(JID_EMPTY) == 0) {
    LOG(LS_VERBOSE) << "Warning: Calling IsBare() on the empty jid";
    return true;
  }
  return IsValid() && data_->resource_name_.empty();
}

bool Jid::IsFull() const { return IsValid() && !data_->resource_name_.empty(); }

bool Jid::operator==(const Jid& other) const {
  if (data_ == other.data_) return true;
  if (!data_ || !other.data_) return false;
  return data_->node_name_ == other.data_->node_name_ &&
         data_->domain_name_ == other.data_->domain_name_ &&
         data_->resource_name_ == other.data_->resource_name_;
}

bool Jid::BareEquals(const Jid& other) const {
  if (data_ == other.data_) return true;
  if (!data_ || !other.data_) return false;
  return data_->node_name_ == other.data_->node_name_ &&
         data_->domain_name_ == other.data_->domain_name_;
}

int Jid::Compare(const Jid& other) const {
  if (data_ == other.data_) return 0;
  if (!data_) return -1;
  if (!other.data_) return 1;
  int compare = data_->node_name_.compare(other.data_->node_name_);
  if (compare != 0) return compare;
  compare = data_->domain_name_.compare(other.data_->domain_name_);
  if (compare != 0) return compare;
  return data_->resource_name_.compare(other.data_->resource_name_);
}

uint32_t Jid::Hash() const {
  uint32_t hash = 0;
  auto add = [&hash](const std::string& s) {
    for (char c : s) hash = hash * 5 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  };
  add(node());
  add(domain());
  add(resource());
  return hash;
}

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// |text| through one of libidn's stringprep profiles (flags 0: code points
// unassigned in Unicode 3.2 pass, as the servers prepare them); false when
// the profile prohibits a character, the bidirectional rules fail or the
// text is no UTF-8. Input longer than four times the part limit is refused
// before any work: nothing that long prepares to a part the limit allows,
// short of characters that map to nothing.
bool Stringprep(const std::string& text, const Stringprep_profile* profile, std::string* out) {
  if (text.size() > 4 * kMaxPartLength) return false;
  // Preparation may grow the text (case folding, decomposition); the
  // result must fit the part limit anyway.
  std::vector<char> buffer(std::max<size_t>(text.size() * 4, kMaxPartLength) + 1, '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  if (stringprep(buffer.data(), buffer.size(), static_cast<Stringprep_profile_flags>(0),
                 profile) != STRINGPREP_OK)
    return false;
  out->assign(buffer.data());
  return true;
}

// Appends |text| prepared byte by byte with |prepare| to |out|; false at the
// first byte it refuses.
bool PrepareEachByte(const std::string& text, char (*prepare)(char, bool*), std::string* out) {
  out->reserve(text.size());
  for (char c : text) {
    bool valid = true;
    char ch = prepare(c, &valid);
    if (!valid) return false;
    *out += ch;
  }
  return true;
}

}  // namespace

// Nodeprep (RFC 6122): ASCII text is prepared here, as libidn would, so that
// the common case costs no conversion; anything else goes through libidn.
std::string Jid::PrepareNode(const std::string& node, bool* valid) {
  *valid = false;
  std::string result;
  if (IsAscii(node)) {
    if (!PrepareEachByte(node, &Jid::PrepareNodeAscii, &result)) return result;
  } else if (!Stringprep(node, stringprep_xmpp_nodeprep, &result)) {
    return std::string();
  }
  if (result.size() > kMaxPartLength) return result;
  *valid = true;
  return result;
}

char Jid::PrepareNodeAscii(char ch, bool* valid) {
  *valid = true;
  unsigned char u = static_cast<unsigned char>(ch);
  if (u >= 0x80) return ch;  // Not ASCII: PrepareNode hands it to libidn.
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u - 'A' + 'a');
  // Every control character is prohibited (XML cannot carry most of them,
  // and the server refuses them all).
  if (u <= 0x1f || u == 0x7f) {
    *valid = false;
    return ch;
  }
  switch (ch) {
    case ' ':
    case '"':
    case '&':
    case '\'':
    case '/':
    case ':':
    case '<':
    case '>':
    case '@':
      *valid = false;
      return ch;
    default:
      return ch;
  }
}

// Resourceprep: no case change; ASCII controls prohibited, space allowed.
std::string Jid::PrepareResource(const std::string& resource, bool* valid) {
  *valid = false;
  std::string result;
  if (IsAscii(resource)) {
    if (!PrepareEachByte(resource, &Jid::PrepareResourceAscii, &result)) return result;
  } else if (!Stringprep(resource, stringprep_xmpp_resourceprep, &result)) {
    return std::string();
  }
  if (result.size() > kMaxPartLength) return result;
  *valid = true;
  return result;
}

char Jid::PrepareResourceAscii(char ch, bool* valid) {
  unsigned char u = static_cast<unsigned char>(ch);
  *valid = !(u <= 0x1f || u == 0x7f);
  return ch;
}

// Nameprep of the whole domain (non-ASCII text only), then the label rules:
// ASCII in a label is letters, digits and '-', 1 to 63 bytes per label.
std::string Jid::PrepareDomain(const std::string& domain, bool* valid) {
  *valid = false;
  std::string result;
  if (IsAscii(domain)) {
    PrepareDomain(domain, &result, valid);
    return result;
  }
  std::string prepared;
  if (!Stringprep(domain, stringprep_nameprep, &prepared)) return result;
  PrepareDomain(prepared, &result, valid);
  return result;
}

void Jid::PrepareDomain(const std::string& domain, std::string* buf, bool* valid) {
  *valid = false;
  std::string::const_iterator last = domain.begin();
  for (std::string::const_iterator i = domain.begin(); i != domain.end(); ++i) {
    if (*i == '.') {
      bool label_valid = false;
      PrepareDomainLabel(domain, last, i, buf, &label_valid);
      if (!label_valid) return;
      *buf += '.';
      last = i + 1;
    }
  }
  bool label_valid = false;
  PrepareDomainLabel(domain, last, domain.end(), buf, &label_valid);
  if (!label_valid) return;
  if (buf->size() > kMaxPartLength) return;
  *valid = true;
}

void Jid::PrepareDomainLabel(const std::string& domain, std::string::const_iterator start,
                             std::string::const_iterator end, std::string* buf, bool* valid) {
  *valid = false;
  size_t start_len = buf->size();
  for (std::string::const_iterator i = start; i != end; ++i) {
    bool char_valid = true;
    char ch = PrepareDomainLabelAscii(*i, &char_valid);
    if (!char_valid) return;
    *buf += ch;
  }
  size_t count = buf->size() - start_len;
  if (count == 0 || count > kMaxLabelLength) return;
  if ((*buf)[start_len] == '-' || buf->back() == '-') return;
  *valid = true;
}

char Jid::PrepareDomainLabelAscii(char ch, bool* valid) {
  *valid = true;
  unsigned char u = static_cast<unsigned char>(ch);
  if (u >= 0x80) return ch;
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u - 'A' + 'a');
  if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-') return ch;
  *valid = false;
  return ch;
}

}  // namespace jabber
