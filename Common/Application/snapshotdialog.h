// The window that waits for a snapshot the far end takes: it says the
// snapshot is being prepared, holds the transfer id the snapshot will
// arrive as and the full JID it must come from, and shows a failure.
//
// UI thread; made by the FileTransferManager without a parent; it deletes
// itself when closed.
#ifndef COMMON_APPLICATION_SNAPSHOTDIALOG_H_
#define COMMON_APPLICATION_SNAPSHOTDIALOG_H_

#include <QDialog>
#include <QPointer>
#include <QString>

#include "Common/Application/contact.h"


class QLabel;

class SnapshotDialog : public QDialog {
  Q_OBJECT

 public:
  // |contact| is not owned and may go away first.
  SnapshotDialog(Contact* contact, const QString& snapshotId, QWidget* parent = nullptr);

  Contact* contact() const { return contact_; }
  QString snapshotId() const { return snapshotId_; }
  QString transferId() const { return transferId_; }
  void setTransferId(const QString& transferId) { transferId_ = transferId; }
  // The full JID of the call the snapshot was asked of.
  QString remote() const { return remote_; }
  void setRemote(const QString& remote) { remote_ = remote; }
  // The warning icon and the reason; the reason comes from the far end and
  // is shown as plain text. The error code is not shown.
  void showFailure(int error, const QString& reason);
  QString message() const;

 private:
  QPointer<Contact> contact_;
  const QString snapshotId_;
  QString transferId_;
  QString remote_;
  QLabel* avatar_;  // Children, named as in the form.
  QLabel* status_;
};

#endif  // COMMON_APPLICATION_SNAPSHOTDIALOG_H_
