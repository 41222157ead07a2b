// The program's start against the policy's sign-in, on the test bed's
// Prosody: the account "bench" holds 1,000 contacts, 200 of them online as
// scripted resources (tests/testbed/bench_peers.py). Ours: from starting
// TovoApp as a process (a fresh desktop user's settings, the password in
// the keyring, signing in by itself) until its contact list holds all
// 1,000 contacts (its log names each as it arrives). Reference: in this
// process, from the policy's Login to its last CallSupportUpdated (the
// callability of the last online resource). The two alternate in one
// benchmark; the sign-outs between them are not timed.
//
// The program needs a keyring: the benchmark runs itself again inside
// tests/testbed/keyring_session.sh (a private session bus and XDG folders).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "Common/UI/uisettings.h"
#include "Desktop/app/passwordstore.h"
#include "basepolicy/tests/policytestsupport.h"
#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "tests/support/benchpeers.h"
#include "tests/support/paired_bench.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// The policy's buddy subscriber: when each resource's callability came.
class Callability : public mox::UiPolicyBuddyNotifications,
                    public mox::UiPolicySessionNotifications {
 public:
  void BuddyUpdate(const std::string&, const std::string&, const std::string&,
                   const std::vector<std::string>&, Subscription) override {}
  void BuddyRemoved(const std::string&, const std::string&) override {}
  void ReceivedAvatar(const std::string&, const std::string&, const std::string&) override {}
  void ReceivedPresence(const std::string&, int, mox::UiPolicyBuddyManager::PresenceType,
                        const std::string&) override {}
  void ReceivedBuddyRequest(const std::string&) override {}
  void ReceivedCapabilities(const std::string&, const Capabilities&) override {}
  void CallSupportUpdated(const std::string& jid, CallSupport) override {
    std::lock_guard<std::mutex> lock(mu_);
    jids_.insert(jid);
    last_ = Clock::now();
    cv_.notify_all();
  }
  void LoginStarted() override {}
  void SessionOpening() override {}
  void SessionOpen(const std::string&) override {}
  void ServerInfo(const std::string&, const std::string&, const Services&) override {}
  void ReceivedPrivateData(const std::string&, const std::string&) override {}
  void SessionClosed(SessionCloseReason, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++closes_;
    cv_.notify_all();
  }
  void SessionReconnecting(unsigned) override {}
  void ConnectRetry(unsigned) override {}
  bool HandleXmppStanza(const std::string&) override { return false; }
  void ReceivedSearchFields(const std::string&) override {}
  void ReceivedSearchResults(const std::string&) override {}

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    jids_.clear();
  }
  // Waits for |count| resources, then for a quiet 500 ms; the time of the
  // last one.
  bool WaitLast(size_t count, Clock::time_point* last) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return jids_.size() >= count; }))
      return false;
    while (Clock::now() - last_ < std::chrono::milliseconds(500)) {
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    *last = last_;
    return true;
  }
  int closes() {
    std::lock_guard<std::mutex> lock(mu_);
    return closes_;
  }
  bool WaitCloses(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return closes_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> jids_;
  Clock::time_point last_;
  int closes_ = 0;
};

// Counts the contacts TovoApp's log names as listed, reading on from where
// it stopped.
class LogReader {
 public:
  explicit LogReader(std::string path) : path_(std::move(path)) {}
  size_t Listed() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::string line;
    static const std::string kMark = "MoxDesktop::BuddyUpdatedHandler ";
    while (std::getline(in, line)) {
      if (in.eof()) break;  // A line still being written.
      offset_ = in.tellg();
      const size_t at = line.find(kMark);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + kMark.size());
      seen_.insert(rest.substr(0, rest.find(' ')));
    }
    return seen_.size();
  }

 private:
  const std::string path_;
  std::streamoff offset_ = 0;
  std::set<std::string> seen_;
};

