// The window that waits for a snapshot the far end takes: it says the
// snapshot is being prepared, holds the transfer id the snapshot will
// arrive as, and shows a failure. The call and chat windows give it its
// final look; this is the part the file-transfer manager relies on.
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
  // The text comes from the far end: shown as plain text.
  void showFailure(int error, const QString& text);
  QString message() const;

 private:
  QPointer<Contact> contact_;
  const QString snapshotId_;
  QString transferId_;
  QLabel* label_;  // A child.
};

#endif  // COMMON_APPLICATION_SNAPSHOTDIALOG_H_
