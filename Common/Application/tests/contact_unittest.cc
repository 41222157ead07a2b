/*
 * Checks how a Contact picks its active resource, which signals it sends when something changes,
 * and how it keeps its lists of related contacts. A test changes a Contact or Resource directly; a
 * ContactRecorder turns the resulting signals into text, so that both their order and their values
 * can be compared. Recency is part of the ranking, so the time comes from a FakeClock that stands
 * still until a test moves it. The clock is set for all resources at once and must be in place
 * before the first of them is made. The last test goes back to the system clock.
 */
#include "Common/Application/contact.h"

#include <functional>
#include <string>
#include <vector>

#include <QTime>

#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace {

// A clock the test moves: monotonic nanoseconds and the time of day shown.
class FakeClock : public ResourceClock {
 public:
  // The clock is shared by all resources, so two of these must not be alive together: the
  // destructor of either would put the default clock back for both.
  FakeClock() { Resource::setClock(this); }
  ~FakeClock() override { Resource::setClock(nullptr); }
  qint64 monotonicNanoseconds() const override { return now; }
  QTime timeOfDay() const override { return time; }
  // Sets the two times independently, so a test can let the time of day jump back over midnight
  // while the monotonic time goes on.
  void Advance(qint64 ns, QTime shown) {
    now += ns;
    time = shown;
  }
  qint64 now = 1000;
  QTime time = QTime(12, 0);
};

// Records the contact's signals by name, with the values they carry.
class ContactRecorder : public QObject {
 public:
  // Enum values are written as numbers, so "presenceChanged 2" means Resource::Away. The recorder
  // is the context object of each connection, so Qt cuts them when it is destroyed.
  explicit ContactRecorder(Contact* c) {
    connect(c, &Contact::activeResourceChanging, this, [this] { Add("activeResourceChanging"); });
    connect(c, &Contact::activeResourceChanged, this, [this] { Add("activeResourceChanged"); });
    connect(c, &Contact::priorityChanged, this,
            [this](int p) { Add("priorityChanged " + std::to_string(p)); });
    connect(c, &Contact::presenceChanged, this,
            [this](Resource::Presence p) { Add("presenceChanged " + std::to_string(p)); });
    connect(c, &Contact::statusMessageChanged, this,
            [this](QString m) { Add("statusMessageChanged '" + m.toStdString() + "'"); });
    connect(c, &Contact::callSupportChanged, this,
            [this](Resource::CallSupport s) { Add("callSupportChanged " + std::to_string(s)); });
    connect(c, &Contact::capabilitiesChanged, this, [this](QList<QString> caps) {
      Add("capabilitiesChanged " + std::to_string(caps.size()));
    });
    connect(c, &Contact::resourceAdded, this, [this] { Add("resourceAdded"); });
    connect(c, &Contact::removingResource, this, [this] { Add("removingResource"); });
    // This signal carries a JID and not a resource, so a listener can still tell which one went
    // after the removal.
    connect(c, &Contact::resourceRemoved, this,
            [this](Jid j) { Add("resourceRemoved " + j.full().toStdString()); });
    connect(c, &Contact::resourceUpdated, this, [this] { Add("resourceUpdated"); });
    connect(c, &Contact::metaContactAdded, this, [this] { Add("metaContactAdded"); });
    connect(c, &Contact::metaContactRemoved, this, [this] { Add("metaContactRemoved"); });
    connect(c, &Contact::nicknameChanged, this, [this] { Add("nicknameChanged"); });
    // Counted apart from the list, as it follows most of the other signals and would clutter each
    // expected sequence.
    connect(c, &Contact::updated, this, [this] { ++updates; });
  }
  void Add(const std::string& what) { events.push_back(what); }
  // Hands over the events and starts afresh, with the count of updates back at zero as well. Tests
  // also use it to throw away what their preparation caused.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(events);
    updates = 0;
    return out;
  }
  std::vector<std::string> events;
  int updates = 0;
};

