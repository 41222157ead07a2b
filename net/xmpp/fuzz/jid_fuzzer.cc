// libFuzzer target of JID parsing and preparation. The input is cut at its
// first NUL byte into two texts, each parsed as a JID and prepared part by
// part. Checked: a valid JID prints to text that parses back to itself and
// is the JID of its three parts; preparing a prepared part changes nothing;
// equality, order and hash agree between the two JIDs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/xmpp/jid.h"

using jabber::Jid;

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n%s\n", what, text.c_str());
  std::abort();
}

typedef std::string (*PrepareFn)(const std::string&, bool*);

void CheckPrepareIsStable(PrepareFn prepare, const std::string& text) {
  bool valid = false;
  std::string once = prepare(text, &valid);
  if (!valid) return;
  bool again_valid = false;
  std::string twice = prepare(once, &again_valid);
  if (!again_valid || twice != once) Fail("a prepared part prepares differently", text);
}

std::string DomainOf(const std::string& text, bool* valid) { return Jid::PrepareDomain(text, valid); }

void CheckOne(const Jid& jid, const std::string& text) {
  CheckPrepareIsStable(&Jid::PrepareNode, text);
  CheckPrepareIsStable(&DomainOf, text);
  CheckPrepareIsStable(&Jid::PrepareResource, text);

  if (!jid.IsValid()) {
    if (jid != jabber::JID_EMPTY || !jid.Str().empty()) Fail("invalid JID is not empty", text);
    return;
  }
  const std::string printed = jid.Str();
  if (Jid(printed) != jid) Fail("printed JID parses to another JID", text);
  if (Jid(jid.node(), jid.domain(), jid.resource()) != jid)
    Fail("JID of the parts differs", text);
  if (jid.IsFull() == jid.IsBare()) Fail("JID both or neither full and bare", text);
  Jid bare = jid.BareJid();
  if (!bare.IsValid() || !bare.IsBare() || !bare.BareEquals(jid))
    Fail("bare JID does not match", text);
  Jid copy(jid);
  copy = copy;
  if (copy != jid || copy.Hash() != jid.Hash() || copy.Compare(jid) != 0)
    Fail("copy differs", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, 0, size);
  size_t first_len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
  const std::string first(text, first_len);
  const std::string second = nul ? std::string(text + first_len + 1, size - first_len - 1) : "";

  Jid a(first), b(second);
  CheckOne(a, first);
  CheckOne(b, second);
  if ((a == b) != (a.Compare(b) == 0)) Fail("equality and order disagree", first);
  if (a.Compare(b) != -b.Compare(a) && (a.Compare(b) < 0) == (b.Compare(a) < 0))
    Fail("order is not antisymmetric", first);
  if (a == b && a.Hash() != b.Hash()) Fail("equal JIDs hash differently", first);
  if (a.BareEquals(b) != (a.BareJid() == b.BareJid())) Fail("bare comparison disagrees", first);

  Jid special(true, first);
  if (special.node() != first || special.IsValid()) Fail("special JID changed", first);
  return 0;
}
