// The one mixer change thread: bursts coalesced, changes forwarded from the
// fake mixer's wake-ups, a removed card, the watch bound.
#include "mediacore/mixerchangethread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/testing/fakemixer.h"

namespace {

using mediacore_testing::FakeMixer;
using std::chrono::milliseconds;
typedef ChangeCoalescer::Clock Clock;

// The times are computed, not slept, so the 50 ms window is tested to the millisecond: nothing is
// due at 49 and the held level is due at 50.
TEST(ChangeCoalescerTest, TheFirstChangeAtOnceTheRestOfTheBurstAsOneReport) {
  struct Step {
    int at_ms;
    float level;  // < 0: only ask what is due.
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<int, float>> reports;  // When, what.
  };
  // In the drag, 0.1 at 0 is told at once and 0.2 is held until 50. That report opens a new
  // window, in which 0.4 replaces 0.3 and is told at 100; at 160 nothing is left. In the last case
  // nobody asks at 50, so 0.2 is still held when 0.3 arrives at 60: 0.3 is told at once and 0.2 is
  // dropped for good.
  const Case kCases[] = {
      {"a single change is reported at once", {{0, 0.5f}, {100, -1}}, {{0, 0.5f}}},
      {"a burst: the first, then the last when the window closes",
       {{0, 0.1f}, {10, 0.2f}, {20, 0.3f}, {40, 0.4f}, {49, -1}, {50, -1}, {200, -1}},
       {{0, 0.1f}, {50, 0.4f}}},
      {"a drag longer than the window: one report per window",
       {{0, 0.1f}, {30, 0.2f}, {50, -1}, {60, 0.3f}, {90, 0.4f}, {100, -1}, {160, -1}},
       {{0, 0.1f}, {50, 0.2f}, {100, 0.4f}}},
      {"a change after a quiet window is a new burst",
       {{0, 0.1f}, {70, 0.2f}, {80, 0.3f}, {120, -1}},
       {{0, 0.1f}, {70, 0.2f}, {120, 0.3f}}},
      {"a held level is superseded by a change after its window",
       {{0, 0.1f}, {10, 0.2f}, {60, 0.3f}, {200, -1}},
       {{0, 0.1f}, {60, 0.3f}}},
  };
  const Clock::time_point t0 = Clock::now();
  for (const Case& c : kCases) {
    ChangeCoalescer coalescer;
    std::vector<std::pair<int, float>> reports;
    for (const Step& s : c.steps) {
      const Clock::time_point now = t0 + milliseconds(s.at_ms);
      // Left unset on purpose: it is read only after Due has returned true.
      float level;
      if (s.level >= 0) {
        if (coalescer.Change(now, s.level)) reports.push_back({s.at_ms, s.level});
      } else if (coalescer.Due(now, &level)) {
        reports.push_back({s.at_ms, level});
      }
    }
    EXPECT_EQ(c.reports, reports) << c.name;
    // The steps of each case end with nothing held, and max() is how the coalescer says that there
    // is no time to wake for.
    EXPECT_EQ(Clock::time_point::max(), coalescer.deadline()) << c.name;
  }
}

// Records what a watch reports; waits with a deadline.
class Levels : public MixerVolumeListener {
 public:
  // Called on the change thread while the test waits on its own, hence the lock around seen_.
  void VolumeChanged(AudioDirection direction, float scalar) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({direction, scalar});
    changed_.notify_all();
  }
  // Looks at the newest report only, so a level that was already followed by another does not
  // count. The predicate is checked before sleeping, so a report that came before the call is not
  // missed. The comparison is exact; callers pass the very float they gave to the mixer.
  bool WaitFor(float level, milliseconds limit = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !seen_.empty() && seen_.back().second == level; });
  }
  // Returns a copy taken under the lock, so the caller can compare it while further reports
  // arrive.
  std::vector<std::pair<AudioDirection, float>> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<AudioDirection, float>> seen_;
};

// Both volumes start at 0.5, and the tests move them to other values, so that each move is a real
// change.
std::shared_ptr<FakeMixer> CardWithVolumes() {
  auto mixer = std::make_shared<FakeMixer>();
  mixer->AddVolume("Capture", AudioDirection::kCapture, 2, {}, 0.5f);
  mixer->AddVolume("Master", AudioDirection::kPlayback, 2, {}, 0.5f);
  return mixer;
}

TEST(MixerChangeThreadTest, BothDirectionsOfOneCardAreReportedToTheirListeners) {
  MixerChangeThread thread;
  auto mixer = CardWithVolumes();
  Levels capture, render;
  ASSERT_NE(0, thread.Watch(mixer, AudioDirection::kCapture, &capture));
  ASSERT_NE(0, thread.Watch(mixer, AudioDirection::kPlayback, &render));
  mixer->ChangeFromOutside("Capture", AudioDirection::kCapture, 0.25f);
  ASSERT_TRUE(capture.WaitFor(0.25f));
  mixer->ChangeFromOutside("Master", AudioDirection::kPlayback, 0.75f);
  ASSERT_TRUE(render.WaitFor(0.75f));
  // Comparing the whole list also shows that neither listener was told of the other direction's
  // change.
  EXPECT_EQ((std::vector<std::pair<AudioDirection, float>>{{AudioDirection::kCapture, 0.25f}}),
            capture.seen());
  EXPECT_EQ((std::vector<std::pair<AudioDirection, float>>{{AudioDirection::kPlayback, 0.75f}}),
            render.seen());
}

