// How long an incoming call takes from the call manager proxy's
// SignalCallCreated to its chat window shown ringing (mode 2): the chat
// manager's chat and call control, the window manager's new ChatWindow
// with its ChatView, the call state's mode; against building and showing
// the same widget tree (a ChatWindow with its ChatView) without a chat.
// The two alternate within one run; each window is closed and deleted
// between samples, outside the measured time. Offscreen. Two rows: over
// the stand-in policy, whose proxy is fed on the UI thread; and over
// alice's desktop policy signed in at the test bed's Prosody, where the
// scripted call manager raises hana's call on the signalling thread and
// the signal crosses to the UI thread as in the program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "benchmark/benchmark.h"
#include "net/base/openssltls.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kHana[] = "hana@tovo.test";
const char kHanaFull[] = "hana@tovo.test/pc";
const int kSamples = 30;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

class PersonPolicy : public tovo_test::ModelPolicy {
 public:
  bool IsDeviceAccount(const std::string&) override { return false; }
};

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

void StartApplication() {
  // The transcript page's engine: no sandbox for root, shared GL contexts
  // asked for before the application exists, Qt Quick's software renderer.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  tovo_test::GuiApplication();
}

// The reference sample: the same tree built and shown without a chat.
double ReferenceSample() {
  const Clock::time_point built = Clock::now();
  auto* bare = new ChatWindow(nullptr, nullptr);
  bare->show();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - built).count();
  delete bare;
  Settle();
  return ns;
}

