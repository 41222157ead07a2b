// The remote video window's two paths that must keep up with the user and
// the video, each against a reference measured in the same run:
//  - input to command: an XTest pointer motion over the drive overlay
//    during a drag to the Drive the policy's motion interface receives
//    (median), against an XTest motion to a plain widget's mouse handler
//    on the same X server;
//  - overlay per frame at 1280 x 720: a drag step's layer repaint, the
//    group's composite and sw_SetVideoBitmapOverlay (with the engine's copy
//    of the image into its compositor), against the interval between the
//    test-pattern camera's frames as the engine receives them (15 a
//    second, the call's video rate).
// The program starts its own Xvfb server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>

#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/testing/windowpolicy.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"
#include "mediacore/videomixer.h"
#include "mediacore/win32engines.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/privatexvfb.h"

// Last: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;
const char kRobot[] = "mirla-r1@tovo.test/robot";

template <typename F>
bool RunUntil(F done, int ms = 3000) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The policy's motion interface notes when each drive arrives.
class TimingPolicy : public tovo_test::WindowPolicy {
 public:
  void Drive(const std::string&, float, float, bool, bool) override {
    ++drives;
    last = Clock::now();
  }
  int drives = 0;
  Clock::time_point last;
};

class PlainWidget : public QWidget {
 public:
  int moves = 0;
  Clock::time_point last;

 protected:
  void mouseMoveEvent(QMouseEvent*) override {
    ++moves;
    last = Clock::now();
  }
};

