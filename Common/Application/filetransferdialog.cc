#include "Common/Application/filetransferdialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/contact.h"
#include "Common/Application/filetransfermanager.h"

FileTransferDialog::FileTransferDialog(FileTransferManager* manager, const QStringList& names,
                                       Contact* contact, const QString& xferid,
                                       bool initiatedLocally, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      names_(names),
      contact_(contact),
      xferid_(xferid),
      initiatedLocally_(initiatedLocally),
      status_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      accept_(new QPushButton(QStringLiteral("Accept"), this)),
      reject_(new QPushButton(QStringLiteral("Reject"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      pause_(new QPushButton(QStringLiteral("Pause"), this)),
      open_(new QPushButton(QStringLiteral("Open folder"), this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  const QString who = contact ? contact->displayName() : QString();
  setWindowTitle((initiatedLocally ? QStringLiteral("Sending to ") : QStringLiteral("Files from ")) +
                 who);
  // Names come from the far end: plain text.
  auto* items = new QLabel(names.join(QStringLiteral(", ")), this);
  items->setTextFormat(Qt::PlainText);
  status_->setTextFormat(Qt::PlainText);
  setStatus(initiatedLocally ? QStringLiteral("Waiting for the other side")
                             : QStringLiteral("Offered"));
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {accept_, reject_, cancel_, pause_, open_}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(items);
  layout->addWidget(status_);
  layout->addWidget(progress_);
  layout->addLayout(buttons);
  accept_->setVisible(!initiatedLocally);
  reject_->setVisible(!initiatedLocally);
  open_->setVisible(false);
  connect(accept_, &QPushButton::clicked, this, &FileTransferDialog::acceptTransfer);
  connect(reject_, &QPushButton::clicked, this, &FileTransferDialog::rejectTransfer);
  connect(cancel_, &QPushButton::clicked, this, &FileTransferDialog::cancelTransfer);
  connect(pause_, &QPushButton::clicked, this, &FileTransferDialog::togglePause);
  connect(open_, &QPushButton::clicked, this, &FileTransferDialog::openFolder);
  connect(manager_, &FileTransferManager::transferring, this,
          &FileTransferDialog::transferringHandler);
  connect(manager_, &FileTransferManager::canceled, this, &FileTransferDialog::canceledHandler);
  connect(manager_, &FileTransferManager::failed, this, &FileTransferDialog::failedHandler);
  connect(manager_, &FileTransferManager::complete, this, &FileTransferDialog::completeHandler);
  connect(manager_, &FileTransferManager::paused, this, &FileTransferDialog::pausedHandler);
  connect(manager_, &FileTransferManager::progressUpdated, this,
          &FileTransferDialog::progressHandler);
}

QString FileTransferDialog::status() const { return status_->text(); }

QString FileTransferDialog::destination() const {
  return manager_->transferDestination(xferid_, 0);
}

void FileTransferDialog::acceptTransfer() {
  manager_->acceptTransfer(xferid_, QString());
  accept_->setVisible(false);
  reject_->setVisible(false);
}

void FileTransferDialog::rejectTransfer() {
  manager_->rejectTransfer(xferid_);
  close();
}

void FileTransferDialog::cancelTransfer() {
  if (!ended_) manager_->cancelTransfer(xferid_);
  close();
}

void FileTransferDialog::togglePause() { manager_->pauseTransfer(xferid_, !paused_); }

void FileTransferDialog::openFolder() {
  QDesktopServices::openUrl(
      QUrl(QStringLiteral("file:///%1").arg(manager_->filesAndSnapshotsFolder())));
}

void FileTransferDialog::transferringHandler(QString xferid) {
  if (xferid == xferid_) setStatus(QStringLiteral("Transferring"));
}

void FileTransferDialog::completeHandler(QString xferid) {
  if (xferid == xferid_) ended(QStringLiteral("Complete"), !initiatedLocally_);
}

void FileTransferDialog::canceledHandler(QString xferid) {
  if (xferid == xferid_) ended(QStringLiteral("Canceled"), false);
}

void FileTransferDialog::failedHandler(QString xferid) {
  if (xferid == xferid_) ended(QStringLiteral("Failed"), false);
}

void FileTransferDialog::ended(const QString& status, bool received) {
  ended_ = true;
  setStatus(status);
  accept_->setVisible(false);
  reject_->setVisible(false);
  pause_->setVisible(false);
  cancel_->setText(QStringLiteral("Close"));
  open_->setVisible(received);
}

void FileTransferDialog::pausedHandler(QString xferid, bool paused, bool) {
  if (xferid != xferid_) return;
  paused_ = paused;
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  setStatus(paused ? QStringLiteral("Paused") : QStringLiteral("Transferring"));
}

void FileTransferDialog::progressHandler(QString xferid, QString, quint32 progress,
                                         quint32 totalSize) {
  if (xferid != xferid_) return;
  // Scaled to the bar's int range.
  progress_->setRange(0, 1000);
  progress_->setValue(totalSize ? static_cast<int>(qMin<quint64>(progress, totalSize) * 1000 /
                                                   totalSize)
                                : 0);
}

void FileTransferDialog::setStatus(const QString& text) { status_->setText(text); }
