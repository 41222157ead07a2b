// The program's first seconds with a large roster, on the test bed's
// Prosody: the account "bench" holds 1,000 contacts, 200 of them online as
// scripted resources (tests/testbed/bench_peers.py), the first of which
// pings each resource of "bench" as soon as its presence comes, so the ping
// reaches the client right behind the 200 presences the server sends it.
// Ours: TovoApp started as a process (a fresh desktop user's settings, the
// password in the keyring, signing in by itself): from the start until its
// contact list holds all 1,000 contacts with the 200 online (its log names
// each as it arrives and as it comes online), until the contact has the
// answer to its ping, and the CPU time the process then takes in a quiet
// window once it has settled. Reference:
// in this process, the bare IM session's SignIn to its roster with the 200
// online resources, and to the contact's answer. The two alternate in one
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
#include <cstdio>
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
#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/roster.h"
#include "libmoxxmpp/session.h"
#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "tests/support/benchpeers.h"
#include "tests/support/paired_bench.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// After the list and the ping's answer: the seconds the program is given to
// settle, and the quiet window whose CPU time counts.
constexpr int kSettleSeconds = 5;
constexpr int kQuietSeconds = 3;

// The bare session's side: its opening, closing and roster, and each
// online resource of the roster as it is added.
class BareSide : public mox::SessionNotifications,
                 public mox::RosterUpdate,
                 public mox::ContactUpdate,
                 public std::enable_shared_from_this<BareSide> {
 public:
  void SessionClosed(mox::SessionPtr, int, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++closes_;
    cv_.notify_all();
  }
  // On the notifier thread, before the first presence goes out: the
  // resources' news come after it on the same thread.
  void NewRoster(mox::RosterPtr roster) override {
    for (const mox::ContactPtr& contact : roster->GetContacts())
      contact->Subscribe(std::shared_ptr<mox::ContactUpdate>(shared_from_this(), this));
  }
  void ResourceAdded(mox::ContactPtr contact, mox::ResourcePtr) override {
    std::lock_guard<std::mutex> lock(mu_);
    online_.insert(contact->jid()->Str());
    last_ = Clock::now();
    cv_.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    online_.clear();
  }
  // Waits for |count| contacts online; the time the last came.
  bool WaitOnline(size_t count, Clock::time_point* last) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return online_.size() >= count; }))
      return false;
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
  std::set<std::string> online_;
  Clock::time_point last_;
  int closes_ = 0;
};

