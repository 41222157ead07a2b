// The multimedia manager's two paths against their references.
//
// A capture volume moved on the fake mixer, from the mixer's wake-up to the
// UI slot of the multimedia proxy's MicGainChanged (the change thread, the
// endpoint helper, the manager's subscriber list, the proxy's queued
// signal), against one queued Qt signal emitted by a thread that wakes on
// an eventfd of its own. The changes come 60 ms apart, so that each is the
// first of its burst and is reported at once; the two alternate in blocks.
//
// GetMicLevel through the manager (the policy's engine looked up, the
// fault guard) against the same audio engine's own GetMicLevel, which
// reads the capture volume through the mixer layer as the voice engine
// does.
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "basepolicy/basepolicy.h"
#include "basepolicy/loopbackengine.h"
#include "basepolicy/policymanagers.h"
#include "benchmark/benchmark.h"
#include "mediacore/audioclientandendpointhelper.h"
#include "mediacore/testing/fakemixer.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kBlock = 20;
const std::chrono::milliseconds kSpacing(60);  // Past the 50 ms burst window.

class BenchPolicy : public mox::policy::BasePolicy {
 public:
  BenchPolicy() : BasePolicy(mox::PolicyStartParams()) {}
  bool IsMyDevice(const std::string&) override { return false; }
  bool Call(const std::string&, bool) override { return false; }
  void HangUp(const std::string&) override {}
  void Answer(const std::string&, bool) override {}
  using BasePolicy::SetMultimediaEngine;
};

// A voice engine of the bench: its level is the mixer's capture volume, and
// it is the owner of the endpoint helper's callbacks.
class MixerVoiceEngine : public mox::IdleAudioEngine, public AudioEndpointOwner {
 public:
  explicit MixerVoiceEngine(std::shared_ptr<AudioMixer> mixer) : mixer_(std::move(mixer)) {}
  float GetMicLevel() override {
    float level = 0;
    mixer_->GetVolumeScalar("Capture", AudioDirection::kCapture, &level);
    return level;
  }
  void Subscribe(mox::AudioEngineNotifications* s) override { subscriber_ = s; }
  void Unsubscribe(mox::AudioEngineNotifications*) override { subscriber_ = nullptr; }
  mox::AudioEngineNotifications* AudioEngineNotifications() override { return subscriber_; }

 private:
  std::shared_ptr<AudioMixer> mixer_;
  std::atomic<mox::AudioEngineNotifications*> subscriber_{nullptr};
};

class Engines : public mox::MultimediaEngine {
 public:
  explicit Engines(std::shared_ptr<MixerVoiceEngine> audio) : audio_(std::move(audio)) {}
  bool Init(const mox::MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  mox::AudioEnginePtr GetAudioEngine() override { return audio_; }
  mox::VideoEnginePtr GetVideoEngine() override { return nullptr; }
  bool HasAudioEngine() override { return true; }
  bool HasVideoEngine() override { return false; }

 private:
  std::shared_ptr<MixerVoiceEngine> audio_;
};

// The policy with the engine on the fake card, and the helper watching it.
struct Rig {
  Rig() {
    card->AddVolume("Capture", AudioDirection::kCapture, 2, {}, 0.5f);
    voice = std::make_shared<MixerVoiceEngine>(card);
    policy = std::make_shared<BenchPolicy>();
    policy->Init(mox::PolicyStartParams());
    policy->SetMultimediaEngine(std::make_shared<Engines>(voice));
    voice->Subscribe(policy->GetMultimediaManager().get());
    AudioEndpointSystem system;
    system.list_hints = [](std::vector<AudioDeviceHint>* hints) {
      *hints = {{"hw:CARD=PCH,DEV=0", "HDA Intel PCH, Mic", true, false}};
      return true;
    };
    std::shared_ptr<AudioMixer> mixer = card;
    system.open_mixer = [mixer](const std::string&, std::string*) { return mixer; };
    system.change_thread = &thread;
    helper = std::make_unique<CVistaAudioClientAndEndpointHelper>(voice.get(), system);
    helper->OpenCaptureEndpoint("HDA Intel PCH, Mic");
  }
  ~Rig() {
    helper.reset();
    voice->Unsubscribe(nullptr);
    policy->Shutdown();
  }
  std::shared_ptr<mediacore_testing::FakeMixer> card =
      std::make_shared<mediacore_testing::FakeMixer>("hw:CARD=PCH");
  MixerChangeThread thread;
  std::shared_ptr<MixerVoiceEngine> voice;
  std::shared_ptr<BenchPolicy> policy;
  std::unique_ptr<CVistaAudioClientAndEndpointHelper> helper;
};

class Carrier : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void Carry(float level);
};

