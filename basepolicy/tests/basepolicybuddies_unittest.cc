// The buddy and message layers of the base policy, driven through their IM
// notification handlers with stand-in contacts: the value mappings, the
// avatar queue, the single-subscriber slots and the chat texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "logger/testing/logcapture.h"
#include "net/base/sigslot.h"

namespace mox {
namespace {

using testing::BuddyRecorder;
using testing::FakeContact;
using testing::FakeResource;
using testing::FakeRoster;
using testing::MessageRecorder;
using testing::TestPolicy;

// Holds a policy with separate recorders for buddy and message news. The two kinds use independent
// subscriber slots, so a test can empty one and leave the other in place.
class BuddyLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = TestPolicy::Make();
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Subscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
  }
  // Both slots are emptied while the recorders still exist. A test that changes a slot has to put
  // the fixture's recorder back before it ends, or the unsubscribing here would meet a slot it
  // does not expect.
  void TearDown() override {
    policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Unsubscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
    policy_->Shutdown();
    policy_.reset();
  }
  // The default of 3 is a mutual subscription, which the policy reports as 1 and for which it
  // requests an avatar.
  std::shared_ptr<FakeContact> Contact(const std::string& jid, int subscription = 3) {
    return std::make_shared<FakeContact>(jid, subscription);
  }

  std::shared_ptr<TestPolicy> policy_;
  BuddyRecorder buddies_;
  MessageRecorder messages_;
};

// The same contact goes through three handlers, since each makes its own BuddyUpdate. The pending
// flag counts only in a whole new roster: a pending "both" gives 1 when added, 0 in the roster and
// 1 when updated. A subscription value outside the known ones is reported as 0, like none.
TEST_F(BuddyLayerTest, SubscriptionsAndPendingFlagsMapToTheUiValues) {
  struct Case {
    const char* name;
    int im;
    bool pending;
    int added, in_new_roster, contact_changed;  // What BuddyUpdate carries.
  } const kCases[] = {
      {"none", 0, false, 0, 0, 0},
      {"to", 1, false, 2, 2, 2},
      {"from", 2, false, 3, 3, 3},
      {"both", 3, false, 1, 1, 1},
      {"unknown", 7, false, 0, 0, 0},
      {"both pending", 3, true, 1, 0, 1},
      {"to pending", 1, true, 2, 0, 2},
  };
  for (const Case& c : kCases) {
    buddies_.Clear();
    auto contact = std::make_shared<FakeContact>("x@tovo.test", c.im, c.pending, "X",
                                                 std::vector<std::string>{"G"});
    policy_->ContactAdded(RosterPtr(), contact);
    policy_->NewRoster(std::make_shared<FakeRoster>(std::vector<ContactPtr>{contact}));
    policy_->ContactUpdated(ContactPtr(contact));
    // The JID appears twice because a contact outside a meta-contact is its own primary.
    const std::string head = "BuddyUpdate x@tovo.test x@tovo.test 'X' [G] ";
    EXPECT_EQ((std::vector<std::string>{head + std::to_string(c.added),
                                        head + std::to_string(c.in_new_roster),
                                        head + std::to_string(c.contact_changed)}),
              buddies_.Find("BuddyUpdate"))
        << c.name;
  }
}

// Values 0 to 6 go through as they are, while 7 and -1 fall back to 0 instead of reaching the UI
// as a number it has no meaning for. The priority and the status text, markup included, are not
// touched.
TEST_F(BuddyLayerTest, PresenceValuesPassUnchangedAndOthersAreNone) {
  struct Case {
    int show, reported;
  } const kCases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 0}, {-1, 0}};
  for (const Case& c : kCases) {
    buddies_.Clear();
    auto resource = std::make_shared<FakeResource>("x@tovo.test/r", c.show, 7, "<b>busy</b>");
    policy_->PresenceChanged(ContactPtr(), resource);
    EXPECT_EQ((std::vector<std::string>{"ReceivedPresence x@tovo.test/r 7 " +
                                        std::to_string(c.reported) + " '<b>busy</b>'"}),
              buddies_.Lines())
        << "show " << c.show;
  }
}