void BM_CallCreatedToRingingWindow(benchmark::State& state) {
  StartApplication();
  PersonPolicy policy;
  PolicyProxy root(&policy);
  MoxSession session(&root);
  ChatWindowManager windows(&session);
  using Sub = mox::UiPolicyBuddyNotifications::Subscription;
  root.buddyManager()->BuddyUpdate(kHana, kHana, "Hana", {}, Sub(3));
  root.buddyManager()->ReceivedPresence(kHanaFull, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");

  std::vector<double> ours, reference;
  int id = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const std::string call = "c" + std::to_string(++id);
      const Clock::time_point start = Clock::now();
      root.callManager()->CallCreated(call, kHanaFull, false, true, true);
      root.callManager()->CallStateChanged(call, mox::UiPolicyCallNotifications::CallState(1));
      ChatWindow* w = windows.findWindow(QString::fromLatin1(kHana));
      if (!w || !w->isVisible() || w->chatView()->callMode() != ChatView::kIncoming) {
        state.SkipWithError("the window did not ring");
        return;
      }
      ours.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
      windows.CloseAllChatWindows();
      session.chatManager()->reset();
      Settle();

      reference.push_back(ReferenceSample());
    }
  }
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
}
BENCHMARK(BM_CallCreatedToRingingWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScriptedCallCreatedToRingingWindow(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  if (env["PROSODY_PORT"].empty()) {
    state.SkipWithError("the test bed's prosody is not running");
    return;
  }
  StartApplication();
  const int port = std::stoi(env["PROSODY_PORT"]);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  tovo_test::XmppPeer hana(env["HANA_JID"], env["HANA_PASSWORD"], port,
                           "bench-" + std::to_string(getpid()));
  if (!hana.WaitOpen()) {
    state.SkipWithError("hana did not sign in");
    return;
  }
  auto policy = std::make_shared<tovo_test::RobotCallPolicy>();
  policy->Init(tovo_test::RobotCallPolicy::LoopbackParams());
  policy->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  auto root = std::make_unique<DesktopPolicyProxy>(policy.get());
  auto session = std::make_unique<MoxSession>(root.get());
  auto windows = std::make_unique<ChatWindowManager>(session.get());
  // The moment the proxy emits SignalCallCreated, on the policy's thread.
  std::atomic<int64_t> created_ns{0};
  QObject listener;
  QObject::connect(root->callManager(), &CallManagerProxy::SignalCallCreated, &listener,
                   [&](std::string, std::string, bool, bool, bool) {
                     created_ns = Clock::now().time_since_epoch().count();
                   }, Qt::DirectConnection);
  // The moment the window rings: this queued slot, connected after the chat
  // manager's, runs right after the chat manager's own for the same state
  // (one posted event each, in connection order). Waiting for the polling
  // loop instead would also count whatever else the loop runs before it
  // looks again (the transcript's page load, a paint), several ms that
  // vary with the load.
  const QString hanaBare = QString::fromStdString(env["HANA_JID"]);
  int64_t ringing_ns = 0;
  QObject::connect(root->callManager(), &CallManagerProxy::SignalCallStateChanged, &listener,
                   [&](std::string, mox::UiPolicyCallNotifications::CallState) {
                     ChatWindow* w = windows ? windows->findWindow(hanaBare) : nullptr;
                     if (!ringing_ns && w && w->isVisible() &&
                         w->chatView()->callMode() == ChatView::kIncoming) {
                       ringing_ns = Clock::now().time_since_epoch().count();
                     }
                   });
  session->accountDetails()->setAccount(QString::fromStdString(env["ALICE_JID"]), QString(),
                                        QString(), Resource::Available);
  root->sessionManager()->Login(env["ALICE_JID"], env["ALICE_PASSWORD"], "127.0.0.1", port);
  const std::string hanaFull = hana.full_jid();
  const bool ready = tovo_test::ProcessEventsUntil([&] {
    Contact* c = session->isLoggedIn() ? session->buddyManager()->find(Jid(hanaBare)) : nullptr;
    return c && c->findResource(Jid(QString::fromStdString(hanaFull))) &&
           policy->GetSession()->GetRoster()->GetResource(hanaFull);
  });

  std::vector<double> ours, reference;
  bool failed = !ready;
  if (failed) state.SkipWithError("alice did not sign in or did not see hana");
  // Each sample, ours and the reference alike, starts after the same pause
  // (the policy's reset after a call) and after a window of the same tree
  // was closed and deleted, so both meet the same caches and clock rate.
  auto pause = [] {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(400);
    tovo_test::ProcessEventsUntil([&] { return Clock::now() > until; });
  };
  // One call: its time, or a negative number when the window did not ring.
  auto ringing = [&]() -> double {
    created_ns = 0;
    ringing_ns = 0;
    auto call = policy->calls()->Incoming(policy->GetSession()->GetRoster()->GetResource(hanaFull),
                                          true);
    const bool rang =
        tovo_test::ProcessEventsUntil([&] { return ringing_ns != 0; }, std::chrono::seconds(10)) &&
        created_ns != 0;
    // The far end gives up; the policy takes the next call after its reset.
    policy->calls()->RemoteHangUp(call);
    ChatWindow* w = windows->findWindow(hanaBare);
    tovo_test::ProcessEventsUntil([&] { return !w || !w->chat() || !w->chat()->inCall(); },
                                  std::chrono::seconds(10));
    windows->CloseAllChatWindows();
    Settle();
    return rang ? static_cast<double>(ringing_ns - created_ns) : -1;
  };
  // A first pair unmeasured: the first window starts the page engine.
  if (!failed && ringing() < 0) {
    failed = true;
    state.SkipWithError("the window did not ring");
  }
  if (!failed) ReferenceSample();
  for (auto _ : state) {
    for (int i = 0; i < kSamples && !failed; ++i) {
      pause();
      const double ns = ringing();
      if (ns < 0) {
        state.SkipWithError("the window did not ring");
        failed = true;
        break;
      }
      ours.push_back(ns);
      pause();
      reference.push_back(ReferenceSample());
    }
  }
  windows.reset();
  if (session->isLoggedIn()) {
    session->logout();
    tovo_test::ProcessEventsUntil([&] { return !session->isLoggedIn(); }, std::chrono::seconds(10));
  }
  session.reset();
  root.reset();
  policy->calls()->Flush();
  policy->Shutdown();
  if (failed) return;
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
}
BENCHMARK(BM_ScriptedCallCreatedToRingingWindow)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
