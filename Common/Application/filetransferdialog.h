// The window of one file transfer, in either direction: it asks the user
// to accept or reject an offer, shows progress in bytes and percent, and
// offers the folder of received files or a received picture. It follows
// the file-transfer manager's news for its own transfer only; the user's
// decisions go to the manager and the window changes when the news comes
// back.
//
// Names and reasons come from the far end: they are shown as plain text,
// names as base names, and never used as paths.
//
// UI thread; made by the FileTransferManager without a parent; it deletes
// itself when closed. Closing it does not touch the transfer.
#ifndef COMMON_APPLICATION_FILETRANSFERDIALOG_H_
#define COMMON_APPLICATION_FILETRANSFERDIALOG_H_

#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Common/Application/contact.h"

class FileTransferManager;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

class FileTransferDialog : public QDialog {
  Q_OBJECT

 public:
  enum TransferState {
    STATE_NONE = 0,
    STATE_INCOMING = 1,
    STATE_OUTGOING = 2,
    STATE_INPROGRESS = 3,
    STATE_FAILED = 4,
    STATE_CANCELLED = 5,
    STATE_PAUSED = 6,
    STATE_WAITING = 7,
    STATE_DONE = 8,
  };
  Q_ENUM(TransferState)

  // A snapshot answer accepted without asking is cancelled beyond this.
  static constexpr quint32 kMaxSnapshotBytes = 32u * 1024 * 1024;

  // |manager| outlives it; |contact| is not owned and may go away first.
  FileTransferDialog(FileTransferManager* manager, const QStringList& files, Contact* contact,
                     const QString& transferId, bool outgoing, QWidget* parent = nullptr);

  QString transferId() const { return transferId_; }
  QStringList names() const { return files_; }
  Contact* contact() const { return contact_; }
  bool outgoing() const { return outgoing_; }
  TransferState state() const { return state_; }
  QString savedPath() const { return savedPath_; }
  QString status() const;
  bool encrypted() const { return encrypted_; }

  // Accepts the offer without asking: the manager calls it only for the
  // answer to a snapshot this call requested. The answer's size is bounded.
  void acceptAsSnapshot();

  // "512 Bytes", "2.0 KB", "1.5 MB": whole kilobytes, one decimal.
  static QString sizeText(quint64 bytes);
  // Equal for two amounts exactly when their size texts are equal.
  static quint64 sizeTextKey(quint64 bytes);
  // The file name without any folder, of either separator.
  static QString baseName(const QString& name);
  // The name's lower-case suffix is a picture format the image writer knows.
  static bool isPictureName(const QString& name);

 Q_SIGNALS:
  void setState(FileTransferDialog::TransferState state);

 private Q_SLOTS:
  void handleSetState(FileTransferDialog::TransferState state);
  void handleTransferring(QString id);
  void handleCanceled(QString id);
  void handleFailed(QString id);
  void handleComplete(QString id);
  void handlePaused(QString id, bool paused, bool locally);
  void handleProgressUpdated(QString id, QString itemName, quint32 progress, quint32 total);
  void handleEncryption(QString id, bool enabled);

  void on_acceptBtn_clicked();
  void on_rejectBtn_clicked();
  void on_pauseBtn_clicked();
  void on_cancelBtn_clicked();
  void on_openFolderBtn_clicked();
  void on_closeBtn_clicked();
  void on_viewImageBtn_clicked();

 private:
  void buildForm();
  QString fileList() const;
  void showButtons(std::initializer_list<QPushButton*> shown);

  FileTransferManager* const manager_;  // Not owned.
  const QStringList files_;
  QPointer<Contact> contact_;
  const QString transferId_;
  const bool outgoing_;
  QString savedPath_;
  TransferState state_ = STATE_NONE;
  bool snapshotAnswer_ = false;
  bool encrypted_ = false;
  // What the bar and labels show now, so that a notification that changes
  // no text costs no formatting (a transfer reports up to ~1,000 a second).
  bool progressTexts_ = false;
  QString shownItem_;
  quint64 shownProgressKey_ = 0;
  quint64 shownTotalKey_ = 0;
  int shownPercent_ = -1;

  // Children, named as in the form.
  QLabel* avatarLabel_ = nullptr;
  QLabel* encryptionIcon_ = nullptr;
  QLabel* transferStatusLabel_ = nullptr;
  QLabel* filenameLabel_ = nullptr;
  QProgressBar* transferProgress_ = nullptr;
  QPushButton* openFolderBtn_ = nullptr;
  QPushButton* viewImageBtn_ = nullptr;
  QPushButton* acceptBtn_ = nullptr;
  QPushButton* rejectBtn_ = nullptr;
  QPushButton* pauseBtn_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* closeBtn_ = nullptr;
};

Q_DECLARE_METATYPE(FileTransferDialog::TransferState)

#endif  // COMMON_APPLICATION_FILETRANSFERDIALOG_H_