// Either kind of news sends the full merged list, not just the part that changed, and is followed
// by a fresh callability result. The contact is null here: the resource alone is enough for both
// handlers.
TEST_F(BuddyLayerTest, CapabilitiesAreCapsThenFeaturesAndCallabilityFollows) {
  auto resource = std::make_shared<FakeResource>("x@tovo.test/r", 5);
  resource->capabilities_ = {"legacy-client", "voice-v1"};
  resource->features_ = {"urn:f"};
  policy_->CapsChanged(ContactPtr(), resource);
  policy_->FeaturesChanged(ContactPtr(), resource);
  // Not in the roster: the resource cannot be called.
  EXPECT_EQ((std::vector<std::string>{
                "ReceivedCapabilities x@tovo.test/r [legacy-client,voice-v1,urn:f]",
                "CallSupportUpdated x@tovo.test/r 0",
                "ReceivedCapabilities x@tovo.test/r [legacy-client,voice-v1,urn:f]",
                "CallSupportUpdated x@tovo.test/r 0"}),
            buddies_.Lines());
}

// The call state is looked at before the resource. The same unknown JID is NotCallableNow during a
// call and CannotCall once the state is back to 0.
TEST_F(BuddyLayerTest, InACallNoResourceIsCallableNow) {
  policy_->SetCurrentCallState(3);
  EXPECT_EQ(UiPolicyBuddyNotifications::NotCallableNow, policy_->GetCallSupport("x@tovo.test/r"));
  policy_->SetCurrentCallState(0);
  EXPECT_EQ(UiPolicyBuddyNotifications::CannotCall, policy_->GetCallSupport("x@tovo.test/r"));
}

// Follows the queue through each way a request can end. First a runs while b, c and d wait; c is
// then removed from the queue. The answer for a starts b, and removing b while it runs starts d,
// as c is gone. An answer or removal that does not concern the running contact must not start
// another request.
TEST_F(BuddyLayerTest, OneAvatarRequestRunsAtATime) {
  auto a = Contact("a@tovo.test"), b = Contact("b@tovo.test"), c = Contact("c@tovo.test"),
       d = Contact("d@tovo.test");
  auto none = Contact("n@tovo.test", 0), from = Contact("f@tovo.test", 2);
  for (auto& contact : {a, b, c, d, none, from}) policy_->ContactAdded(RosterPtr(), contact);
  // Only "both" and "to" ask for an avatar; the first asks at once.
  EXPECT_EQ(1, a->vcard_requests);
  EXPECT_EQ(0, b->vcard_requests + c->vcard_requests + d->vcard_requests);
  EXPECT_EQ(0, none->vcard_requests + from->vcard_requests);
  // Added again while waiting: no second entry.
  policy_->ContactAdded(RosterPtr(), b);
  // This one is already running rather than waiting, and must not be queued behind itself. The
  // count of 1 for it near the end confirms that.
  policy_->ContactAdded(RosterPtr(), a);
  // Another contact's vCard arriving (one the user opened) starts nothing.
  policy_->VCardUpdate(none, "");
  EXPECT_EQ(0, b->vcard_requests) << "a second request while a's runs";
  // A queued contact that goes leaves the queue and starts nothing.
  policy_->ContactRemoved(RosterPtr(), c);
  EXPECT_EQ(0, b->vcard_requests) << "a second request while a's runs";
  policy_->VCardUpdate(a, "");
  EXPECT_EQ(1, b->vcard_requests);
  // The running contact going starts the next.
  policy_->ContactRemoved(RosterPtr(), b);
  EXPECT_EQ(1, d->vcard_requests);
  EXPECT_EQ(0, c->vcard_requests);
  EXPECT_EQ(1, a->vcard_requests);
  // The queue is empty now, so the last answer starts nothing, not even d again.
  policy_->VCardUpdate(d, "");
  EXPECT_EQ(1, d->vcard_requests);
}

// Without a time limit, one contact that never answers would block the avatars of those queued
// behind it.
TEST_F(BuddyLayerTest, AnUnansweredAvatarRequestGivesWayAfterItsTime) {
  logger::testing::LogCapture log;
  // Set before the first contact is added, because adding it starts the request at once.
  policy_->SetAvatarTimeout(50);
  auto a = Contact("a@tovo.test"), b = Contact("b@tovo.test");
  policy_->ContactAdded(RosterPtr(), a);
  policy_->ContactAdded(RosterPtr(), b);
  EXPECT_EQ(0, b->vcard_requests);
  // Waits a little longer than the 50 ms limit, so the expiry has been handled before b is
  // checked.
  ASSERT_TRUE(policy_->DrainWorker(60));
  EXPECT_EQ(1, b->vcard_requests);
  EXPECT_TRUE(log.Has("Avatar request of a@tovo.test got no answer in 50 ms")) << log.All();
  // A late answer for a starts nothing more.
  policy_->VCardUpdate(a, "");
  EXPECT_EQ(1, b->vcard_requests);
}