// A window bound to a robot's call as the call view binds it.
struct Bound {
  explicit Bound(QSize size) {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    root.buddyManager()->BuddyUpdate("mirla-r1@tovo.test", "mirla-r1@tovo.test", "R", {}, Sub(3));
    root.buddyManager()->ReceivedPresence(kRobot, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    root.buddyManager()->ReceivedCapabilities(kRobot, {jabber::NS_MOX_MIRLA.str()});
    root.callManager()->CallCreated("c1", kRobot, true, true, true);
    window.setGeometry(0, 0, size.width(), size.height());
    window.setSession(&session);
    window.setCallId(QStringLiteral("c1"));
    window.setChat(session.chatManager()->findChatByCallId(QStringLiteral("c1")));
    window.show();
    window.setVideoActive(true);
    window.setDrivingEnabled(true);
  }
  ~Bound() { session.chatManager()->reset(); }
  QPoint dragStart() {
    const QRect area = window.driveOverlay()->driveArea();
    return QPoint(area.center().x(), area.bottom() - area.height() / 3);
  }
  QTemporaryDir config;
  TimingPolicy policy;
  PolicyProxy root{&policy};
  MoxSession session{&root};
  RemoteVideoWindow window;
};

void BM_PointerMotionToDrive(benchmark::State& state) {
  Bound bound(QSize(640, 480));
  PlainWidget plain;
  plain.setMouseTracking(true);
  plain.setGeometry(700, 0, 320, 240);
  plain.show();
  Display* display = XOpenDisplay(nullptr);
  if (!display || !RunUntil([&] { return bound.window.isVisible() && plain.isVisible(); })) {
    state.SkipWithError("no X display");
    if (display) XCloseDisplay(display);
    return;
  }
  RunUntil([] { return false; }, 300);
  const QPoint start = bound.window.mapToGlobal(bound.dragStart());
  XTestFakeMotionEvent(display, -1, start.x(), start.y(), 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XFlush(display);
  RunUntil([&] { return bound.policy.drives > 0; });
  std::vector<double> ours, reference;
  int step = 0;
  for (auto _ : state) {
    ++step;
    const int dx = (step % 20) - 10, dy = -(step % 7) * 3;
    // Over the drive overlay, the button held: one drive per motion.
    const int drives = bound.policy.drives;
    const Clock::time_point moved = Clock::now();
    XTestFakeMotionEvent(display, -1, start.x() + dx, start.y() + dy, 0);
    XFlush(display);
    if (!RunUntil([&] { return bound.policy.drives > drives; })) {
      state.SkipWithError("a motion drove nothing");
      break;
    }
    ours.push_back(std::chrono::duration<double, std::nano>(bound.policy.last - moved).count());
    // The plain widget, the same kind of motion on the same server.
    const QPoint to = plain.mapToGlobal(QPoint(100 + dx, 100 + dy));
    XTestFakeButtonEvent(display, 1, False, 0);
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), 0);
    XFlush(display);
    RunUntil([&] { return false; }, 5);
    const int moves = plain.moves;
    const Clock::time_point plainMoved = Clock::now();
    XTestFakeMotionEvent(display, -1, to.x() + 1, to.y() + 1, 0);
    XFlush(display);
    if (!RunUntil([&] { return plain.moves > moves; })) {
      state.SkipWithError("the plain widget saw no motion");
      break;
    }
    reference.push_back(std::chrono::duration<double, std::nano>(plain.last - plainMoved).count());
    // Back to the drag.
    XTestFakeMotionEvent(display, -1, start.x(), start.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    RunUntil([&] { return bound.policy.drives > drives + 1; }, 500);
  }
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  state.counters["ours_ns"] = Median(ours);
  state.counters["reference_ns"] = Median(reference);
  XCloseDisplay(display);
}
BENCHMARK(BM_PointerMotionToDrive)->Iterations(60)->Unit(benchmark::kMillisecond);

// The engine's side of the overlay: its compositor takes a copy of each
// image it is handed.
void BM_OverlayPerFrame(benchmark::State& state) {
  const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Bound bound(size);
  VideoMixer mixer(2);
  bound.policy.engine.overlay = [&](const QImage* image) {
    mixer.SetOverlay(image ? std::make_unique<QImage>(*image) : nullptr, 0, 1.0f);
  };
  std::unique_ptr<VideoDeviceIo> camera = CreateTestPatternCamera(kTestPatternCameraName, 15);
  CaptureSize capture{640, 480};
  uint32_t bytes = 0;
  if (!camera || camera->Open() != 0 || camera->SetFormat(kPixelYuyv, &capture, &bytes) != 0 ||
      camera->StartStreaming() != 0) {
    state.SkipWithError("no test-pattern camera");
    return;
  }
  RunUntil([] { return false; }, 200);
  const QPoint start = bound.dragStart();
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::MouseButton button) {
    QMouseEvent e(type, at, bound.window.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&bound.window, &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  std::vector<double> ours, frames;
  Clock::time_point lastFrame;
  int step = 0;
  for (auto _ : state) {
    // The engine's next picture, and the time since the one before.
    const uint8_t* data = nullptr;
    uint32_t length = 0, index = 0;
    if (camera->Dequeue(1000, &data, &length, &index) != 0) {
      state.SkipWithError("no picture");
      break;
    }
    const Clock::time_point now = Clock::now();
    mixer.PushYuy2(VideoMixer::kRemoteStream, data, 640, 480);
    camera->Requeue(index);
    if (step > 0) frames.push_back(std::chrono::duration<double, std::nano>(now - lastFrame).count());
    lastFrame = now;
    ++step;
    // One drag step: a move that turns the overlay's pointer and buttons.
    const QPoint at = start + QPoint((step % 2) ? -size.width() / 4 : size.width() / 4, -(step % 5) * 4);
    const Clock::time_point before = Clock::now();
    send(QEvent::MouseMove, at, Qt::LeftButton, Qt::NoButton);
    bound.window.driveOverlay()->repaint(true);
    ours.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
  }
  send(QEvent::MouseButtonRelease, start, Qt::NoButton, Qt::LeftButton);
  // The window's last requests come when it goes, after this mixer.
  bound.policy.engine = tovo_test::EngineRequests();
  camera->StopStreaming();
  camera->Close();
  state.counters["ours_ns"] = Median(ours);
  state.counters["reference_ns"] = Median(frames);
}
BENCHMARK(BM_OverlayPerFrame)->Args({1280, 720})->Iterations(45)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tovo_test::RunBenchmarksOnPrivateXvfb(argc, argv, "1280x800x24");
}
