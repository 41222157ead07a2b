/*
 * Checks the base parts of the overlays: single items with their hit test and states, a layer that
 * passes mouse positions to its items and repaints, and the group that stacks layers into one
 * image. Mouse positions reach a layer in a 640 x 480 reference and are scaled to the parent's
 * pixels, in which the items are placed. An item that changes state becomes dirty, the layer
 * repaints it and signals, and the group composes its image anew. Solid boxes and one button from
 * the SVG file make the results readable from single pixels.
 */
#include "Desktop/overlay/videooverlay.h"

#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/overlay/overlaygroup.h"
#include "Desktop/overlay/svgoverlaywidget.h"
#include "Desktop/overlay/textoverlayitem.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::alphaAt;
using tovo_test::OverlayHost;

const QString kSvg = QStringLiteral(":/MoxDesktop/Resources/DriveOverlay.svg");

// A 206 x 26 rounded button: its corner pixel is transparent, its middle opaque.
SvgOverlayWidget* button(QObject* parent = nullptr) {
  // The normal element's name is given twice and the "Down" one once, so the pressed state is the
  // one that looks different. With no parent given, the tests either hold the item in a unique_ptr
  // or add it to a layer.
  return new SvgOverlayWidget(QStringLiteral("Button"), kSvg, QStringLiteral("LeftArrowButton"),
                              QStringLiteral("LeftArrowButton"), QStringLiteral("LeftArrowButtonDown"),
                              QSize(206, 26), parent);
}

// A box of one colour covering the whole item.
TextOverlayItem* box(const QString& name, const QSize& size, const QColor& colour) {
  // With an empty text just the background is drawn, so the font and the white text colour have no
  // effect.
  return new TextOverlayItem(name, QString(), size, Qt::white, colour, QFont());
}

class VideoOverlayTest : public ::testing::Test {
 protected:
  // Runs before each test body, since widgets and pixmaps need an application.
  VideoOverlayTest() { tovo_test::GuiApplication(); }
};

