/*
 * Tests CMoxVideoEngine from the camera list to the failure notice, with its surroundings passed
 * in through the constructor: a factory for the video subsystem, a function that lists cameras and
 * a callback for a failed start. With fakevideo::MakeSubsystem, the device calls land in the
 * record of a fakevideo::Scope, which a test also uses beforehand to set failing starts or the
 * decoder's size. An engine without the factory shows what it answers with no subsystem. The last
 * two tests use the real notice, and the first of them leaves a QApplication behind that makes the
 * second skip itself.
 */
#include "mediacore/moxvideoengine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <memory>
#include <thread>

#include "logger/testing/logcapture.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/tests/fakevideodevice.h"
#include "mediacore/win32engines.h"

namespace {

using Devices = std::vector<VideoDeviceName>;
using Entries = std::vector<std::string>;

// The returned function owns a copy of the list, so a caller may pass a temporary.
CMoxVideoEngine::DeviceLister Lister(const Devices& devices) {
  return [devices] { return devices; };
}

// The camera capture issue's list, as a backend of the test gives it: an
// empty name is a card name that could not be read, an empty path a node
// that could not be read.
TEST(MoxVideoEngineTest, EnumerationTable) {
  struct Case {
    const char* name;
    Devices devices;
    // An entry is the name, a tilde and the path, and repeated names are numbered from 2 in list
    // order. A skipped device doesn't use up a number: after the Cam without a path, the next one
    // is plain Cam. Names are compared whole, so Cam between two USB Cam entries stays unnumbered.
    Entries expected;
  } const kCases[] = {
      {"no camera", {}, {}},
      {"the test pattern alone",
       {{kTestPatternCameraName, kTestPatternCameraPath}},
       {kTestPatternCamera}},
      {"three of one name are numbered",
       {{"Cam", "/dev/video0"}, {"Cam", "/dev/video2"}, {"Cam", "/dev/video4"}},
       {"Cam~/dev/video0", "Cam # 2~/dev/video2", "Cam # 3~/dev/video4"}},
      {"an unreadable name lists the path alone",
       {{"", "/dev/video0"}, {"Cam", "/dev/video2"}},
       {"/dev/video0", "Cam~/dev/video2"}},
      {"an unreadable path is skipped", {{"Cam", ""}, {"Cam", "/dev/video1"}}, {"Cam~/dev/video1"}},
      {"a name inside another is not a duplicate",
       {{"USB Cam", "/dev/video0"}, {"Cam", "/dev/video2"}, {"USB Cam", "/dev/video4"}},
       {"USB Cam~/dev/video0", "Cam~/dev/video2", "USB Cam # 2~/dev/video4"}},
      {"counts are per name",
       {{"A", "/dev/video0"}, {"A", "/dev/video1"}, {"B", "/dev/video2"}, {"B", "/dev/video3"}},
       {"A~/dev/video0", "A # 2~/dev/video1", "B~/dev/video2", "B # 2~/dev/video3"}},
  };
  for (const Case& c : kCases) {
    // Init isn't called: the list needs the lister but no subsystem.
    CMoxVideoEngine engine(nullptr, nullptr, Lister(c.devices));
    EXPECT_EQ(c.expected, engine.GetAvailableCaptureDevices()) << c.name;
  }
}

TEST(MoxVideoEngineTest, TheRealListStartsWithTheTestPattern) {
  CMoxVideoEngine engine(nullptr);
  const Entries entries = engine.GetAvailableCaptureDevices();
  // Fatal, because the next line reads the first element.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(kTestPatternCamera, entries[0]);
}

// SetCaptureDevice over a device of the test's own: one step after another
// on one engine, each with its result, the entry afterwards and the
// device's calls.
TEST(MoxVideoEngineTest, CaptureDeviceChoices) {
  // An empty choice stores the bare path /dev/video0, without the name, and that string is what a
  // later choice is compared with. Choosing the same string again is unchanged and starts nothing,
  // whereas an empty choice starts the device each time.
  struct Step {
    const char* name;
    const char* device;
    // How many of the following device starts are to fail; set anew before a step's call.
    int failingStarts;
    mox::MediaEngineCapDevRetCode result;
    const char* entry;     // GetCaptureDevice afterwards.
    int initializeCalls;   // Device starts so far.
  } const kSteps[] = {
      {"an empty choice takes the first path", "", 0, mox::kCapDevOk, "/dev/video0", 1},
      {"an empty name is never unchanged", "", 0, mox::kCapDevOk, "/dev/video0", 2},
      {"the current entry again is unchanged", "/dev/video0", 0, mox::kCapDevUnchanged,
       "/dev/video0", 2},
      {"a failing start keeps the old entry", "Cam # 2~/dev/video2", 1, mox::kCapDevCannotStart,
       "/dev/video0", 3},
      {"the retry starts it", "Cam # 2~/dev/video2", 0, mox::kCapDevOk, "Cam # 2~/dev/video2", 4},
      {"then it is unchanged", "Cam # 2~/dev/video2", 0, mox::kCapDevUnchanged,
       "Cam # 2~/dev/video2", 4},
  };
  fakevideo::Scope scope;
  int notices = 0;
  // The callback takes the place of the message box, so failed starts can be counted without a
  // GUI.
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem,
                         Lister({{"Cam", "/dev/video0"}, {"Cam", "/dev/video2"}}),
                         [&] { ++notices; });
  ASSERT_TRUE(engine.Init(nullptr));
  int failures = 0;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    scope.record.failingStarts = s.failingStarts;
    EXPECT_EQ(s.result, engine.SetCaptureDevice(s.device));
    EXPECT_EQ(s.entry, engine.GetCaptureDevice());
    // Counted afresh from the whole record, so it is compared with the total so far. The failed
    // start counts too: it raises the number from 2 to 3 while the entry stays the same.
    int starts = 0;
    for (const std::string& call : scope.record.Calls()) {
      // rfind with position 0 can match at the start only, which makes this a prefix test.
      if (call.rfind("Initialize ", 0) == 0) {
        ++starts;
        EXPECT_NE(std::string::npos, call.find(" 320x240")) << "the small codec: " << call;
      }
    }
    EXPECT_EQ(s.initializeCalls, starts);
    if (s.result == mox::kCapDevCannotStart) ++failures;
    // One notice per failed start and none for the other results, so both running counts must
    // agree after each step.
    EXPECT_EQ(failures, notices);
  }
}

