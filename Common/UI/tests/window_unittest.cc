// The framed window base: stored geometries corrected onto the screen, the
// tiled title-bar icons, the delayed minimise and the content widget.
#include "Common/UI/window.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Common/UI/uisettings.h"
#include "gtest/gtest.h"

namespace {

// Bytes laid out as Qt's widget geometry saver writes them.
QByteArray Geometry(const QRect& frame, const QRect& normal, qint32 screen) {
  // The stream version is pinned so that the byte layout of the rectangles does not follow the
  // default of the Qt release the test is built with.
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_4_0);
  stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << screen
         << quint8(0) << quint8(0);
  return bytes;
}

// Each test runs in a fresh fixture with its own temporary folder as the settings root, so it
// starts with no stored geometry and leaves nothing for the next test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    ASSERT_TRUE(dir_.isValid());
    // QSettings::setPath() affects only objects created afterwards. That is enough here because
    // openUiSettings() makes a new object on every call.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
  }
  QTemporaryDir dir_;
};

// Each rectangle is corrected by its own size, not by a shared offset. Below the screen the frame
// ends at 800 - 400 = 400 and the normal one at 800 - 366 = 434; to the right they end at 1000 -
// 300 = 700 and 1000 - 292 = 708. Sizes must never change.
TEST_F(WindowTest, StoredGeometriesAreMovedOntoTheAvailableArea) {
  const QRect area(0, 0, 1000, 800);
  struct Case {
    const char* name;
    QRect frame, normal;
    QPoint framePos, normalPos;
  } const kCases[] = {
      {"inside stays", QRect(100, 100, 300, 400), QRect(104, 130, 292, 366), QPoint(100, 100),
       QPoint(104, 130)},
      {"left of the screen moves to its left edge", QRect(-900, 100, 300, 400),
       QRect(-896, 130, 292, 366), QPoint(0, 100), QPoint(0, 130)},
      {"below the screen moves up to its bottom", QRect(100, 2000, 300, 400),
       QRect(104, 2030, 292, 366), QPoint(100, 400), QPoint(104, 434)},
      {"above the top comes down; the normal one 20 more", QRect(100, -50, 300, 400),
       QRect(104, -20, 292, 366), QPoint(100, 0), QPoint(104, 20)},
      {"right of the screen moves to its right edge", QRect(3000, 100, 300, 400),
       QRect(3004, 130, 292, 366), QPoint(700, 100), QPoint(708, 130)},
  };
  for (const Case& c : kCases) {
    QRect frame = c.frame, normal = c.normal;
    Window::correctToArea(area, &frame, &normal);
    EXPECT_EQ(c.framePos, frame.topLeft()) << c.name;
    EXPECT_EQ(c.normalPos, normal.topLeft()) << c.name;
    EXPECT_EQ(c.frame.size(), frame.size()) << c.name;
    EXPECT_EQ(c.normal.size(), normal.size()) << c.name;
  }
}

// The two results come from different rectangles: the position is the corrected frame's, hence
// exactly the top of the area, while the size is the normal rectangle's 292 by 366.
TEST_F(WindowTest, AGeometryOfARemovedScreenLandsOnThePrimaryOne) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  openUiSettings()->setValue(QStringLiteral("lastDefaultWindowGeometry"),
                             Geometry(QRect(area.right() + 2000, area.top() - 100, 300, 400),
                                      QRect(area.right() + 2004, area.top() - 90, 292, 366), 7));
  Window window;
  const QPoint pos = window.savedPosition();
  const QSize size = window.savedSize();
  EXPECT_TRUE(area.contains(pos)) << pos.x() << "," << pos.y();
  EXPECT_EQ(area.top(), pos.y());
  EXPECT_EQ(QSize(292, 366), size);
}

// A null QPoint is also the point (0, 0), so the position alone cannot tell "nothing stored" from
// the origin; the invalid size can. The three bytes of "abc" end inside the eight bytes that
// Geometry() writes before its first rectangle.
TEST_F(WindowTest, NothingOrTooLittleStoredGivesNoPlace) {
  Window window;
  EXPECT_TRUE(window.savedPosition().isNull());
  EXPECT_FALSE(window.savedSize().isValid());
  openUiSettings()->setValue(QStringLiteral("lastDefaultWindowGeometry"),
                             QByteArray("abc"));
  EXPECT_TRUE(window.savedPosition().isNull());
  EXPECT_FALSE(window.savedSize().isValid());
}