pid_t StartApp(const std::string& home, const std::string& config) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + config);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  static char app[] = TOVO_APP_PATH;
  static char separate[] = "-m";
  char* argv[] = {app, separate, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execve(app, argv, envp.data());
    _exit(127);
  }
  return pid;
}

void BM_ProgramStartToListedRoster(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  if (env["PROSODY_PORT"].empty() || env["BENCH_JID"].empty()) {
    state.SkipWithError("the test bed's Prosody with the bench roster is not running");
    return;
  }
  if (!PasswordStore::available()) {
    state.SkipWithError("no keyring on the session bus");
    return;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  const uint16_t port = static_cast<uint16_t>(std::stoi(env["PROSODY_PORT"]));
  const std::string jid = env["BENCH_JID"], password = env["BENCH_PASSWORD"];
  const std::string node = jid.substr(0, jid.find('@'));
  const size_t contacts = std::stoul(env["BENCH_COUNT"]);
  const size_t online = std::stoul(env["BENCH_ONLINE"]);
  tovo_test::ScriptPeer peers;
  const std::string why = tovo_test::StartBenchPeers(env, &peers);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }

  // The program's user: settings pointing at the test bed, signing in by
  // itself with the keyring's password, naming each listed contact.
  QTemporaryDir home, config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  {
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/server"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("login/port"), port);
    settings->setValue(QStringLiteral("login/domain"), QString::fromStdString(env["PROSODY_DOMAIN"]));
    settings->setValue(QStringLiteral("login/caFile"), QString::fromStdString(env["PROSODY_CA_FILE"]));
    settings->setValue(QStringLiteral("login/username"), QString::fromStdString(node));
    settings->setValue(QStringLiteral("login/savePassword"), true);
    settings->setValue(QStringLiteral("login/autoLogin"), true);
    settings->setValue(QStringLiteral("logging/fileLogLevel"), 1);
  }
  if (!PasswordStore::write(QString::fromStdString(node), QString::fromStdString(password))) {
    state.SkipWithError("the keyring did not take the password");
    return;
  }
  const std::string log = home.filePath(QStringLiteral("MoxDesktop.log")).toStdString();

  std::shared_ptr<mox::testing::TestPolicy> policy = mox::testing::TestPolicy::Make();
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  Callability reference_side;
  policy->Subscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&reference_side));
  policy->Subscribe(static_cast<mox::UiPolicySessionNotifications*>(&reference_side));

  auto run_ours = [&](Clock::duration* measured) {
    std::remove(log.c_str());
    LogReader reader(log);
    const Clock::time_point start = Clock::now();
    const pid_t app = StartApp(home.path().toStdString(), config.path().toStdString());
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    while (reader.Listed() < contacts && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Clock::time_point listed = Clock::now();
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    if (listed >= deadline) return false;
    *measured += listed - start;
    // The server lets the killed session go before the next sign-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  };
  auto run_reference = [&](Clock::duration* measured) {
    reference_side.Reset();
    const int closes = reference_side.closes();
    const Clock::time_point start = Clock::now();
    policy->Login(jid, password, "127.0.0.1", port);
    Clock::time_point last;
    if (!reference_side.WaitLast(online, &last)) return false;
    *measured += last - start;
    policy->Logout();
    return reference_side.WaitCloses(closes + 1);
  };
  if (!tovo_test::RunAlternating(state, run_ours, run_reference))
    state.SkipWithError("a sign-in or its roster did not come within 120 s");
  policy->Unsubscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&reference_side));
  policy->Unsubscribe(static_cast<mox::UiPolicySessionNotifications*>(&reference_side));
  policy->Shutdown();
  PasswordStore::remove(QString::fromStdString(node));
  peers.Stop();
}
BENCHMARK(BM_ProgramStartToListedRoster)->Iterations(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Once more inside a private session with a keyring.
  if (!std::getenv("KEYRING_SESSION_INNER")) {
    std::vector<char*> args;
    static char script[] = TOVO_SOURCE_DIR "/tests/testbed/keyring_session.sh";
    args.push_back(script);
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script, args.data());
    return 127;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