const Jid kDesk(QStringLiteral("bob@tovo.test/desk"));
const Jid kPhone(QStringLiteral("bob@tovo.test/phone"));

// The order of the members matters. The clock is installed before the contact exists, and on the
// way out the recorder goes first, then the contact with its resources, and the clock last.
class ContactTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  Contact bob_{QStringLiteral("bob@tovo.test")};
  ContactRecorder recorder_{&bob_};
};

TEST_F(ContactTest, WithoutResourcesItReportsNoResource) {
  EXPECT_EQ(Resource::Offline, bob_.presence());
  EXPECT_EQ(QString(), bob_.statusMessage());
  EXPECT_EQ(Resource::NoCalls, bob_.callSupport());
  EXPECT_TRUE(bob_.capabilities().isEmpty());
  EXPECT_FALSE(bob_.canCall());
  EXPECT_FALSE(bob_.canVideo());
  EXPECT_EQ(nullptr, bob_.activeResource());
  // A contact is listed as its own first meta contact, so the list has one entry even when nothing
  // was added.
  ASSERT_EQ(1, bob_.metaContacts().size());
  EXPECT_EQ(&bob_, bob_.metaContacts().first());
}

TEST(ResourceOrderTest, RanksByPriorityThenPresenceThenRecency) {
  FakeClock clock;
  struct Case {
    const char* name;
    int aPriority, aPresence;
    QTime aShown;
    int bPriority, bPresence;
    QTime bShown;  // b is always made after a.
    bool aBelowB;
  };
  // Because b is always the newer, recency alone would put a below b. The cases that expect false
  // therefore show that priority, and then presence, is decided before recency.
  const Case kCases[] = {
      {"lower priority ranks below whatever its presence", 1, Resource::Available, QTime(9, 0), 5,
       Resource::Away, QTime(9, 1), true},
      {"higher priority ranks above", 5, Resource::Busy, QTime(9, 0), 1, Resource::Available,
       QTime(9, 1), false},
      {"at equal priority the more available ranks above", 0, Resource::Available, QTime(9, 0), 0,
       Resource::Chatting, QTime(9, 1), false},
      {"at equal priority the less available ranks below", 0, Resource::ExtendedAway,
       QTime(9, 0), 0, Resource::Away, QTime(9, 1), true},
      {"at equal priority and presence the older ranks below", 0, Resource::Away, QTime(9, 0), 0,
       Resource::Away, QTime(9, 1), true},
      {"an update after midnight is still the newer", 0, Resource::Away, QTime(23, 59, 59), 0,
       Resource::Away, QTime(0, 0, 1), true},
  };
  for (const Case& c : kCases) {
    Resource a(kDesk, QString(), c.aPriority, c.aPresence);
    clock.Advance(1, c.aShown);
    // The resource was made before the clock moved, so it is stamped again to get the time given
    // in the case.
    a.touch();
    // Two seconds in nanoseconds, which matches the step from 23:59:59 to 00:00:01 in the midnight
    // case. By time of day b would look almost a day older; the monotonic time keeps it the newer.
    clock.Advance(2000000000, c.bShown);
    Resource b(kPhone, QString(), c.bPriority, c.bPresence);
    EXPECT_EQ(c.aBelowB, Resource::ranksBelow(a, b)) << c.name;
    // A sort needs a strict weak order: nothing ranks below itself, and two resources cannot each
    // rank below the other.
    EXPECT_FALSE(Resource::ranksBelow(a, a)) << c.name << ": irreflexive";
    EXPECT_FALSE(Resource::ranksBelow(a, b) && Resource::ranksBelow(b, a)) << c.name;
    EXPECT_EQ(c.bShown, b.lastUpdate()) << c.name << ": the time of day is kept for showing";
  }
}

