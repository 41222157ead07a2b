/*
 * Answers the policy's questions about one connected client: its JID, contact, presence,
 * capabilities and features. ResourceImpl keeps the lists it is given through SetFeatures and
 * SetCapabilities, while LocalResource asks the session each time for its features and bound JID.
 * A feature test in ResourceImpl first tries the bits of KnownFeatures, which need no lock, and
 * reads the list under crit_ only when they cannot answer.
 */
#include "libmoxxmpp/resourceimpl.h"

#include <algorithm>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/jidimpl.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/xmpp/moxconstants.h"

namespace mox {

namespace {
bool Holds(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}
}  // namespace

uint32_t HoldsEach(const std::vector<std::string>& list,
                   std::initializer_list<const std::string*> texts) {
  uint32_t found = 0;
  uint32_t bit = 1;
  // A null text still uses up its bit, so the caller's positions hold: list {a, c} with texts {a,
  // null, c} gives 1 | 4 = 5.
  for (const std::string* text : texts) {
    if (text && Holds(list, *text)) found |= bit;
    bit <<= 1;
  }
  return found;
}

namespace {
// The known features: their constants' own strings, by which callers name
// them, and copies of those texts that are never destroyed (built together
// on first use). A session thread still running while the program exits
// can update its features after the constants themselves are gone, so the
// lists are read against the copies.
constexpr int kKnownFeatureCount = 3;
struct KnownFeatureTable {
  // Answer compares these addresses and does not read the strings behind them; Update reads
  // |texts| instead.
  const std::string* names[kKnownFeatureCount];
  const std::string* texts[kKnownFeatureCount];
};
const KnownFeatureTable& KnownFeatureTexts() {
  // Both arrays must keep the same order: index k here is bit k of bits_, for Update and Answer
  // alike.
  static const KnownFeatureTable table = {
      {&jabber::NS_MOX_MOTION.str(), &jabber::NS_CAPS_RTPMTUPROBE.str(),
       &jabber::NS_CAPS_MUXEDRTCP.str()},
      {new std::string(jabber::NS_MOX_MOTION.str()), new std::string(jabber::NS_CAPS_RTPMTUPROBE.str()),
       new std::string(jabber::NS_CAPS_MUXEDRTCP.str())}};
  return table;
}
}  // namespace

void KnownFeatures::Update(const std::vector<std::string>& list) {
  const std::string* const* texts = KnownFeatureTexts().texts;
  // Stored as one value, so a reader without the lock sees the old bits or the new ones, never a
  // mix.
  bits_.store(HoldsEach(list, {texts[0], texts[1], texts[2]}), std::memory_order_release);
}

bool KnownFeatures::Answer(std::initializer_list<const std::string*> features,
                           uint32_t* found) const {
  const std::string* const* texts = KnownFeatureTexts().names;
  const uint32_t bits = bits_.load(std::memory_order_acquire);
  uint32_t answer = 0;
  uint32_t bit = 1;
  for (const std::string* feature : features) {
    // The answer's bits follow the caller's order, not the table's. With bits_ = 5 (first and
    // third known), asking {third, null, second} gives 1: the third is held, the null is skipped,
    // the second is absent.
    if (feature) {
      int k = 0;
      while (k < kKnownFeatureCount && feature != texts[k]) ++k;
      // Equal text at another address also ends here, and |*found| is left unset.
      if (k == kKnownFeatureCount) return false;
      if (bits & (1u << k)) answer |= bit;
    }
    bit <<= 1;
  }
  *found = answer;
  return true;
}

int convert(int show) {
  if (show >= PresenceShow::NONE && show <= PresenceShow::CHAT) return show;
  MOX_ASSERT(false);
  return PresenceShow::NONE;
}

ResourceImpl::ResourceImpl(const jabber::Status& status, const std::weak_ptr<Contact>& contact)
    : jid_(std::make_shared<JidImpl>(status.jid().Str())),
      contact_(contact),
      presence_(std::make_shared<PresenceImpl>(status.status(), status.priority(),
                                               convert(status.show()))) {}

JidPtr ResourceImpl::jid() {
  CritScope hold(&crit_);
  return jid_;
}

ContactPtr ResourceImpl::contact() {
  CritScope hold(&crit_);
  // Null once the contact is gone; a resource does not keep its contact alive.
  return contact_.lock();
}

PresencePtr ResourceImpl::presence() {
  CritScope hold(&crit_);
  return presence_;
}

std::vector<std::string> ResourceImpl::capabilities() {
  CritScope hold(&crit_);
  return capabilities_;
}

std::vector<std::string> ResourceImpl::features() {
  CritScope hold(&crit_);
  return features_;
}

bool ResourceImpl::HasCapability(const std::string& capability) {
  CritScope hold(&crit_);
  return Holds(capabilities_, capability);
}

bool ResourceImpl::HasFeature(const std::string& feature) {
  CritScope hold(&crit_);
  return Holds(features_, feature);
}

uint32_t ResourceImpl::HasFeatures(std::initializer_list<const std::string*> features) {
  uint32_t found = 0;
  if (known_features_.Answer(features, &found)) return found;
  CritScope hold(&crit_);
  return HoldsEach(features_, features);
}

void ResourceImpl::SetFeatures(const std::vector<std::string>& features) {
  CritScope hold(&crit_);
  // List and bits change under one hold of the lock; otherwise two writers could leave one's list
  // with the other's bits.
  features_ = features;
  known_features_.Update(features_);
}

void ResourceImpl::SetCapabilities(const std::vector<std::string>& capabilities) {
  CritScope hold(&crit_);
  capabilities_ = capabilities;
}

LocalResource::LocalResource(const jabber::Jid& jid, const std::string& resource,
                             const std::shared_ptr<SessionImpl>& session)
    : jid_(std::make_shared<JidImpl>(jid.node(), jid.domain(), resource)),
      contact_(std::make_shared<ContactImpl>(jid.Str(), ContactKind::SELF, session)),
      presence_(std::make_shared<PresenceImpl>()),
      session_(session) {}

JidPtr LocalResource::jid() {
  std::shared_ptr<SessionImpl> session = session_.lock();
  // Read before taking our own lock: the session lock comes first.
  std::string bound = session ? session->GetBoundJid() : std::string();
  CritScope hold(&crit_);
  // A new object replaces the old one, so a JidPtr handed out earlier keeps its value. With no
  // session or no bound JID, the last one known stays.
  if (!bound.empty() && bound != jid_->Str()) jid_ = std::make_shared<JidImpl>(bound);
  return jid_;
}

ContactPtr LocalResource::contact() {
  CritScope hold(&crit_);
  return contact_;
}

PresencePtr LocalResource::presence() {
  CritScope hold(&crit_);
  return presence_;
}

std::vector<std::string> LocalResource::features() {
  std::shared_ptr<SessionImpl> session = session_.lock();
  return session ? session->GetFeatures() : std::vector<std::string>();
}

// The session's list is read in place, under the session's lock: no copy.
bool LocalResource::HasFeature(const std::string& feature) { return HasFeatures({&feature}) != 0; }

uint32_t LocalResource::HasFeatures(std::initializer_list<const std::string*> features) {
  std::shared_ptr<SessionImpl> session = session_.lock();
  // With the session gone no feature is held, in line with the empty list from features().
  return session ? session->HasFeatures(features) : 0;
}

}  // namespace mox