// A later start reads the file afresh (a copy in a new folder, past the
// settings' cache of the file): the geometry is there.
TEST_F(WindowTest, ASavedGeometryComesBackAtTheNextStart) {
  Window window;
  window.setGeometry(40, 60, 320, 240);
  window.saveWindowGeometry();
  const QString file = openUiSettings()->fileName();
  // The value must be on disk before the file is copied. Settings objects on one file share their
  // pending changes within the process, so syncing this new object also writes what the window
  // stored.
  openUiSettings()->sync();
  QTemporaryDir next;
  ASSERT_TRUE(next.isValid());
  // Cutting off the old root keeps the path below it, so the copy lies exactly where QSettings
  // looks once the root is switched.
  const QString copy = next.path() + file.mid(dir_.path().size());
  // QFile::copy() does not create missing folders.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
  ASSERT_TRUE(QFile::copy(file, copy));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, next.path());
  // Guards the test itself: if the settings opened another file, the size check below would prove
  // nothing.
  ASSERT_EQ(copy, openUiSettings()->fileName());
  Window later;
  EXPECT_EQ(QSize(320, 240), later.savedSize());
}

TEST_F(WindowTest, ASavedGeometryComesBackUnderTheWindowsName) {
  Window window;
  window.setGeometry(40, 60, 320, 240);
  window.saveWindowGeometry();
  EXPECT_FALSE(window.storedGeometry().isEmpty());
  EXPECT_TRUE(openUiSettings()->contains(QStringLiteral("lastDefaultWindowGeometry")));
  EXPECT_EQ(QSize(320, 240), window.savedSize());
}

// Valid indexes are 0 to 4, and the neighbours on both sides give a null icon. The 13 by 26 image
// holds two stacked tiles and so has no Selected picture, which is why a 13 by 13 Selected size
// shows that a button's image has more than two.
TEST_F(WindowTest, TitleButtonIconsAreCutFromTiles) {
  for (int i = 0; i < 5; ++i) {
    const QIcon icon = Window::titleButtonIcon(i);
    EXPECT_FALSE(icon.isNull()) << i;
    EXPECT_EQ(QList<QSize>{QSize(13, 13)}, icon.availableSizes(QIcon::Selected)) << i;
  }
  EXPECT_TRUE(Window::titleButtonIcon(5).isNull());
  EXPECT_TRUE(Window::titleButtonIcon(-1).isNull());

  // Two tiles: normal and active pictures only.
  QImage image(13, 26, QImage::Format_ARGB32);
  image.fill(Qt::red);
  const QString path = dir_.filePath(QStringLiteral("two.png"));
  ASSERT_TRUE(image.save(path));
  const QIcon two = Window::tiledIcon(path);
  EXPECT_FALSE(two.availableSizes(QIcon::Normal).isEmpty());
  EXPECT_FALSE(two.availableSizes(QIcon::Active).isEmpty());
  EXPECT_TRUE(two.availableSizes(QIcon::Selected).isEmpty());
  EXPECT_TRUE(Window::tiledIcon(dir_.filePath(QStringLiteral("missing.png"))).isNull());
}

// The clock starts before showSmall(), so it covers the whole delay. The lower bound of 90 leaves
// room for a timer that fires slightly early; 10000 is only the limit for giving up.
TEST_F(WindowTest, ShowSmallMinimisesAbout100msLater) {
  Window window;
  window.show();
  QElapsedTimer timer;
  timer.start();
  window.showSmall();
  EXPECT_FALSE(window.isMinimized());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 10000));
  EXPECT_GE(timer.elapsed(), 90);
}

TEST_F(WindowTest, TheContentWidgetGivesTheSizeHint) {
  Window window;
  EXPECT_FALSE(window.sizeHint().isValid());
  auto* label = new QLabel(QStringLiteral("hello"));
  label->setFixedSize(123, 45);
  window.setContentWidget(label);
  EXPECT_EQ(window.contentPane(), label->parentWidget());
  // The hint is compared with the label's own sizeHint(), not with its fixed size of 123 by 45.
  EXPECT_EQ(label->sizeHint(), window.sizeHint());
  EXPECT_EQ(&window, topLevelWindowOf(label));
  window.setContentWidget(nullptr);
  EXPECT_FALSE(window.sizeHint().isValid());
  EXPECT_EQ(nullptr, topLevelWindowOf(nullptr));
}

TEST_F(WindowTest, AWidgetPropertyRestylesAtOnce) {
  QLabel label;
  label.setStyleSheet(QStringLiteral("QLabel[alert=\"true\"] { color: #ff0000; }"));
  // Polishing first applies the sheet while the property is still unset, so the red colour can
  // only come from the restyling that setWidgetProperty() triggers.
  label.ensurePolished();
  setWidgetProperty(&label, "alert", true);
  EXPECT_EQ(QColor(255, 0, 0), label.palette().color(QPalette::WindowText));
  setWidgetProperty(nullptr, "alert", true);  // Nothing happens.
}

}  // namespace
