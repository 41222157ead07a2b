// A call-detail record on its way out, on the test bed's Prosody: from
// the statistics manager's post of an update record to its line in the
// file that the server's test module writes, against an XMPP ping round
// trip from the same session through the same server. Both run in
// alternating order in one benchmark; the file is watched with inotify.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "basepolicy/statsmanager.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/xmpppingtask.h"
#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "tests/support/paired_bench.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lines appended to a file, read as they come.
class FileTail {
 public:
  // The file is created if absent, since a watch needs an existing path, and it is never
  // truncated. Reading starts at the size found here, so lines left by earlier runs are not seen.
  explicit FileTail(const std::string& path) : path_(path) {
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) offset_ = st.st_size;
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify_ >= 0) inotify_add_watch(notify_, path.c_str(), IN_MODIFY);
  }
  ~FileTail() {
    if (notify_ >= 0) ::close(notify_);
  }
  bool ok() const { return notify_ >= 0; }
  // Waits until the text appended holds |needle|.
  bool WaitFor(const std::string& needle, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // The file is read before each wait and once more after the last, so text that is already
      // there needs no event. An append between this read and the poll leaves its event queued, so
      // poll returns at once and nothing is missed.
      if (ReadNew().find(needle) != std::string::npos) return true;
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      struct pollfd p = {notify_, POLLIN, 0};
      if (::poll(&p, 1, left) > 0) {
        char events[4096];
        // The descriptor is non-blocking, so this loop ends when the queue is empty. Events left
        // undrained would make each later poll return at once and turn the wait into a spin.
        while (::read(notify_, events, sizeof events) > 0) {
        }
      }
    }
  }

 private:
  std::string ReadNew() {
    std::string text;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, offset_)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      offset_ += n;
    }
    ::close(fd);
    pending_ += text;
    std::string all;
    all.swap(pending_);
    // Keep an unfinished last line for the next read.
    const size_t end = all.rfind('\n');
    if (end != std::string::npos && end + 1 < all.size()) pending_ = all.substr(end + 1);
    return all;
  }

  const std::string path_;
  off_t offset_ = 0;
  int notify_ = -1;
  std::string pending_;
};

// Waits for the answers of the pings it starts.
class Pinger : public sigs::has_slots<> {
 public:
  void OnResponse(const std::string&) {
    std::lock_guard<std::mutex> lock(mu_);
    ++answers_;
    cv_.notify_all();
  }
  bool Ping(const std::shared_ptr<mox::SessionImpl>& session) {
    int before;
    {
      // The count is taken before the ping is sent, so an answer that arrives before the wait
      // below begins still satisfies it: with 3 answers so far, the wait ends at 4.
      std::lock_guard<std::mutex> lock(mu_);
      before = answers_;
    }
    // The job lives on this stack frame and its lambda captures by reference, so it must have run
    // before Ping returns. It moves the making and starting of the task onto the session's XMPP
    // thread.
    struct Job : public netbase::MessageHandler {
      std::function<void()> work;
      void OnMessage(netbase::Message*) override { work(); }
    } job;
    job.work = [&] {
      auto* task = new XmppPingTask(session.get(), 10, std::string());
      task->SignalResponse.connect(this, &Pinger::OnResponse);
      task->Start();
    };
    session->GetXmppThread()->Send(&job);
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ > before; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int answers_ = 0;
};

void BM_CdrPostToServerFile(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  // Indexing the map yields an empty string for a variable that is not set, so one test covers
  // missing and empty alike. It also keeps an empty port from stoi below, which would throw.
  if (env["PROSODY_PORT"].empty() || env["PROSODY_CDR_LOG"].empty()) {
    state.SkipWithError("the test bed's Prosody is not running (TOVO_PROSODY_ENV)");
    return;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  const uint16_t port = static_cast<uint16_t>(std::stoi(env["PROSODY_PORT"]));
  FileTail tail(env["PROSODY_CDR_LOG"]);
  if (!tail.ok()) {
    state.SkipWithError("no inotify");
    return;
  }
  std::shared_ptr<mox::testing::TestPolicy> policy = mox::testing::TestPolicy::Make();
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  mox::testing::UiSessionRecorder ui;
  policy->Subscribe(&ui);
  policy->Login("alice", env["ALICE_PASSWORD"], "127.0.0.1", port);
  if (!ui.WaitFor("SessionOpen")) {
    state.SkipWithError("no sign-in");
    return;
  }
  auto session = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
  mox::policy::StatsManager* stats = policy->GetStatsManager().get();
  Pinger pinger;
  int n = 0;
  auto ours = [&](Clock::duration* measured) {
    mox::policy::CdrStateInfo record;
    record.type = mox::policy::CdrStateInfo::UPDATE;
    // The process id and the running number tell this record from those of other passes. The
    // brackets in the needle below match the whole id: >bench-70-1< is not found in a line that
    // holds >bench-70-10<.
    record.callid = "bench-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    const Clock::time_point t0 = Clock::now();
    // The message carries its own copy of the record. Posting it, rather than calling the manager
    // from here, puts the hop to the XMPP thread inside the timed span.
    session->GetXmppThread()->Post(stats, mox::policy::StatsManager::MSG_XMPP_SEND_CDR_STATE,
                                   new netbase::TypedMessageData<mox::policy::CdrStateInfo>(record));
    if (!tail.WaitFor(">" + record.callid + "<", 10000)) return false;
    *measured += Clock::now() - t0;
    return true;
  };
  auto reference = [&](Clock::duration* measured) {
    const Clock::time_point t0 = Clock::now();
    if (!pinger.Ping(session)) return false;
    *measured += Clock::now() - t0;
    return true;
  };
  // The task starts just after the stream opens: one record first.
  Clock::duration warm{};
  // The first record's time goes into warm, which is not reported; if that record fails, the
  // alternating runs are not started.
  if (!ours(&warm) || !tovo_test::RunAlternating(state, ours, reference))
    state.SkipWithError("a record or a ping took more than 10 s");
  // Counted before Logout, so that the wait asks for one close more than there were.
  const int closed = ui.Count("SessionClosed");
  policy->Logout();
  ui.WaitFor("SessionClosed", closed + 1);
  policy->Unsubscribe(&ui);
  policy->Shutdown();
  mox::testing::FlushSessionThreads(session);
}
// The benchmark thread mostly waits while other threads and the server work, so real time is
// reported rather than this thread's CPU time.
BENCHMARK(BM_CdrPostToServerFile)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