TEST(MixerChangeThreadTest, ABurstEndsInOneReportOfItsLastLevel) {
  MixerChangeThread thread;
  auto mixer = CardWithVolumes();
  Levels capture;
  ASSERT_NE(0, thread.Watch(mixer, AudioDirection::kCapture, &capture));
  const int kChanges = 40;
  for (int i = 1; i <= kChanges; ++i)
    mixer->ChangeFromOutside("Capture", AudioDirection::kCapture, i / 100.0f);
  // The same division as in the loop's last round, so the floats are equal bit for bit. The first
  // change is told at once and later ones at most once per 50 ms window, which keeps the count low
  // for a loop this short.
  ASSERT_TRUE(capture.WaitFor(kChanges / 100.0f));
  // However the thread's wake-ups fell, far fewer reports than changes,
  // and the last one is the burst's last level.
  EXPECT_LT(capture.seen().size(), 10u);
}

TEST(MixerChangeThreadTest, AnUnchangedLevelAndAnEndedWatchReportNothing) {
  MixerChangeThread thread;
  auto mixer = CardWithVolumes();
  Levels capture, render;
  const int capture_watch = thread.Watch(mixer, AudioDirection::kCapture, &capture);
  ASSERT_NE(0, thread.Watch(mixer, AudioDirection::kPlayback, &render));
  // The playback volume moves; the capture volume, read again, has not.
  mixer->ChangeFromOutside("Master", AudioDirection::kPlayback, 0.1f);
  ASSERT_TRUE(render.WaitFor(0.1f));
  thread.Unwatch(capture_watch);
  mixer->ChangeFromOutside("Capture", AudioDirection::kCapture, 0.9f);
  mixer->ChangeFromOutside("Master", AudioDirection::kPlayback, 0.2f);
  // Silence cannot be waited for, so a later playback change serves as the marker: once 0.2 is
  // told, the capture change made before it has been passed over. It may fall into the window
  // opened by 0.1 and then arrives when that closes.
  ASSERT_TRUE(render.WaitFor(0.2f));
  EXPECT_TRUE(capture.seen().empty());
}

TEST(MixerChangeThreadTest, ARemovedCardEndsItsWatchesWithALogLine) {
  mox::logger::testing::LogCapture log;
  MixerChangeThread thread;
  auto gone = CardWithVolumes();
  // Needs a name of its own, because the log line is matched by card and the other mixer keeps the
  // default hw:CARD=Fake.
  auto kept = std::make_shared<FakeMixer>("hw:CARD=Kept");
  kept->AddVolume("Capture", AudioDirection::kCapture, 1);
  Levels on_gone, on_kept;
  ASSERT_NE(0, thread.Watch(gone, AudioDirection::kCapture, &on_gone));
  ASSERT_NE(0, thread.Watch(kept, AudioDirection::kCapture, &on_kept));
  gone->Unplug();
  // Made after the unplugging, so 0.9 must never reach on_gone.
  gone->ChangeFromOutside("Capture", AudioDirection::kCapture, 0.9f);
  // The other card's watch goes on. Its wake-up finds the removed card's
  // descriptor ready too, and that card is serviced first (watched first).
  kept->ChangeFromOutside("Capture", AudioDirection::kCapture, 0.3f);
  ASSERT_TRUE(on_kept.WaitFor(0.3f));
  // Needs no wait of its own: the removed card was serviced before the report that on_kept has
  // just received. Exactly one line is expected, so the dead card must not be logged again on
  // later wake-ups.
  EXPECT_EQ(1, log.Count("The mixer of hw:CARD=Fake stopped reporting", 3)) << log.All();
  EXPECT_TRUE(on_gone.seen().empty());
}

TEST(MixerChangeThreadTest, WatchesPastTheBoundAndMixersWithoutAVolumeAreRefused) {
  mox::logger::testing::LogCapture log;
  MixerChangeThread thread;
  auto mixer = CardWithVolumes();
  Levels levels;
  std::vector<int> ids;
  // The same mixer, direction and listener each time: repeated watches are not merged, and each
  // one counts towards the bound.
  for (size_t i = 0; i < MixerChangeThread::kMaxWatches; ++i) {
    ids.push_back(thread.Watch(mixer, AudioDirection::kCapture, &levels));
    ASSERT_NE(0, ids.back());
  }
  EXPECT_EQ(0, thread.Watch(mixer, AudioDirection::kCapture, &levels));
  EXPECT_EQ(1, log.Count("Refusing a mixer watch", 4)) << log.All();
  // Ending one watch makes room for exactly one more, which the next line takes, so the bound is
  // reached again.
  thread.Unwatch(ids.back());
  EXPECT_NE(0, thread.Watch(mixer, AudioDirection::kCapture, &levels));

  auto silent = std::make_shared<FakeMixer>("hw:CARD=Silent");
  // A boost is a capture control but does not count as a capture volume. The bound is full at this
  // point, yet the line expected is the one about the missing volume, so that check must not be
  // hidden behind the bound.
  silent->AddVolume("Mic Boost", AudioDirection::kCapture, 1);
  EXPECT_EQ(0, thread.Watch(silent, AudioDirection::kCapture, &levels));
  EXPECT_EQ(1, log.Count("The mixer of hw:CARD=Silent has no capture volume", 3)) << log.All();
}

}  // namespace
