/*
 * Drives a capture graph with the test-pattern camera and judges it by its return codes, its frame
 * counters and the pixels that reach the display. The tests block in a loop that runs Qt events,
 * because the view can only repaint while the UI thread handles them. A screenshot is turned into
 * luma and its frame code read back, which ties what is on the screen to a numbered camera frame.
 */
#include "mediacore/directshowcapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "mediacore/tests/framepool.h"
#include "mediacore/videopreview.h"
#include "mediacore/win32engines.h"

namespace {

class DirectShowCaptureTest : public ::testing::Test {
 protected:
  // QApplication keeps references to argc and argv for its whole life, so both are static here. An
  // application that already exists is reused, since Qt allows only one per process.
  static void SetUpTestSuite() {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "mediacore_unittests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }

  // Pumps the UI thread until |done| or 10 s.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling a single event.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // What the display shows of |window| (the X server's pixels under Xvfb),
  // kept in the build tree.
  static QImage Screenshot(QWidget* window, const char* name) {
    QImage shot;
    if (QGuiApplication::platformName() == "xcb" && QGuiApplication::primaryScreen()) {
      shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
    }
    // A null grab and the platforms other than xcb end up here: the widget is then rendered
    // straight into the image and the display is not consulted.
    if (shot.isNull()) shot = window->grab().toImage();
    QDir().mkpath("screenshots");
    shot.save(QString("screenshots/%1-%2.png").arg(name, QGuiApplication::platformName()));
    return shot.convertToFormat(QImage::Format_RGB32);
  }

  // The frame code read back from a picture of the view.
  static bool ReadCode(const QImage& image, FrameCode* code) {
    // One byte per pixel with no padding between rows. The cast comes before the multiplication,
    // so the product is formed in size_t.
    std::vector<uint8_t> luma(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        luma[static_cast<size_t>(y) * image.width() + x] =
            static_cast<uint8_t>(qGray(image.pixel(x, y)));
      }
    }
    return ReadFrameCode(luma.data(), image.width(), image.height(), 1, image.width(), code);
  }
};

TEST_F(DirectShowCaptureTest, PreviewShowsThePatternAndSurvivesANewWindow) {
  // Declared before the capture object, so the pool is destroyed after it.
  OutgoingFramePool pool(8);
  QWidget first;
  first.resize(640, 480);
  first.show();
  CDirectShowCapture capture(&pool, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, capture.SetVideoWindow(kTestPatternCamera, &first, true, false));
  ASSERT_EQ(S_OK, capture.Run());
  ASSERT_TRUE(WaitFor([&] { return capture.preview()->frames_shown() >= 5; }));
  // Let the queued repaint of the newest frame land, then look.
  ASSERT_TRUE(WaitFor([&] {
    FrameCode code;
    return ReadCode(Screenshot(&first, "preview"), &code) && code.number >= 4;
  }));
  const QImage shot = Screenshot(&first, "preview");
  EXPECT_EQ(640, shot.width());
  // Below the code band: one of the eight bars, each channel full or off.
  const QColor bar = shot.pixelColor(320, 240);
  // The bands allow 23 steps at either end: 0 to 23 counts as off and 232 to 255 as full. A blend
  // of two bars would fall between them.
  for (int channel : {bar.red(), bar.green(), bar.blue()}) {
    EXPECT_TRUE(channel < 24 || channel > 231) << channel;
  }
  EXPECT_GE(pool.FrameQueue()->count, 1u);

  QWidget second;
  second.resize(320, 240);
  second.show();
  ASSERT_EQ(S_OK, capture.SetVideoWindow(kTestPatternCamera, &second, true, false));
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(&second, capture.preview()->parentWidget());
  // Read after the move to the second window, so three more frames can only have been shown there.
  const int before = capture.preview()->frames_shown();
  EXPECT_TRUE(WaitFor([&] { return capture.preview()->frames_shown() >= before + 3; }));

  // A null window is a valid request: it returns S_OK, ends the running state and removes the
  // view.
  ASSERT_EQ(S_OK, capture.SetVideoWindow(kTestPatternCamera, nullptr, true, false));
  EXPECT_FALSE(capture.running());
  EXPECT_EQ(nullptr, capture.preview());
}

TEST_F(DirectShowCaptureTest, AWindowClosedUnderTheRunningCameraTakesTheViewAlong) {
  CDirectShowCapture capture(nullptr, PreferredCaptureFormats());
  std::unique_ptr<QWidget> window(new QWidget);
  window->resize(320, 240);
  window->show();
  ASSERT_EQ(S_OK, capture.SetVideoWindow(kTestPatternCamera, window.get(), true, false));
  ASSERT_EQ(S_OK, capture.Run());
  ASSERT_TRUE(WaitFor([&] { return capture.preview()->frames_shown() >= 2; }));
  // Deleting a Qt widget deletes its children, the view included, without a call to the capture
  // object. It must then report a null view and not a dangling pointer.
  window.reset();
  EXPECT_EQ(nullptr, capture.preview());
  // With the view gone there is no frames_shown() to poll, so the camera's own counter shows that
  // it keeps running.
  const uint64_t delivered = capture.camera()->frames_delivered();
  EXPECT_TRUE(WaitFor([&] { return capture.camera()->frames_delivered() >= delivered + 3; }));
  EXPECT_TRUE(capture.running());
}

TEST_F(DirectShowCaptureTest, SecondOpenOfACameraInUse) {
  CDirectShowCapture first(nullptr, PreferredCaptureFormats());
  CDirectShowCapture second(nullptr, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, first.BuildGraph(kTestPatternCamera, true, true, false));
  ASSERT_EQ(S_OK, first.Run());
  EXPECT_EQ(E_CAMERA_IN_USE, second.BuildGraph(kTestPatternCamera, true, true, false));
  // The refused build leaves nothing to run. An unknown camera name gives another code, E_FAIL, so
  // callers can tell the two cases apart.
  EXPECT_EQ(E_POINTER, second.Run());
  EXPECT_EQ(E_FAIL, second.BuildGraph("No Such Camera", true, true, false));
  first.Stop();
}

}  // namespace
