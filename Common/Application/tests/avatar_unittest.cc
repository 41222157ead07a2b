/*
 * Checks how an Avatar turns received picture data into a scaled copy, a grey copy and a private
 * cache file, and how AccountDetails reports its changes. Helpers build the input: real encoded
 * pictures, and hand-made PNG headers that announce sizes they do not carry. The fixture points
 * the cache folder into a temporary directory and places a file beside it, so that a write or
 * delete outside the cache shows up. Signals are counted with QSignalSpy, and each spy sees only
 * what happens after it is made.
 */
#include "Common/Application/avatar.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Common/Application/accountdetails.h"
#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

// The initialiser does the work: it registers the environment before main() runs, and googletest
// takes ownership of the object.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A picture with an opaque left half and a half-transparent right half.
QImage Picture(int width, int height) {
  // This format keeps colour and alpha independent, so the half-transparent pixels hold exactly
  // the values given. At a width of 640, columns 320 to 639 have alpha 128.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(qRgba(200, 40, 40, 255));
  for (int y = 0; y < height; ++y) {
    for (int x = width / 2; x < width; ++x) image.setPixel(x, y, qRgba(20, 200, 20, 128));
  }
  return image;
}

void AppendBigEndian(QByteArray* out, quint32 value) {
  // Most significant byte first, as PNG stores its numbers: 20000 is 0x4E20 and becomes 00 00 4E
  // 20.
  for (int shift = 24; shift >= 0; shift -= 8) out->append(static_cast<char>(value >> shift));
}

// The CRC-32 that PNG puts after each chunk, computed bit by bit. 0u - (crc & 1u) is all ones when
// the low bit is set and zero otherwise, so it applies the polynomial without a branch.
quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

void AppendChunk(QByteArray* png, const char* type, const QByteArray& data) {
  // The length counts only the data, while the checksum covers the type and the data. A wrong
  // checksum could get the picture refused for damage, and the size limits would not be what is
  // tested.
  AppendBigEndian(png, data.size());
  QByteArray body = QByteArray(type) + data;
  png->append(body);
  AppendBigEndian(png, Crc32(body));
}