TEST_F(ContactTest, AHigherPriorityMakesTheNewResourceActiveEvenWhenAway) {
  bob_.addResource(kDesk, QStringLiteral("here"), 0, Resource::Available);
  recorder_.Take();
  clock_.Advance(1, QTime(12, 1));
  bob_.addResource(kPhone, QStringLiteral("out"), 5, Resource::Away);
  EXPECT_EQ(kPhone, bob_.activeResource()->jid());
  EXPECT_EQ(Resource::Away, bob_.presence());
  EXPECT_EQ(QStringLiteral("out"), bob_.statusMessage());
  // When the active resource changes, all five values are sent again, even those that stay the
  // same: call support and the number of capabilities are 0 before and after. Listeners can thus
  // refresh from these signals alone.
  const std::vector<std::string> expected = {
      "resourceAdded",       "activeResourceChanging",  "activeResourceChanged",
      "priorityChanged 5",   "presenceChanged 2",       "statusMessageChanged 'out'",
      "callSupportChanged 0", "capabilitiesChanged 0"};
  EXPECT_EQ(expected, recorder_.Take());
  // Adding a JID that is already there changes nothing, even with other values. New values have to
  // go through updateResource.
  bob_.addResource(kPhone, QStringLiteral("again"), 9, Resource::Busy);
  EXPECT_TRUE(recorder_.Take().empty()) << "a known resource is not added twice";
}

TEST_F(ContactTest, TheResourceUpdatedLastBecomesActive) {
  bob_.addResource(kDesk, QString(), 0, Resource::Available);
  clock_.Advance(1, QTime(12, 1));
  bob_.addResource(kPhone, QString(), 0, Resource::Available);
  EXPECT_EQ(kPhone, bob_.activeResource()->jid());
  clock_.Advance(1, QTime(12, 2));
  // All values are the same as before, yet the update counts as the most recent one. With priority
  // and presence equal, this alone moves the desk ahead of the phone.
  bob_.updateResource(kDesk, QString(), 0, Resource::Available, {}, Resource::NoCalls);
  EXPECT_EQ(kDesk, bob_.activeResource()->jid());
}

TEST_F(ContactTest, ManyEqualResourcesSortSoundly) {
  // Equal in every key (one moment of the clock): the order must hold as a
  // strict weak order, whatever the sort does with equal elements.
  for (int i = 0; i < 40; ++i) {
    // The clock is not moved inside the loop, so priority, presence and time are equal for all
    // forty. Looking each one up afterwards shows that sorting lost or doubled none.
    bob_.addResource(Jid(QStringLiteral("bob@tovo.test/r%1").arg(i)), QString(), 0,
                     Resource::Available);
  }
  ASSERT_EQ(40, bob_.resources().size());
  EXPECT_EQ(bob_.resources().first(), bob_.activeResource());
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(nullptr, bob_.findResource(Jid(QStringLiteral("bob@tovo.test/r%1").arg(i)))) << i;
  }
}

// The text is only hidden for these two presences, not dropped: storedStatusMessage still returns
// it.
TEST_F(ContactTest, OfflineAndUnknownResourcesShowNoStatus) {
  struct Case {
    const char* name;
    int presence;
    const char* shown;
  };
  const Case kCases[] = {{"available", Resource::Available, "text"},
                         {"busy", Resource::Busy, "text"},
                         {"offline", Resource::Offline, ""},
                         {"unknown", Resource::Unknown, ""}};
  for (const Case& c : kCases) {
    Resource r(kDesk, QStringLiteral("text"), 0, c.presence);
    EXPECT_EQ(QString::fromUtf8(c.shown), r.statusMessage()) << c.name;
    EXPECT_EQ(QStringLiteral("text"), r.storedStatusMessage()) << c.name;
  }
}

