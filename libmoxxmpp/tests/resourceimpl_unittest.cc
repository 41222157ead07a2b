#include "libmoxxmpp/resourceimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"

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
// A contact's resource, and the user's own resource of a session that is
// not signed in.
struct BothEnds {
  ResourceImpl remote{StatusOf("bob@tovo.test/r", 5), std::weak_ptr<Contact>()};
  std::shared_ptr<SessionImpl> session =
      std::dynamic_pointer_cast<SessionImpl>(CreateSession("desk"));
  std::shared_ptr<LocalResource> local =
      std::make_shared<LocalResource>(jabber::Jid("me@tovo.test"), "desk", session);
};

TEST(ResourceImplTest, SeveralFeaturesInOneTestAnswerAsEachAlone) {
  const std::string a = "urn:a", b = "urn:b", c = "urn:c";
  BothEnds ends;
  ResourceImpl& remote = ends.remote;
  std::shared_ptr<SessionImpl>& session = ends.session;
  ASSERT_TRUE(session);
  std::shared_ptr<LocalResource>& local = ends.local;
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

// The features a new channel tests (motion, MTU probe, muxed RTCP) are
// answered without the list's lock: always as the list is now, as the same
// test by equal texts (which takes the lock) and each HasFeature answer.
TEST(ResourceImplTest, TheChannelFeaturesAnswerAsTheListIsNow) {
  const std::string& motion = jabber::NS_MOX_MOTION.str();
  const std::string& probe = jabber::NS_CAPS_RTPMTUPROBE.str();
  const std::string& muxed = jabber::NS_CAPS_MUXEDRTCP.str();
  const std::string motion_copy = motion, probe_copy = probe, muxed_copy = muxed;
  BothEnds ends;
  ASSERT_TRUE(ends.session);
  const struct {
    std::vector<std::string> list;
    uint32_t found;  // Of motion, probe, muxed.
  } kCases[] = {{{}, 0u},
                {{"urn:xmpp:ping", muxed}, 4u},
                {{probe, motion}, 3u},
                {{motion, "urn:x", muxed, probe}, 7u},
                {{"urn:xmpp:ping"}, 0u}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.found);
    ends.remote.SetFeatures(row.list);
    EXPECT_EQ(row.found, ends.remote.HasFeatures({&motion, &probe, &muxed}));
    EXPECT_EQ(row.found, ends.remote.HasFeatures({&motion_copy, &probe_copy, &muxed_copy}));
    EXPECT_EQ((row.found & 4u) != 0, ends.remote.HasFeature(muxed));
    // Order and null entries as in any test; a known one beside another text.
    EXPECT_EQ(((row.found & 1u) << 2) | ((row.found & 4u) >> 2),
              ends.remote.HasFeatures({&muxed, nullptr, &motion}));
    EXPECT_EQ(row.found & 2u, ends.remote.HasFeatures({&motion_copy, &probe}) & 2u);
  }
  // The user's own resource answers the session's announced list; a session
  // that is not signed in has no own resource to answer for.
  ends.session->AddFeature(probe);
  ends.session->AddFeature(muxed);
  EXPECT_EQ(6u, ends.local->HasFeatures({&motion, &probe, &muxed}));
  EXPECT_EQ(6u, ends.local->HasFeatures({&motion_copy, &probe_copy, &muxed_copy}));
  ends.session->RemoveFeature(probe);
  EXPECT_EQ(4u, ends.local->HasFeatures({&motion, &probe, &muxed}));
  EXPECT_EQ(0u, ends.session->OwnResourceHasFeatures({&motion, &probe, &muxed}));
  testing::ReleaseSession(&ends.session);
}

// A reader between two lists always gets the answer of one of them.
TEST(ResourceImplTest, TheChannelFeaturesAnswerWhileTheListChanges) {
  const std::string& motion = jabber::NS_MOX_MOTION.str();
  const std::string& muxed = jabber::NS_CAPS_MUXEDRTCP.str();
  ResourceImpl remote(StatusOf("bob@tovo.test/r", 5), std::weak_ptr<Contact>());
  const std::vector<std::string> first = {motion}, second = {"urn:xmpp:ping", muxed};
  remote.SetFeatures(first);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) remote.SetFeatures(i % 2 ? first : second);
    done.store(true);
  });
  int wrong = 0;
  while (!done.load()) {
    const uint32_t found = remote.HasFeatures({&motion, &muxed});
    if (found != 1u && found != 2u) ++wrong;
  }
  writer.join();
  EXPECT_EQ(0, wrong);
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