// The nanoseconds that all threads of |pid| have run on a CPU.
uint64_t CpuNanoseconds(pid_t pid) {
  uint64_t total = 0;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    std::ifstream in((tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat")).toStdString());
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// Counts the contacts TovoApp's log names as listed, and those it names as
// online, reading on from where it stopped.
class LogReader {
 public:
  explicit LogReader(std::string path) : path_(std::move(path)) {}
  void Read() {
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
      const std::string jid = rest.substr(0, rest.find(' '));
      seen_.insert(jid);
      if (rest.compare(jid.size(), std::string::npos, " online") == 0) online_.insert(jid);
    }
  }
  size_t listed() const { return seen_.size(); }
  size_t online() const { return online_.size(); }

 private:
  const std::string path_;
  std::streamoff offset_ = 0;
  std::set<std::string> seen_, online_;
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
  // The chat transcripts are Qt WebEngine pages, whose sandbox refuses
  // root: the program then ends at once, and this loop would only wait
  // out its deadline for a list that never comes.
  if (geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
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

// Reads the ping peer's lines until a "PONG" (true) or a "NOPONG" or
// |deadline| (false); |at| is when it came.
bool WaitPong(tovo_test::ScriptPeer* peer, Clock::time_point deadline, Clock::time_point* at) {
  while (Clock::now() < deadline) {
    const std::string line = peer->ReadLine(100);
    if (line.rfind("PONG ", 0) == 0) {
      *at = Clock::now();
      return true;
    }
    if (line.rfind("NOPONG ", 0) == 0) return false;
  }
  return false;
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
  const std::string why = tovo_test::StartBenchPeers(env, &peers, /*ping=*/true);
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

  mox::SessionPtr bare = mox::CreateSession("bench");
  auto bare_side = std::make_shared<BareSide>();
  bare->Subscribe(bare_side);

  // The moments beside the paired times, summed over the runs.
  Clock::duration ours_ping{}, reference_ping{};
  std::chrono::nanoseconds idle_cpu{}, idle_wall{};
  int runs = 0;
  auto run_ours = [&](Clock::duration* measured) {
    std::remove(log.c_str());
    LogReader reader(log);
    const Clock::time_point start = Clock::now();
    const pid_t app = StartApp(home.path().toStdString(), config.path().toStdString());
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    Clock::time_point listed{}, ponged{};
    bool have_pong = false;
    while (listed == Clock::time_point() && Clock::now() < deadline) {
      // A program that ended before its list is a failed run, not one to
      // wait for.
      if (waitpid(app, nullptr, WNOHANG) == app) {
        std::fprintf(stderr, "TovoApp ended before its contact list was complete (see %s)\n", log.c_str());
        return false;
      }
      reader.Read();
      if (reader.listed() >= contacts && reader.online() >= online) listed = Clock::now();
      if (have_pong) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::string line = peers.ReadLine(5);
      if (line.rfind("NOPONG ", 0) == 0) break;
      if (line.rfind("PONG ", 0) == 0) {
        have_pong = true;
        ponged = Clock::now();
      }
    }
    if (!have_pong && listed != Clock::time_point()) have_pong = WaitPong(&peers, deadline, &ponged);
    bool ok = listed != Clock::time_point() && have_pong;
    if (ok) {
      // The list settles (the avatars of the roster, one vCard after the
      // other, come within a few seconds of it), then a quiet window.
      std::this_thread::sleep_until(std::max(listed, ponged) + std::chrono::seconds(kSettleSeconds));
      const uint64_t cpu0 = CpuNanoseconds(app);
      const Clock::time_point t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(kQuietSeconds));
      const uint64_t cpu1 = CpuNanoseconds(app);
      // A thread that ended in the window takes its time with it.
      idle_cpu += std::chrono::nanoseconds(cpu1 > cpu0 ? cpu1 - cpu0 : 0);
      idle_wall += Clock::now() - t0;
      *measured += listed - start;
      ours_ping += ponged - start;
      ++runs;
    }
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    if (!ok) return false;
    // The server lets the killed session go before the next sign-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  };
  auto run_reference = [&](Clock::duration* measured) {
    bare_side->Reset();
    const int closes = bare_side->closes();
    // The roster is a new one after each sign-out.
    bare->GetRoster()->Subscribe(bare_side);
    const Clock::time_point start = Clock::now();
    bare->SetLoginInfo(jid, "127.0.0.1", port, password);
    bare->SignIn();
    Clock::time_point last, ponged;
    if (!bare_side->WaitOnline(online, &last)) return false;
    if (!WaitPong(&peers, start + std::chrono::seconds(120), &ponged)) return false;
    *measured += last - start;
    reference_ping += ponged - start;
    bare->SignOut();
    return bare_side->WaitCloses(closes + 1);
  };
  if (!tovo_test::RunAlternating(state, run_ours, run_reference))
    state.SkipWithError("a sign-in, its roster or the ping's answer did not come within 120 s");
  if (runs > 0) {
    using Ns = std::chrono::duration<double, std::nano>;
    state.counters["ping_ns"] = Ns(ours_ping).count() / runs;
    state.counters["reference_ping_ns"] = Ns(reference_ping).count() / runs;
    state.counters["idle_cpu_ns"] = Ns(idle_cpu).count() / runs;
    state.counters["idle_wall_ns"] = Ns(idle_wall).count() / runs;
  }
  bare->Unsubscribe(bare_side);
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
