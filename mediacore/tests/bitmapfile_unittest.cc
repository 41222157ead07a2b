#include "mediacore/bitmapfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <string>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/videowindowtesting.h"

namespace {

uint32_t Word(const QByteArray& bytes, int at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Colour bars with a gradient: every row and column differs.
QImage Picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xFF));
  }
  return image;
}

class BitmapFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }
  QTemporaryDir dir_;
};

TEST_F(BitmapFileTest, WritesWholeBitmapsThatOpenAsTheSamePicture) {
  struct Case {
    const char* name;
    int width, height, bits;
    qint64 bytes;
  };
  const Case kCases[] = {
      {"320 x 240 at 32 bits", 320, 240, 32, 14 + 40 + 307200},
      {"640 x 480 at 24 bits", 640, 480, 24, 14 + 40 + 921600},
      {"rows of 33 pixels at 24 bits padded to 100 bytes", 33, 7, 24, 14 + 40 + 700},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QImage picture = Picture(c.width, c.height);
    const std::string path = dir_.filePath(QString("%1.bmp").arg(&c - kCases)).toStdString();
    const PackedDib dib = PackDib(picture, c.bits);
    EXPECT_EQ(static_cast<size_t>(c.bytes), BitmapFileBytes(dib));
    ASSERT_EQ(S_OK, WriteBitmapFile(path, dib));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(c.bytes, bytes.size());
    EXPECT_EQ("BM", bytes.left(2));
    EXPECT_EQ(static_cast<uint32_t>(c.bytes), Word(bytes, 2));
    EXPECT_EQ(0u, Word(bytes, 6)) << "both reserved words";
    EXPECT_EQ(54u, Word(bytes, 10)) << "the pixels' offset";
    EXPECT_EQ(40u, Word(bytes, 14));
    EXPECT_EQ(static_cast<uint32_t>(c.width), Word(bytes, 18));
    EXPECT_EQ(static_cast<uint32_t>(c.height), Word(bytes, 22)) << "bottom-up";
    EXPECT_EQ(static_cast<uint32_t>(c.bits) << 16 | 1, Word(bytes, 26));
    const QImage read(QString::fromStdString(path));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(picture, read.convertToFormat(QImage::Format_RGB32));
  }
  EXPECT_EQ(QStringList(), QDir(dir_.path()).entryList({"*.bmp.*"}, QDir::Files))
      << "no temporary file left";
}

TEST_F(BitmapFileTest, RefusesAndReportsWhatCannotBeWritten) {
  const PackedDib dib = PackDib(Picture(64, 48), 32);
  QDir(dir_.path()).mkdir("taken");
  const std::string kept = dir_.filePath("kept.bmp").toStdString();
  ASSERT_EQ(S_OK, WriteBitmapFile(kept, PackDib(Picture(8, 8), 24)));
  struct Case {
    const char* name;
    std::string path;
    HRESULT result;
  };
  const Case kCases[] = {
      {"a folder that does not exist", dir_.filePath("none/snap.bmp").toStdString(), E_FAIL},
      {"a folder in the way of the file", dir_.filePath("taken").toStdString(), E_FAIL},
      {"an empty name", "", E_FAIL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture log;
    EXPECT_EQ(c.result, WriteBitmapFile(c.path, dib));
    EXPECT_TRUE(log.Has("Cannot write the snapshot \"" + c.path + "\"", 4)) << log.All();
  }
  EXPECT_EQ(E_INVALIDARG, WriteBitmapFile(kept, PackDib(QImage(), 32)));
  EXPECT_EQ(E_INVALIDARG, WriteBitmapFile(kept, PackDib(Picture(8, 8), 16)));
  EXPECT_EQ(QSize(8, 8), QImage(QString::fromStdString(kept)).size()) << "the old file stays";
  EXPECT_EQ(QStringList({"kept.bmp", "taken"}),
            QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
      << "no temporary file left";
}

}  // namespace