// The recorder notes the length instead of the data: 100000 characters plus the three of "<>&"
// make 100003. Escaping the markup characters would make it longer.
TEST_F(BuddyLayerTest, AvatarDataGoesOnUntouched) {
  const std::string data(100000, 'A');
  policy_->AvatarUpdate(Contact("a@tovo.test"), data + "<>&", "image/png");
  EXPECT_EQ((std::vector<std::string>{"ReceivedAvatar a@tovo.test image/png 100003"}),
            buddies_.Lines());
}

// In each line the primary contact comes first and the member second. Removing a plain contact
// therefore names it twice, while a meta-contact's member is reported under its primary.
TEST_F(BuddyLayerTest, RemovalsAndRequestsReachTheSubscriber) {
  auto primary = Contact("p@tovo.test"), member = Contact("m@tovo.test");
  policy_->ContactRemoved(RosterPtr(), member);
  policy_->MetaContactRemoved(RosterPtr(), primary, member);
  policy_->BuddyRequest(RosterPtr(), "carol@tovo.test");
  policy_->MetaContactAdded(RosterPtr(), primary, member);
  EXPECT_EQ((std::vector<std::string>{"BuddyRemoved m@tovo.test m@tovo.test",
                                      "BuddyRemoved p@tovo.test m@tovo.test",
                                      "ReceivedBuddyRequest carol@tovo.test",
                                      "BuddyUpdate p@tovo.test m@tovo.test '' [] 1"}),
            buddies_.Lines());
}

TEST_F(BuddyLayerTest, WithoutASubscriberBuddyNewsIsDroppedWithALine) {
  policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
  logger::testing::LogCapture log;
  policy_->ContactAdded(RosterPtr(), Contact("a@tovo.test"));
  policy_->ContactRemoved(RosterPtr(), Contact("a@tovo.test"));
  policy_->MetaContactRemoved(RosterPtr(), Contact("p@tovo.test"), Contact("a@tovo.test"));
  policy_->BuddyRequest(RosterPtr(), "carol@tovo.test");
  // Four events lead to three matching records, so one of the handlers drops its news without this
  // line at this level.
  EXPECT_EQ(3, log.Count("Buddy notifications not enabled!", 3)) << log.All();
  EXPECT_TRUE(buddies_.Lines().empty());
  // Puts the recorder back so that the Unsubscribe in TearDown finds the subscriber it names.
  policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
}

// A breach of the single-subscriber contract is logged and the call still takes effect.
// Subscribing over another subscriber replaces it, and unsubscribing the wrong one empties the
// slot all the same, which is why the next Unsubscribe reports that none is set. An empty slot
// yields just that one assertion, without the comparison.
TEST_F(BuddyLayerTest, SingleSubscriberSlotsLogTheirContract) {
  logger::testing::LogCapture log;
  BuddyRecorder second;
  policy_->Subscribe(&second);  // Replaces buddies_.
  policy_->BuddyRequest(RosterPtr(), "carol@tovo.test");
  EXPECT_EQ(1, second.Count("ReceivedBuddyRequest"));
  EXPECT_EQ(0, buddies_.Count("ReceivedBuddyRequest"));
  policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));  // Not the one set.
  policy_->Unsubscribe(&second);                                             // None set.
  // The slot is empty at this point, so this subscription logs no assertion.
  policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
  MessageRecorder other;
  policy_->Unsubscribe(&other);  // Not the one set.
  policy_->Unsubscribe(&other);  // None set.
  policy_->Subscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
  const std::vector<std::string> expected = {
      "ASSERTION FAILED!: (!m_buddyNotifications)",
      "ASSERTION FAILED!: (m_buddyNotifications==subscriber)",
      "ASSERTION FAILED!: (m_buddyNotifications)",
      "ASSERTION FAILED!: (m_messageNotifications==subscriber)",
      "ASSERTION FAILED!: (m_messageNotifications)",
  };
  // Other log lines are filtered out, and the assertions are compared in order, so an extra one
  // fails the test as well.
  std::vector<std::string> asserted;
  for (const std::string& text : log.texts())
    if (text.find("ASSERTION FAILED!") != std::string::npos) asserted.push_back(text);
  EXPECT_EQ(expected, asserted);
}

