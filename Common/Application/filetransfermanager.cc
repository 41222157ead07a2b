#include "Common/Application/filetransfermanager.h"

#include <vector>

#include <QCloseEvent>

#include "Common/Application/buddymanager.h"
#include "Common/Application/filetransferdialog.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/snapshotdialog.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "logger/logmessage.h"

namespace {

// The offer's window still asks: its first state (queued) may not have
// arrived yet.
bool StillWaiting(const QPointer<FileTransferDialog>& dialog) {
  return dialog && (dialog->state() == FileTransferDialog::STATE_NONE ||
                    dialog->state() == FileTransferDialog::STATE_INCOMING);
}

}  // namespace

FileTransferManager::FileTransferManager(FileTransferProxy* proxy, MoxSession* session,
                                         QObject* parent)
    : QObject(parent), proxy_(proxy), session_(session) {
  using Self = FileTransferManager;
  connect(proxy_, &FileTransferProxy::SignalTransferCreated, this, &Self::handleTransferCreated);
  connect(proxy_, &FileTransferProxy::SignalTransferDestroyed, this,
          &Self::handleTransferDestroyed, Qt::DirectConnection);
  connect(proxy_, &FileTransferProxy::SignalTransferring, this, &Self::handleTransferring);
  connect(proxy_, &FileTransferProxy::SignalCanceled, this, &Self::handleCanceled);
  connect(proxy_, &FileTransferProxy::SignalFailed, this, &Self::handleFailed);
  connect(proxy_, &FileTransferProxy::SignalComplete, this, &Self::handleComplete,
          Qt::DirectConnection);
  connect(proxy_, &FileTransferProxy::SignalPaused, this, &Self::handlePaused);
  connect(proxy_, &FileTransferProxy::SignalProgressUpdated, this, &Self::handleProgressUpdated);
  connect(proxy_, &FileTransferProxy::SignalEncryption, this, &Self::handleEncryption);
  CameraControlProxy* camera = session_->policyProxy()->cameraControl();
  connect(camera, &CameraControlProxy::SignalRemoteSnapshotInitiated, this,
          &Self::handleRemoteSnapshotInitiated);
  connect(camera, &CameraControlProxy::SignalRemoteSnapshotTransfer, this,
          &Self::handleRemoteSnapshotTransfer);
  connect(camera, &CameraControlProxy::SignalRemoteSnapshotFailed, this,
          &Self::handleRemoteSnapshotFailed);
}

FileTransferManager::~FileTransferManager() {
  const QList<QPointer<SnapshotDialog>> open = snapshotDialogs_.values();
  snapshotDialogs_.clear();
  for (const QPointer<SnapshotDialog>& dialog : open) delete dialog.data();
}

void FileTransferManager::setFilesAndSnapshotsFolder(const QString& folder) {
  proxy_->SetDefaultTransferFolder(folder.toStdString());
}

QString FileTransferManager::filesAndSnapshotsFolder() const {
  return QString::fromStdString(proxy_->GetDefaultTransferFolder());
}

void FileTransferManager::shareFiles(const QString& jid, const QStringList& paths) {
  std::vector<std::string> files;
  files.reserve(paths.size());
  for (const QString& path : paths) files.push_back(path.toStdString());
  proxy_->ShareFiles(jid.toStdString(), files);
}

void FileTransferManager::acceptTransfer(const QString& xferid, const QString& folder) {
  proxy_->AcceptTransfer(xferid.toStdString(), folder.toStdString());
}

void FileTransferManager::rejectTransfer(const QString& xferid) {
  proxy_->RejectTransfer(xferid.toStdString());
}

void FileTransferManager::cancelTransfer(const QString& xferid) {
  proxy_->CancelTransfer(xferid.toStdString());
}

void FileTransferManager::pauseTransfer(const QString& xferid, bool pause) {
  proxy_->PauseTransfer(xferid.toStdString(), pause);
}

QString FileTransferManager::transferDestination(const QString& xferid, int item) const {
  const QString live =
      QString::fromStdString(proxy_->GetTransferDestination(xferid.toStdString(), item));
  if (!live.isEmpty() || item != 0) return live;
  QMutexLocker hold(&destinationsMutex_);
  return destinations_.value(xferid);
}

QList<SnapshotDialog*> FileTransferManager::snapshotDialogs() const {
  QList<SnapshotDialog*> open;
  for (const QPointer<SnapshotDialog>& dialog : snapshotDialogs_) {
    if (dialog) open.append(dialog.data());
  }
  return open;
}

bool FileTransferManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    if (auto* dialog = qobject_cast<SnapshotDialog*>(watched)) {
      auto it = snapshotDialogs_.find(dialog->snapshotId());
      if (it != snapshotDialogs_.end() && it.value() == dialog) snapshotDialogs_.erase(it);
    }
  }
  return QObject::eventFilter(watched, event);
}

