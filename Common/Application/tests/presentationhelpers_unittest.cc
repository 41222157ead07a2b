/*
 * Checks the free functions that turn presence values and pixmaps into what the windows show. The
 * presence tests walk tables that include out-of-range and missing input. The pixmap tests paint
 * images with known pixel values, pass them through the function and read single pixels back, so a
 * wrong frame order or a wrong grey formula shows up as a wrong number.
 */
#include "Common/Application/presentationhelpers.h"

#include <QImage>

#include "Common/Application/contact.h"
#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

TEST(PresentationHelpersTest, PresenceNames) {
  const char* const kNames[] = {"Available", "Chatting", "Away", "Extended Away",
                                "Busy",      "Offline",  ""};
  // Index 6 is a valid value with an empty name. The -1 below is outside the table and must also
  // give an empty string; QString's comparison treats null and empty alike.
  for (int p = 0; p <= 6; ++p) {
    EXPECT_EQ(QString::fromUtf8(kNames[p]), presenceName(p)) << p;
  }
  EXPECT_EQ(QString(), presenceName(-1));
}

TEST(PresentationHelpersTest, PresenceIcons) {
  struct Case {
    const char* name;
    int presence;  // -1: a null contact; 7: no resource.
    const char* icon;
  };
  const Case kCases[] = {
      {"available", Resource::Available, ":/MoxDesktop/Resources/AvailableIcon.png"},
      {"chatting has no icon of its own", Resource::Chatting,
       ":/MoxDesktop/Resources/OfflineIcon.png"},
      {"away", Resource::Away, ":/MoxDesktop/Resources/AwayIcon.png"},
      {"extended away", Resource::ExtendedAway, ":/MoxDesktop/Resources/XaIcon.png"},
      {"busy", Resource::Busy, ":/MoxDesktop/Resources/BusyIcon.png"},
      {"unknown", Resource::Unknown, ":/MoxDesktop/Resources/OfflineIcon.png"},
      {"no resource", 7, ":/MoxDesktop/Resources/OfflineIcon.png"},
      {"null contact", -1, ":/MoxDesktop/Resources/OfflineIcon.png"},
  };
  for (const Case& c : kCases) {
    Contact contact(QStringLiteral("bob@tovo.test"));
    // The two sentinels both skip this step: 7 leaves the contact without resources, and -1 makes
    // the call below pass a null pointer instead of the contact.
    if (c.presence >= 0 && c.presence < 7) {
      contact.addResource(Jid(QStringLiteral("bob@tovo.test/r")), QString(), 0, c.presence);
    }
    EXPECT_EQ(QString::fromUtf8(c.icon), presenceIconPath(c.presence < 0 ? nullptr : &contact))
        << c.name;
  }
}

// A strip whose frame i is filled with grey level 10 * (i + 1).
QPixmap Strip(int width, int height, int frame, bool stacked) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division picks the frame: with frames of 13, pixels 0 to 12 get level 10, 13 to 25
      // get 20, and the leftover pixel 39 of a 40 pixel strip gets 40.
      const int level = 10 * ((stacked ? y : x) / frame + 1);
      image.setPixel(x, y, qRgb(level, level, level));
    }
  }
  return QPixmap::fromImage(image);
}

TEST(PresentationHelpersTest, SplitPixmap) {
  // QPixmap needs a running GUI application, so this has to come before the table builds its
  // strips.
  tovo_test::GuiApplication();
  struct Case {
    const char* name;
    QPixmap strip;
    int w, h;
    // Horizontal goes with frames stacked from top to bottom and Vertical with frames side by
    // side, the reverse of what the words suggest.
    Qt::Orientation orientation;
    int frames;
  };
  const Case kCases[] = {
      {"13 x 40 stacked gives three, the last row ignored", Strip(13, 40, 13, true), 13, 13,
       Qt::Horizontal, 3},
      {"40 x 13 side by side gives three", Strip(40, 13, 13, false), 13, 13, Qt::Vertical, 3},
      {"a null strip gives none", QPixmap(), 13, 13, Qt::Horizontal, 0},
      {"a frame of no height gives none", Strip(13, 40, 13, true), 13, 0, Qt::Horizontal, 0},
      {"a frame of negative width gives none", Strip(40, 13, 13, false), -13, 13, Qt::Vertical, 0},
  };
  for (const Case& c : kCases) {
    const QList<QPixmap> frames = splitPixmap(c.strip, c.w, c.h, c.orientation);
    ASSERT_EQ(c.frames, frames.size()) << c.name;
    for (int i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(QSize(c.w, c.h), frames[i].size()) << c.name;
      const QImage image = frames[i].toImage();
      // The centre of frame i must hold the level Strip gave it, so the second frame reads 20. One
      // channel is enough because the strip is grey.
      EXPECT_EQ(10 * (i + 1), qRed(image.pixel(c.w / 2, c.h / 2))) << c.name << " frame " << i;
    }
  }
}

TEST(PresentationHelpersTest, GrayscaleKeepsAlpha) {
  tovo_test::GuiApplication();
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(200, 100, 50, 255));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));
  // The weights add up to 1, so white gives 76.5 + 150.45 + 28.05 = 255, and truncation must not
  // turn that into 254.
  image.setPixel(2, 0, qRgba(255, 255, 255, 255));
  const QImage grey = grayscalePixmap(QPixmap::fromImage(image)).toImage().convertToFormat(
      QImage::Format_ARGB32);
  // 0.3 * 200 + 0.59 * 100 + 0.11 * 50 = 124.5, truncated.
  EXPECT_EQ(qRgba(124, 124, 124, 255), grey.pixel(0, 0));
  // Only alpha is compared, since the colour of a fully transparent pixel is not visible.
  EXPECT_EQ(0, qAlpha(grey.pixel(1, 0))) << "a transparent pixel stays transparent";
  EXPECT_EQ(qRgba(255, 255, 255, 255), grey.pixel(2, 0)) << "white stays white";
  EXPECT_TRUE(grayscalePixmap(QPixmap()).isNull());
}

}  // namespace
