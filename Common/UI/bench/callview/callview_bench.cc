// How long a robot's report takes from a policy thread to the notice bar's
// slide: a table report through the policy's subscriber list, the remote
// status proxy's queued signal, the call view's check of the call's far
// end and the status manager's choice, until the bar's slide-in starts;
// against a queued signal from the same kind of thread to an empty slot on
// the UI thread. One report at a time, each from a fresh thread, the two
// alternating within one run; the bar is put back out of sight between
// samples, outside the measured time. Offscreen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTimeLine>
#include <QWidget>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/callview.h"
#include "Desktop/app/devicestatusmanager.h"
#include "Desktop/app/statuswidget.h"
#include "basepolicy/guardedcall.h"
#include "benchmark/benchmark.h"
#include "net/xmpp/moxconstants.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kRobot[] = "mirla-r1@tovo.test/robot";
const int kSamples = 1000;

class Carrier : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void Carry(const QString& text);
};

class EmptySlot : public QObject {
  Q_OBJECT

 public:
  std::atomic<bool>* arrived = nullptr;
  Clock::time_point* at = nullptr;

 public Q_SLOTS:
  void Carried(const QString&) {
    *at = Clock::now();
    *arrived = true;
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

// Sends from a fresh thread and waits in the event loop until |arrived|;
// the time from the send to |at|.
template <typename Send>
double Sample(std::atomic<bool>* arrived, Clock::time_point* at, Send send) {
  *arrived = false;
  Clock::time_point sent;
  std::thread sender([&] {
    sent = Clock::now();
    send();
  });
  while (!*arrived) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  sender.join();
  return std::chrono::duration<double, std::nano>(*at - sent).count();
}

void BM_TableReportToNoticeBarSlide(benchmark::State& state) {
  tovo_test::GuiApplication();
  tovo_test::ModelPolicy policy;
  PolicyProxy root(&policy);
  MoxSession session(&root);
  using Sub = mox::UiPolicyBuddyNotifications::Subscription;
  root.buddyManager()->BuddyUpdate("mirla-r1@tovo.test", "mirla-r1@tovo.test", "", {}, Sub(3));
  root.buddyManager()->ReceivedPresence(kRobot, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
  root.buddyManager()->ReceivedCapabilities(kRobot, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str()});
  QWidget chatView;
  chatView.resize(800, 480);
  auto* view = new CallView(&chatView);
  chatView.show();
  root.callManager()->CallCreated("c1", kRobot, true, true, true);
  view->setChat(session.chatManager()->findChatByCallId(QStringLiteral("c1")));
  root.callManager()->CallStateChanged("c1", mox::UiPolicyCallNotifications::CallState(5));

  StatusWidget* bar = view->statusManager()->statusWidget();
  std::atomic<bool> arrived{false};
  Clock::time_point at;
  QObject::connect(bar->timeLine(), &QTimeLine::stateChanged, [&](QTimeLine::State s) {
    if (s != QTimeLine::Running) return;
    at = Clock::now();
    arrived = true;
  });
  Carrier carrier;
  EmptySlot slot;
  slot.arrived = &arrived;
  slot.at = &at;
  QObject::connect(&carrier, &Carrier::Carry, &slot, &EmptySlot::Carried, Qt::QueuedConnection);

  std::vector<double> ours, reference;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      ours.push_back(Sample(&arrived, &at, [&] {
        policy.remoteStatus.Notify(POLICY_CALL_SITE("DesktopPolicy"),
                                   [](mox::UiPolicyRemoteStatusNotifications* s) {
                                     s->ProximitySensors(kRobot, false, false, false, false, true,
                                                         false, false);
                                   });
      }));
      // Out of sight again for the next sample.
      view->statusManager()->clearTimeout();
      bar->timeLine()->stop();
      bar->hide();
      reference.push_back(Sample(&arrived, &at, [&] { Q_EMIT carrier.Carry(QStringLiteral("1")); }));
    }
  }
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
  session.chatManager()->reset();
}
BENCHMARK(BM_TableReportToNoticeBarSlide)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "callview_bench.moc"
