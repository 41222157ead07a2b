// Bench support: a roster of 2,000 contacts as the policy would report it
// (every tenth one of the user's own robots, the rest persons in
// "Friends", nicknames in scrambled order), and a stand-in policy that
// answers without recording, so that runs do not grow a log.
#ifndef COMMON_APPLICATION_TESTING_BENCHROSTER_H_
#define COMMON_APPLICATION_TESTING_BENCHROSTER_H_

#include <string>
#include <vector>

#include "Common/PolicyProxy/testing/standinpolicy.h"
#include "basepolicy/uipolicybuddymanager.h"

namespace tovo_test {

class QuietPolicy : public StandInPolicy {
 public:
  bool IsDeviceAccount(const std::string& bareJid) override {
    return bareJid.compare(0, 6, "mirla-") == 0;
  }
};

struct BenchRoster {
  static const int kContacts = 2000;
  BenchRoster() {
    for (int i = 0; i < kContacts; ++i) {
      const std::string node = (i % 10 == 0 ? "mirla-" : "user") + std::to_string(i);
      bare.push_back(node + "@tovo.test");
      full.push_back(node + "@tovo.test/desk");
      nick.push_back("Contact " + std::to_string((i * 7919) % kContacts));
      groups.push_back({i % 10 == 0 ? "<mydevices>" : "Friends"});
    }
  }
  std::vector<std::string> bare, full, nick;
  std::vector<mox::UiPolicyBuddyManager::Groups> groups;
};

}  // namespace tovo_test

#endif  // COMMON_APPLICATION_TESTING_BENCHROSTER_H_
