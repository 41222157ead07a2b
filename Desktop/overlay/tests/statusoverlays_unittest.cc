/*
 * Checks the notices laid over the video: those about the call, those about driving, and how they
 * stack on the drive controls. Each layer is added to the host's group, so a change of status
 * repaints the layer and then the group's image, whose pixels the tests probe. Alpha 0 at a probe
 * means nothing is drawn there. Window positions assume the host's 640 x 480 unless a test resizes
 * it.
 */
#include <QFontMetrics>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/textoverlayitem.h"
#include "Desktop/overlay/widgetoverlayitem.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "Desktop/overlay/testing/statuswidget.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::alphaAt;
using tovo_test::OverlayHost;
using tovo_test::StatusWidget;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// shown() reports names in this order, not in the order they appeared, so expected lists must
// follow it: a camera switch shown after a connection problem is still listed before it.
const char* const kPanes[] = {"RemoteMute", "NetworkSwitch", "CameraSwitch", "RemoteAudioMute",
                              "OptimizingConnection"};

class CallStatusOverlayTest : public ::testing::Test {
 protected:
  CallStatusOverlayTest() { host_.group.addOverlay(QStringLiteral("CallStatus"), &call_); }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const char* name : kPanes) {
      // Every name in kPanes must exist in the overlay, as the item is used without a null check.
      if (call_.item(QLatin1String(name))->isVisible()) out.push_back(name);
    }
    return out;
  }
  void screenshot(const QString& name) {
    EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(name)));
  }

  OverlayHost host_;
  CallStatusOverlay call_{&host_};
};

using Panes = std::vector<std::string>;

TEST_F(CallStatusOverlayTest, ShowsThePanesTheFlagsAndTheLastKindAskFor) {
  // The steps build on each other, so their order matters. Kind 2 replaces the pane of kind 1, and
  // clearing 2 does not bring it back. Kinds 4 and 5 can show together; kind 3 hides them but
  // keeps their flags, so both return when it is cleared.
  struct Step {
    const char* name;
    bool show;
    int kind;
    Panes panes;
  } const kSteps[] = {
      {"far end muted covers the picture", true, 1, {"RemoteMute"}},
      {"then the audio mute pane alone", true, 2, {"RemoteAudioMute"}},
      {"clearing 2 hides it", false, 2, {}},
      {"a connection problem", true, 4, {"OptimizingConnection"}},
      {"and a camera switch", true, 5, {"CameraSwitch", "OptimizingConnection"}},
      {"roaming hides the others", true, 3, {"NetworkSwitch"}},
      {"kind 0 is ignored", true, 0, {"NetworkSwitch"}},
      {"roaming over brings them back", false, 3, {"CameraSwitch", "OptimizingConnection"}},
      {"kind 6 shows nothing new", true, 6, {"CameraSwitch", "OptimizingConnection"}},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    if (s.show)
      call_.showStatus(s.kind);
    else
      call_.clearStatus(s.kind);
    EXPECT_EQ(shown(), s.panes);
    EXPECT_EQ(call_.isVisible(), !s.panes.empty());
  }
  // Kind 6 has no pane in the list but is still recorded as the latest status.
  EXPECT_EQ(call_.currentStatus(), 6);
  screenshot(QStringLiteral("callstatus_camera_and_connection.png"));
  EXPECT_GT(alphaAt(*host_.group.overlay(), 320, 5), 0);

  call_.clearAllStatus();
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(call_.isVisible());
  // The group's image has to lose the panes as well, with no repaint asked for here.
  EXPECT_EQ(alphaAt(*host_.group.overlay(), 320, 5), 0);
  EXPECT_EQ(alphaAt(*host_.group.overlay(), 320, 240), 0);
}

