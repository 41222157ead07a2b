// The snapshot viewer on real picture files: fitting, actual size, the pan
// loop and its cursors, and saving. Screenshots go to the build tree.
#include "Common/Application/snapshotviewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

// Registered during static initialisation, so the GUI application is there before a test creates a
// pixmap or widget.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// Writes a w by h test picture into the temporary folder and returns its path. The suffix of the
// name decides the file format.
QString Picture(const QTemporaryDir& dir, const char* name, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QPainter p(&image);
  p.setPen(QPen(Qt::yellow, 8));
  p.drawEllipse(QRect(0, 0, w, h).adjusted(10, 10, -10, -10));
  // The painter has to let go of the image before it is saved.
  p.end();
  const QString path = dir.filePath(QString::fromLatin1(name));
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a path.
  EXPECT_TRUE(image.save(path));
  return path;
}

// Sends a press and a release straight to the viewport, where the scroll area gets its mouse
// input. The point is in viewport coordinates, so it does not move with the scrolled picture.
// sendEvent is synchronous: the viewer has reacted by the time this returns.
void Click(SnapshotViewer* v, Qt::MouseButton button, QPoint at) {
  QWidget* port = v->viewport();
  QMouseEvent press(QEvent::MouseButtonPress, at, port->mapToGlobal(at), button, button,
                    Qt::NoModifier);
  QApplication::sendEvent(port, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, port->mapToGlobal(at), button,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(port, &release);
}

// No button is held during the move, so a pan that follows it is one that goes on after the click
// has ended.
void Move(SnapshotViewer* v, QPoint to) {
  QWidget* port = v->viewport();
  QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(port, &move);
}

// The result of saving is ignored: a screenshot that cannot be written does not fail the test.
void Screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  w->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + name);
}

class SnapshotViewerTest : public ::testing::Test {
 protected:
  // No event loop runs between tests, so a deletion that closing has queued is carried out here by
  // hand. The QPointer turns null if the viewer is already gone, which the check before close
  // relies on.
  void TearDown() override {
    if (viewer_) viewer_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The fixture remembers one viewer, so a second call in the same test would leave the first one
  // out of TearDown.
  SnapshotViewer* Open(const QString& path) {
    viewer_ = new SnapshotViewer;
    viewer_->showSnapshot(path);
    return viewer_;
  }
  QTemporaryDir dir_;
  QPointer<SnapshotViewer> viewer_;
};

TEST_F(SnapshotViewerTest, FitsKeepingTheAspectAndTogglesActualSize) {
  SnapshotViewer* v = Open(Picture(dir_, "big.jpg", 1600, 800));
  EXPECT_EQ(QStringLiteral("%1 - Tovo Snapshot Viewer").arg(dir_.filePath("big.jpg")),
            v->windowTitle());
  EXPECT_TRUE(v->isFit());
  const QSize port = v->viewport()->size();
  const QSize fitted = v->imageLabel()->size();
  EXPECT_EQ(port.width(), fitted.width());
  // The picture is twice as wide as it is high, so the width is the limit and the height follows:
  // a viewport 800 wide gives a label of 800 x 400.
  EXPECT_EQ(port.width() / 2, fitted.height());
  EXPECT_EQ(Qt::ScrollBarAlwaysOff, v->horizontalScrollBarPolicy());
  EXPECT_EQ(QStringLiteral("zoom_in_cursor.png"), v->cursorName());
  Screenshot(v, QStringLiteral("viewer_fit.png"));

  Click(v, Qt::LeftButton, QPoint(20, 20));
  EXPECT_FALSE(v->isFit());
  EXPECT_EQ(QSize(1600, 800), v->imageLabel()->size());
  EXPECT_EQ(Qt::ScrollBarAsNeeded, v->horizontalScrollBarPolicy());
  EXPECT_EQ(QStringLiteral("zoom_out_cursor.png"), v->cursorName());
  Screenshot(v, QStringLiteral("viewer_actual_size.png"));
  // The same click goes back to fit and must give exactly the earlier size, so the scroll bars
  // shown in between may not leave a smaller viewport behind.
  Click(v, Qt::LeftButton, QPoint(20, 20));
  EXPECT_TRUE(v->isFit());
  EXPECT_EQ(fitted, v->imageLabel()->size());
}

TEST_F(SnapshotViewerTest, ASmallPictureIsScaledUpAndClicksBesideItDoNothing) {
  SnapshotViewer* v = Open(Picture(dir_, "small.png", 100, 100));
  const QSize port = v->viewport()->size();
  // A square picture is limited by the shorter side of the viewport: at 800 x 600 the 100 x 100
  // picture becomes 600 x 600.
  const int side = qMin(port.width(), port.height());
  EXPECT_EQ(QSize(side, side), v->imageLabel()->size());
  // Beside the square picture is not on it.
  Click(v, Qt::LeftButton, QPoint(side + 10, 10));
  EXPECT_TRUE(v->isFit());
}

// The hit test counts what is scrolled away: after scrolling a wide, short
// picture the click below it is still off the picture.
TEST_F(SnapshotViewerTest, HitTestCountsTheScrollOffset) {
  SnapshotViewer* v = Open(Picture(dir_, "wide.png", 3000, 100));
  // Fitted, this picture is very flat: a viewport 600 wide leaves it 20 high, so the click has to
  // stay close to the top to hit it.
  Click(v, Qt::LeftButton, QPoint(5, 5));
  ASSERT_FALSE(v->isFit());
  v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->maximum());
  QCoreApplication::processEvents();
  // The label itself moves left by the scrolled distance. With a maximum of 2200, the click at x =
  // 50 further down lands on column 2250 of the picture.
  EXPECT_EQ(-v->horizontalScrollBar()->maximum(), v->imageLabel()->x());
  Click(v, Qt::LeftButton, QPoint(50, 150));
  EXPECT_FALSE(v->isFit()) << "below the picture";
  Click(v, Qt::LeftButton, QPoint(50, 50));
  EXPECT_TRUE(v->isFit());
}

