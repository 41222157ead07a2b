// Mediacore's screen-saver switch against real D-Bus: a private session bus
// (a dbus-daemon started here) with a screen saver service of this test's
// own. A media thread run by PlatformThreadManager holds the screen saver
// off while it runs: one Inhibit at its start, one UnInhibit of that cookie
// at its end, also when its stop timed out first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "logger/testing/logcapture.h"
#include "mediacore/incomingvideoprocessor.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/screensaver.h"
#include "mediacore/tests/videojittertesting.h"
#include "tests/support/private_dbus.h"

// LeakSanitizer looks this function up by its plain C name, hence the extern "C". A leak is left
// out of the report when any frame of its allocation stack lies in one of these libraries, so
// leaks made through them stay hidden too.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libdbus-1.so*\nleak:*libQt5DBus.so*\nleak:*libQt5Core.so*\n";
}

namespace {

tovo_test::PrivateBus session_bus;

// Runs Qt's event loop (which serves the fake service) until |done| holds.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // serving any event.
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The body of a video thread: holds the screen saver off while it runs.
// With |stubborn| it ignores a stop until |release| is set.
struct VideoThread {
  PlatformThreadManager manager;
  std::atomic<bool> stubborn{false};
  std::atomic<bool> release{false};
  // Set by the media thread and polled by the test: once true, the hold has been made and
  // |configured| has its final value.
  std::atomic<bool> held{false};
  std::atomic<bool> configured{false};

  static int Body(void* user) {
    VideoThread* t = static_cast<VideoThread*>(user);
    // Lives as long as Body runs, so the cookie goes back on return and not when a stop is asked
    // for.
    ScreenSaverHold hold;
    t->configured = hold.configured();
    t->held = true;
    while (t->manager.running() || (t->stubborn && !t->release)) {
      if (!PlatformThreadManager::Sleep(20) && t->stubborn) {
        // sleep_for is a Boost interruption point. Without this guard a pending interruption would
        // throw out of the loop and end the thread before |release| is set.
        boost::this_thread::disable_interruption stay;
        while (!t->release) boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
      }
    }
    return 0;
  }
};

// SetUp only connects and makes the service object. Each test calls Register itself, so that one
// can run with no service on the bus.
class ScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus_.isConnected());
    saver_.reset(new FakeScreenSaver());
  }
  void TearDown() override {
    // The object leaves the bus before it is freed. This also runs for a test that failed before
    // registering.
    Unregister();
    saver_.reset();
  }
  void Register() {
    ASSERT_TRUE(bus_.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(bus_.registerObject("/org/freedesktop/ScreenSaver", saver_.get(),
                                    QDBusConnection::ExportAllSlots));
  }
  void Unregister() {
    bus_.unregisterObject("/org/freedesktop/ScreenSaver");
    bus_.unregisterService("org.freedesktop.ScreenSaver");
  }

  // QDBusConnection has no default constructor, so this is a placeholder until SetUp assigns the
  // session bus.
  QDBusConnection bus_{QString()};
  std::unique_ptr<FakeScreenSaver> saver_;
};

TEST_F(ScreenSaverTest, AVideoThreadInhibitsAtItsStartAndReturnsTheCookieAtItsEnd) {
  Register();
  EXPECT_TRUE(ScreenSaverConfigured());
  VideoThread thread;
  ASSERT_TRUE(thread.manager.Start(&VideoThread::Body, &thread));
  ASSERT_TRUE(SpinUntil([&] { return thread.held.load(); }));
  EXPECT_TRUE(thread.configured);
  EXPECT_EQ(1, saver_->inhibits);
  EXPECT_EQ(1u, saver_->held.size());
  // Read before the stop, since the set is empty once the cookie has been returned.
  const uint cookie = *saver_->held.begin();
  EXPECT_TRUE(thread.manager.StopWithTimeout(250));
  // The UnInhibit is counted only when this thread's event loop serves it, so the test spins even
  // though the stop has succeeded.
  ASSERT_TRUE(SpinUntil([&] { return saver_->uninhibits == 1; }));
  EXPECT_EQ(std::vector<uint>{cookie}, saver_->returned);
  EXPECT_TRUE(saver_->held.empty());
  EXPECT_EQ(1, saver_->inhibits);
}