TEST_F(CallStatusOverlayTest, EveryNoticeHasItsScreenshot) {
  // Kinds 1, 3 and 5 cover the whole picture, so they are probed near the top edge and at the
  // rounded corner (0, 0). Kinds 2 and 4 are smaller panes in the middle, probed at the centre and
  // just outside.
  struct Case {
    int kind;
    const char* file;
    QPoint inside, outside;
  } const kCases[] = {
      {1, "callstatus_1_remotemute.png", {320, 5}, {0, 0}},
      {2, "callstatus_2_remoteaudiomute.png", {320, 240}, {140, 240}},
      {3, "callstatus_3_networkswitch.png", {320, 5}, {0, 0}},
      {4, "callstatus_4_optimizingconnection.png", {320, 240}, {320, 125}},
      {5, "callstatus_5_cameraswitch.png", {320, 5}, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    // Notices add up, for example 4 and 5, so without this a screenshot could contain the pane of
    // the case before.
    call_.clearAllStatus();
    call_.showStatus(c.kind);
    screenshot(QLatin1String(c.file));
    const QImage& out = *host_.group.overlay();
    EXPECT_GT(alphaAt(out, c.inside.x(), c.inside.y()), 0);
    EXPECT_EQ(alphaAt(out, c.outside.x(), c.outside.y()), 0);  // a rounded corner, or outside the pane
  }
}

TEST_F(CallStatusOverlayTest, TheFarEndsNameIsPlainTextShortenedToItsPane) {
  // Markup of 30 characters plus 470 wide letters makes 500. The tags and the entity must appear
  // as typed instead of being read as rich text.
  const QString name = QStringLiteral("<b>Robot</b> &amp; <img src=x>") + QString(470, QLatin1Char('W'));
  ASSERT_EQ(name.size(), 500);
  call_.setRemoteName(name);
  call_.showStatus(2);
  auto* pane = qobject_cast<TextOverlayItem*>(call_.item(QStringLiteral("RemoteAudioMute")));
  ASSERT_NE(pane, nullptr);
  const QString text = pane->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("<b>Rob"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\u2026 has Muted"))) << text.toStdString();
  // Takes the fixed ending off, leaving the name with its ellipsis, which is the part that must
  // fit the pane's width less 50 pixels.
  const QString shortened = text.left(text.size() - QStringLiteral(" has Muted").size());
  EXPECT_LE(QFontMetrics(pane->font()).horizontalAdvance(shortened), pane->size().width() - 50);
  screenshot(QStringLiteral("callstatus_long_name.png"));
  const QImage& out = *host_.group.overlay();
  EXPECT_GT(alphaAt(out, 320, 240), 0);
  // One point beyond each side of the pane, then the picture's corner: the long name must not
  // widen the pane or spill out of it.
  for (const QPoint p : {QPoint(144, 240), QPoint(495, 240), QPoint(320, 129), QPoint(320, 350), QPoint(0, 0)}) {
    // Packs the point into one number for the failure message: (144, 240) reads 144240.
    SCOPED_TRACE(p.x() * 1000 + p.y());
    EXPECT_EQ(alphaAt(out, p.x(), p.y()), 0);
  }
  // The full-picture pane gets the name too, shortened to its own width.
  auto* full = qobject_cast<TextOverlayItem*>(call_.item(QStringLiteral("RemoteMute")));
  EXPECT_TRUE(full->text().endsWith(QStringLiteral("\u2026 has Muted")));
  EXPECT_GT(full->text().size(), text.size());

  // The pane is already showing, and its text must change at once. A line break becomes a space,
  // and a name that fits is not shortened.
  call_.setRemoteName(QStringLiteral("Tovo\nKitchen"));
  EXPECT_EQ(pane->text(), QStringLiteral("Tovo Kitchen has Muted"));
}

TEST_F(CallStatusOverlayTest, UsesTheNoticeFaceOrASansSerifOne) {
  const QFont font = CallStatusOverlay::noticeFont();
  EXPECT_EQ(font.pointSize(), 24);
  EXPECT_EQ(font.weight(), QFont::Bold);
  EXPECT_EQ(font.styleHint(), QFont::Helvetica);
  // QFontInfo gives the font really found on this machine, not the one asked for. A family with
  // "Serif" in its name passes only if it also has "Sans".
  const QString family = QFontInfo(font).family();
  EXPECT_FALSE(family.contains(QLatin1String("Serif")) && !family.contains(QLatin1String("Sans")))
      << family.toStdString();
}

class DriveStatusOverlayTest : public ::testing::Test {
 protected:
  DriveStatusOverlayTest() { host_.group.addOverlay(QStringLiteral("DriveStatus"), &status_); }
  OverlayHost host_;
  DriveStatusOverlay status_{&host_};
};

TEST_F(DriveStatusOverlayTest, PlacesTheBumpAndWiFiNoticesForTheWindowsSize) {
  // Both panes are centred: (640 - 200) / 2 = 220 and (640 - 350) / 2 = 145. At 320 x 240 the
  // Wi-Fi pane's height halves to 110 but its width stays 350, so its left edge is (320 - 350) / 2
  // = -15. The bump's top, 82.5, is rounded to 83.
  struct Case {
    QSize window;
    QRect crash, wifi;
  } const kCases[] = {
      {{640, 480}, {220, 165, 200, 150}, {145, 130, 350, 220}},
      {{1280, 960}, {440, 330, 400, 300}, {290, 260, 700, 440}},
      {{320, 240}, {110, 83, 100, 75}, {-15, 65, 350, 110}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.window.width());
    host_.resize(c.window);
    status_.layoutItems();
    EXPECT_EQ(status_.item(QStringLiteral("CrashWidget"))->geometry(), c.crash);
    EXPECT_EQ(status_.item(QStringLiteral("WiFiRangeWidget"))->geometry(), c.wifi);
  }
}

TEST_F(DriveStatusOverlayTest, ShowsOneNotificationAndRepaintsOnlyOnAChange) {
  EXPECT_FALSE(status_.isVisible());
  // -1 means that nothing has been set yet, as distinct from 0, which clears a notice.
  EXPECT_EQ(status_.notification(), -1);
  QSignalSpy changed(&status_, &VideoOverlay::overlayChanged);
  status_.setNotification(2);
  // The first change may repaint more than once, so the count is kept and compared: setting the
  // same value again must add nothing.
  const int once = changed.count();
  EXPECT_GE(once, 1);
  status_.setNotification(2);
  EXPECT_EQ(changed.count(), once);
  EXPECT_TRUE(status_.isVisible());
  EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(QStringLiteral("drivestatus_2_wifi.png"))));
  EXPECT_GT(alphaAt(*host_.group.overlay(), 320, 240), 0);
  // Five pixels left of the Wi-Fi pane, which starts at x 145.
  EXPECT_EQ(alphaAt(*host_.group.overlay(), 140, 240), 0);

  status_.setNotification(1);
  EXPECT_TRUE(status_.item(QStringLiteral("CrashWidget"))->isVisible());
  EXPECT_FALSE(status_.item(QStringLiteral("WiFiRangeWidget"))->isVisible());
  EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(QStringLiteral("drivestatus_1_bump.png"))));
  const QColor burst = host_.group.overlay()->pixelColor(320, 195);  // the burst's orange, above the word
  EXPECT_GT(burst.red(), 200);
  EXPECT_LT(burst.blue(), 100);

  status_.setNotification(0);
  EXPECT_FALSE(status_.isVisible());
  EXPECT_EQ(alphaAt(*host_.group.overlay(), 320, 240), 0);
}