TEST_F(SnapshotViewerTest, PanScrollsTowardThePointerAndFocusLossEndsIt) {
  SnapshotViewer* v = Open(Picture(dir_, "pan.png", 3000, 2000));
  const QPoint origin(200, 200);
  Click(v, Qt::MiddleButton, origin);
  EXPECT_FALSE(v->isFit()) << "a middle click in fit shows actual size";
  EXPECT_FALSE(v->isPanning());
  // Panning takes a second middle click, because the first one was used up by the change to actual
  // size.
  Click(v, Qt::MiddleButton, origin);
  ASSERT_TRUE(v->isPanning());
  EXPECT_EQ(QStringLiteral("pan_middle.png"), v->cursorName());

  Move(v, origin + QPoint(20, 10));  // |dx| + |dy| = 30: the dead zone.
  const int x0 = v->horizontalScrollBar()->value();
  QTest::qWait(40);
  EXPECT_EQ(x0, v->horizontalScrollBar()->value());
  EXPECT_EQ(QStringLiteral("pan_middle.png"), v->cursorName());

  // A distance of 40 is outside the dead zone. With dy at 0 only the horizontal bar may move.
  Move(v, origin + QPoint(40, 0));
  QTest::qWait(45);
  const int moved = v->horizontalScrollBar()->value() - x0;
  EXPECT_GT(moved, 0);
  // How many timer steps fit into the wait varies between runs, so the test asks for some movement
  // in whole steps rather than a fixed distance.
  EXPECT_EQ(0, moved % 5) << "5 pixels a step";
  EXPECT_EQ(0, v->verticalScrollBar()->value());
  EXPECT_EQ(QStringLiteral("pan_east.png"), v->cursorName());

  // Each axis is only 30 away, but the sum of 60 leaves the dead zone, and both axes together
  // select a diagonal cursor.
  Move(v, origin + QPoint(-30, -30));
  QTest::qWait(25);
  EXPECT_EQ(QStringLiteral("pan_north_west.png"), v->cursorName());

  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  // The event goes to the viewer and not to its viewport, unlike the mouse events.
  QApplication::sendEvent(v, &out);
  EXPECT_FALSE(v->isPanning());
  // Ending the pan keeps actual size, so the cursor is the one that offers zooming out.
  EXPECT_EQ(QStringLiteral("zoom_out_cursor.png"), v->cursorName());
  const int stopped = v->horizontalScrollBar()->value();
  QTest::qWait(30);
  EXPECT_EQ(stopped, v->horizontalScrollBar()->value()) << "the loop ended";
}

TEST_F(SnapshotViewerTest, SavingKeepsTheSnapshotAndFollowsTheName) {
  const QString path = Picture(dir_, "Snapshot0.jpg", 64, 48);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray original = file.readAll();
  file.close();
  SnapshotViewer* v = Open(path);

  EXPECT_TRUE(v->saveTo(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(original, file.readAll()) << "saving onto itself leaves it intact";
  file.close();

  const QString copy = dir_.filePath("copy.jpg");
  // The temporary QFile creates an empty file and closes it at the end of the statement, so saveTo
  // meets an existing target.
  QFile(copy).open(QIODevice::WriteOnly);  // An older file there gives way.
  EXPECT_TRUE(v->saveTo(copy));
  QFile copied(copy);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  // Equal bytes mean the file was copied; decoding and encoding a JPEG again would normally change
  // them.
  EXPECT_EQ(original, copied.readAll());

  const QString png = dir_.filePath("as.png");
  EXPECT_TRUE(v->saveTo(png));
  EXPECT_EQ(QByteArray("png"), QImageReader(png).format()) << "the format follows the name";
  EXPECT_EQ(QSize(64, 48), QImage(png).size());

  EXPECT_FALSE(v->saveTo(dir_.filePath("no/such/folder/x.png")));
}

TEST_F(SnapshotViewerTest, AnUnreadablePictureSaysSo) {
  QFile bad(dir_.filePath("bad.jpg"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();
  SnapshotViewer* v = Open(bad.fileName());
  EXPECT_EQ(QStringLiteral("The snapshot cannot be shown."), v->imageLabel()->text());
  // With no picture loaded, neither click has a result to check; the viewer only has to survive
  // them.
  Click(v, Qt::LeftButton, QPoint(2, 2));
  Click(v, Qt::MiddleButton, QPoint(2, 2));
}

}  // namespace
