/*
 * Checks the property sets, the registry that makes them and the typed views over them, mostly by
 * comparing the exact list of notifications a subscriber wrote down. The fixture gives each of its
 * tests a registry of its own; other tests make a set directly or go through the process registry,
 * and those that switch encryption there enable it again at the end. The last two race a second
 * thread against subscribing to a set and against destroying a listener.
 */
#include "tovo/propmgr/propertymanager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "logger/testing/logcapture.h"
#include "tovo/propmgr/encryptioncaps.h"
#include "tovo/propmgr/propertiesref.h"

namespace tovo {
namespace propmgr {
namespace {

using mox::logger::testing::LogCapture;

// Writes down every notification as "changed key=value" or "removed key".
class Recorder : public PropertiesNotifications {
 public:
  void PropertyChanged(std::shared_ptr<Properties> set, const std::string& key,
                       const std::string& value) override {
    // Slow to take |slowValue|: what the set delivers meanwhile must not
    // overtake this call.
    if (value == slowValue) {
      // Yields before taking the lock: a delay under |mutex_| would make a second call queue here
      // and hide a wrong order.
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastSet = set;
    events_.push_back("changed " + key + "=" + value);
  }
  void PropertyRemoved(std::shared_ptr<Properties> set, const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastSet = set;
    events_.push_back("removed " + key);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(events_);
    return taken;
  }
  std::shared_ptr<Properties> lastSet;
  std::string slowValue = "\x01";

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

typedef std::vector<std::string> Events;

class PropertyManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PropertyManager> manager_ = std::make_shared<PropertyManager>();
  std::shared_ptr<PropertyManager::Properties> Set(const std::string& name) {
    return std::static_pointer_cast<PropertyManager::Properties>(manager_->GetProperties(name));
  }
  // Throws away the replay, so the recorder then holds only later changes. The caller must keep
  // the result: the set does not keep a subscriber alive.
  std::shared_ptr<Recorder> Subscribed(const std::shared_ptr<Properties>& set) {
    auto recorder = std::make_shared<Recorder>();
    set->Subscribe(recorder);
    recorder->Take();
    return recorder;
  }
};

// Names are compared exactly: the empty one is a valid name of its own, and a change of case makes
// another set. The second request for "DomainInfo" adds nothing to the list, which stays in order
// of creation.
TEST_F(PropertyManagerTest, OneSetPerName) {
  auto first = manager_->GetProperties("DomainInfo");
  EXPECT_EQ(first, manager_->GetProperties("DomainInfo"));
  auto empty = manager_->GetProperties("");
  ASSERT_TRUE(empty);
  EXPECT_EQ("", empty->Namespace());
  EXPECT_NE(first, empty);
  manager_->GetProperties("domaininfo");
  EXPECT_EQ((Events{"DomainInfo", "", "domaininfo"}), manager_->GetNamespaces());
}

TEST_F(PropertyManagerTest, AFreshSetIsEmpty) {
  auto set = manager_->GetProperties("VideoControl");
  EXPECT_TRUE(set->GetPropertyNames().empty());
  EXPECT_EQ("", set->GetProperty("MaximumVideoBitrate"));
}

// Calls are encrypted until an options panel says otherwise.
TEST_F(PropertyManagerTest, EncryptionIsEnabledByDefault) {
  auto set = manager_->GetProperties(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME);
  EXPECT_EQ("true", set->GetProperty("Enabled"));
  EXPECT_TRUE(EncryptionCaps(set).IsEnabled());
  EXPECT_FALSE(EncryptionCaps(set).IsRequired());
  // A default: removing the value leaves it.
  set->SetProperty("Enabled", "false");
  set->RemoveProperty("Enabled", false);
  EXPECT_EQ("true", set->GetProperty("Enabled"));
}

// Runs each step on a set with the given defaults and compares the events and the final reading.
// The two need not agree: SetProperty looks only at the values layer, so writing "" over default
// "d" changes the reading from "d" to "" without an event.
TEST_F(PropertyManagerTest, WhatAChangeNotifies) {
  struct Case {
    const char* name;
    PropertyMap defaults;
    void (*steps)(Properties&);
    Events events;
    std::string valueAfter;  // Of key "k".
  };
  const Case kCases[] = {
      {"setting a value", {}, [](Properties& s) { s.SetProperty("k", "v"); }, {"changed k=v"},
       "v"},
      {"the same value twice notifies once", {},
       [](Properties& s) {
         s.SetProperty("k", "v");
         s.SetProperty("k", "v");
       },
       {"changed k=v"}, "v"},
      {"the empty string on a key that never had a value", {},
       [](Properties& s) { s.SetProperty("k", ""); }, {}, ""},
      {"the empty string over a default", {{"k", "d"}},
       [](Properties& s) { s.SetProperty("k", ""); }, {}, ""},
      {"removing a key held only by the defaults", {{"k", "d"}},
       [](Properties& s) { s.RemoveProperty("k", false); }, {}, "d"},
      {"removing a value over a default", {{"k", "d"}},
       [](Properties& s) {
         s.SetProperty("k", "v");
         // Told as a removal although the key then reads "d"; ReplaceValues tells the same
         // fall-back as a change.
         s.RemoveProperty("k", false);
       },
       {"changed k=v", "removed k"}, "d"},
      {"removing the default too", {{"k", "d"}},
       [](Properties& s) { s.RemoveProperty("k", true); }, {"removed k"}, ""},
      {"removing what nobody holds", {}, [](Properties& s) { s.RemoveProperty("k", true); }, {},
       ""},
  };
  for (const Case& c : kCases) {
    // Made without a registry, so neither built-in defaults nor providers fill it, and no case
    // inherits another's properties.
    auto set = PropertyManager::Properties::Create("Test");
    set->SetDefaults(c.defaults);
    auto recorder = Subscribed(set);
    c.steps(*set);
    EXPECT_EQ(c.events, recorder->Take()) << c.name;
    EXPECT_EQ(c.valueAfter, set->GetProperty("k")) << c.name;
  }
}

TEST_F(PropertyManagerTest, NotificationsCarryTheSet) {
  auto set = manager_->GetProperties("MotionControl");
  auto recorder = Subscribed(set);
  set->SetProperty("TurboMode", "true");
  EXPECT_EQ(set, recorder->lastSet);
}

TEST_F(PropertyManagerTest, LayersAndNames) {
  auto set = PropertyManager::Properties::Create("Layers");
  set->SetDefaults({{"c", "default"}, {"a", "default"}});
  set->SetPresets({{"a", "preset"}, {"z", "preset"}});
  set->SetProperty("b", "value");
  set->SetProperty("y", "value");
  // Values, then defaults, then presets, each in key order.
  EXPECT_EQ((Events{"b", "y", "a", "c", "z"}), set->GetPropertyNames());
  // Key "a" is in two layers: the name list places it with the defaults, "a" before "c", while a
  // read takes the preset.
  EXPECT_EQ("preset", set->GetProperty("a"));
  // Setting a value drops the preset, so the value shows.
  set->SetProperty("z", "value");
  EXPECT_EQ("value", set->GetProperty("z"));
}

TEST_F(PropertyManagerTest, SubscribingReplaysInNameOrder) {
  auto set = manager_->GetProperties("Replay");
  set->SetProperty("b", "2");
  set->SetProperty("a", "1");
  auto recorder = std::make_shared<Recorder>();
  set->Subscribe(recorder);
  EXPECT_EQ((Events{"changed a=1", "changed b=2"}), recorder->Take());
  // Again: a second replay, but later changes arrive once.
  set->Subscribe(recorder);
  EXPECT_EQ((Events{"changed a=1", "changed b=2"}), recorder->Take());
  set->SetProperty("a", "3");
  EXPECT_EQ((Events{"changed a=3"}), recorder->Take());
  set->Unsubscribe(recorder);
  set->SetProperty("a", "4");
  EXPECT_TRUE(recorder->Take().empty());
}

TEST_F(PropertyManagerTest, ReplacingTheValuesReportsTheDifference) {
  struct Case {
    const char* name;
    PropertyMap defaults, before, after;
    Events events;
  };
  // The comparison is between readings. Default "d" under value "1": emptying the values moves the
  // reading from "1" to "d", which is a change, not a removal. Default "d" under value "d" reads
  // the same before and after, so nothing is sent. Removals come before changes, each group in key
  // order.
  const Case kCases[] = {
      {"removed, changed and added", {}, {{"a", "1"}, {"b", "2"}}, {{"b", "3"}, {"c", "4"}},
       {"removed a", "changed b=3", "changed c=4"}},
      {"nothing changes", {}, {{"a", "1"}}, {{"a", "1"}}, {}},
      {"a new key with an empty value", {}, {}, {{"n", ""}}, {}},
      {"emptied", {}, {{"a", "1"}, {"b", "2"}}, {}, {"removed a", "removed b"}},
      {"a value falls back to its default", {{"a", "d"}}, {{"a", "1"}}, {}, {"changed a=d"}},
      {"a value equal to the default it hid", {{"a", "d"}}, {{"a", "d"}}, {}, {}},
  };
  for (const Case& c : kCases) {
    // A new registry for each case, since the old one would return the set of the case before.
    manager_ = std::make_shared<PropertyManager>();
    auto set = Set("Replace");
    set->SetDefaults(c.defaults);
    set->ReplaceValues(c.before);
    auto recorder = Subscribed(set);
    manager_->ReplaceValues("Replace", c.after);
    EXPECT_EQ(c.events, recorder->Take()) << c.name;
    for (const auto& entry : c.after) EXPECT_EQ(entry.second, set->GetProperty(entry.first)) << c.name;
  }
}

TEST_F(PropertyManagerTest, ReplacingTheValuesOfNoSetCreatesNone) {
  manager_->ReplaceValues("Nobody", {{"a", "1"}});
  EXPECT_TRUE(manager_->GetNamespaces().empty());
}

TEST_F(PropertyManagerTest, ADeadSubscriberIsSkipped) {
  auto set = manager_->GetProperties("Dead");
  auto gone = Subscribed(set);
  auto staying = Subscribed(set);
  // Drops the last owner without unsubscribing; the set's own list does not keep the recorder
  // alive.
  gone.reset();
  set->SetProperty("k", "v");
  EXPECT_EQ((Events{"changed k=v"}), staying->Take());
}

// One subscriber failing must not keep the change from the others.
TEST_F(PropertyManagerTest, AThrowingSubscriberIsLoggedAndTheRestAreServed) {
  // Throws on "k" alone, so a replay can be seen to go on to "l". The thrown int is no
  // std::exception and takes the branch that logs an unknown exception.
  struct Thrower : PropertiesNotificationsAdapter {
    void PropertyChanged(std::shared_ptr<Properties>, const std::string& key,
                         const std::string&) override {
      if (key == "k") throw std::runtime_error("cannot take it");
    }
    void PropertyRemoved(std::shared_ptr<Properties>, const std::string&) override { throw 5; }
  };
  LogCapture capture;
  auto set = manager_->GetProperties("Throwing");
  auto thrower = std::make_shared<Thrower>();
  // The set is still empty, so this replays nothing and logs nothing; the counts below start from
  // zero.
  set->Subscribe(thrower);
  auto after = Subscribed(set);
  EXPECT_NO_THROW(set->SetProperty("k", "v"));
  EXPECT_NO_THROW(set->RemoveProperty("k", true));
  EXPECT_EQ((Events{"changed k=v", "removed k"}), after->Take());
  EXPECT_EQ(1, capture.Count("threw exception: cannot take it", mox::logger::LEVEL_ERROR))
      << capture.All();
  EXPECT_EQ(1, capture.Count("threw unknown exception", mox::logger::LEVEL_ERROR));
  // The replay goes on past a failing key too.
  set->SetProperty("k", "v");
  set->SetProperty("l", "w");
  auto late = std::make_shared<Recorder>();
  set->Subscribe(thrower);
  set->Subscribe(late);
  EXPECT_EQ((Events{"changed k=v", "changed l=w"}), late->Take());
  // Three in all: the first change of "k", its change again after the removal, and the replay to
  // |thrower|. Key "l" adds none.
  EXPECT_EQ(3, capture.Count("threw exception: cannot take it"));
}

// Three providers show the two rules of precedence. Defaults and presets are merged and the last
// provider wins, so "d" is "second" while "e" stays "first"; values come whole from the first
// provider that answers true, here the second, as the first answers false.
TEST_F(PropertyManagerTest, ProvidersFillNewSets) {
  struct Provider : PropertiesManagerNotifications {
    Provider(PropertyMap d, PropertyMap p, bool supplies, PropertyMap v)
        : defaults(d), presets(p), supplies(supplies), values(v) {}
    void GetInitialLayers(const std::string& name, PropertyMap& d, PropertyMap& p) override {
      asked.push_back(name);
      // Assigning the whole map loses nothing of the other providers, because each call gets empty
      // maps.
      d = defaults;
      p = presets;
    }
    bool LoadValues(const std::string&, PropertyMap& v) override {
      ++loads;
      v = values;
      return supplies;
    }
    PropertyMap defaults, presets;
    bool supplies;
    PropertyMap values;
    Events asked;
    int loads = 0;
  };
  auto first = std::make_shared<Provider>(PropertyMap{{"d", "first"}, {"e", "first"}},
                                          PropertyMap{{"p", "first"}}, false, PropertyMap{});
  auto second = std::make_shared<Provider>(PropertyMap{{"d", "second"}}, PropertyMap{}, true,
                                           PropertyMap{{"v", "second"}});
  auto third = std::make_shared<Provider>(PropertyMap{}, PropertyMap{}, true,
                                          PropertyMap{{"v", "third"}});
  manager_->Subscribe(first);
  manager_->Subscribe(second);
  manager_->Subscribe(third);
  auto set = manager_->GetProperties("Provided");
  EXPECT_EQ("second", set->GetProperty("d"));  // The last provider's wins.
  EXPECT_EQ("first", set->GetProperty("e"));
  EXPECT_EQ("first", set->GetProperty("p"));
  EXPECT_EQ("second", set->GetProperty("v"));  // The first that supplies.
  EXPECT_EQ(0, third->loads);
  EXPECT_EQ(Events{"Provided"}, first->asked);
  manager_->GetProperties("Provided");
  EXPECT_EQ(Events{"Provided"}, first->asked);  // Asked only at creation.
  manager_->Unsubscribe(first);
  manager_->GetProperties("Later");
  EXPECT_EQ(Events{"Provided"}, first->asked);
}

TEST(PropertiesRefTest, Booleans) {
  struct Case {
    const char* text;
    int expected;  // -1: the conversion fails.
  };
  // Case does not matter, but the whole text must fit: " true" and "01" fail although they come
  // close. The empty string is false, so a missing key reads as false too.
  const Case kCases[] = {
      {"true", 1}, {"TRUE", 1}, {"True", 1}, {"1", 1},   {"false", 0}, {"FaLsE", 0},
      {"0", 0},    {"", 0},     {"yes", -1}, {"2", -1},  {" true", -1}, {"01", -1},
  };
  auto set = PropertyManager::Properties::Create("Booleans");
  PropertiesRef ref(set);
  for (const Case& c : kCases) {
    set->SetProperty("k", c.text);
    if (c.expected < 0) {
      try {
        ref.GetBool("k");
        ADD_FAILURE() << "\"" << c.text << "\" read as a boolean";
      } catch (const impl::BadLexicalCast& e) {
        EXPECT_STREQ("bad lexical cast: source type value could not be interpreted as target",
                     e.what());
      }
    } else {
      EXPECT_EQ(c.expected == 1, ref.GetBool("k")) << "\"" << c.text << "\"";
    }
  }
  ref.SetBool("k", true);
  EXPECT_EQ("true", set->GetProperty("k"));
  ref.SetBool("k", false);
  EXPECT_EQ("false", set->GetProperty("k"));
}

TEST(PropertiesRefTest, ANullSetIsRefused) {
  try {
    // The typed null pointer picks the constructor that takes a set, not the one that takes a
    // name.
    PropertiesRef ref(std::shared_ptr<Properties>{});
    ADD_FAILURE() << "made";
  } catch (const impl::PropertiesException& e) {
    EXPECT_STREQ("Initialized with invalid Properties object", e.what());
  }
}

TEST(PropertiesRefTest, ByNameUsesTheProcessRegistry) {
  PropertiesRef ref("PropertiesRefTest");
  EXPECT_EQ(GetPropertiesManager()->GetProperties("PropertiesRefTest"), ref.GetProperties());
  EXPECT_EQ(GetPropertiesManager(), GetPropertiesManager());
}

TEST(EncryptionCapsTest, BoundToAnotherSetLogsAndGoesOn) {
  LogCapture capture;
  auto other = PropertyManager::Properties::Create("DomainInfo");
  // Binding to a set of another name is logged and nothing more: the object still writes and reads
  // that set, as the end of the test shows.
  EncryptionCaps caps(other);
  EXPECT_TRUE(capture.HasLine(
      "ASSERTION FAILED!: (GetProperties()->Namespace()==TOVO_PROPMGR_ENCRYPTION_CAPS_NAME)"))
      << capture.All();
  ASSERT_FALSE(capture.records().empty());
  EXPECT_EQ("LibMoxXmpp", capture.records().back().category);
  EXPECT_EQ("tovo::propmgr::EncryptionCaps::EncryptionCaps", capture.records().back().function);
  EXPECT_EQ(4, capture.records().back().level);
  caps.SetEnabled(true);
  EXPECT_TRUE(caps.IsEnabled());
}

// A listener of the process registry's "Capabilities", as the call and
// file-share managers are.
class CapsFollower : public EncryptionCapsListener {
 public:
  // Started in this class's constructor body: the replay calls EncryptionCapsChanged at once, and
  // by then the override and both members exist.
  CapsFollower() { StartListening(); }
  // Stopped here and not left to the base: by the time a base destructor runs, the override and
  // the members are gone.
  ~CapsFollower() override { StopListening(); }
  std::vector<bool> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 protected:
  void EncryptionCapsChanged(const EncryptionCaps& caps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(caps.IsEnabled());
  }

