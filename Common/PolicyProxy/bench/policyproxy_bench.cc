// How long a notification takes from a policy thread to a UI slot: a robot's
// PowerInfo through the remote-status proxy (the policy's subscriber list,
// the proxy's signal, a queued call with its copies) against a bare queued
// connection carrying one QString. Both are offered at 1 kHz by a thread of
// their own to a receiver on the benchmark's thread, which waits in the Qt
// event loop; the two alternate in blocks within one run.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/PolicyProxy/testing/standinpolicy.h"
#include "benchmark/benchmark.h"

namespace {

typedef std::chrono::steady_clock Clock;

const int kBlock = 500;
const std::chrono::microseconds kPeriod(1000);  // 1 kHz.

// The send times of one block, by sequence number, and what arrived.
struct Block {
  std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kBlock);
  std::vector<double> latencyNs;
  int received = 0;
};

class Receiver : public QObject {
  Q_OBJECT

 public:
  Block* block = nullptr;

 public Q_SLOTS:
  void PowerInfoHandler(const std::string& fullJid,
                        mox::UiPolicyRemoteStatusNotifications::Level, unsigned short, float, bool,
                        float, bool, bool) {
    Arrived(std::stoi(fullJid.substr(fullJid.rfind('/') + 1)));
  }
  void Carried(const QString& text) { Arrived(text.toInt()); }

 private:
  void Arrived(int seq) {
    auto now = Clock::now();
    block->latencyNs.push_back(
        std::chrono::duration<double, std::nano>(now - block->sent[seq]).count());
    ++block->received;
  }
};

class Carrier : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void Carry(const QString& text);
};

// Offers kBlock sends at 1 kHz from a thread of its own; returns the time
// from the first send to the last arrival.
template <typename Send>
double RunBlock(Block* block, Receiver* receiver, Send send) {
  receiver->block = block;
  auto start = Clock::now();
  std::thread policyThread([&] {
    for (int i = 0; i < kBlock; ++i) {
      std::this_thread::sleep_until(start + i * kPeriod);
      block->sent[i] = Clock::now();
      send(i);
    }
  });
  while (block->received < kBlock)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  policyThread.join();
  return elapsed;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

void BM_PowerInfoToUiSlotAt1kHz(benchmark::State& state) {
  tovo_test::QtApplication();
  tovo_test::StandInPolicy policy;
  PolicyProxy root(&policy);
  Receiver receiver;
  QObject::connect(
      root.remoteStatusControl(),
      SIGNAL(SignalPowerInfo(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level,
                             unsigned short, float, bool, float, bool, bool)),
      &receiver,
      SLOT(PowerInfoHandler(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level,
                            unsigned short, float, bool, float, bool, bool)));
  Carrier carrier;
  QObject::connect(&carrier, SIGNAL(Carry(QString)), &receiver, SLOT(Carried(QString)));

  std::vector<double> ours, reference;
  double oursElapsed = 0, referenceElapsed = 0;
  for (auto _ : state) {
    Block a;
    oursElapsed += RunBlock(&a, &receiver, [&](int i) {
      std::string jid = "robot@tovo/" + std::to_string(i);
      policy.remoteStatus.Notify(POLICY_CALL_SITE("DesktopPolicy"),
                                 [&](mox::UiPolicyRemoteStatusNotifications* s) {
                                   s->PowerInfo(jid, mox::UiPolicyRemoteStatusNotifications::High,
                                                80, 12.5f, true, 19.0f, false, true);
                                 });
    });
    Block b;
    referenceElapsed += RunBlock(&b, &receiver, [&](int i) {
      Q_EMIT carrier.Carry(QString::number(i));
    });
    ours.insert(ours.end(), a.latencyNs.begin(), a.latencyNs.end());
    reference.insert(reference.end(), b.latencyNs.begin(), b.latencyNs.end());
  }
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
  state.counters["ours_p99_ns"] = Percentile(ours, 0.99);
  state.counters["reference_p99_ns"] = Percentile(reference, 0.99);
  // Time per delivered notification over the blocks: its inverse is the
  // sustained rate.
  state.counters["ours_delivery_ns"] = oursElapsed / ours.size();
  state.counters["reference_delivery_ns"] = referenceElapsed / reference.size();
}
BENCHMARK(BM_PowerInfoToUiSlotAt1kHz)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "policyproxy_bench.moc"