// A well-formed PNG header that announces |width| x |height| pixels, with
// a few bytes of image data: what a hostile peer sends to make a decoder
// allocate the whole picture.
QByteArray HugePngHeader(quint32 width, quint32 height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  AppendBigEndian(&header, width);
  AppendBigEndian(&header, height);
  header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace.
  AppendChunk(&png, "IHDR", header);
  // The length is passed because the bytes contain zeros, at which a plain C string would end.
  AppendChunk(&png, "IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  AppendChunk(&png, "IEND", QByteArray());
  return png;
}

// The peak of resident memory, which Linux reports in KiB. It does not fall when memory is freed,
// so a large allocation is noticed even if it was released before the second reading.
long MaxResidentKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Mode(const QString& path) {
  struct stat st;
  // lstat looks at a link itself rather than its target, so a link in place of the file cannot
  // pass with the target's mode. A missing path gives -1, which matches no expected mode.
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    const char* old = getenv("XDG_CACHE_HOME");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    if (old) oldCache_ = old;
    // Kept apart from the value, so that TearDown can tell a variable that was unset from one that
    // was empty.
    hadCache_ = old != nullptr;
    setenv("XDG_CACHE_HOME", QFile::encodeName(root_.filePath("cache")).constData(), 1);
    outside_ = root_.filePath("outside");
    QFile file(outside_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
  }
  void TearDown() override {
    if (hadCache_) {
      setenv("XDG_CACHE_HOME", oldCache_.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  QString CacheFolder() const { return root_.filePath("cache/tovo-temp/avatars"); }
  QByteArray Outside() const {
    QFile file(outside_);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }
  // Every file in the test's folder but the cache and the outside file.
  QStringList Strays() const {
    QStringList strays;
    // Hidden entries are listed as well, so a file written under a dotted name is not overlooked.
    for (const QString& name : QDir(root_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (name != QLatin1String("cache") && name != QLatin1String("outside")) strays << name;
    }
    return strays;
  }

  QTemporaryDir root_;
  std::string oldCache_;
  bool hadCache_ = false;
  QString outside_;
};

TEST_F(AvatarTest, A640x480PngGivesA64x48CopyAndAGreyCopyWithAlpha) {
  Avatar avatar;
  QSignalSpy spy(&avatar, &Avatar::avatarChanged);
  avatar.set(QStringLiteral("mirla-r1@tovo.test"), QStringLiteral("image/png"),
             Encoded(Picture(640, 480), "png"));
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(QStringLiteral("image/png"), spy.at(0).at(0).toString());
  EXPECT_EQ(avatar.image(0), spy.at(0).at(1).toByteArray());

  const QImage scaled = QImage::fromData(avatar.image(0), "png");
  // Both sides shrink by the same factor of 10: 640 to 64 and 480 to 48.
  EXPECT_EQ(QSize(64, 48), scaled.size());
  const QImage grey = QImage::fromData(avatar.image(1), "png");
  ASSERT_EQ(QSize(64, 48), grey.size());
  EXPECT_TRUE(grey.hasAlphaChannel());
  // After scaling, the opaque half covers columns 0 to 31. Columns 10 and 54 lie well inside their
  // halves, away from the blended edge at 32.
  const QRgb opaque = grey.pixel(10, 24);
  const QRgb clear = grey.pixel(54, 24);
  EXPECT_EQ(qRed(opaque), qGreen(opaque));
  EXPECT_EQ(qGreen(opaque), qBlue(opaque));
  EXPECT_EQ(255, qAlpha(opaque));
  // Scaling may round the alpha slightly, hence the tolerance.
  EXPECT_NEAR(128, qAlpha(clear), 2);
  EXPECT_TRUE(avatar.image(2).isEmpty());

  // The cache file holds the copy, privately, in the user's cache folder.
  const QString cache = avatar.cacheFileName();
  ASSERT_FALSE(cache.isEmpty());
  EXPECT_EQ(CacheFolder(), QFileInfo(cache).absolutePath());
  EXPECT_TRUE(cache.endsWith(QLatin1String(".png")));
  // Mode() keeps all permission bits, so this demands read and write for the owner and nothing for
  // others.
  EXPECT_EQ(0600, Mode(cache));
  EXPECT_EQ(0700, Mode(CacheFolder()));
  QFile file(cache);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(avatar.image(0), file.readAll());
}

TEST_F(AvatarTest, EachSetMakesANewCacheFileAndResetDeletesIt) {
  Avatar avatar;
  const QByteArray png = Encoded(Picture(32, 32), "png");
  avatar.set(QStringLiteral("bob@tovo.test"), QStringLiteral("image/png"), png);
  QString first = avatar.cacheFileName();
  // This overload takes no JID and replaces the picture of the avatar set above.
  avatar.set(QStringLiteral("image/png"), png);
  const QString second = avatar.cacheFileName();
  // Fails only if the old file is still there under a name of its own; a name used again for the
  // new file is accepted.
  EXPECT_FALSE(QFile::exists(first) && first != second) << "the old file goes";
  EXPECT_TRUE(QFile::exists(second));
  avatar.reset();
  EXPECT_FALSE(QFile::exists(second));
  EXPECT_TRUE(avatar.cacheFileName().isEmpty());
  EXPECT_TRUE(avatar.jid().isEmpty());
  EXPECT_EQ(QStringLiteral("image/png"), avatar.mimeType()) << "reset keeps the MIME type";
  {
    Avatar scoped;
    scoped.set(QStringLiteral("bob@tovo.test"), QStringLiteral("image/png"), png);
    EXPECT_TRUE(QFile::exists(scoped.cacheFileName()));
    // The path is copied out because the avatar is gone once the block ends.
    first = scoped.cacheFileName();
  }
  EXPECT_FALSE(QFile::exists(first)) << "the destructor deletes it";
}

TEST_F(AvatarTest, FormatsAndMimeTypes) {
  struct Case {
    const char* name;
    const char* mime;
    QByteArray data;
    // The two flags differ on purpose: with an unlisted subtype the signal is still emitted, but
    // there is neither a scaled copy nor a cache file.
    bool decodes;   // Anything reported at all.
    bool encoded;   // A scaled copy and a cache file.
    const char* extension;
  };
  const QImage picture = Picture(100, 50);
  // The expected extension follows the announced type and not the bytes: PNG data sent as
  // image/jpeg ends in .jpeg. Subtypes are matched with their case, so image/PNG counts as
  // unlisted.
  const Case kCases[] = {
      {"png as png", "image/png", Encoded(picture, "png"), true, true, ".png"},
      {"jpeg as jpeg", "image/jpeg", Encoded(picture, "jpeg"), true, true, ".jpeg"},
      {"png data announced as jpeg", "image/jpeg", Encoded(picture, "png"), true, true, ".jpeg"},
      {"no slash: nothing encoded", "png", Encoded(picture, "png"), true, false, ""},
      {"an unlisted subtype", "image/bmp", Encoded(picture, "png"), true, false, ""},
      {"a path in the MIME type", "image/x/../../y", Encoded(picture, "png"), true, false, ""},
      {"subtype in capitals", "image/PNG", Encoded(picture, "png"), true, false, ""},
      {"a bmp picture is refused", "image/png", Encoded(picture, "bmp"), false, false, ""},
      {"garbage", "image/png", QByteArray(300, 'x'), false, false, ""},
  };
  for (const Case& c : kCases) {
    Avatar avatar;
    QSignalSpy spy(&avatar, &Avatar::avatarChanged);
    // The JID carries path steps in each case. The folder check and Strays() below show that
    // neither it nor the MIME type moves a file out of the cache folder.
    avatar.set(QStringLiteral("bob@tovo.test/../../../x"), QString::fromUtf8(c.mime), c.data);
    EXPECT_EQ(c.decodes ? 1 : 0, spy.count()) << c.name;
    EXPECT_EQ(c.encoded, !avatar.image(0).isEmpty()) << c.name;
    EXPECT_EQ(c.encoded, !avatar.image(1).isEmpty()) << c.name;
    EXPECT_EQ(c.encoded, !avatar.cacheFileName().isEmpty()) << c.name;
    if (c.encoded) {
      EXPECT_TRUE(avatar.cacheFileName().endsWith(QLatin1String(c.extension))) << c.name;
      EXPECT_EQ(CacheFolder(), QFileInfo(avatar.cacheFileName()).absolutePath()) << c.name;
    }
    EXPECT_EQ(QStringList(), Strays()) << c.name;
    EXPECT_EQ(QByteArray("keep me"), Outside()) << c.name;
  }
}

TEST_F(AvatarTest, AHugePictureIsRefusedBeforeItIsDecoded) {
  Avatar avatar;
  const QByteArray good = Encoded(Picture(16, 16), "png");
  avatar.set(QStringLiteral("bob@tovo.test"), QStringLiteral("image/png"), good);
  // A good picture comes first, so that each refusal can be seen to leave the image, the cache
  // name and the file untouched.
  const QByteArray before = avatar.image(0);
  const QString cache = avatar.cacheFileName();
  QSignalSpy spy(&avatar, &Avatar::avatarChanged);
  struct Case {
    const char* name;
    QByteArray data;
  };
  // The two 4097 cases keep the other side at 1, so each tests one side's limit by itself. The
  // last case is a valid small picture padded with zeros past the size limit, so only its length
  // can get it refused.
  const Case kCases[] = {
      {"20000 x 20000", HugePngHeader(20000, 20000)},
      {"4097 wide", HugePngHeader(4097, 1)},
      {"4097 high", HugePngHeader(1, 4097)},
      {"more data than a picture may have", good + QByteArray(Avatar::kMaxDataBytes, '\0')},
  };
  // Read after the good picture was decoded, so that the memory of a normal decode is already in
  // the peak and the 64 MiB allowance covers just the refused ones.
  const long before_kib = MaxResidentKiB();
  for (const Case& c : kCases) {
    avatar.set(QStringLiteral("image/png"), c.data);
    EXPECT_EQ(0, spy.count()) << c.name;
    EXPECT_EQ(before, avatar.image(0)) << c.name << ": the picture stays";
    EXPECT_EQ(cache, avatar.cacheFileName()) << c.name;
    EXPECT_TRUE(QFile::exists(cache)) << c.name;
  }
  // A 20000 x 20000 picture alone would take 1.6 GB.
  EXPECT_LT(MaxResidentKiB() - before_kib, 64 * 1024);
  // The limit is inclusive, and a valid picture is still accepted after the refusals.
  avatar.set(QStringLiteral("image/png"), Encoded(Picture(4096, 1), "png"));
  EXPECT_EQ(1, spy.count()) << "4096 is allowed";
}

TEST_F(AvatarTest, LinksPlantedAtTheCacheNamesAreNeverFollowed) {
  const QString jid = QStringLiteral("bob@tovo.test");
  ASSERT_TRUE(QDir().mkpath(CacheFolder()));
  // Repeats the naming of the cache files: the first 32 hex digits of the SHA-256 of the JID. If
  // the naming changes, this must change with it, or the links no longer stand in the avatar's
  // way.
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(jid.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
  // Takes the numbers 0 to 998, so that each name the avatar tries is already a link to the
  // outside file. Following one would overwrite "keep me" with PNG data.
  for (int n = 0; n < 999; ++n) {
    const QString name = CacheFolder() + QStringLiteral("/wqzcache_%1%2.png").arg(n).arg(hash);
    ASSERT_EQ(0, symlink(QFile::encodeName(outside_).constData(), QFile::encodeName(name).constData()));
  }
  Avatar avatar;
  QSignalSpy spy(&avatar, &Avatar::avatarChanged);
  avatar.set(jid, QStringLiteral("image/png"), Encoded(Picture(32, 32), "png"));
  EXPECT_EQ(1, spy.count()) << "the picture is still shown";
  EXPECT_FALSE(avatar.image(0).isEmpty());
  EXPECT_TRUE(avatar.cacheFileName().isEmpty()) << "every name is taken: no cache file";
  EXPECT_EQ(QByteArray("keep me"), Outside());
  avatar.reset();
  EXPECT_EQ(QByteArray("keep me"), Outside()) << "deleting removes no file through a link";
  EXPECT_TRUE(QFile::exists(outside_));
}

TEST_F(AvatarTest, EmptyDataForgetsTheJidToo) {
  Avatar avatar;
  avatar.set(QStringLiteral("bob@tovo.test"), QStringLiteral("image/png"),
             Encoded(Picture(8, 8), "png"));
  const QString cache = avatar.cacheFileName();
  QSignalSpy spy(&avatar, &Avatar::avatarChanged);
  // Empty data acts as a removal: it is announced once, with an empty MIME type and empty data,
  // and the JID passed in the same call is not kept.
  avatar.set(QStringLiteral("bob@tovo.test"), QStringLiteral("image/png"), QByteArray());
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(QString(), spy.at(0).at(0).toString());
  EXPECT_TRUE(spy.at(0).at(1).toByteArray().isEmpty());
  EXPECT_TRUE(avatar.jid().isEmpty());
  EXPECT_TRUE(avatar.image(0).isEmpty());
  EXPECT_FALSE(QFile::exists(cache));
}

TEST_F(AvatarTest, Base64TextIsBoundedBeforeDecoding) {
  QByteArray data;
  EXPECT_TRUE(Avatar::decodeBase64("aGVsbG8=", &data));
  EXPECT_EQ(QByteArray("hello"), data);
  // Four Base64 characters carry three bytes, so this text would decode to three times the limit.
  // |data| still holds "hello" from the call above, so the next check shows that a refusal empties
  // it.
  EXPECT_FALSE(Avatar::decodeBase64(std::string(4 * Avatar::kMaxDataBytes, 'A'), &data));
  EXPECT_TRUE(data.isEmpty());
}

// Account details.

TEST_F(AvatarTest, AccountDetailsEmitOnlyOnChange) {
  AccountDetails account;
  QSignalSpy status(&account, &AccountDetails::statusMessageChanged);
  QSignalSpy any(&account, &AccountDetails::userNameChanged);
  // A null string equals the empty initial message, so this is no change.
  account.setStatusMessage(QString());
  EXPECT_EQ(0, status.count());
  account.setStatusMessage(QStringLiteral("here"));
  account.setStatusMessage(QStringLiteral("here"));
  EXPECT_EQ(1, status.count());

  AccountDetails fresh;
  // Held by pointer because a QSignalSpy is a QObject and cannot be copied into a vector; the loop
  // below deletes them.
  std::vector<QSignalSpy*> spies = {
      new QSignalSpy(&fresh, &AccountDetails::userNameChanged),
      new QSignalSpy(&fresh, &AccountDetails::nicknameChanged),
      new QSignalSpy(&fresh, &AccountDetails::passwordChanged),
      new QSignalSpy(&fresh, &AccountDetails::statusMessageChanged),
      new QSignalSpy(&fresh, &AccountDetails::presenceChanged),
      new QSignalSpy(&fresh, &AccountDetails::avatarChanged)};
  fresh.reset();
  for (QSignalSpy* spy : spies) {
    EXPECT_EQ(0, spy->count()) << "reset of fresh details emits nothing";
    delete spy;
  }
  EXPECT_EQ(QString(), fresh.userName());
}

TEST_F(AvatarTest, AccountSetAccountKeepsTheBareJid) {
  AccountDetails account;
  QSignalSpy name(&account, &AccountDetails::userNameChanged);
  // The resource part "/desk" is dropped, and the bare JID becomes the user name.
  account.setAccount(QStringLiteral("alice@tovo.test/desk"), QStringLiteral("secret"),
                     QStringLiteral("hi"), Resource::Away);
  EXPECT_EQ(QStringLiteral("alice@tovo.test"), account.userName());
  EXPECT_EQ(QStringLiteral("secret"), account.password());
  EXPECT_EQ(Resource::Away, account.presence());
  account.setNickname(QStringLiteral("Alice"));
  // No JID is passed here; the avatar gets it from the account's user name, as the next check
  // shows.
  account.setAvatar(QStringLiteral("image/png"), Encoded(Picture(8, 8), "png"));
  EXPECT_EQ(QStringLiteral("alice@tovo.test"), account.avatar()->jid());
  // Made after the nickname was set, so it would count only a signal from reset().
  QSignalSpy nick(&account, &AccountDetails::nicknameChanged);
  account.reset();
  // One signal from setAccount() and one from reset().
  EXPECT_EQ(2, name.count());
  EXPECT_EQ(0, nick.count()) << "the nickname is emptied silently";
  EXPECT_EQ(QString(), account.nickname());
  EXPECT_EQ(Resource::Offline, account.presence());
  EXPECT_TRUE(account.avatar()->image(0).isEmpty());
}

TEST_F(AvatarTest, AccountPresenceTypeAndPriority) {
  struct Case {
    Resource::Presence presence;
    int policy;
  };
  // The two scales are unrelated in order, so each presence has its own pair: Available is 0 here
  // and 5 for the policy. Offline and Unknown share 0.
  const Case kCases[] = {{Resource::Available, 5}, {Resource::Chatting, 6},
                         {Resource::Away, 3},      {Resource::ExtendedAway, 2},
                         {Resource::Busy, 4},      {Resource::Offline, 0},
                         {Resource::Unknown, 0}};
  AccountDetails account;
  for (const Case& c : kCases) {
    account.setPresence(c.presence);
    EXPECT_EQ(c.policy, account.presenceType()) << "presence " << c.presence;
    // The priority does not depend on the presence, not even while Offline.
    EXPECT_EQ(103, account.priority()) << "presence " << c.presence;
  }
}

}  // namespace