 private:
  std::mutex mutex_;
  std::vector<bool> seen_;
};

TEST(EncryptionCapsListenerTest, ReplayedThenChangedOnAnotherThread) {
  EncryptionCaps caps;
  // Fixes the starting value, whatever an earlier test left, so the replay is known.
  caps.SetEnabled(true);
  {
    CapsFollower follower;
    EXPECT_EQ(std::vector<bool>{true}, follower.Seen());
    // The change is delivered inside SetEnabled on the writing thread, so once that is joined the
    // follower has seen it.
    std::thread([] { EncryptionCaps().SetEnabled(false); }).join();
    EXPECT_EQ((std::vector<bool>{true, false}), follower.Seen());
  }
  caps.SetEnabled(true);
}

// A subscription racing a change never ends on the value before the change.
TEST(PropertiesRaceTest, SubscribeRacingSetPropertyEndsOnTheNewValue) {
  for (int round = 0; round < 100; ++round) {
    auto set = PropertyManager::Properties::Create(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME);
    set->SetProperty("Enabled", "false");
    auto recorder = std::make_shared<Recorder>();
    // Makes the replay of the old value slow. Were it sent outside the set's notification lock,
    // the writer's "true" could arrive first and the old "false" last.
    recorder->slowValue = "false";
    // Both threads count themselves in and spin until it reads 2, so that they start as nearly
    // together as possible.
    std::atomic<int> ready{0};
    std::thread writer([&] {
      ++ready;
      while (ready < 2) {
      }
      set->SetProperty("Enabled", "true");
    });
    ++ready;
    while (ready < 2) {
    }
    set->Subscribe(recorder);
    writer.join();
    Events events = recorder->Take();
    ASSERT_FALSE(events.empty()) << "round " << round;
    // Two outcomes are right: the replay alone, already "true", when the writer came first, or the
    // replay of "false" followed by the change. Both end on "true".
    EXPECT_EQ("changed Enabled=true", events.back()) << "round " << round;
  }
}

// The call and file-share managers go away while the options panel may be
// switching encryption on another thread: once a listener's destructor ran,
// it is never called.
TEST(PropertiesRaceTest, AListenerDestroyedWhileAnotherThreadChangesTheSet) {
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    EncryptionCaps caps;
    // Flipped before each write, so every write after the first differs from the last and
    // notifies.
    bool on = false;
    while (!stop) caps.SetEnabled(on = !on);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 500 && std::chrono::steady_clock::now() < deadline; ++i) {
    auto follower = std::make_unique<CapsFollower>();
    // The replay brings the first entry; a second shows that changes are reaching this follower,
    // so it is destroyed while they go on.
    while (follower->Seen().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // StopListening has to wait for a callback under way, or the toggling thread would call into
    // freed memory.
    follower.reset();
  }
  stop = true;
  toggler.join();
  EncryptionCaps().SetEnabled(true);
}

}  // namespace
}  // namespace propmgr
}  // namespace tovo
