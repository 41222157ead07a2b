/*
 * Checks received picture bytes, scales the decoded picture and keeps it re-encoded, together with
 * a grey version and a file on disk. Two format names are at work: the one found in the bytes
 * decides whether the picture is taken, the one in the MIME type decides how the copies are
 * encoded and which extension the file gets. An object owns at most one cache file, the one
 * cacheFileName_ names, and deletes it on replacement, reset and destruction.
 */
#include "Common/Application/avatar.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QRandomGenerator>
#include <QStringList>

#include "Common/Application/presentationhelpers.h"
#include "logger/logmessage.h"
#include "net/base/posixfilesystem.h"

namespace {

// The formats taken from the network and written to the cache.
bool IsAllowedFormat(const QByteArray& format) {
  return format == "png" || format == "jpeg" || format == "gif";
}

// The MIME subtype when it names an allowed format, else empty.
QByteArray SaveFormat(const QString& mimeType) {
  // "image/png" gives "png"; "png" without a slash and "image/svg+xml" both give the empty format,
  // for which no copies and no file are made.
  const QStringList parts = mimeType.split(QLatin1Char('/'));
  if (parts.size() < 2) return QByteArray();
  const QByteArray format = parts[1].toLatin1();
  return IsAllowedFormat(format) ? format : QByteArray();
}

QByteArray Encode(const QImage& image, const QByteArray& format) {
  QByteArray bytes;
  if (format.isEmpty() || image.isNull()) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format.constData())) bytes.clear();
  return bytes;
}

// A second draw of the name follows a name that exists already.
const int kCacheNameAttempts = 8;

}  // namespace

Avatar::~Avatar() { deleteCacheFile(); }

QByteArray Avatar::image(int which) const {
  if (which == 0) return image_;
  if (which == 1) return grayImage_;
  return QByteArray();
}

bool Avatar::decodeBase64(const std::string& base64, QByteArray* data) {
  // Four characters per three bytes, and some room for line breaks.
  const size_t limit = (static_cast<size_t>(kMaxDataBytes) / 3 + 1) * 4 * 2;
  // The limit comes to 2,796,208 characters: 1,048,576 / 3 = 349,525, plus 1, times 4, times 2. A
  // text without line breaks can thus decode to about 2 MB, so set() measures the decoded bytes
  // again.
  if (base64.size() > limit) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Avatar refused: " << base64.size() << " characters of Base64";
    data->clear();
    return false;
  }
  *data = QByteArray::fromBase64(QByteArray::fromStdString(base64));
  // fromBase64 skips characters outside its alphabet, line breaks included. An empty text succeeds
  // with empty data, which set() takes as the removal of the picture.
  return true;
}

void Avatar::set(const QString& jid, const QString& mimeType, const QByteArray& data) {
  jid_ = jid;
  set(mimeType, data);
}

void Avatar::set(const QString& mimeType, const QByteArray& data) {
  if (mimeType.isEmpty() || data.isEmpty()) {
    reset();
    Q_EMIT avatarChanged(QString(), QByteArray());
    return;
  }
  mimeType_ = mimeType;

  // Everything is checked before the picture is read: its size decides
  // what the decoder allocates.
  if (data.size() > kMaxDataBytes) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Avatar of " << jid_.toStdString() << " refused: " << data.size() << " bytes";
    return;
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The bytes decide, not the announced type: a BMP sent as "image/png" is refused, while a GIF
  // sent as "image/png" passes and is stored as PNG.
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (!IsAllowedFormat(format)) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Avatar of " << jid_.toStdString() << " refused: not PNG, JPEG or GIF";
    return;
  }
  // The size comes from the picture's header, before any pixels are decoded. At four bytes a
  // pixel, 4096 x 4096 keeps the decoded picture to 64 MiB.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Avatar of " << jid_.toStdString() << " refused: " << size.width() << " x "
        << size.height() << " pixels";
    return;
  }
  QImage decoded;
  if (!reader.read(&decoded)) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Avatar of " << jid_.toStdString()
        << " does not decode: " << reader.errorString().toStdString();
    return;
  }

  // 640 x 480 becomes 64 x 48; a smaller picture is enlarged, 16 x 16 to 64 x 64.
  const QImage scaled =
      decoded.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QByteArray saveFormat = SaveFormat(mimeType);
  image_ = Encode(scaled, saveFormat);
  grayImage_.clear();
  QPixmap pixmap;
  if (!image_.isEmpty() && pixmap.loadFromData(image_)) {
    grayImage_ = Encode(grayscalePixmap(pixmap).toImage(), saveFormat);
  }
  // Written before the signal, so that a slot already finds the new file name.
  writeCacheFile(saveFormat);
  Q_EMIT avatarChanged(mimeType_, image_);
}

void Avatar::reset() {
  jid_.clear();
  image_.clear();
  grayImage_.clear();
  deleteCacheFile();
}

void Avatar::deleteCacheFile() {
  if (cacheFileName_.isEmpty()) return;
  QFile::remove(cacheFileName_);
  cacheFileName_.clear();
}

void Avatar::writeCacheFile(const QByteArray& format) {
  // The old file goes even if no new one follows, so that cacheFileName_ cannot name an earlier
  // picture.
  deleteCacheFile();
  if (format.isEmpty() || jid_.isEmpty() || image_.isEmpty()) return;
  std::string folder;
  if (!netbase::GetUserLargeTemporaryFolder(&folder)) return;
  folder += "avatars/";
  if (!netbase::CreatePrivateFolder(folder)) return;
  const QString stem =
      QFile::decodeName(QByteArray::fromStdString(folder)) + QStringLiteral("wqzcache_");
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(jid_.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
  // Only a name already taken is worth another draw; other errors end the attempt. After eight
  // taken names the picture stays in memory without a file.
  for (int attempt = 0; attempt < kCacheNameAttempts; ++attempt) {
    const QString name = stem + QString::number(QRandomGenerator::global()->bounded(999)) +
                         hash + QLatin1Char('.') + QString::fromLatin1(format);
    int err = 0;
    const int fd = netbase::OpenNewFile(QFile::encodeName(name).toStdString(), &err);
    if (fd < 0) {
      if (err == EEXIST) continue;  // Ours from another set, or planted: draw again.
      MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
          << "Cannot create the avatar cache file: " << std::strerror(err);
      return;
    }
    QFile file;
    // The QFile closes the descriptor only once open has succeeded; until then it must be closed
    // by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      QFile::remove(name);
      return;
    }
    // write() may only fill QFile's buffer, so a full disk can show first in flush(). The name is
    // recorded below only after both succeed.
    if (file.write(image_) != image_.size() || !file.flush()) {
      file.close();
      QFile::remove(name);
      return;
    }
    file.close();
    cacheFileName_ = name;
    return;
  }
}