TEST_F(ContactTest, UpdatesReportWhatChangedInTheActiveResource) {
  const QStringList caps = {QStringLiteral("a"), QStringLiteral("b")};
  bob_.addResource(kDesk, QStringLiteral("here"), 1, Resource::Available);
  bob_.updateResource(kDesk, QStringLiteral("here"), 1, Resource::Available, caps,
                      Resource::AudioVideo);
  // Discards the signals of the preparation, which leaves priority 1, "here" and both capabilities
  // as the starting point of the first case.
  recorder_.Take();
  struct Case {
    const char* name;
    const char* status;
    int priority;
    int presence;
    QStringList caps;
    int callSupport;
    std::vector<std::string> expected;  // After resourceUpdated.
  };
  // The cases build on each other, since one contact is updated throughout. The priority becomes 2
  // in the second case and is repeated after that, so it is not reported again; moving or removing
  // a case changes what the later ones must expect.
  const Case kCases[] = {
      {"capabilities in another order change nothing", "here", 1, Resource::Available,
       {QStringLiteral("b"), QStringLiteral("a")}, Resource::AudioVideo, {}},
      {"a new priority", "here", 2, Resource::Available, caps, Resource::AudioVideo,
       {"priorityChanged 2"}},
      {"a new text", "back soon", 2, Resource::Available, caps, Resource::AudioVideo,
       {"statusMessageChanged 'back soon'"}},
      {"a new presence with a new text reports both", "lunch", 2, Resource::Away, caps,
       Resource::AudioVideo, {"presenceChanged 2", "statusMessageChanged 'lunch'"}},
      {"call support and one capability less", "lunch", 2, Resource::Away,
       {QStringLiteral("a")}, Resource::AudioOnly,
       {"callSupportChanged 1", "capabilitiesChanged 1"}},
      {"the policy's not-callable-now value is kept", "lunch", 2, Resource::Away,
       {QStringLiteral("a")}, 3, {"callSupportChanged 3"}},
  };
  for (const Case& c : kCases) {
    bob_.updateResource(kDesk, QString::fromUtf8(c.status), c.priority, c.presence, c.caps,
                        c.callSupport);
    // resourceUpdated is sent for each update of a known resource, even if no value changed, and
    // it comes before the signals for the single values.
    std::vector<std::string> expected = {"resourceUpdated"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, recorder_.Take()) << c.name;
  }
  // The number 3 is stored and reported as it came, but it does not make the contact callable.
  EXPECT_FALSE(bob_.canCall()) << "3 counts as neither audio nor video";
  bob_.updateResource(kPhone, QString(), 0, Resource::Available, {}, 0);
  EXPECT_TRUE(recorder_.Take().empty()) << "an unknown resource is not updated";
}

TEST_F(ContactTest, RemovingTheActiveResourceActivatesTheNextAndTheLastReportsNone) {
  bob_.addResource(kDesk, QStringLiteral("desk"), 1, Resource::Available);
  bob_.addResource(kPhone, QStringLiteral("phone"), 5, Resource::Busy);
  recorder_.Take();
  EXPECT_TRUE(bob_.removeResource(Jid(QStringLiteral("BOB@tovo.test/PHONE"))));
  EXPECT_EQ(kDesk, bob_.activeResource()->jid());
  // removingResource comes while the resource is still there and resourceRemoved at the very end.
  // In between, the desk has already become active and its values were sent, so a listener of
  // resourceRemoved sees the new state.
  std::vector<std::string> expected = {
      "removingResource",     "activeResourceChanging",     "activeResourceChanged",
      "priorityChanged 1",    "presenceChanged 0",          "statusMessageChanged 'desk'",
      "callSupportChanged 0", "capabilitiesChanged 0",      "resourceRemoved bob@tovo.test/phone"};
  EXPECT_EQ(expected, recorder_.Take());
  EXPECT_TRUE(bob_.removeResource(kDesk));
  // With no resource left the same sequence runs with the values for none: priority -1, presence 5
  // and an empty text. Listeners need no separate case for the last removal.
  expected = {"removingResource",     "activeResourceChanging", "activeResourceChanged",
              "priorityChanged -1",   "presenceChanged 5",      "statusMessageChanged ''",
              "callSupportChanged 0", "capabilitiesChanged 0",  "resourceRemoved bob@tovo.test/desk"};
  EXPECT_EQ(expected, recorder_.Take());
  EXPECT_EQ(nullptr, bob_.activeResource());
  EXPECT_FALSE(bob_.removeResource(kDesk));
}

