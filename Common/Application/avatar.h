// A picture of the user or of a contact as the user interface shows it: a
// copy scaled to fit 64 x 64, a grey copy for offline display, and a cache
// file with the copy that other views can name by path.
//
// Images come from the network (vCard photos), so decoding takes PNG, JPEG
// and GIF only, refuses data over kMaxDataBytes and pictures over
// kMaxSide x kMaxSide before anything is decoded, and the cache file is made
// new with mode 0600 in the user's private cache folder under a hash of the
// owner's JID, with an extension of that fixed list: no name a peer sends
// reaches the file system.
//
// Lives on the UI thread; embedded in AccountDetails and in every Contact.
#ifndef COMMON_APPLICATION_AVATAR_H_
#define COMMON_APPLICATION_AVATAR_H_

#include <string>

#include <QByteArray>
#include <QObject>
#include <QString>

class Avatar : public QObject {
  Q_OBJECT

 public:
  static const int kSide = 64;            // The scaled copy fits kSide x kSide.
  static const int kMaxSide = 4096;       // Larger pictures are refused.
  static const int kMaxDataBytes = 1 << 20;  // Larger data is refused.

  Avatar() = default;
  // Deletes the cache file.
  ~Avatar() override;
  Avatar(const Avatar&) = delete;
  Avatar& operator=(const Avatar&) = delete;

  const QString& jid() const { return jid_; }
  const QString& mimeType() const { return mimeType_; }
  // 0: the scaled image; 1: its grey copy; anything else: empty.
  QByteArray image(int which) const;
  // The cache file holding image(0); empty when there is none.
  const QString& cacheFileName() const { return cacheFileName_; }

  // Decodes the standard Base64 text of a picture into |data|; false (with
  // a log line) when the text is longer than kMaxDataBytes needs.
  static bool decodeBase64(const std::string& base64, QByteArray* data);

 public Q_SLOTS:
  // Empty |mimeType| or |data|: reset and report the empty picture. Data
  // that is refused or does not decode leaves the pictures and the cache
  // file as they were and reports nothing. Otherwise the scaled and grey
  // copies are encoded in the MIME subtype's format (empty when it is not
  // png, jpeg or gif, or cannot be written), a new cache file is written
  // and avatarChanged reports the MIME type and the scaled copy.
  void set(const QString& mimeType, const QByteArray& data);
  // Stores the owner's JID, then as above.
  void set(const QString& jid, const QString& mimeType, const QByteArray& data);
  // Forgets the JID and the pictures and deletes the cache file; the MIME
  // type stays. No signal.
  void reset();

 Q_SIGNALS:
  void avatarChanged(QString type, const QByteArray& avatarData);

 private:
  void deleteCacheFile();
  void writeCacheFile(const QByteArray& format);

  QString jid_;
  QString mimeType_;
  QByteArray image_;
  QByteArray grayImage_;
  QString cacheFileName_;
};

#endif  // COMMON_APPLICATION_AVATAR_H_
