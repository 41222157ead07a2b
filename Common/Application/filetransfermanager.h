// The user interface's side of file sharing and of snapshots a remote
// robot takes: relays the file-transfer proxy's news as signals with Qt
// strings, opens a transfer dialog for every new transfer with a contact of
// the roster and a snapshot dialog for every snapshot the far end starts,
// and hands the user's commands to the policy's file-transfer interface.
//
// Lives on the UI thread, a child of MoxSession. The proxies (not owned)
// outlive it. Their signals arrive queued, except TransferDestroyed and
// Complete, whose slots run on the policy's thread and only emit.
#ifndef COMMON_APPLICATION_FILETRANSFERMANAGER_H_
#define COMMON_APPLICATION_FILETRANSFERMANAGER_H_

#include <string>

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "libmoxxmpp/transfermanifest.h"

class FileTransferDialog;
class FileTransferProxy;
class MoxSession;
class SnapshotDialog;

class FileTransferManager : public QObject {
  Q_OBJECT

 public:
  // Snapshot dialogs open at once; later snapshots are ignored.
  static constexpr int kMaxSnapshotDialogs = 8;
  // Completed transfers whose first destination is remembered.
  static constexpr int kMaxRememberedDestinations = 64;

  // |proxy| and |session| are not owned.
  FileTransferManager(FileTransferProxy* proxy, MoxSession* session, QObject* parent = nullptr);
  // Deletes the snapshot dialogs still open.
  ~FileTransferManager() override;
  FileTransferManager(const FileTransferManager&) = delete;
  FileTransferManager& operator=(const FileTransferManager&) = delete;

  // Commands to the policy.
  void setFilesAndSnapshotsFolder(const QString& folder);
  QString filesAndSnapshotsFolder() const;
  // Offers |paths|, in this order, to |jid|.
  void shareFiles(const QString& jid, const QStringList& paths);
  void acceptTransfer(const QString& xferid, const QString& folder);
  void rejectTransfer(const QString& xferid);
  void cancelTransfer(const QString& xferid);
  void pauseTransfer(const QString& xferid, bool pause);
  // Where item |item| of the transfer went. The first item's destination
  // is remembered at completion, as the transfer may be gone by the time
  // its window asks.
  QString transferDestination(const QString& xferid, int item) const;

  // The snapshot dialogs open and not yet matched with their transfer.
  QList<SnapshotDialog*> snapshotDialogs() const;

  // Drops a closing snapshot dialog from the open ones.
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void transferring(QString xferid);
  void canceled(QString xferid);
  void failed(QString xferid);
  void complete(QString xferid);
  void paused(QString xferid, bool paused, bool locally);
  void progressUpdated(QString xferid, QString itemName, quint32 progress, quint32 totalsize);
  void encryption(QString xferid, bool enabled);

 private Q_SLOTS:
  void handleTransferCreated(std::string xferid, mox::TransferManifest manifest,
                             std::string remote, bool initiatedLocally);
  void handleTransferDestroyed(std::string xferid, int disposition);
  void handleTransferring(std::string xferid);
  void handleCanceled(std::string xferid);
  void handleFailed(std::string xferid);
  void handleComplete(std::string xferid);
  void handlePaused(std::string xferid, bool paused, bool locally);
  void handleProgressUpdated(std::string xferid, std::string itemName, uint progress,
                             uint totalSize);
  void handleRemoteSnapshotInitiated(std::string callId, std::string snapshotId);
  void handleRemoteSnapshotTransfer(std::string callId, std::string snapshotId,
                                    std::string xferid);
  void handleRemoteSnapshotFailed(std::string callId, std::string snapshotId, int error,
                                  std::string text);
  void handleEncryption(std::string xferid, bool enabled);

 private:
  FileTransferProxy* const proxy_;  // Not owned.
  MoxSession* const session_;       // Not owned.
  // By snapshot id; each deletes itself when closed.
  QMap<QString, QPointer<SnapshotDialog>> snapshotDialogs_;
  // Offers still waiting for the user's answer, by transfer id: a robot's
  // snapshot answer may name its transfer only after the offer came.
  struct WaitingOffer {
    QPointer<FileTransferDialog> dialog;
    QString remote;   // The sender's full JID.
    bool onePicture;  // Exactly one item, with a picture name.
  };
  QMap<QString, WaitingOffer> waitingOffers_;
  // Completion comes on the policy's thread, the question on the UI's.
  mutable QMutex destinationsMutex_;
  QMap<QString, QString> destinations_;  // By transfer id; guarded.
  QStringList destinationOrder_;         // Oldest first; guarded.
};

#endif  // COMMON_APPLICATION_FILETRANSFERMANAGER_H_