// The phone stays active, so none of the value signals is sent, only the pair around the removal
// itself.
TEST_F(ContactTest, RemovingAnotherResourceKeepsTheActiveOne) {
  bob_.addResource(kDesk, QString(), 1, Resource::Available);
  bob_.addResource(kPhone, QString(), 5, Resource::Available);
  recorder_.Take();
  EXPECT_TRUE(bob_.removeResource(kDesk));
  const std::vector<std::string> expected = {"removingResource",
                                             "resourceRemoved bob@tovo.test/desk"};
  EXPECT_EQ(expected, recorder_.Take());
  EXPECT_EQ(kPhone, bob_.activeResource()->jid());
}

// Blanks are looked at only to decide whether there is a nickname. One that has other characters
// is shown exactly as given, so " Bob " keeps its spaces, while "  \t" falls back to the node of
// the JID.
TEST(ContactNameTest, DisplayName) {
  struct Case {
    const char* name;
    const char* jid;
    const char* nickname;
    const char* shown;
  };
  const Case kCases[] = {
      {"the nickname untrimmed", "bob@tovo.test", " Bob ", " Bob "},
      {"blanks give the node", "bob@tovo.test", "  \t", "bob"},
      {"no nickname gives the node", "bob@tovo.test", "", "bob"},
      {"no node and no nickname give nothing", "tovo.test", "", ""},
  };
  for (const Case& c : kCases) {
    Contact contact{QString::fromUtf8(c.jid)};
    contact.setNickname(QString::fromUtf8(c.nickname));
    EXPECT_EQ(QString::fromUtf8(c.shown), contact.displayName()) << c.name;
  }
}

TEST_F(ContactTest, MetaAndSharedContactsAreListedOnce) {
  Contact robot(QStringLiteral("mirla-r1@tovo.test"));
  bob_.addMetaContact(&robot);
  bob_.addMetaContact(&robot);
  // A different object with the same JID in capitals. Contacts are told apart by JID and not by
  // address, so adding it has no effect.
  Contact sameJid(QStringLiteral("MIRLA-R1@tovo.test"));
  bob_.addMetaContact(&sameJid);
  const std::vector<std::string> added = {"metaContactAdded"};
  EXPECT_EQ(added, recorder_.Take());
  // Bob himself and the robot, so three calls of addMetaContact added one entry.
  EXPECT_EQ(2, bob_.metaContacts().size());
  robot.addSharedContact(&bob_);
  robot.addSharedContact(&bob_);
  EXPECT_EQ(1, robot.sharedContacts().size());

  int metaUpdates = 0;
  // metaContactsUpdated is sent by bob when another contact in his list has changed, so a view of
  // bob needs no connection to each of them.
  QObject::connect(&bob_, &Contact::metaContactsUpdated, [&] { ++metaUpdates; });
  robot.setNickname(QStringLiteral("Tovo"));
  EXPECT_EQ(1, metaUpdates) << "a meta contact's update is relayed";

  // Takes out the robot although another object is passed. The relay has to end with it, which the
  // next nickname change checks by leaving the count at 1.
  EXPECT_TRUE(bob_.removeMetaContact(&sameJid)) << "found by JID";
  EXPECT_EQ(nullptr, bob_.findMetaContact(robot.jid()));
  robot.setNickname(QStringLiteral("Tovo 2"));
  EXPECT_EQ(1, metaUpdates) << "no longer relayed";
  EXPECT_FALSE(bob_.removeMetaContact(&robot));
  // The robot is a local, and bob_ as a fixture member outlives it. With both removals made,
  // neither contact lists the other when the robot is destroyed.
  EXPECT_TRUE(robot.removeSharedContact(&bob_));
  EXPECT_TRUE(robot.sharedContacts().isEmpty());
}

