/*
 * Checks the overlays that are windows or widgets of their own: a window that covers a video
 * widget and is cut to what it has painted, a status bar that fades, and a plain frame. The
 * fixture supplies a window with a video area inside it, and each test builds its overlay on the
 * stack, so it is gone before the widgets it covers. Fades run on timers, so the tests wait for
 * the time line's finished signal before they read the result.
 */
#include "Desktop/overlay/overlaywidget.h"

#include <QBitmap>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/overlay/frameoverlay.h"
#include "Desktop/overlay/statusoverlay.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "gtest/gtest.h"

namespace {

// Registered while statics are initialised, so the application exists before the first fixture
// builds its widgets. googletest owns the environment and deletes it.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class OverlayWidgetTest : public ::testing::Test {
 protected:
  OverlayWidgetTest() {
    window_.resize(400, 300);
    window_.move(50, 60);
    video_.setGeometry(20, 30, 320, 240);
  }
  // video_ has to follow window_: it is destroyed first and leaves its parent, which would
  // otherwise delete a member.
  QWidget window_;
  QWidget video_{&window_};
};

TEST_F(OverlayWidgetTest, CoversItsParentAndIsMaskedToTheCanvasWithoutACompositor) {
  OverlayWidget overlay(&video_);
  ASSERT_FALSE(overlay.usesTranslucency());  // the offscreen screen does not composite
  EXPECT_TRUE(overlay.windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(overlay.windowFlags() & Qt::Tool);
  auto* label = new QLabel(&overlay);
  label->setStyleSheet(QStringLiteral("background: rgb(200, 30, 30);"));
  label->setGeometry(10, 20, 60, 30);
  window_.show();
  overlay.show();
  overlay.updatePosition();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
  EXPECT_EQ(overlay.geometry(), QRect(video_.mapToGlobal(QPoint(0, 0)), QSize(320, 240)));
  // repaint() paints at once, whereas update() would only queue it, so the canvas and the mask can
  // be read on the next lines.
  overlay.repaint();
  EXPECT_EQ(overlay.canvas().size(), QSize(320, 240));
  EXPECT_EQ(overlay.sizeHint(), QSize(320, 240));
  EXPECT_EQ(overlay.mask(), QRegion(overlay.canvas().mask()));
  // Just the label's rectangle is left of the window; without a compositor the rest would cover
  // the video.
  EXPECT_EQ(overlay.mask(), QRegion(10, 20, 60, 30));

  // updatePosition() is not called again, so the overlay has to notice by itself both the move of
  // the window and the resize of the video.
  window_.move(150, 80);  // the window moves: the overlay follows
  EXPECT_EQ(overlay.pos(), video_.mapToGlobal(QPoint(0, 0)));
  video_.resize(300, 200);
  EXPECT_EQ(overlay.size(), QSize(300, 200));

  overlay.hide();  // hidden, nothing of the canvas is left
  EXPECT_FALSE(overlay.mask().intersects(QRect(10, 20, 60, 30)));
}

TEST_F(OverlayWidgetTest, TheStatusBarFadesInAndOut) {
  StatusOverlay status(&video_);
  EXPECT_EQ(status.objectName(), QStringLiteral("StatusOverlayClass"));
  EXPECT_EQ(status.fade()->duration(), 75);
  window_.show();
  QPixmap picture(20, 20);
  picture.fill(Qt::yellow);
  status.showStatus(picture, QStringLiteral("<b>Reconnecting</b>"));
  EXPECT_TRUE(status.isVisible());
  EXPECT_EQ(status.alpha(), 0);
  // Created after the fade has started, yet it cannot miss the end: the time line advances only
  // when the event loop runs, first in wait().
  QSignalSpy finished(status.fade(), &QTimeLine::finished);
  ASSERT_TRUE(finished.wait(2000));
  EXPECT_EQ(status.alpha(), 255);
  EXPECT_EQ(status.message(), QStringLiteral("<b>Reconnecting</b>"));
  status.updatePosition();
  status.repaint();
  EXPECT_TRUE(status.grab().save(tovo_test::screenshotPath(QStringLiteral("statusoverlay.png"))));

  status.hideStatus();
  // Must not turn the running fade round: when it finishes, the bar has to be hidden.
  status.reshow();  // a hide is pending: no fade in
  ASSERT_TRUE(finished.wait(2000));
  EXPECT_FALSE(status.isVisible());

  status.showStatus(picture, QStringLiteral("again"));
  ASSERT_TRUE(finished.wait(2000));
  // Hides at once, with no fade to wait for.
  status.dismiss();
  EXPECT_FALSE(status.isVisible());
}

TEST_F(OverlayWidgetTest, TheFrameIsAThinWhiteBorderOnNothing) {
  FrameOverlay frame;
  EXPECT_EQ(frame.objectName(), QStringLiteral("FrameOverlayClass"));
  EXPECT_EQ(frame.size(), QSize(210, 143));
  frame.resize(320, 240);
  QImage out(320, 240, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it makes alpha 0 mean that nothing was painted
  // there.
  out.fill(0);
  // DrawChildren without DrawWindowBackground keeps the widget's own background out of the image,
  // so the inside can stay transparent.
  frame.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  tovo_test::saveImage(out, QStringLiteral("frameoverlay.png"));
  // The border is two pixels wide: columns 0 and 1 are white, and column 2 is already empty.
  EXPECT_EQ(out.pixelColor(0, 120), QColor(255, 255, 255));
  EXPECT_EQ(out.pixelColor(1, 120), QColor(255, 255, 255));
  EXPECT_EQ(tovo_test::alphaAt(out, 2, 120), 0);
  EXPECT_EQ(tovo_test::alphaAt(out, 160, 120), 0);
  EXPECT_EQ(out.pixelColor(319, 239), QColor(255, 255, 255));
}

}  // namespace