TEST(MoxVideoEngineTest, NoCameraGivesNoDefault) {
  fakevideo::Scope scope;
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem, Lister({}), [] {});
  engine.Init(nullptr);
  // An empty choice needs a first camera to fall back on. With an empty list it reports that there
  // is no default, and the entry stays empty.
  EXPECT_EQ(mox::kCapDevNoDefault, engine.SetCaptureDevice(""));
  EXPECT_EQ("", engine.GetCaptureDevice());
  EXPECT_TRUE(scope.record.Calls().empty()) << "nothing was started";
}

// With no device to start there is nothing that can fail, so the choice is stored and reported as
// OK.
TEST(MoxVideoEngineTest, WithoutSubsystemTheEntryIsTakenAtOnce) {
  CMoxVideoEngine engine(nullptr, nullptr, Lister({{"Cam", "/dev/video0"}}));
  engine.Init(nullptr);
  EXPECT_EQ(mox::kCapDevOk, engine.SetCaptureDevice(""));
  EXPECT_EQ("/dev/video0", engine.GetCaptureDevice());
}

TEST(MoxVideoEngineTest, CodecsBeforeAndAfterInit) {
  fakevideo::Scope scope;
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
  // Both codecs are already listed before Init, but their id is -1 until it has run; afterwards
  // both share id 96 and differ in size alone.
  std::vector<mox::Codec> codecs = engine.GetCodecs();
  ASSERT_EQ(2u, codecs.size());
  EXPECT_EQ(-1, codecs[0].id);
  EXPECT_EQ(-1, codecs[1].id);
  Win32VideoEngine::InitParams params;
  params.first = 77;
  ASSERT_TRUE(engine.Init(&params));
  EXPECT_EQ(77u, scope.record.window) << "the start record's first value";
  codecs = engine.GetCodecs();
  ASSERT_EQ(2u, codecs.size());
  // The order matters as much as the sizes: the large codec comes first, the small one that
  // capture starts with second.
  struct Expected {
    int width, height;
  } const kSizes[] = {{640, 480}, {320, 240}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(96, codecs[i].id);
    EXPECT_EQ("H264", codecs[i].name);
    EXPECT_EQ(90000, codecs[i].clockrate);
    EXPECT_EQ(768000, codecs[i].bitrate);
    EXPECT_EQ(1, codecs[i].channels);
    EXPECT_EQ(1, codecs[i].preference);
    EXPECT_EQ(kSizes[i].width, codecs[i].width());
    EXPECT_EQ(kSizes[i].height, codecs[i].height());
  }
  // A second Init keeps the subsystem; another record gives 0.
  Win32AudioEngine::InitParams foreign;
  // The factory must have run once in total although Init ran twice, so Terminate doesn't give up
  // the subsystem.
  engine.Terminate();
  ASSERT_TRUE(engine.Init(&foreign));
  EXPECT_EQ(1, scope.record.subsystemsMade);
  // A second engine is needed here, because the first one keeps the subsystem it already has.
  CMoxVideoEngine other(nullptr, &fakevideo::MakeSubsystem);
  other.Init(&foreign);
  EXPECT_EQ(0u, scope.record.window) << "a record of another kind";
}