TEST_F(ContactTest, ChangesAreFollowedByUpdatedOnlyWhenTheyChangeSomething) {
  bob_.setNickname(QStringLiteral("Bob"));
  EXPECT_EQ(1, recorder_.updates);
  bob_.setNickname(QStringLiteral("Bob"));
  // Unknown and 0 are the values a new contact already has, so neither call is a change.
  bob_.setType(Contact::Unknown);
  bob_.setSubscription(0);
  EXPECT_EQ(1, recorder_.updates);
  QString a = QStringLiteral("friends");
  // Groups are not compared with the old ones, so both calls are followed by updated: one for the
  // nickname and two here make 3.
  bob_.setGroups({&a});
  bob_.setGroups({&a});
  EXPECT_EQ(3, recorder_.updates) << "groups are reported even when unchanged";
  // The groups are passed as pointers, so changing the string afterwards shows whether the contact
  // kept the pointer or the text.
  a = QStringLiteral("changed by the caller");
  ASSERT_EQ(1, bob_.groups().size());
  EXPECT_EQ(QStringLiteral("friends"), *bob_.groups().first()) << "the contact keeps a copy";
}

// The signals are emitted directly, without a real change behind them, to test only the link from
// each one to updated. The four that are not followed either announce a change that has yet to
// happen or pass on the update of another contact.
TEST(ContactSignalsTest, EighteenChangesAreFollowedByUpdatedBeforeTheirListeners) {
  struct Case {
    const char* name;
    std::function<void(Contact&)> emitIt;
    bool followed;
  };
  const Jid who(QStringLiteral("x@tovo.test/desk"));
  // Several signals are emitted with a null pointer, so whatever the contact connects to them must
  // not use the argument. A signal added to Contact needs its own entry here, as the table is not
  // derived from the class.
  const Case kCases[] = {
      {"nicknameChanged", [](Contact& c) { Q_EMIT c.nicknameChanged(QString()); }, true},
      {"avatarChanged", [](Contact& c) { Q_EMIT c.avatarChanged(QString(), QByteArray()); }, true},
      {"subscriptionChanged", [](Contact& c) { Q_EMIT c.subscriptionChanged(static_cast<Contact::Subscription>(3)); }, true},
      {"resourceAdded", [](Contact& c) { Q_EMIT c.resourceAdded(nullptr); }, true},
      {"removingResource", [](Contact& c) { Q_EMIT c.removingResource(nullptr); }, false},
      {"resourceRemoved", [&who](Contact& c) { Q_EMIT c.resourceRemoved(who); }, true},
      {"resourceUpdated", [](Contact& c) { Q_EMIT c.resourceUpdated(nullptr); }, true},
      {"metaContactAdded", [](Contact& c) { Q_EMIT c.metaContactAdded(nullptr); }, true},
      {"metaContactRemoved", [&who](Contact& c) { Q_EMIT c.metaContactRemoved(who); }, true},
      {"metaContactsUpdated", [](Contact& c) { Q_EMIT c.metaContactsUpdated(); }, false},
      {"sharedContactAdded", [](Contact& c) { Q_EMIT c.sharedContactAdded(nullptr); }, true},
      {"sharedContactRemoved", [&who](Contact& c) { Q_EMIT c.sharedContactRemoved(who); }, true},
      {"sharedContactsUpdated", [](Contact& c) { Q_EMIT c.sharedContactsUpdated(); }, false},
      {"groupsChanged", [](Contact& c) { Q_EMIT c.groupsChanged({}); }, true},
      {"typeChanged", [](Contact& c) { Q_EMIT c.typeChanged(Contact::Person); }, true},
      {"activeResourceChanging", [](Contact& c) { Q_EMIT c.activeResourceChanging(); }, false},
      {"activeResourceChanged", [](Contact& c) { Q_EMIT c.activeResourceChanged(); }, true},
      {"presenceChanged", [](Contact& c) { Q_EMIT c.presenceChanged(Resource::Away); }, true},
      {"statusMessageChanged", [](Contact& c) { Q_EMIT c.statusMessageChanged(QString()); }, true},
      {"priorityChanged", [](Contact& c) { Q_EMIT c.priorityChanged(1); }, true},
      {"callSupportChanged", [](Contact& c) { Q_EMIT c.callSupportChanged(Resource::NoCalls); }, true},
      {"capabilitiesChanged", [](Contact& c) { Q_EMIT c.capabilitiesChanged({}); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new contact for each case keeps the cases apart. The listener is declared after the list
    // it fills, so it is destroyed first and its connection is cut while the list still exists.
    Contact contact(QStringLiteral("bob@tovo.test"));
    std::vector<std::string> heard;
    QObject listener;
    QObject::connect(&contact, &Contact::updated, &listener, [&heard] { heard.push_back("updated"); });
    c.emitIt(contact);
    const std::vector<std::string> expected =
        c.followed ? std::vector<std::string>{"updated"} : std::vector<std::string>{};
    EXPECT_EQ(expected, heard);
  }
  // updated comes first: the contact's own connection precedes a listener's.
  Contact contact(QStringLiteral("bob@tovo.test"));
  std::vector<std::string> heard;
  QObject listener;
  // Qt calls the receivers of a signal in the order they were connected. The listener connects to
  // nicknameChanged before updated but hears updated first, because the contact's own connection
  // runs earlier and emits it from inside nicknameChanged. A listener of nicknameChanged can
  // therefore rely on updated having gone out.
  QObject::connect(&contact, &Contact::nicknameChanged, &listener,
                   [&heard] { heard.push_back("nicknameChanged"); });
  QObject::connect(&contact, &Contact::updated, &listener, [&heard] { heard.push_back("updated"); });
  contact.setNickname(QStringLiteral("Bob"));
  EXPECT_EQ((std::vector<std::string>{"updated", "nicknameChanged"}), heard);
}

TEST_F(ContactTest, ResourcesKnowTheRobotsCapabilities) {
  Resource robot(kDesk, QString(), 0, Resource::Available);
  EXPECT_FALSE(robot.hasMotion());
  // Abilities are read from the list of capabilities by looking for the XMPP namespace of each, so
  // a resource with an empty list has no motion.
  robot.setCapabilities({QString::fromStdString(jabber::NS_MOX_MOTION.str()),
                         QString::fromStdString(jabber::NS_CAPS_AUDIO_MUTE.str())});
  EXPECT_TRUE(robot.hasMotion());
  EXPECT_TRUE(robot.hasAudioMute());
  EXPECT_TRUE(robot.canText());
}

}  // namespace

namespace {

// The program's own clock: a resource's time of day is the local time of
// day (it is worked out from UTC and a kept offset, not asked of the C
// library's local time at each presence), so it agrees with QTime's.
TEST(ResourceClockTest, TheSystemTimeOfDayIsTheLocalOne) {
  // With no clock set, resources use the system's. Any clock set earlier has to be cleared here,
  // or the times below would be compared with that one.
  Resource::setClock(nullptr);
  // Tries again when midnight falls between the two readings, since the time of day then runs
  // backwards and the bounds mean nothing. The first try without that decides the test.
  for (int i = 0; i < 3; ++i) {
    const QTime before = QTime::currentTime();
    Resource resource(Jid(QStringLiteral("mirla-r1@tovo.test/robot")), QString(), 1,
                      Resource::Available);
    const QTime after = QTime::currentTime();
    if (after < before) continue;  // Midnight came between.
    // The two times are worked out in different ways and may round differently, so one millisecond
    // is allowed on each side. With before at 500 ms, a resource stamped 499 still passes, as 499
    // + 1 is not less than 500.
    EXPECT_GE(resource.lastUpdate().msecsSinceStartOfDay() + 1, before.msecsSinceStartOfDay());
    EXPECT_LE(resource.lastUpdate().msecsSinceStartOfDay(), after.msecsSinceStartOfDay() + 1);
    return;
  }
}

}  // namespace