// The incoming video processor over a jitter buffer that plays pictures.
class PlayingOwner : public IIncomingVideoOwner {
 public:
  PlayingOwner() : jb(nullptr, &decoder, nullptr, 0) {
    for (int i = 0; i < 40; ++i) {
      // Sequence numbers start at 1 and timestamps at 0: i = 0 gives 1 and 0 with the IDR picture,
      // i = 39 gives 40 and 117000 with a plain slice.
      videojitter::Insert(&jb, videojitter::Packet(static_cast<uint16_t>(i + 1), 3000u * i, true,
                                                   true, i ? videojitter::kSliceNal : videojitter::kIdrNal));
    }
  }
  IVideoPlayout* ReceivingPlayout() override { return &jb; }
  mox::VideoChannelNotifications* ReceivingListener() override { return nullptr; }
  void GenerateFastUpdateRequest() override {}
  End2EndIncomingStats* ReceivingStats() override { return nullptr; }
  // Declared before |jb|, which is given its address, so it is built first and destroyed last.
  videojitter::FakeDecoder decoder;
  CVideoJitterBuffer jb;
};

TEST_F(ScreenSaverTest, TheIncomingVideoProcessorHoldsTheScreenSaverOffWhilePicturesPlay) {
  Register();
  PlayingOwner owner;
  std::unique_ptr<CIncomingVideoSampleProcessor> processor(new CIncomingVideoSampleProcessor(&owner));
  processor->FillPool();
  processor->SetState(2);
  ASSERT_TRUE(SpinUntil([&] { return processor->frames_shown() > 0 && saver_->inhibits == 1; }));
  EXPECT_EQ(1u, saver_->held.size());
  EXPECT_EQ(0, saver_->uninhibits);
  const uint cookie = *saver_->held.begin();
  // Destroying the processor is what ends the hold here; |owner| is declared earlier and so
  // outlives it.
  processor.reset();
  ASSERT_TRUE(SpinUntil([&] { return saver_->uninhibits == 1; }));
  EXPECT_EQ(std::vector<uint>{cookie}, saver_->returned);
  EXPECT_EQ(1, saver_->inhibits) << "one Inhibit for the processor's whole run";
}

TEST_F(ScreenSaverTest, TheCookieIsReturnedAfterATimedOutStop) {
  Register();
  VideoThread thread;
  // Set before Start, so the thread sees it from its first pass.
  thread.stubborn = true;
  ASSERT_TRUE(thread.manager.Start(&VideoThread::Body, &thread));
  ASSERT_TRUE(SpinUntil([&] { return thread.held.load(); }));
  // Body stays in its loop for want of |release|, so the 20 ms run out and the hold is still
  // alive.
  EXPECT_FALSE(thread.manager.StopWithTimeout(20));
  EXPECT_EQ(0, saver_->uninhibits) << "the thread still runs";
  thread.release = true;
  ASSERT_TRUE(SpinUntil([&] { return saver_->uninhibits == 1; }));
  EXPECT_TRUE(saver_->held.empty());
  EXPECT_EQ(1, saver_->inhibits);
  thread.manager.Stop();
}

TEST_F(ScreenSaverTest, WithoutTheServiceOneLineIsLoggedAndNothingIsReturned) {
  // In place before the first lookup, so its log line is caught. The check here and the hold in
  // the thread both look for the service, yet one line is expected in all.
  mox::logger::testing::LogCapture capture;
  EXPECT_FALSE(ScreenSaverConfigured());
  {
    VideoThread thread;
    ASSERT_TRUE(thread.manager.Start(&VideoThread::Body, &thread));
    ASSERT_TRUE(SpinUntil([&] { return thread.held.load(); }));
    EXPECT_FALSE(thread.configured);
    thread.manager.Stop();
  }
  int lines = 0;
  for (const auto& r : capture.records()) {
    if (r.text.rfind("No screen saver service: ", 0) == 0) ++lines;
  }
  EXPECT_EQ(1, lines);
  Register();  // Anything sent at the thread's end would show now.
  // The condition never holds, so this just serves events for 100 ms, and its false result is
  // expected.
  SpinUntil([] { return false; }, 100);
  EXPECT_EQ(0, saver_->uninhibits);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no bus, so it works where dbus-daemon is absent.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!session_bus.Start()) {
    fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  // Must come before the first use of sessionBus(), which connects to the address found in the
  // environment and then keeps that connection. Otherwise the tests would talk to the user's own
  // session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.address.c_str(), 1);
  int result;
  {
    // The block ends the application before the daemon is stopped.
    QCoreApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  session_bus.Stop();
  return result;
}
