/*
 * Checks how components join a policy, are walked by it and leave it. CreatePolicyComponent builds
 * a component and enters it in the policy's list; when its last shared pointer goes, the component
 * is taken out again, so the list itself keeps nothing alive. InitAll and ShutdownAll both walk
 * the list in creation order, and the numbered components write each call into the policy they
 * belong to. A policy has to outlive its components, since they reach it while they run and when
 * they detach. The list's own contract checks are driven without a policy and read back from the
 * log.
 */
#include "basepolicy/policycomponent.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace policy {
namespace {

using logger::testing::LogCapture;

// A policy that keeps its components as the base policy does.
class TestPolicy {
 public:
  void AddComponent(PolicyComponentInterface* component) { components_.Add(component); }
  void RemoveComponent(PolicyComponentInterface* component) { components_.Remove(component); }
  PolicyComponentList& components() { return components_; }
  std::vector<std::string> calls;

 private:
  // The first text becomes the prefix of the function name in a failed check's log record, the
  // second its category.
  PolicyComponentList components_{"mox::policy::BasePolicy", "BasePolicy"};
};

template <int kNumber>
class Numbered : public PolicyComponent<Numbered<kNumber>, TestPolicy> {
 public:
  // The base class depends on the template parameter, so m_policy is found only through this->.
  void Init() override { this->m_policy->calls.push_back("Init " + std::to_string(kNumber)); }
  void Shutdown() override {
    this->m_policy->calls.push_back("Shutdown " + std::to_string(kNumber));
  }
  // Each number is a class of its own with its own counter. The counter is not reset between
  // tests, so a test compares it with an earlier reading.
  static int destroyed;
  ~Numbered() override { ++destroyed; }
};
template <int kNumber>
int Numbered<kNumber>::destroyed = 0;

class Throwing : public PolicyComponent<Throwing, TestPolicy> {
 public:
  Throwing() { throw std::runtime_error("no resources"); }
  void Init() override {}
  void Shutdown() override {}
};

TEST(PolicyComponentTest, AttachedInCreationOrderAndWalkedFrontToBack) {
  // Declared before the components, the policy is destroyed after them and is still there when
  // they detach.
  TestPolicy policy;
  auto first = CreatePolicyComponent<Numbered<1>>(&policy);
  auto second = CreatePolicyComponent<Numbered<2>>(&policy);
  auto third = CreatePolicyComponent<Numbered<3>>(&policy);
  std::vector<PolicyComponentInterface*> expected = {first.get(), second.get(), third.get()};
  EXPECT_EQ(expected, policy.components().Components());
  policy.components().InitAll();
  policy.components().ShutdownAll();
  EXPECT_EQ((std::vector<std::string>{"Init 1", "Init 2", "Init 3", "Shutdown 1", "Shutdown 2",
                                      "Shutdown 3"}),
            policy.calls);
}

TEST(PolicyComponentTest, DestroyingAComponentDetachesIt) {
  TestPolicy policy;
  auto first = CreatePolicyComponent<Numbered<1>>(&policy);
  auto second = CreatePolicyComponent<Numbered<2>>(&policy);
  int destroyedBefore = Numbered<1>::destroyed;
  // Another part still holds it: releasing the policy's pointer keeps it.
  std::shared_ptr<Numbered<1>> elsewhere = first;
  // The component stays in the list because elsewhere still owns it. Only the reset of that last
  // pointer destroys and detaches it.
  first.reset();
  EXPECT_EQ(2u, policy.components().Components().size());
  elsewhere.reset();
  EXPECT_EQ(destroyedBefore + 1, Numbered<1>::destroyed);
  EXPECT_EQ(std::vector<PolicyComponentInterface*>{second.get()}, policy.components().Components());
  policy.components().ShutdownAll();
  EXPECT_EQ(std::vector<std::string>{"Shutdown 2"}, policy.calls);
}

TEST(PolicyComponentTest, AComponentHandsOutSharedPointersToItself) {
  TestPolicy policy;
  auto component = CreatePolicyComponent<Numbered<4>>(&policy);
  std::shared_ptr<Numbered<4>> self = component->shared_from_this();
  EXPECT_EQ(component.get(), self.get());
  // A count of 2 shows that both pointers share one ownership; a second, separate owner would
  // leave the count at 1.
  EXPECT_EQ(2, component.use_count());
}

TEST(PolicyComponentTest, AThrowingConstructorAttachesNothing) {
  TestPolicy policy;
  // The constructor fails before there is a whole component, and the list must not be left with a
  // pointer to it.
  EXPECT_THROW(CreatePolicyComponent<Throwing>(&policy), std::runtime_error);
  EXPECT_TRUE(policy.components().Components().empty());
}

TEST(PolicyComponentTest, TheDeleterIgnoresNull) {
  Numbered<5>::Deleter()(nullptr);
}

TEST(PolicyComponentListTest, ContractChecks) {
  struct Case {
    const char* name;
    void (*steps)(PolicyComponentList&, PolicyComponentInterface*);
    const char* logged;
    const char* function;
    size_t sizeAfter;
  };
  const Case kCases[] = {
      {"adding null", [](PolicyComponentList& l, PolicyComponentInterface*) { l.Add(nullptr); },
       "ASSERTION FAILED!: (component)", "mox::policy::BasePolicy::AddComponent", 0},
      {"adding twice appends again",
       [](PolicyComponentList& l, PolicyComponentInterface* c) {
         l.Add(c);
         l.Add(c);
       },
       "ASSERTION FAILED!: (std::find(m_components.begin(), m_components.end(), "
       "component)==m_components.end())",
       "mox::policy::BasePolicy::AddComponent", 2},
      {"removing null", [](PolicyComponentList& l, PolicyComponentInterface*) { l.Remove(nullptr); },
       "ASSERTION FAILED!: (component)", "mox::policy::BasePolicy::RemoveComponent", 0},
      {"removing a stranger",
       [](PolicyComponentList& l, PolicyComponentInterface* c) { l.Remove(c); },
       "ASSERTION FAILED!: (it!=m_components.end())", "mox::policy::BasePolicy::RemoveComponent",
       0},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    PolicyComponentList list("mox::policy::BasePolicy", "BasePolicy");
    // It lives on the stack, outside CreatePolicyComponent, so no deleter runs for it and nothing
    // detaches it. The list may still hold its address when it goes, but is not walked after that.
    Numbered<6> component;  // Never attached to a policy.
    c.steps(list, &component);
    std::vector<LogCapture::Record> records = capture.records();
    // This one is an ASSERT because the lines below read records[0], which needs a record to be
    // there.
    ASSERT_EQ(1u, records.size()) << c.name << "\n" << capture.All();
    EXPECT_EQ(c.logged, records[0].text) << c.name;
    EXPECT_EQ(c.function, records[0].function) << c.name;
    EXPECT_EQ("BasePolicy", records[0].category) << c.name;
    EXPECT_EQ(logger::LEVEL_ERROR, records[0].level) << c.name;
    // A failed check does not always stop the operation: the second Add of the same component is
    // logged and still appended, which gives 2, while a null is logged and left out.
    EXPECT_EQ(c.sizeAfter, list.Components().size()) << c.name;
  }
}

}  // namespace
}  // namespace policy
}  // namespace mox