// The reference's thread: waits on its eventfd as the change thread waits
// on the mixer's, and emits one queued signal per wake-up.
class ReferenceThread {
 public:
  explicit ReferenceThread(Carrier* carrier)
      : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this, carrier] {
          for (;;) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, -1);
            uint64_t n;
            (void)!read(fd_, &n, sizeof(n));
            if (stop_) return;
            Q_EMIT carrier->Carry(0.5f);
          }
        }) {}
  ~ReferenceThread() {
    stop_ = true;
    Wake();
    thread_.join();
    close(fd_);
  }
  void Wake() {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof(one));
  }

 private:
  const int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

// One change at a time: |trigger| starts it, the slot sets |arrived|.
template <typename Trigger>
void RunBlock(std::vector<double>* latencies, int* arrived, Trigger trigger) {
  for (int i = 0; i < kBlock; ++i) {
    const Clock::time_point next = Clock::now() + kSpacing;
    const int before = *arrived;
    const Clock::time_point start = Clock::now();
    trigger(i);
    while (*arrived == before)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    latencies->push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    std::this_thread::sleep_until(next);  // Pacing between samples, not a wait for an event.
  }
}

void BM_MicGainChangeToUiSlot(benchmark::State& state) {
  tovo_test::QtApplication();
  Rig rig;
  MultimediaManagerProxy proxy(rig.policy.get());
  QObject ui;
  int ours_arrived = 0, reference_arrived = 0;
  QObject::connect(&proxy, &MultimediaManagerProxy::SignalMicGainChanged, &ui,
                   [&](float) { ++ours_arrived; });
  Carrier carrier;
  QObject::connect(&carrier, &Carrier::Carry, &ui, [&](float) { ++reference_arrived; });
  ReferenceThread reference_thread(&carrier);

  std::vector<double> ours, reference;
  for (auto _ : state) {
    RunBlock(&ours, &ours_arrived, [&](int i) {
      rig.card->ChangeFromOutside("Capture", AudioDirection::kCapture, (i % 2) ? 0.25f : 0.75f);
    });
    RunBlock(&reference, &reference_arrived, [&](int) { reference_thread.Wake(); });
  }
  state.counters["ours_p50_ns"] = Percentile(ours, 0.5);
  state.counters["reference_p50_ns"] = Percentile(reference, 0.5);
}
BENCHMARK(BM_MicGainChangeToUiSlot)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetMicLevelThroughManager(benchmark::State& state) {
  Rig rig;
  mox::policy::MultimediaManagerBase* manager = rig.policy->GetMultimediaManager().get();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetMicLevel());
}
BENCHMARK(BM_GetMicLevelThroughManager);

void BM_GetMicLevelOfEngine(benchmark::State& state) {
  Rig rig;
  mox::AudioEngine* engine = rig.voice.get();
  for (auto _ : state) benchmark::DoNotOptimize(engine->GetMicLevel());
}
BENCHMARK(BM_GetMicLevelOfEngine);

}  // namespace

BENCHMARK_MAIN();

#include "multimedia_bench.moc"