TEST_F(BuddyLayerTest, ABareNameWhileSignedOutAddsNothing) {
  logger::testing::LogCapture log;
  // The name has no domain, and with nobody signed in there is no account domain to complete it
  // from.
  policy_->AddBuddy("carol", "", {});
  EXPECT_TRUE(log.Has("Can't add buddy when offline", 4)) << log.All();
}

// Unknown, none and active all mean no particular activity, 0, and so does a value outside the
// enumeration, such as 7. The sender's resource is cut off before the UI is told.
TEST_F(BuddyLayerTest, IncomingChatStatesMapToActivities) {
  struct Case {
    ChatState::Type state;
    int activity;
  } const kCases[] = {
      {ChatState::UNKNOWN, 0}, {ChatState::NONE, 0},     {ChatState::ACTIVE, 0},
      {ChatState::COMPOSING, 1}, {ChatState::PAUSED, 2}, {ChatState::INACTIVE, 3},
      {ChatState::GONE, 4},    {static_cast<ChatState::Type>(7), 0},
  };
  for (const Case& c : kCases) {
    messages_.Clear();
    policy_->ReceivedChatState("mirla-r1@tovo.test/robot", c.state);
    EXPECT_EQ((std::vector<std::string>{"ReceivedChatActivity mirla-r1@tovo.test " +
                                        std::to_string(c.activity)}),
              messages_.Lines())
        << "state " << c.state;
  }
}

// The UI numbers do not follow the order of the library's types, so they need an explicit mapping:
// chat is 3, group chat 2 and headline 1. Types without a UI counterpart, errors included, are
// reported as 0.
TEST_F(BuddyLayerTest, MessageTypesMapToTheUiTypes) {
  struct Case {
    MessageType::Type type;
    int reported;
  } const kCases[] = {
      {MessageType::UNKNOWN, 0}, {MessageType::NORMAL, 0}, {MessageType::CHAT, 3},
      {MessageType::GROUPCHAT, 2}, {MessageType::HEADLINE, 1}, {MessageType::ERROR, 0},
      {MessageType::NONE, 0},
  };
  for (const Case& c : kCases) {
    messages_.Clear();
    policy_->MessageReceived("svc.tovo.test", "Subject", "Body", c.type);
    EXPECT_EQ((std::vector<std::string>{"ReceivedMessage " + std::to_string(c.reported) +
                                        " svc.tovo.test 'Subject' 'Body' 0 ''"}),
              messages_.Lines())
        << "type " << c.type;
  }
}

// A slot owner for the chat text signal. Its has_slots base disconnects it when it is destroyed,
// so a sink local to a test can go before the policy does.
class ChatTextSink : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  void OnText(std::string from, std::string text) { seen.push_back(from + " " + text); }
  std::vector<std::string> seen;
};

// The UI keeps one chat per contact and gets the bare JID, while listeners on the signal need the
// resource to tell which client wrote.
TEST_F(BuddyLayerTest, ChatTextGoesToTheUiBareAndToTheSignalFull) {
  ChatTextSink sink;
  policy_->SignalChatTextReceived.connect(&sink, &ChatTextSink::OnText);
  policy_->ReceivedChatText("mirla-r1@tovo.test/robot", "hello");
  EXPECT_EQ((std::vector<std::string>{"ReceivedChat mirla-r1@tovo.test 'hello' 0 ''"}),
            messages_.Lines());
  EXPECT_EQ((std::vector<std::string>{"mirla-r1@tovo.test/robot hello"}), sink.seen);
  // Without a subscriber neither is told.
  policy_->Unsubscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
  // The signal depends on the UI subscriber too: although the sink is still connected, it must not
  // hear this text.
  policy_->ReceivedChatText("mirla-r1@tovo.test/robot", "again");
  policy_->ReceivedChatState("mirla-r1@tovo.test/robot", ChatState::COMPOSING);
  policy_->MessageReceived("svc.tovo.test", "", "x", MessageType::NORMAL);
  // The one line left is from the first text, so the three events after unsubscribing added
  // nothing.
  EXPECT_EQ(1u, messages_.Lines().size());
  EXPECT_EQ(1u, sink.seen.size());
  policy_->Subscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
}

}  // namespace
}  // namespace mox
