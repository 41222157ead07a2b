// The options panel's whole port test (the "Test" button to the closing
// sentence: lines, icons, results queued to the UI thread, each probe
// started by the last one's result) against the same four probes of the
// network diagnostics run directly one after another, on the same targets:
// the test bed's nginx (HTTP, HTTPS with its CA trusted), coturn (STUN)
// and Prosody (XMPP). The two alternate in one run, each going first in
// turn. Offscreen.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/optionspanel.h"
#include "benchmark/benchmark.h"
#include "net/base/openssltls.h"
#include "tests/support/paired_bench.h"
#include "tests/support/testbed_env.h"

namespace {

// Turns the UI thread's events until |done| holds; false after 60 s.
template <typename F>
bool TurnUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Notes one probe's result, from whichever thread the probe reports on.
class Result : public IProbeResultNotifier {
 public:
  void ProbeResultNotification(ProbeResult result, std::string, std::string) override {
    result_ = result;
    done_ = true;
  }
  void Reset() { done_ = false; }
  bool done() const { return done_; }
  ProbeResult result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<ProbeResult> result_{NotRun};
};

// A private home whose settings point the four probes at the test bed.
class Bed {
 public:
  Bed() {
    tovo_test::GuiApplication();
    std::map<std::string, std::string> http = tovo_test::ReadTestBedEnv("TOVO_HTTP_ENV");
    std::map<std::string, std::string> coturn = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
    std::map<std::string, std::string> prosody = tovo_test::ReadServerEnv("prosody");
    ready_ = !http["NGINX_PORT"].empty() && !coturn["COTURN_PORT"].empty() &&
             !prosody["PROSODY_PORT"].empty() && home_.isValid();
    if (!ready_) return;
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    netbase::SetTrustedCaFile(http["NGINX_CA_FILE"]);
    std::unique_ptr<QSettings> settings = openUiSettings();
    // Not started at log-in by the panel's load.
    settings->setValue(QStringLiteral("launchAtStartup"), false);
    settings->setValue(QStringLiteral("login/domain"), QString::fromStdString(prosody["PROSODY_DOMAIN"]));
    const std::pair<const char*, std::pair<std::string, std::string>> targets[] = {
        {"http", {http["NGINX_HOST"], http["NGINX_PORT"]}},
        {"https", {http["NGINX_TLS_NAME"], http["NGINX_TLS_PORT"]}},
        {"stun", {coturn["COTURN_HOST"], coturn["COTURN_PORT"]}},
        {"xmpp", {prosody["PROSODY_HOST"], prosody["PROSODY_PORT"]}}};
    for (const auto& [type, target] : targets) {
      settings->setValue(QStringLiteral("portTest/%1Host").arg(QLatin1String(type)),
                         QString::fromStdString(target.first));
      settings->setValue(QStringLiteral("portTest/%1Port").arg(QLatin1String(type)),
                         QString::fromStdString(target.second));
    }
  }
  ~Bed() { netbase::SetTrustedCaFile(std::string()); }
  bool ready() const { return ready_; }

 private:
  QTemporaryDir home_;
  bool ready_ = false;
};

void BM_WholePortTestAgainstTheFourProbesDirectly(benchmark::State& state) {
  Bed bed;
  if (!bed.ready()) {
    state.SkipWithError("the test bed's nginx, coturn and Prosody are not running");
    return;
  }
  tovo_test::ModelPolicy policy;
  PolicyProxy root(&policy);
  MoxSession session(&root);
  OptionsPanel panel(&session, nullptr, &OptionsPanel::makeDiagnosticsProbe);
  auto* button = panel.findChild<QPushButton*>(QStringLiteral("cmdStartPortTest"));
  auto* sentence = panel.findChild<QLabel*>(QStringLiteral("lblPortTestResult"));
  const QString allPassed = QStringLiteral(
      "All tests passed. If you are still experiencing problems please contact Tovo support.");

  // The same probes, made for the same ports and started on the same hosts.
  std::unique_ptr<Probe> probes[4];
  std::string hosts[4];
  Result result;
  for (int i = 0; i < 4; ++i) {
    const OptionsPanel::ProbeTarget target = OptionsPanel::probeTarget(i);
    probes[i] = OptionsPanel::makeDiagnosticsProbe(i, target.port);
    probes[i]->SetNotifier(&result);
    hosts[i] = target.host;
  }

  const bool ran = tovo_test::RunAlternating(
      state,
      [&](std::chrono::steady_clock::duration* total) {
        const auto t0 = std::chrono::steady_clock::now();
        button->click();
        const bool ended = TurnUntil([&] { return button->isEnabled(); });
        *total += std::chrono::steady_clock::now() - t0;
        return ended && sentence->text() == allPassed;
      },
      [&](std::chrono::steady_clock::duration* total) {
        const auto t0 = std::chrono::steady_clock::now();
        bool passed = true;
        for (int i = 0; i < 4; ++i) {
          result.Reset();
          probes[i]->Start(hosts[i]);
          passed = TurnUntil([&] { return result.done(); }) && result.result() == Success && passed;
        }
        *total += std::chrono::steady_clock::now() - t0;
        return passed;
      });
  for (std::unique_ptr<Probe>& probe : probes) probe.reset();
  if (!ran) state.SkipWithError("a probe failed: the test bed is not answering as it should");
}
// Each run takes seconds (the HTTPS and XMPP probes wait for their answer
// to settle): two rounds, each side first once.
BENCHMARK(BM_WholePortTestAgainstTheFourProbesDirectly)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
