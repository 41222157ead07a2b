// The window of one file transfer: the items, the contact, its progress,
// and the user's answers (accept into the default folder, reject, cancel,
// pause). It follows the file-transfer manager's news for its own transfer.
// The call and chat windows give it its final look; this is the part the
// file-transfer manager relies on.
//
// UI thread; made by the FileTransferManager without a parent; it deletes
// itself when closed.
#ifndef COMMON_APPLICATION_FILETRANSFERDIALOG_H_
#define COMMON_APPLICATION_FILETRANSFERDIALOG_H_

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Common/Application/contact.h"


class FileTransferManager;
class QLabel;
class QProgressBar;
class QPushButton;

class FileTransferDialog : public QDialog {
  Q_OBJECT

 public:
  // |manager| outlives it; |contact| is not owned and may go away first.
  FileTransferDialog(FileTransferManager* manager, const QStringList& names, Contact* contact,
                     const QString& xferid, bool initiatedLocally, QWidget* parent = nullptr);

  QString transferId() const { return xferid_; }
  QStringList names() const { return names_; }
  Contact* contact() const { return contact_; }
  bool initiatedLocally() const { return initiatedLocally_; }
  QString status() const;
  // Where item 0 went, from the policy.
  QString destination() const;

 public Q_SLOTS:
  // Answers an offer: accepted into the default folder, or rejected (which
  // closes the window). Closing the window answers nothing.
  void acceptTransfer();
  void rejectTransfer();
  void cancelTransfer();
  void togglePause();
  // Opens the folder of received files and snapshots.
  void openFolder();

 private Q_SLOTS:
  void transferringHandler(QString xferid);
  void completeHandler(QString xferid);
  void canceledHandler(QString xferid);
  void failedHandler(QString xferid);
  void pausedHandler(QString xferid, bool paused, bool locally);
  void progressHandler(QString xferid, QString itemName, quint32 progress, quint32 totalSize);

 private:
  void setStatus(const QString& text);
  // Shows |status|; only Close (and, for received files, the folder) stay.
  void ended(const QString& status, bool received);

  FileTransferManager* const manager_;  // Not owned.
  const QStringList names_;
  QPointer<Contact> contact_;
  const QString xferid_;
  const bool initiatedLocally_;
  bool paused_ = false;
  bool ended_ = false;
  QLabel* status_;           // Children.
  QProgressBar* progress_;
  QPushButton* accept_;
  QPushButton* reject_;
  QPushButton* cancel_;
  QPushButton* pause_;
  QPushButton* open_;
};

#endif  // COMMON_APPLICATION_FILETRANSFERDIALOG_H_
