// Test support: what the peer programs that carry calls on the policy core
// share (tests/support/policy_call_peer.cc, robot_call_peer.cc,
// motion_call_peer.cc): their option table, the account read from a test
// bed env file, the line output, the base policy over the real session and
// call stack with the engine of the test code, the watcher that says the
// call manager's signals and keeps the incoming calls, and the input loop.
#ifndef TESTS_SUPPORT_POLICYPEER_H_
#define TESTS_SUPPORT_POLICYPEER_H_

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/basepolicy.h"
#include "basepolicy/calldata.h"
#include "basepolicy/callmanager.h"
#include "basepolicy/tests/policytestsupport.h"

namespace tovo_test {

// Input lines of every peer: a longer one is refused with an ERROR line.
constexpr size_t kPeerMaxLine = 1024;
// Incoming calls waiting to be answered or refused.
constexpr size_t kPeerMaxPending = 8;

// One option of a peer's command line: a switch (|take| empty) sets its
// flag; an option with a value gives it to |take|.
struct PeerFlag {
  std::string name;
  bool* flag = nullptr;
  std::function<void(const std::string&)> take;
};
// argv[first..] against |flags|; false on an unknown option or a missing value.
bool ParsePeerFlags(int argc, char** argv, int first, const std::vector<PeerFlag>& flags);
// A whole number option's reader, kept to [low, high].
std::function<void(const std::string&)> TakeInt(int* to, int low, int high);

// An account of a test bed env file: "<ACCOUNT>_JID" and "_PASSWORD", and
// the server's port, CA file and host (PROSODY_ keys, else EJABBERD_;
// 127.0.0.1 when it names no host).
struct PeerAccount {
  std::string jid, password, host, ca;
  int port = 0;
};
// False, with the FAILED line said, when the file lacks the account or port.
bool ReadPeerAccount(const std::string& env_file, const std::string& account, PeerAccount* out);

// One line to standard output (flushed), and to the record file when one
// was opened.
void PeerSay(const std::string& line);
void OpenPeerRecord(const std::string& path);
// Milliseconds of the monotonic clock, which both hosts of the rig share.
long long PeerNowMs();

// The base policy core over the real session and its call stack.
class PeerPolicy : public mox::policy::BasePolicy {
 public:
  PeerPolicy() : BasePolicy(mox::PolicyStartParams()) {}
  bool IsMyDevice(const std::string&) override { return false; }
  // The engine of the policy and of its session's calls (before sign-in).
  void UseEngine(const mox::MultimediaEnginePtr& engine);
};

// Hears the call manager's signals and the states of every call it names,
// says them, and keeps the incoming calls for the main loop to decide.
// Lines: SIGNAL Initiated|Up|Closed|CurrentEnded <call>, SIGNAL Channel
// <call> <media type> <channel id>, SIGNAL ChannelClosed <id>, STATE <call>
// <state>, SESSION <call> <session id>, RECORD <call> <motion> <probes>
// <audio rtcp> <video rtcp> (or "none"), RELEASED <call> <motion> <probes>.
class CallWatcher : public mox::CallNotifications,
                    public sigs::has_slots<sigs::multi_threaded_local>,
                    public std::enable_shared_from_this<CallWatcher> {
 public:
  explicit CallWatcher(mox::policy::CallManager* calls);
  // Incoming calls not yet answered or refused, oldest first.
  std::vector<mox::CallPtr> TakeIncoming();
  // The records of the calls that came up, by call id.
  std::map<std::string, std::shared_ptr<mox::policy::CallData>> Records();
  void CallState(mox::CallPtr call, int state) override;

 private:
  void OnInitiated(mox::CallPtr call);
  void OnUp(mox::CallPtr call);
  void OnClosed(mox::CallPtr call);
  void OnCurrentEnded(mox::CallPtr call);
  void OnChannel(const mox::CallPtr& call, const mox::CallMediaChannelPtr& channel);
  void OnChannelClosed(mox::CallMediaChannelPtr channel);

  mox::policy::CallManager* calls_;
  std::mutex mu_;  // Guards incoming_ and records_.
  std::deque<mox::CallPtr> incoming_;
  std::map<std::string, std::shared_ptr<mox::policy::CallData>> records_;
};

// Answers (or refuses) the calls |watcher| keeps.
void DecideIncoming(mox::policy::BasePolicy* policy, CallWatcher* watcher, bool reject);

// Signs |policy| out when it is signed in, waits for the close |session|
// (its session subscriber) hears (an ERROR line when none comes), takes
// |session| off it, shuts it down and lets its session's threads finish
// what they hold.
void SignOutPeer(mox::policy::BasePolicy* policy, mox::testing::UiSessionRecorder* session);

// Hangs up the current call; an ERROR line when there is none.
void HangUpCurrentCall(mox::policy::BasePolicy* policy);

// Reads input lines until QUIT, the end of the input or |lifetime_s|; calls
// |tick| at least every tenth of a second and |line| with the words of each
// line (never empty). A line too long is refused with an ERROR line.
void RunPeerLines(int lifetime_s, const std::function<void()>& tick,
                  const std::function<void(const std::vector<std::string>&)>& line);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_POLICYPEER_H_
