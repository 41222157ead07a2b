// How long an incoming call takes from the call manager proxy's
// SignalCallCreated to its chat window shown ringing (mode 2): the chat
// manager's chat and call control, the window manager's new ChatWindow
// with its ChatView, the call state's mode; against building and showing
// the same widget tree (a ChatWindow with its ChatView) without a chat.
// The two alternate within one run; each window is closed and deleted
// between samples, outside the measured time. Offscreen, over the
// stand-in policy.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "benchmark/benchmark.h"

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

void BM_CallCreatedToRingingWindow(benchmark::State& state) {
  // The transcript page's engine: no sandbox for root, shared GL contexts
  // asked for before the application exists, Qt Quick's software renderer.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  tovo_test::GuiApplication();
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

      const Clock::time_point built = Clock::now();
      auto* bare = new ChatWindow(nullptr, nullptr);
      bare->show();
      reference.push_back(std::chrono::duration<double, std::nano>(Clock::now() - built).count());
      delete bare;
      Settle();
    }
  }
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
}
BENCHMARK(BM_CallCreatedToRingingWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