TEST_F(VideoOverlayTest, MapsReferencePositionsIntoTheParentsPixels) {
  // Positions scale by parent size over 640 x 480 and lose their fraction: 641 * 213 / 640 = 213.3
  // becomes 213, and 479 * 160 / 480 = 159.7 becomes 159.
  struct Case {
    const char* name;
    QSize parent;
    QPoint in, out;
  } const kCases[] = {
      {"twice the reference size", {1280, 960}, {320, 240}, {640, 480}},
      {"the reference size itself", {640, 480}, {320, 240}, {320, 240}},
      {"a third, truncated", {213, 160}, {641, 479}, {213, 159}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(c.parent);
    VideoOverlay layer(&window);
    EXPECT_EQ(layer.parentToLocal(c.in), c.out);
    EXPECT_EQ(layer.overlayImage()->size(), c.parent);
  }
}

TEST_F(VideoOverlayTest, AnItemHitsOnlyOnOpaquePixelsAndIsPressedOnce) {
  std::unique_ptr<SvgOverlayWidget> item(button());
  QSignalSpy pressed(item.get(), &OverlayItem::pressed);
  QSignalSpy released(item.get(), &OverlayItem::released);

  item->mousePressed(QPoint(0, 0));  // a transparent corner
  EXPECT_EQ(item->state(), OverlayItem::Normal);
  EXPECT_EQ(pressed.count(), 0);

  item->mousePressed(QPoint(60, 13));
  EXPECT_EQ(item->state(), OverlayItem::Pressed);
  // A second press while already pressed is ignored, so pressed() is sent once per press.
  item->mousePressed(QPoint(61, 13));
  EXPECT_EQ(pressed.count(), 1);

  // The press holds while the button is down, wherever the pointer goes. That way the release
  // reaches the item that was pressed, even far outside it.
  item->mouseMoved(QPoint(500, 300), true);  // off the item, button still down
  EXPECT_EQ(item->state(), OverlayItem::Pressed);
  item->mouseReleased(QPoint(500, 300));
  EXPECT_EQ(item->state(), OverlayItem::Normal);
  EXPECT_EQ(released.count(), 1);
  EXPECT_TRUE(item->isDirty());

  item->mouseReleased(QPoint(60, 13));  // a release that ends no press
  EXPECT_EQ(released.count(), 1);
}

TEST_F(VideoOverlayTest, HoverFollowsThePointerUnlessDisabled) {
  std::unique_ptr<SvgOverlayWidget> item(button());
  QSignalSpy hovered(item.get(), &OverlayItem::hovered);
  item->mouseMoved(QPoint(60, 13), false);
  // Moving on within the item is no new hover, so the count stays at 1.
  item->mouseMoved(QPoint(62, 13), false);
  EXPECT_EQ(item->state(), OverlayItem::Hover);
  EXPECT_EQ(hovered.count(), 1);
  // Still inside the rectangle, but on a transparent corner, which ends the hover.
  item->mouseMoved(QPoint(0, 0), false);
  EXPECT_EQ(item->state(), OverlayItem::Normal);
  item->setEnabled(false);
  item->mouseMoved(QPoint(60, 13), false);
  item->mousePressed(QPoint(60, 13));
  EXPECT_EQ(item->state(), OverlayItem::Normal);
  EXPECT_EQ(hovered.count(), 1);
}

TEST_F(VideoOverlayTest, AnSvgItemRendersEachStateAndAMissingElementIsTransparent) {
  std::unique_ptr<SvgOverlayWidget> item(button());
  const QImage normal = item->pixmap(OverlayItem::Normal).toImage();
  const QImage down = item->pixmap(OverlayItem::Pressed).toImage();
  EXPECT_EQ(normal.size(), QSize(206, 26));
  EXPECT_NE(normal.pixel(40, 13), down.pixel(40, 13));
  // A state outside the known ones falls back to the normal picture.
  EXPECT_EQ(item->pixmap(static_cast<OverlayItem::State>(7)).toImage(), normal);

  SvgOverlayWidget missing(QStringLiteral("Missing"), kSvg, QStringLiteral("NoSuchElement"),
                           QStringLiteral("NoSuchElement"), QStringLiteral("NoSuchElement"), QSize(20, 20));
  const QImage none = missing.pixmap(OverlayItem::Normal).toImage();
  // An element that is not in the file still gives a pixmap of the size asked for, not a null one.
  ASSERT_EQ(none.size(), QSize(20, 20));
  EXPECT_EQ(alphaAt(none, 10, 10), 0);

  // Half the size: the picture is rendered again, and the hit test must use the new one, with its
  // corner still transparent and (30, 6) opaque.
  item->resize(103, 13);
  EXPECT_EQ(item->pixmap(OverlayItem::Normal).size(), QSize(103, 13));
  EXPECT_FALSE(item->contains(QPoint(0, 0)));
  EXPECT_TRUE(item->contains(QPoint(30, 6)));
}

TEST_F(VideoOverlayTest, ALayerRoutesScaledPositionsAndRepaintsWhatChanged) {
  QWidget window;
  window.resize(1280, 960);
  VideoOverlay layer(&window);
  SvgOverlayWidget* item = button();
  // Items are placed in window pixels, while the mouse positions below are in the 640 x 480
  // reference. (230, 306) doubles to (460, 612), which is (60, 12) within the button.
  item->move(400, 600);
  layer.addItem(item);
  QSignalSpy changed(&layer, &VideoOverlay::overlayChanged);
  QSignalSpy pressed(item, &OverlayItem::pressed);

  layer.mousePressed(QPoint(230, 306));  // (460, 612) in the window
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  // Painting clears the mark, so a later event that changes nothing causes no repaint.
  EXPECT_FALSE(item->isDirty());
  EXPECT_GT(alphaAt(*layer.overlayImage(), 460, 612), 0);

  layer.mouseMoved(QPoint(230, 306), true);  // nothing changed: no repaint
  EXPECT_EQ(changed.count(), 1);

  layer.setVisible(false, true);
  layer.mouseReleased(QPoint(230, 306));  // a hidden layer routes nothing
  // The item stays pressed, as the hidden layer did not pass the release on.
  EXPECT_EQ(item->state(), OverlayItem::Pressed);
  EXPECT_EQ(layer.item(QStringLiteral("Button")), item);
  layer.removeItem(QStringLiteral("Button"));
  EXPECT_EQ(layer.item(QStringLiteral("Button")), nullptr);
  // The cast picks the overload that takes an item instead of a name. A null item is ignored here
  // and in addItem().
  layer.removeItem(static_cast<OverlayItem*>(nullptr));
  layer.addItem(nullptr);
  EXPECT_TRUE(layer.items().isEmpty());
}

TEST_F(VideoOverlayTest, TheGroupStacksLayersInOrderAndLeavesHiddenOnesOut) {
  OverlayHost host;
  VideoOverlay drive(&host), status(&host), empty(&host);
  // Blue fills 0 to 199 both ways, and the red box, moved to (50, 50), fills 50 to 149. So (100,
  // 100) lies in both and (180, 100) in the blue alone.
  drive.addItem(box(QStringLiteral("Under"), QSize(200, 200), QColor(0, 0, 255)));
  TextOverlayItem* over = box(QStringLiteral("Over"), QSize(100, 100), QColor(255, 0, 0));
  over->move(50, 50);
  status.addItem(over);
  host.group.addOverlay(QStringLiteral("Drive"), &drive);
  host.group.addOverlay(QStringLiteral("DriveStatus"), &status);
  host.group.addOverlay(QStringLiteral("Empty"), &empty);
  QSignalSpy composited(&host.group, &OverlayGroup::overlayChanged);
  drive.repaint(true);
  status.repaint(true);
  empty.repaint(true);
  EXPECT_EQ(composited.count(), 3);

  // A reference, not a copy: the reads further down see the image as it is after each later
  // change.
  const QImage& out = *host.group.overlay();
  tovo_test::saveImage(out, QStringLiteral("group_stacked.png"));
  EXPECT_EQ(out.size(), QSize(640, 480));
  EXPECT_EQ(QColor(out.pixel(100, 100)), QColor(255, 0, 0));  // the later layer on top
  EXPECT_EQ(QColor(out.pixel(180, 100)), QColor(0, 0, 255));
  EXPECT_EQ(alphaAt(out, 400, 300), 0);  // the empty layer adds nothing

  status.setVisible(false, true);
  // The composed image shows blue where the hidden layer was, while the layer's own image must
  // still have its red.
  status.repaint(true);  // a hidden layer keeps its image, forced or not
  drive.repaint();
  EXPECT_EQ(QColor(out.pixel(100, 100)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(status.overlayImage()->pixel(100, 100)), QColor(255, 0, 0));

  EXPECT_EQ(host.group.findOverlay(QStringLiteral("DriveStatus")), &status);
  // Hands the layer back without deleting it, which matters as it lives on the stack here. A
  // second removal finds nothing and gives null.
  EXPECT_EQ(host.group.removeOverlay(QStringLiteral("DriveStatus")), &status);
  EXPECT_EQ(host.group.removeOverlay(QStringLiteral("DriveStatus")), nullptr);
  const int before = composited.count();
  status.setVisible(true, true);  // no longer part of the group
  EXPECT_EQ(composited.count(), before);
  // Leaves the image empty even though the drive layer was still in the group.
  host.group.reset();
  EXPECT_EQ(alphaAt(out, 100, 100), 0);
}

TEST_F(VideoOverlayTest, DisablingWithTheButtonDownReleasesAtThePointerInTheWindow) {
  OverlayHost host;
  host.move(100, 50);
  // windowHandle() is null until the window has been created, and the press below needs it.
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  VideoOverlay layer(&host);
  SvgOverlayWidget* item = button();
  item->move(10, 445);
  layer.addItem(item);
  host.group.addOverlay(QStringLiteral("Drive"), &layer);
  QSignalSpy released(item, &OverlayItem::released);

  // The button starts at (10, 445), so this hits it at (50, 13). The event goes through the window
  // so that QApplication::mouseButtons() reports the button as held.
  QTest::mousePress(host.windowHandle(), Qt::LeftButton, {}, QPoint(60, 458));
  ASSERT_EQ(item->state(), OverlayItem::Pressed);
  ASSERT_NE(QApplication::mouseButtons(), Qt::NoButton);
  // Disabling has to send the release itself, since a hidden layer passes no more mouse events on.
  // The real release afterwards must not count a second time.
  layer.setEnabled(false);
  EXPECT_EQ(released.count(), 1);
  EXPECT_FALSE(layer.isVisible());
  QTest::mouseRelease(host.windowHandle(), Qt::LeftButton, {}, QPoint(60, 458));
  EXPECT_EQ(released.count(), 1);
}

}  // namespace