TEST_F(DriveStatusOverlayTest, TheMirrorFollowsTheStatusWidgetInsideTheVideoWindow) {
  // The call view: the video window at (0, 0) and the status widget, 200 x 40,
  // sliding in from below the video.
  QWidget view;
  view.resize(640, 560);
  // The view becomes the parent of a fixture member and would delete it on its own destruction, so
  // the host is taken out again at the end of the test.
  host_.setParent(&view);
  host_.move(0, 0);
  StatusWidget widget(&view);
  widget.setGeometry(220, 520, 200, 40);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  status_.setNotificationWidget(&widget, &host_);
  OverlayItem* mirror = status_.item(QStringLiteral("DriveStatusNotification"));

  struct Step {
    const char* name;
    bool shown;
    QPoint at;
    QRect painted;  // in the video window; empty when nothing is
  } const kSteps[] = {
      {"below the video: nothing", true, {220, 520}, {}},
      {"half way in", true, {220, 460}, {220, 460, 200, 20}},
      {"all the way in", true, {220, 420}, {220, 420, 200, 40}},
      {"hidden", false, {220, 420}, {}},
      {"shown again further up", true, {220, 300}, {220, 300, 200, 40}},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    widget.slideTo(s.at);
    widget.setShown(s.shown);
    const QImage& out = *host_.group.overlay();
    // The layer counts as visible whenever the widget is shown, even while the widget is still
    // below the video and nothing is painted.
    EXPECT_EQ(status_.isVisible(), s.shown);
    if (!s.painted.isEmpty()) {
      // The mirror is cut at the video's lower edge: a widget 40 high at y 460 has 480 - 460 = 20
      // rows inside.
      EXPECT_EQ(mirror->geometry(), s.painted);
      EXPECT_EQ(out.pixelColor(s.painted.center()), QColor(0, 160, 0));
      EXPECT_EQ(alphaAt(out, s.painted.left() - 1, s.painted.center().y()), 0);
    }
    // Row 479 is the last of the video. It is painted just in the half-way step, where 460 + 20 -
    // 1 = 479; fully in, the widget ends at 459, and an empty QRect has bottom -1.
    EXPECT_EQ(alphaAt(out, 320, 479), s.painted.bottom() == 479 ? 255 : 0);
  }
  EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(QStringLiteral("drivestatus_mirror.png"))));

  // A widget that goes away is forgotten, and the mirror paints nothing.
  auto* gone = new StatusWidget(&view);
  gone->setGeometry(20, 20, 100, 30);
  gone->show();
  status_.setNotificationWidget(gone, &host_);
  gone->setShown(true);
  EXPECT_EQ(host_.group.overlay()->pixelColor(70, 35), QColor(0, 160, 0));
  delete gone;
  EXPECT_EQ(static_cast<WidgetOverlayItem*>(mirror)->widget(), nullptr);
  // Showing and clearing another notice repaints the layer, after which the deleted widget's green
  // must be gone from its image.
  status_.setNotification(2);
  status_.setNotification(0);
  EXPECT_EQ(alphaAt(*status_.overlayImage(), 70, 35), 0);
  host_.setParent(nullptr);
}

}  // namespace

