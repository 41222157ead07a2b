#include "libmoxxmpp/resourceimpl.h"

#include <gtest/gtest.h>

#include <memory>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace {

jabber::Status StatusOf(const std::string& jid, int show) {
  jabber::Status s;
  s.set_jid(jabber::Jid(jid));
  s.set_show(show);
  s.set_status("here");
  s.set_priority(7);
  return s;
}

TEST(ResourceImplTest, ANewResourceIsAvailableWithTheStatusValues) {
  auto contact = std::make_shared<ContactImpl>("bob@tovo.test", ContactKind::ROSTER, nullptr);
  ResourceImpl resource(StatusOf("bob@tovo.test/r", 3), contact);
  EXPECT_EQ("bob@tovo.test/r", resource.jid()->Str());
  EXPECT_TRUE(resource.presence()->available());
  EXPECT_EQ(3, resource.presence()->show());
  EXPECT_EQ("here", resource.presence()->status());
  EXPECT_EQ(7, resource.presence()->priority());
  EXPECT_EQ(contact, resource.contact());
}

TEST(ResourceImplTest, AnUnknownShowIsNoneAndLogged) {
  logger::testing::LogCapture log;
  ResourceImpl resource(StatusOf("bob@tovo.test/r", 9), std::weak_ptr<Contact>());
  EXPECT_EQ(0, resource.presence()->show());
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (false)", 4));
}

TEST(ResourceImplTest, AResourceOutlivesItsContact) {
  auto contact = std::make_shared<ContactImpl>("bob@tovo.test", ContactKind::ROSTER, nullptr);
  ResourceImpl resource(StatusOf("bob@tovo.test/r", 5), contact);
  contact.reset();
  EXPECT_FALSE(resource.contact());
  EXPECT_EQ("bob@tovo.test/r", resource.jid()->Str());
  EXPECT_TRUE(resource.presence()->available());
}

TEST(ResourceImplTest, FeaturesAndCapabilities) {
  ResourceImpl resource(StatusOf("bob@tovo.test/r", 5), std::weak_ptr<Contact>());
  resource.SetFeatures({"urn:a"});
  resource.SetCapabilities({"voice-v1"});
  EXPECT_TRUE(resource.HasFeature("urn:a"));
  EXPECT_FALSE(resource.HasFeature("urn:b"));
  EXPECT_TRUE(resource.HasCapability("voice-v1"));
  EXPECT_EQ(std::vector<std::string>{"urn:a"}, resource.features());
}

// The several-feature test answers what one HasFeature each would, for a
// contact's resource (its own list) and the user's (the session's list,
// read in place), and nothing once the session is gone.
TEST(ResourceImplTest, SeveralFeaturesInOneTestAnswerAsEachAlone) {
  const std::string a = "urn:a", b = "urn:b", c = "urn:c";
  ResourceImpl remote(StatusOf("bob@tovo.test/r", 5), std::weak_ptr<Contact>());
  auto session = std::dynamic_pointer_cast<SessionImpl>(CreateSession("desk"));
  ASSERT_TRUE(session);
  auto local = std::make_shared<LocalResource>(jabber::Jid("me@tovo.test"), "desk", session);
  const struct {
    std::vector<std::string> list;
    uint32_t found;  // Of a, b, c.
  } kCases[] = {{{}, 0u}, {{"urn:a"}, 1u}, {{"urn:x", "urn:c"}, 4u}, {{"urn:c", "urn:a", "urn:b"}, 7u}};
  for (const auto& row : kCases) {
    remote.SetFeatures(row.list);
    EXPECT_EQ(row.found, remote.HasFeatures({&a, &b, &c})) << row.found;
    EXPECT_EQ(row.found & 2u, remote.HasFeatures({&c, &b, &a}) & 2u) << row.found;
    EXPECT_EQ((row.found & 1u) != 0, remote.HasFeature(a));
  }
  EXPECT_EQ(0u, local->HasFeatures({&a, &b}));
  session->AddFeature(b);
  EXPECT_EQ(2u, local->HasFeatures({&a, &b}));
  EXPECT_TRUE(local->HasFeature(b));
  EXPECT_FALSE(local->HasFeature(a));
  // A null entry holds its bit and matches nothing.
  EXPECT_EQ(4u, local->HasFeatures({&a, nullptr, &b}));
  testing::ReleaseSession(&session);
  EXPECT_EQ(0u, local->HasFeatures({&b}));
}

TEST(PresenceImplTest, SetKeepsAvailabilityAndUnavailableClears) {
  PresenceImpl presence("x", 1, 5);
  presence.Set(2, 3, "away");
  EXPECT_TRUE(presence.available());
  EXPECT_EQ(3, presence.show());
  presence.SetUnavailable();
  EXPECT_FALSE(presence.available());
  EXPECT_EQ(1, presence.show());
  EXPECT_EQ("", presence.status());
}

TEST(ContactImplTest, TheRosterNameWinsOverTheVCardNickname) {
  ContactImpl contact("bob@tovo.test", ContactKind::ROSTER, nullptr);
  contact.SetVCardNickname("Bobby");
  EXPECT_EQ("Bobby", contact.name());
  contact.SetRosterName("Bob");
  EXPECT_EQ("Bob", contact.name());
}

TEST(ContactImplTest, SubscriptionOutsideToFromBothIsNone) {
  ContactImpl contact("bob@tovo.test", ContactKind::ROSTER, nullptr);
  const struct {
    int given;
    int stored;
  } kCases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {0, 0}};
  for (const auto& c : kCases) {
    contact.SetSubscription(c.given);
    EXPECT_EQ(c.stored, contact.subscription()) << c.given;
  }
}

TEST(ContactImplTest, UnsubscribingATwiceSubscribedReceiverRemovesOneEntry) {
  struct Receiver : public ContactUpdate {};
  auto receiver = std::make_shared<Receiver>();
  struct Probe : public ContactImpl {
    using ContactImpl::ContactImpl;
    size_t count() { return subscribers_.size(); }
  };
  Probe probe("bob@tovo.test", ContactKind::ROSTER, nullptr);
  probe.Subscribe(receiver);
  probe.Subscribe(receiver);
  probe.Unsubscribe(receiver);
  EXPECT_EQ(1u, probe.count());
}

}  // namespace
}  // namespace mox