void FileTransferManager::handleTransferCreated(std::string xferid,
                                                mox::TransferManifest manifest,
                                                std::string remote, bool initiatedLocally) {
  const QString id = QString::fromStdString(xferid);
  const QString from = QString::fromStdString(remote);
  const bool onePicture =
      !initiatedLocally && manifest.size() == 1 &&
      FileTransferDialog::isPictureName(QString::fromStdString(manifest.front()));
  bool requestedSnapshot = false;
  for (auto it = snapshotDialogs_.begin(); it != snapshotDialogs_.end(); ++it) {
    if (it.value() && it.value()->transferId() == id) {
      // The snapshot arrives as this transfer. Only one picture from the
      // very resource asked is taken without asking the user.
      QPointer<SnapshotDialog> dialog = it.value();
      requestedSnapshot = onePicture && Jid(dialog->remote()).full() == Jid(from).full();
      snapshotDialogs_.erase(it);
      dialog->close();
      break;
    }
  }
  Contact* contact = session_->buddyManager()->find(Jid(QString::fromStdString(remote)).bareJid());
  if (!contact) return;
  QStringList names;
  for (const std::string& item : manifest) names.append(QString::fromStdString(item));
  auto* dialog = new FileTransferDialog(this, names, contact, id, initiatedLocally);
  dialog->resize(350, 125);
  dialog->show();
  if (requestedSnapshot) {
    dialog->acceptAsSnapshot();
    return;
  }
  if (initiatedLocally) return;
  // Only offers still waiting for their answer are kept, so as many as
  // there are such windows.
  for (auto it = waitingOffers_.begin(); it != waitingOffers_.end();) {
    if (!StillWaiting(it->dialog)) {
      it = waitingOffers_.erase(it);
    } else {
      ++it;
    }
  }
  waitingOffers_.insert(id, WaitingOffer{dialog, from, onePicture});
}

void FileTransferManager::handleTransferDestroyed(std::string, int) {}

void FileTransferManager::handleTransferring(std::string xferid) {
  Q_EMIT transferring(QString::fromStdString(xferid));
}

void FileTransferManager::handleCanceled(std::string xferid) {
  Q_EMIT canceled(QString::fromStdString(xferid));
}

void FileTransferManager::handleFailed(std::string xferid) {
  Q_EMIT failed(QString::fromStdString(xferid));
}

void FileTransferManager::handleComplete(std::string xferid) {
  // Here the transfer is still there; the windows hear of it queued.
  const QString id = QString::fromStdString(xferid);
  const QString destination = QString::fromStdString(proxy_->GetTransferDestination(xferid, 0));
  if (!destination.isEmpty()) {
    QMutexLocker hold(&destinationsMutex_);
    if (!destinations_.contains(id)) destinationOrder_.append(id);
    destinations_.insert(id, destination);
    while (destinationOrder_.size() > kMaxRememberedDestinations)
      destinations_.remove(destinationOrder_.takeFirst());
  }
  Q_EMIT complete(id);
}

void FileTransferManager::handlePaused(std::string xferid, bool isPaused, bool locally) {
  Q_EMIT paused(QString::fromStdString(xferid), isPaused, locally);
}

void FileTransferManager::handleProgressUpdated(std::string xferid, std::string itemName,
                                                uint progress, uint totalSize) {
  Q_EMIT progressUpdated(QString::fromStdString(xferid), QString::fromStdString(itemName),
                         progress, totalSize);
}

void FileTransferManager::handleEncryption(std::string xferid, bool enabled) {
  Q_EMIT encryption(QString::fromStdString(xferid), enabled);
}

void FileTransferManager::handleRemoteSnapshotInitiated(std::string callId,
                                                        std::string snapshotId) {
  Contact* contact = session_->buddyManager()->find(Jid(QString::fromStdString(callId)).bareJid());
  if (!contact) return;
  const QString id = QString::fromStdString(snapshotId);
  // A robot that starts snapshot after snapshot must not fill the screen:
  // an earlier dialog of the same id gives way, and the open ones are few.
  if (QPointer<SnapshotDialog> earlier = snapshotDialogs_.take(id)) earlier->close();
  if (snapshotDialogs().size() >= kMaxSnapshotDialogs) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "FileTransferManager::handleRemoteSnapshotInitiated ignored snapshot " << snapshotId
        << ": " << kMaxSnapshotDialogs << " are open";
    return;
  }
  auto* dialog = new SnapshotDialog(contact, id);
  dialog->setRemote(QString::fromStdString(callId));
  dialog->installEventFilter(this);
  snapshotDialogs_.insert(id, dialog);
  dialog->show();
}

void FileTransferManager::handleRemoteSnapshotTransfer(std::string, std::string snapshotId,
                                                       std::string xferid) {
  const QString id = QString::fromStdString(snapshotId);
  const QString transfer = QString::fromStdString(xferid);
  const QPointer<SnapshotDialog> dialog = snapshotDialogs_.value(id);
  if (!dialog) return;
  dialog->setTransferId(transfer);
  // The robot's offer can reach this side before its answer naming it:
  // the offer still waiting is taken as the transfer named, on the same
  // terms as one that comes after.
  auto offer = waitingOffers_.find(transfer);
  if (offer == waitingOffers_.end() || !StillWaiting(offer->dialog)) return;
  if (!offer->onePicture || Jid(dialog->remote()).full() != Jid(offer->remote).full()) return;
  const QPointer<FileTransferDialog> waiting = offer->dialog;
  waitingOffers_.erase(offer);
  snapshotDialogs_.remove(id);
  dialog->close();
  waiting->acceptAsSnapshot();
}

void FileTransferManager::handleRemoteSnapshotFailed(std::string, std::string snapshotId,
                                                     int error, std::string text) {
  const QPointer<SnapshotDialog> dialog =
      snapshotDialogs_.value(QString::fromStdString(snapshotId));
  if (dialog) dialog->showFailure(error, QString::fromStdString(text));
}
