/*
 * Shows one file transfer in its own window and passes the user's answers to the transfer manager.
 * The manager's signals reach every open dialog, so each handler first compares the id with its
 * own. State changes then go through the queued setState signal to handleSetState, which sets the
 * texts, buttons and bar for the new state. Progress bypasses that queue and writes to the labels
 * and the bar directly, redrawing text only when it would read differently. A button click changes
 * no state itself: the window follows when the manager reports back.
 */
#include "Common/Application/filetransferdialog.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/snapshotviewer.h"
#include "logger/logmessage.h"

namespace {

const char kPadlock[] = ":/MoxDesktop/Resources/padlockColor.png";

// Plain text keeps contact and file names literal; with the default format, a name that looks like
// HTML would be rendered as rich text.
QLabel* PlainLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFrame* Frame(const char* name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

FileTransferDialog::FileTransferDialog(FileTransferManager* manager, const QStringList& files,
                                       Contact* contact, const QString& transferId, bool outgoing,
                                       QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      files_(files),
      contact_(contact),
      transferId_(transferId),
      outgoing_(outgoing) {
  // A queued signal stores a copy of its argument, for which Qt must know the type by name.
  // Registration therefore comes before the queued connection and the first emit; the static makes
  // it happen once.
  static const int kStateType =
      qRegisterMetaType<FileTransferDialog::TransferState>("FileTransferDialog::TransferState");
  Q_UNUSED(kStateType);
  // Closing the window deletes the dialog, so it has to be created with new, and plain pointers to
  // it must not be used after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  // Creates the widgets that the rest of the constructor and all handlers use, so it runs before
  // any of them. It also sets a placeholder title and picture, which are replaced below.
  buildForm();
  pauseBtn_->setEnabled(false);
  // Without a contact the name stays empty, and the program's icon stands in for the picture, as
  // it does for a contact with no cached picture file.
  const QString avatarFile = contact ? contact->avatar()->cacheFileName() : QString();
  const QString picture = avatarFile.isEmpty()
                              ? QStringLiteral("%1MoxDesktop/Resources/TovoIcon.png").arg(":/")
                              : avatarFile;
  avatarLabel_->setPixmap(QPixmap(picture));
  const QString plural = files_.size() >= 2 ? QStringLiteral("s") : QString();
  const QString who = contact ? contact->displayName() : QString();
  // Both values are passed in one arg call, which fills the places in a single pass: a display
  // name that contains "%1" is shown as it is. With two files the title starts "Sending Files to",
  // with one "Sending File to".
  setWindowTitle(outgoing ? QStringLiteral("Sending File%1 to %2").arg(plural, who)
                          : QStringLiteral("Incoming File%1 from %2").arg(plural, who));

  // Queued, so a state emitted by the constructor or a manager handler is applied later from the
  // event loop, in the order of emission.
  connect(this, &FileTransferDialog::setState, this, &FileTransferDialog::handleSetState,
          Qt::QueuedConnection);
  connect(manager_, &FileTransferManager::transferring, this,
          &FileTransferDialog::handleTransferring);
  connect(manager_, &FileTransferManager::canceled, this, &FileTransferDialog::handleCanceled);
  connect(manager_, &FileTransferManager::failed, this, &FileTransferDialog::handleFailed);
  connect(manager_, &FileTransferManager::complete, this, &FileTransferDialog::handleComplete);
  connect(manager_, &FileTransferManager::paused, this, &FileTransferDialog::handlePaused);
  connect(manager_, &FileTransferManager::progressUpdated, this,
          &FileTransferDialog::handleProgressUpdated);
  connect(manager_, &FileTransferManager::encryption, this,
          &FileTransferDialog::handleEncryption);
  // A contact's claimed capabilities accept nothing: only the manager's
  // check of a requested snapshot does (acceptAsSnapshot).
  Q_EMIT setState(outgoing ? STATE_OUTGOING : STATE_INCOMING);
}

void FileTransferDialog::buildForm() {
  setObjectName(QStringLiteral("FileTransferDialog"));
  setWindowTitle(QStringLiteral("Form"));
  resize(608, 180);
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setContentsMargins(4, 4, 4, 4);

  QFrame* contentFrame = Frame("contentFrame", this);
  auto* verticalLayout2 = new QVBoxLayout(contentFrame);
  verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout2->setContentsMargins(0, 0, 0, 0);
  QFrame* frame = Frame("frame", contentFrame);
  auto* horizontalLayout2 = new QHBoxLayout(frame);
  horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout2->setSpacing(2);
  horizontalLayout2->setContentsMargins(0, 0, 0, 0);

  QFrame* leftPane = Frame("leftPane", frame);
  // The style sheets select widgets by object name, so the names given to Frame and PlainLabel
  // have to match them.
  leftPane->setStyleSheet(QStringLiteral("#leftPane {\n\tmax-width:50px;\n\tmin-width:50px;\n}"));
  auto* verticalLayout4 = new QVBoxLayout(leftPane);
  verticalLayout4->setObjectName(QStringLiteral("verticalLayout_4"));
  verticalLayout4->setContentsMargins(4, 4, 4, 4);
  avatarLabel_ = PlainLabel("avatarLabel", QString(), leftPane);
  avatarLabel_->setStyleSheet(QStringLiteral(
      "#avatarLabel {\n\tmin-width:42px;\n\tmax-width:42px;\n\tmin-height:42px;\n\tmax-height:"
      "42px;\n}"));
  avatarLabel_->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/DefaultAvatar.png")));
  avatarLabel_->setScaledContents(true);
  // Until the transfer reports its encryption the window says it has none.
  encryptionIcon_ = PlainLabel("encryptionIcon", QStringLiteral("Not encrypted"), leftPane);
  encryptionIcon_->setMinimumSize(32, 32);
  encryptionIcon_->setAlignment(Qt::AlignCenter);
  encryptionIcon_->setWordWrap(true);
  QFont small = encryptionIcon_->font();
  small.setPointSizeF(small.pointSizeF() * 0.75);
  encryptionIcon_->setFont(small);
  encryptionIcon_->setToolTip(QStringLiteral("Your file transfer is not encrypted."));
  verticalLayout4->addWidget(avatarLabel_);
  verticalLayout4->addWidget(encryptionIcon_);
  verticalLayout4->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  QFrame* rightPane = Frame("rightPane", frame);
  auto* verticalLayout3 = new QVBoxLayout(rightPane);
  verticalLayout3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout3->setContentsMargins(4, 4, 4, 4);
  transferStatusLabel_ =
      PlainLabel("transferStatusLabel", QStringLiteral("Incoming/Outgoing status"), rightPane);
  filenameLabel_ = PlainLabel("filenameLabel", QStringLiteral("Filename"), rightPane);
  filenameLabel_->setStyleSheet(QStringLiteral("#filenameLabel {\n\tcolor:#666666;\n}"));
  verticalLayout3->addWidget(transferStatusLabel_);
  verticalLayout3->addWidget(filenameLabel_);
  verticalLayout3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  horizontalLayout2->addWidget(leftPane);
  horizontalLayout2->addWidget(rightPane);

  transferProgress_ = new QProgressBar(contentFrame);
  transferProgress_->setObjectName(QStringLiteral("transferProgress"));
  transferProgress_->setValue(0);
  transferProgress_->setAlignment(Qt::AlignCenter);
  verticalLayout2->addWidget(frame);
  verticalLayout2->addWidget(transferProgress_);

  QFrame* buttonBar = Frame("buttonBar", this);
  buttonBar->setStyleSheet(
      QStringLiteral("#buttonBar {\n\tmax-height:36px;\n\tmin-height:36px;\n}"));
  auto* horizontalLayout = new QHBoxLayout(buttonBar);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  openFolderBtn_ = Button("openFolderBtn", "Open Folder...", buttonBar);
  viewImageBtn_ = Button("viewImageBtn", "View Snapshot", buttonBar);
  acceptBtn_ = Button("acceptBtn", "Accept", buttonBar);
  rejectBtn_ = Button("rejectBtn", "Reject", buttonBar);
  pauseBtn_ = Button("pauseBtn", "Pause", buttonBar);
  cancelBtn_ = Button("cancelBtn", "Cancel", buttonBar);
  closeBtn_ = Button("closeBtn", "Close", buttonBar);
  closeBtn_->setMaximumWidth(500);
  horizontalLayout->addWidget(openFolderBtn_);
  horizontalLayout->addWidget(viewImageBtn_);
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  for (QPushButton* b : {acceptBtn_, rejectBtn_, pauseBtn_, cancelBtn_, closeBtn_}) {
    horizontalLayout->addWidget(b);
  }
  verticalLayout->addWidget(contentFrame);
  verticalLayout->addWidget(buttonBar);
  // Binds each button to its slot by name: the child "acceptBtn" and its signal clicked lead to
  // on_acceptBtn_clicked. It comes last because it finds only children that exist and are named
  // already. Renaming a button or slot on one side still compiles, but the button then does
  // nothing.
  QMetaObject::connectSlotsByName(this);
}

QString FileTransferDialog::status() const { return transferStatusLabel_->text(); }

// Cuts a name down to its last part for either kind of separator, since QFileInfo does not split
// at backslashes on every platform: "C:\pics\cat.png" and "pics/cat.png" both give "cat.png". A
// name that ends in a separator gives an empty string.
QString FileTransferDialog::baseName(const QString& name) {
  QString plain = name;
  plain.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QFileInfo(plain).fileName();
}

// Judges by the name alone, not the content. The suffix is what follows the last dot, in lower
// case: "Cat.PNG" gives "png". A name without a suffix is no picture.
bool FileTransferDialog::isPictureName(const QString& name) {
  const QByteArray suffix = QFileInfo(baseName(name)).suffix().toLower().toUtf8();
  return !suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix);
}

// Stands for the text sizeText would give, so that progress events can be compared without
// building strings. 10485760 and 10495760 bytes both give 100 tenths of a MB and so the same key.
// The units and limits here must change together with those of sizeText, or the bar could keep an
// outdated text.
quint64 FileTransferDialog::sizeTextKey(quint64 bytes) {
  // The unit in the top bits, the shown tenths (or bytes) below.
  const quint64 k = bytes / 1024;
  // KB are counted whole in sizeText too, so k alone identifies the text.
  if (k > 0 && k < 1024) return (quint64{1} << 62) | k;
  const double m = static_cast<double>(k) / 1024;
  if (m > 0 && m < 1024) return (quint64{2} << 62) | static_cast<quint64>(m * 10 + 0.5);
  const double g = m / 1024;
  if (g > 0 && g < 1024) return (quint64{3} << 62) | static_cast<quint64>(g * 10 + 0.5);
  return bytes;
}

// The division by 1024 drops the remainder before the conversion, so KB always end in ".0": 1536
// bytes give "1.0 KB". MB and GB keep a fraction: 1572864 bytes are 1536 KB, shown as "1.5 MB".
// Sizes under 1 KB, zero included, and those from 1024 GB up fall through to plain bytes.
QString FileTransferDialog::sizeText(quint64 bytes) {
  const double k = static_cast<double>(bytes / 1024);
  if (k > 0 && k < 1024) return QStringLiteral("%1 KB").arg(k, 0, 'f', 1);
  const double m = k / 1024;
  if (m > 0 && m < 1024) return QStringLiteral("%1 MB").arg(m, 0, 'f', 1);
  const double g = m / 1024;
  if (g > 0 && g < 1024) return QStringLiteral("%1 GB").arg(g, 0, 'f', 1);
  return QStringLiteral("%1 Bytes").arg(bytes);
}

QString FileTransferDialog::fileList() const {
  if (files_.isEmpty()) return QStringLiteral("Unknown file");
  QString list = baseName(files_.first());
  for (int i = 1; i < files_.size(); ++i) list += QStringLiteral("\n%1").arg(baseName(files_.at(i)));
  return list;
}

// The mark is set before accepting, so that the size limit in handleProgressUpdated already holds
// for the first progress report. A transfer accepted with the button has no such limit.
void FileTransferDialog::acceptAsSnapshot() {
  snapshotAnswer_ = true;
  on_acceptBtn_clicked();
}

// Sets every button, so a state lists only those it wants and nothing is left over from the state
// before.
void FileTransferDialog::showButtons(std::initializer_list<QPushButton*> shown) {
  for (QPushButton* b : {acceptBtn_, rejectBtn_, pauseBtn_, cancelBtn_, openFolderBtn_, closeBtn_,
                         viewImageBtn_}) {
    b->setVisible(std::find(shown.begin(), shown.end(), b) != shown.end());
  }
}

void FileTransferDialog::handleSetState(FileTransferDialog::TransferState state) {
  state_ = state;
  // Makes the next progress report show the bar and its status text again, since several states
  // replace or hide them.
  progressTexts_ = false;
  // An empty file list takes the singular, "a file", and fileList then gives "Unknown file".
  const bool plural = files_.size() >= 2;
  const QString some = plural ? QStringLiteral("some") : QStringLiteral("a");
  const QString s = plural ? QStringLiteral("s") : QString();
  const QString who = contact_ ? contact_->displayName() : QString();
  switch (state) {
    case STATE_INCOMING:
      // handleComplete sets this path again once a received picture is there.
      savedPath_.clear();
      transferStatusLabel_->setText(QStringLiteral("%1 is sending you %2 file%3").arg(who, some, s));
      filenameLabel_->setText(fileList());
      showButtons({acceptBtn_, rejectBtn_});
      transferProgress_->hide();
      break;
    case STATE_OUTGOING:
      transferStatusLabel_->setText(QStringLiteral("You are sending %1 file%2 to %3").arg(some, s, who));
      filenameLabel_->setText(fileList());
      showButtons({cancelBtn_});
      transferProgress_->hide();
      break;
    // The bar stays hidden until the first progress report arrives. A resumed transfer passes
    // through here too and reads "Starting transfer..." until then.
    case STATE_INPROGRESS:
      transferStatusLabel_->setText(QStringLiteral("Starting transfer..."));
      showButtons({cancelBtn_});
      transferProgress_->hide();
      break;
    case STATE_FAILED:
      transferStatusLabel_->setText(QStringLiteral("Transfer failed"));
      showButtons({closeBtn_});
      transferProgress_->hide();
      break;
    case STATE_CANCELLED:
      transferStatusLabel_->setText(QStringLiteral("Transfer cancelled"));
      showButtons({closeBtn_});
      transferProgress_->hide();
      break;
    case STATE_PAUSED:
      // A paused transfer can still be given up.
      transferStatusLabel_->setText(QStringLiteral("Transfer paused"));
      showButtons({cancelBtn_});
      transferProgress_->show();
      break;
    case STATE_DONE: {
      // Both are read before showButtons hides the two buttons, so a repeated report of completion
      // keeps what the first one showed. A received file always offers its folder, but the viewer
      // only when handleComplete stored a picture path.
      const bool folderShown = outgoing_ ? openFolderBtn_->isVisible() : true;
      const bool viewShown = (!outgoing_ && !savedPath_.isEmpty()) || viewImageBtn_->isVisible();
      transferStatusLabel_->setText(QStringLiteral("Transfer complete"));
      showButtons({closeBtn_});
      openFolderBtn_->setVisible(folderShown);
      viewImageBtn_->setVisible(viewShown);
      transferProgress_->show();
      break;
    }
    default:
      transferStatusLabel_->clear();
      filenameLabel_->clear();
      showButtons({closeBtn_});
      transferProgress_->setValue(0);
      transferProgress_->hide();
      break;
  }
}

void FileTransferDialog::handleTransferring(QString id) {
  if (id == transferId_) Q_EMIT setState(STATE_INPROGRESS);
}

void FileTransferDialog::handleCanceled(QString id) {
  if (id == transferId_) Q_EMIT setState(STATE_CANCELLED);
}

void FileTransferDialog::handleFailed(QString id) {
  if (id == transferId_) Q_EMIT setState(STATE_FAILED);
}

// Stores the path before emitting, because the queued handler reads it to decide on the viewer
// button. Only a transfer of exactly one file with a picture name gets a path.
void FileTransferDialog::handleComplete(QString id) {
  if (id != transferId_) return;
  if (files_.size() == 1 && isPictureName(files_.first())) {
    savedPath_ = manager_->transferDestination(transferId_, 0);
  }
  Q_EMIT setState(STATE_DONE);
}

// The end of a pause is shown as the in-progress state; the last flag is not used.
void FileTransferDialog::handlePaused(QString id, bool paused, bool) {
  if (id == transferId_) Q_EMIT setState(paused ? STATE_PAUSED : STATE_INPROGRESS);
}

void FileTransferDialog::handleProgressUpdated(QString id, QString itemName, quint32 progress,
                                               quint32 total) {
  if (id != transferId_) return;
  // Both numbers are checked because the total can be zero, meaning unknown, or lower than what
  // has really arrived.
  if (snapshotAnswer_ && (total > kMaxSnapshotBytes || progress > kMaxSnapshotBytes)) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "FileTransferDialog::handleProgressUpdated cancels snapshot transfer "
        << transferId_.toStdString() << ": larger than " << kMaxSnapshotBytes << " bytes";
    // Cleared before the call, so that further progress reports for this transfer do not cancel it
    // again.
    snapshotAnswer_ = false;
    manager_->cancelTransfer(transferId_);
    return;
  }
  // Done on the first report after a state change only; later reports leave the label alone.
  if (!progressTexts_) {
    progressTexts_ = true;
    transferProgress_->show();
    transferStatusLabel_->setText(
        QStringLiteral("%1 file%2...")
            .arg(outgoing_ ? QStringLiteral("Sending") : QStringLiteral("Receiving"),
                 files_.size() >= 2 ? QStringLiteral("s") : QString()));
  }
  // The first report replaces the list of all files with the item now being transferred, and later
  // ones touch the label only when the item changes.
  if (itemName != shownItem_) {
    shownItem_ = itemName;
    filenameLabel_->setText(baseName(itemName));
  }
  const quint64 progressKey = sizeTextKey(progress);
  if (total == 0) {
    // No size known: the bytes so far on a busy bar.
    if (transferProgress_->maximum() != 0) transferProgress_->setRange(0, 0);
    if (shownPercent_ != -2 || progressKey != shownProgressKey_) {
      // A mark no real percentage can equal, so the text is rebuilt when a size becomes known
      // later.
      shownPercent_ = -2;
      shownProgressKey_ = progressKey;
      transferProgress_->setFormat(sizeText(progress));
    }
    return;
  }
  // Multiplied in 64 bits, since 50000000 times 100 no longer fits in 32. The cap at 100 covers
  // progress beyond the announced total.
  const int percent = static_cast<int>(qMin<quint64>(quint64{progress} * 100 / total, 100));
  const quint64 totalKey = sizeTextKey(total);
  // Leaves the busy mode, whose maximum is 0, before the percentage is set below.
  if (transferProgress_->maximum() != 100) transferProgress_->setRange(0, 100);
  if (percent != shownPercent_ || progressKey != shownProgressKey_ || totalKey != shownTotalKey_) {
    shownPercent_ = percent;
    shownProgressKey_ = progressKey;
    shownTotalKey_ = totalKey;
    // For 1572864 of 3145728 bytes this gives "1.5 MB of 3.0 MB (50%)". QProgressBar replaces only
    // %p, %v and %m in its format, so the finished text appears unchanged.
    transferProgress_->setFormat(
        QStringLiteral("%1 of %2 (%3%)").arg(sizeText(progress), sizeText(total)).arg(percent));
  }
  transferProgress_->setValue(percent);
}

// A QLabel holds either a text or a picture: setting the padlock removes the words, and setting
// the words removes the padlock.
void FileTransferDialog::handleEncryption(QString id, bool enabled) {
  if (id != transferId_) return;
  encrypted_ = enabled;
  if (enabled) {
    encryptionIcon_->setPixmap(QPixmap(QString::fromLatin1(kPadlock)));
    encryptionIcon_->setToolTip(QStringLiteral(
        "Your file transfer is secure.\nEncryption method: AES\nKey Length: 128 bit"));
  } else {
    encryptionIcon_->setText(QStringLiteral("Not encrypted"));
    encryptionIcon_->setToolTip(QStringLiteral("Your file transfer is not encrypted."));
  }
}

// Also called by acceptAsSnapshot, so whatever is added here applies to automatic answers as well
// as to clicks.
void FileTransferDialog::on_acceptBtn_clicked() {
  manager_->acceptTransfer(transferId_, QString());
}

void FileTransferDialog::on_rejectBtn_clicked() { manager_->rejectTransfer(transferId_); }

void FileTransferDialog::on_pauseBtn_clicked() { manager_->pauseTransfer(transferId_, true); }

void FileTransferDialog::on_cancelBtn_clicked() { manager_->cancelTransfer(transferId_); }

void FileTransferDialog::on_openFolderBtn_clicked() {
  QDesktopServices::openUrl(
      QUrl(QStringLiteral("file:///%1").arg(manager_->filesAndSnapshotsFolder())));
}

// Only closes the window, which also deletes the dialog; the manager is not told.
void FileTransferDialog::on_closeBtn_clicked() { close(); }

// Relies on savedPath_, which handleComplete fills before the button is offered. The dialog hands
// over the path and keeps no pointer to the viewer.
void FileTransferDialog::on_viewImageBtn_clicked() {
  auto* viewer = new SnapshotViewer;
  viewer->showSnapshot(savedPath_);
}
