// One power and one Wi-Fi report of the call's robot through the device
// panel (the remote status proxy, the panel's check of the robot's JID,
// the meters, their "mode" looks, the dock button and the tool tips)
// against setting the two meters, their properties and tool tips directly
// on the same panel's widgets. Each sample alternates between two reports
// so that every one changes what the panel shows. Offscreen.
#include <QLabel>
#include <QProgressBar>
#include <QStyle>

#include <memory>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/app/testing/robotbuddymodel.h"
#include "benchmark/benchmark.h"
#include "net/xmpp/moxconstants.h"

namespace {

using Level = mox::UiPolicyRemoteStatusNotifications::Level;
using ConnType = mox::UiPolicyRemoteStatusNotifications::ConnectionType;

using tovo_test::kModelRobot;
using tovo_test::kModelRobotFull;

// A panel active in a call with the robot, over the model's stand-in policy.
struct Panel : tovo_test::RobotBuddyModel<tovo_test::ModelPolicy> {
  Panel() : RobotBuddyModel(jabber::NS_MOX_MOTION.str()) {
    chat.reset(new Chat(&session, session.buddyManager()->find(Jid(QString::fromLatin1(kModelRobot)))));
    chat->startCall(QString::fromLatin1(kModelRobotFull), QStringLiteral("call-1"), true, true, true);
    view.resize(905, 83);
    view.attachChat(chat.get());
    view.setActive(true);
    view.show();
  }
  template <typename T>
  T* W(const char* name) {
    return view.findChild<T*>(QString::fromLatin1(name));
  }

  std::unique_ptr<Chat> chat;
  DeviceView view;
};

void Repolish(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}

void BM_PowerAndWifiReportThroughThePanel(benchmark::State& state) {
  Panel panel;
  QProgressBar* battery = panel.W<QProgressBar>("batteryMeter");
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    panel.root.remoteStatusControl()->PowerInfo(kModelRobotFull, Level(odd ? 2 : 4), odd ? 60 : 8,
                                                12.5f, false, 0.f, false, false);
    panel.root.remoteStatusControl()->WifiStrength(kModelRobotFull, Level(odd ? 2 : 4), ConnType(4),
                                                   false);
  }
  if (battery->value() != (odd ? 60 : 8)) state.SkipWithError("the report did not reach the meter");
}
BENCHMARK(BM_PowerAndWifiReportThroughThePanel);

void BM_ReferenceMetersSetDirectly(benchmark::State& state) {
  Panel panel;
  QProgressBar* battery = panel.W<QProgressBar>("batteryMeter");
  QProgressBar* wifi = panel.W<QProgressBar>("wifiMeter");
  QLabel* batteryTitle = panel.W<QLabel>("batteryTitle");
  QLabel* wifiTitle = panel.W<QLabel>("wifiTitle");
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    battery->setValue(odd ? 60 : 8);
    battery->setProperty("mode", !odd);
    Repolish(battery);
    const QString tip = odd ? QStringLiteral("Charge level is good\nBattery (60%)\n12.5 Volts")
                            : QStringLiteral("Charge level is critical\nBattery (8%)\n12.5 Volts");
    battery->setToolTip(tip);
    batteryTitle->setToolTip(tip);
    wifi->setValue(odd ? 70 : 20);
    wifi->setProperty("mode", !odd);
    Repolish(wifi);
    const QString wifiTip = odd ? QStringLiteral("WiFi signal level is good")
                                : QStringLiteral("WiFi signal level is critical");
    wifi->setToolTip(wifiTip);
    wifiTitle->setToolTip(wifiTip);
  }
}
BENCHMARK(BM_ReferenceMetersSetDirectly);

}  // namespace

BENCHMARK_MAIN();