namespace {

// Source-over of premultiplied |top| on |bottom|, per channel.
int over(int top, int topAlpha, int bottom) { return top + bottom * (255 - topAlpha) / 255; }

// Blends the two layers' own pixels by hand and compares the result with the group's. Layers added
// later lie on top, so the order of the addOverlay() calls is what is being tested.
TEST(OverlayStackTest, TheDriveNoticesLieOverTheDriveControls) {
  OverlayHost host;
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  DriveOverlay drive(&host);
  DriveStatusOverlay status(&host);
  host.group.addOverlay(QStringLiteral("Drive"), &drive);
  host.group.addOverlay(QStringLiteral("DriveStatus"), &status);
  drive.repaint(true);
  status.setNotification(2);
  EXPECT_TRUE(host.grab().save(tovo_test::screenshotPath(QStringLiteral("stack_drive_and_wifi.png"))));
  const QPoint probe(320, 330);  // inside the drive area and the Wi-Fi pane, off its text
  const QRgb under = drive.overlayImage()->pixel(probe);
  const QRgb top = status.overlayImage()->pixel(probe);
  const QRgb out = host.group.overlay()->pixel(probe);
  ASSERT_GT(qAlpha(under), 0);
  ASSERT_GT(qAlpha(top), 0);
  // The tolerance of 2 absorbs rounding. As an example of the formula, a top value of 0 with alpha
  // 128 over 255 gives 0 + 255 * 127 / 255 = 127.
  EXPECT_NEAR(qAlpha(out), over(qAlpha(top), qAlpha(top), qAlpha(under)), 2);
  EXPECT_NEAR(qRed(out), over(qRed(top), qAlpha(top), qRed(under)), 2);
  // Stacked the other way round the drive area's white would lie on top.
  EXPECT_LT(qRed(out), qRed(under));
}

}  // namespace