// What each window operation answers without a video subsystem and with
// the device of the test.
TEST(MoxVideoEngineTest, ForwardsAreGuarded) {
  struct Case {
    const char* name;
    std::function<int(CMoxVideoEngine&)> call;
    // The answer doesn't tell whether the device was called. The window position calls return
    // E_FAIL in both columns although the device gets them, and the overlay calls that are
    // forwarded return 1 even without a device. That is why the device call is a column of its
    // own.
    int without, with;
    const char* deviceCall;  // What the device got; null for nothing.
  };
  const Case kCases[] = {
      {"SetVideoWindow", [](CMoxVideoEngine& e) { return e.SetVideoWindow(nullptr); }, 0, 0,
       "SetVideoWindow"},
      {"SetRemoteWindowPosition",
       [](CMoxVideoEngine& e) { return e.SetRemoteWindowPosition(0, 0, 1, 1); }, E_FAIL, E_FAIL,
       "SetRemoteWindowPosition"},
      {"SetRemoteWindowPosition of a window",
       [](CMoxVideoEngine& e) { return e.SetRemoteWindowPosition(nullptr, 0, 0, 1, 1); }, E_FAIL,
       E_FAIL, "SetRemoteWindowPosition"},
      {"SetLocalWindowPosition",
       [](CMoxVideoEngine& e) { return e.SetLocalWindowPosition(0, 0, 1, 1); }, E_FAIL, E_FAIL,
       "SetLocalWindowPosition"},
      {"GrabLocalVideoImage", [](CMoxVideoEngine& e) { return e.GrabLocalVideoImage("a", "b"); },
       E_FAIL, S_OK, "GrabLocalVideoImage a"},
      {"GrabRemoteVideoImage", [](CMoxVideoEngine& e) { return e.GrabRemoteVideoImage("a", "b"); },
       E_FAIL, S_OK, "GrabRemoteVideoImage a"},
      {"RepaintLocalVideo", [](CMoxVideoEngine& e) { return e.RepaintLocalVideo(); }, E_FAIL, S_OK,
       "RepaintLocalVideo"},
      {"RepaintRemoteVideo", [](CMoxVideoEngine& e) { return e.RepaintRemoteVideo(); }, E_FAIL,
       S_OK, "RepaintRemote"},
      {"local overlay", [](CMoxVideoEngine& e) {
         // The conversion to int lets the overlay calls share one function type with the others in
         // the table.
         return int(e.SetLocalWindowBitmapOverlay(nullptr, nullptr, 1, 2, 3, 4, 0.5f)); },
       1, 1, "SetLocalWindowBitmapOverlay"},
      {"local overlay of a window", [](CMoxVideoEngine& e) {
         // One more pointer in front of the position selects another overload, which answers 0 and
         // never gets to the device.
         return int(e.SetLocalWindowBitmapOverlay(nullptr, nullptr, nullptr, 1, 2, 3, 4, 0.5f)); },
       0, 0, nullptr},
      {"remote overlay with an id", [](CMoxVideoEngine& e) {
         return int(e.SetRemoteWindowBitmapOverlay(nullptr, nullptr, 7L, 1, 2, 3, 4, 0.5f)); },
       1, 1, "SetGraphRemoteOverlay 7"},
      {"remote overlay", [](CMoxVideoEngine& e) {
         return int(e.SetRemoteWindowBitmapOverlay(nullptr, nullptr, 1, 2, 3, 4, 0.5f)); },
       1, 1, "SetRemoteWindowBitmapOverlay"},
      {"SetLocalWindow",
       [](CMoxVideoEngine& e) { return e.SetLocalWindow(nullptr, 0, 0, 0, 1, 1); }, -1, -1,
       nullptr},
      {"SetRemoteWindow",
       [](CMoxVideoEngine& e) { return e.SetRemoteWindow(0, nullptr, 0, 0, 0, 1, 1, nullptr); },
       -1, -1, nullptr},
      {"SetBitmapOverlay", [](CMoxVideoEngine& e) {
         return int(e.SetBitmapOverlay(nullptr, nullptr, nullptr, 1, 2, 3, 4, 0.5f)); },
       0, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fakevideo::Scope scope;
    // Made without the fake factory, so its call can't add to the record, and what is compared
    // below comes from the second engine.
    CMoxVideoEngine bare(nullptr);
    bare.Init(nullptr);
    EXPECT_EQ(c.without, c.call(bare));
    CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
    engine.Init(nullptr);
    EXPECT_EQ(c.with, c.call(engine));
    const std::vector<std::string> calls = scope.record.Calls();
    if (c.deviceCall) {
      EXPECT_EQ(std::vector<std::string>{c.deviceCall}, calls);
    } else {
      // An empty record also shows that Init by itself makes no recorded call.
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(MoxVideoEngineTest, DeviceChangesReachTheSubscriber) {
  struct Subscriber : mox::VideoEngineNotifications {
    std::vector<std::string> seen;
    // The sign in front keeps arrival and removal apart, so a single list checks kind, device and
    // order together.
    void DeviceArrived(const std::string& d) override { seen.push_back("+" + d); }
    void DeviceRemoved(const std::string& d) override { seen.push_back("-" + d); }
  } subscriber;
  CMoxVideoEngine engine(nullptr);
  const DevicePresenceNotification::DeviceChange arrival = DevicePresenceNotification::DeviceArrival;
  const DevicePresenceNotification::DeviceChange removal = DevicePresenceNotification::DeviceRemoval;
  // Dropped means not kept for later either: the subscriber registered next never sees
  // /dev/video0.
  engine.DeviceStateChange("/dev/video0", removal);  // No subscriber: dropped.
  engine.RegisterForVideoEngineNotifications(&subscriber);
  engine.DeviceStateChange("/dev/video1", arrival);
  engine.DeviceStateChange("/dev/video1", removal);
  engine.UnregisterFromVideoEngineNotifications();
  engine.DeviceStateChange("/dev/video2", arrival);
  EXPECT_EQ((std::vector<std::string>{"+/dev/video1", "-/dev/video1"}), subscriber.seen);
}

TEST(MoxVideoEngineTest, DecoderResolutionTakesPositiveSizesOnly) {
  struct Case {
    const char* name;
    int decoderWidth, decoderHeight;
    int width, height;
  } const kCases[] = {
      {"a decoded picture", 640, 480, 640, 480},
      {"nothing decoded yet", 0, -1, 0, 0},
      {"one side only", 320, 0, 320, 0},
  };
  for (const Case& c : kCases) {
    fakevideo::Scope scope;
    // The decoder's size is put in the record before the engine asks for it. Each side is judged
    // by itself: 320 and 0 give 320 and 0, and -1 becomes 0.
    scope.record.decoderWidth = c.decoderWidth;
    scope.record.decoderHeight = c.decoderHeight;
    CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
    engine.Init(nullptr);
    // 99 is none of the expected sizes, so an output that was left unwritten shows up as a
    // failure.
    int w = 99, h = 99;
    engine.GetDecoderResolution(w, h);
    EXPECT_EQ(c.width, w) << c.name;
    EXPECT_EQ(c.height, h) << c.name;
  }
  CMoxVideoEngine bare(nullptr);
  int w = 99, h = 99;
  bare.GetDecoderResolution(w, h);
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);
}

TEST(MoxVideoEngineTest, TheNewestChannelIsRememberedUntilItGoes) {
  CMoxVideoEngine engine(nullptr);
  // The caller owns the channels. The engine is declared before them and so outlives them, which
  // matters because a channel that goes away changes what the engine remembers.
  std::unique_ptr<mox::MediaChannel> first(engine.CreateChannel());
  std::unique_ptr<mox::MediaChannel> second(engine.CreateChannel());
  ASSERT_TRUE(first && second);
  // The index plays no part: 5 here and 0 below both give the newest channel.
  EXPECT_EQ(second.get(), engine.GetChannel(5));
  first.reset();  // An older channel does not clear the newer one.
  EXPECT_EQ(second.get(), engine.GetChannel(0));
  second.reset();
  // After the newest is gone the answer is null; the engine doesn't fall back to an earlier
  // channel.
  EXPECT_EQ(nullptr, engine.GetChannel(0));
}

// The "Video Capture" box: queued, never shown on the caller's stack.
TEST(MoxVideoEngineTest, CaptureFailureBoxIsQueuedToTheGuiThread) {
  // Qt allows one application object per process, so an existing one is used. argc and argv are
  // static because QApplication keeps referring to them for as long as it lives.
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "mediacore_unittests";
    static char* argv[] = {name, nullptr};
    // Not deleted, so it remains for the rest of the process.
    new QApplication(argc, argv);
  }
  // Looks among the top-level windows, since the test gets no pointer to the box. Visibility is
  // checked so that a closed box isn't counted.
  auto boxes = [] {
    std::vector<QMessageBox*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        if (box->isVisible()) found.push_back(box);
      }
    }
    return found;
  };
  fakevideo::Scope scope;
  scope.record.failingStarts = 1;
  // No notice callback is passed, so the engine uses its own notice, the box this test is about.
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem, Lister({{"Cam", "/dev/video0"}}));
  engine.Init(nullptr);
  // From another thread, as the policy's threads call it.
  mox::MediaEngineCapDevRetCode result = 0;
  std::thread caller([&] { result = engine.SetCaptureDevice("Cam~/dev/video0"); });
  // While this thread waits here it handles no events. If SetCaptureDevice waited for the box to
  // be shown or answered, the join would never return.
  caller.join();
  EXPECT_EQ(mox::kCapDevCannotStart, result);
  EXPECT_TRUE(boxes().empty()) << "nothing shown before the GUI thread runs";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The queued box appears once events are processed. The loop does this in slices of up to 20 ms
  // and gives up after 10 s, so a missing box fails the check below and doesn't hang the test.
  while (boxes().empty() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(1u, boxes().size());
  QMessageBox* box = boxes()[0];
  EXPECT_EQ("Video Capture", box->windowTitle().toStdString());
  EXPECT_EQ("Could not start camera capture device", box->text().toStdString());
  EXPECT_EQ(Qt::ApplicationModal, box->windowModality());
  box->close();
}

TEST(MoxVideoEngineTest, CaptureFailureWithoutQtIsALogLine) {
  // Runs its checks only in a process without a Qt application. After the box test in the same
  // process it is skipped, because that test's application still exists.
  if (QCoreApplication::instance()) GTEST_SKIP() << "a Qt application runs in this process";
  mox::logger::testing::LogCapture capture;
  ShowCaptureFailureNotice();
  EXPECT_TRUE(capture.Has("Video Capture: Could not start camera capture device", 4));
}

}  // namespace
