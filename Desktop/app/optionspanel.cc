#include "Desktop/app/optionspanel.h"

#include <algorithm>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/UI/uisettings.h"
#include "logger/loggerinterface.h"

OptionsPanel::OptionsPanel(MoxSession* session, QWidget* parent)
    : QWidget(parent), session_(session) {
  setObjectName(QStringLiteral("OptionsPanel"));
  auto* form = new QFormLayout(this);
  fileLevel_ = new QComboBox(this);
  fileLevel_->setObjectName(QStringLiteral("fileLogLevel"));
  fileLevel_->addItems({tr("Verbose"), tr("Info"), tr("Warning"), tr("Error")});
  std::unique_ptr<QSettings> settings = openUiSettings();
  const int level = settings->value(QStringLiteral("logging/fileLogLevel"), 2).toInt();
  fileLevel_->setCurrentIndex(std::min(3, std::max(0, level - 1)));
  connect(fileLevel_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OptionsPanel::fileLevelChanged);
  form->addRow(tr("Log file level"), fileLevel_);
  folderLabel_ = new QLabel(folder(), this);
  folderLabel_->setObjectName(QStringLiteral("folderLabel"));
  auto* row = new QHBoxLayout;
  row->addWidget(folderLabel_, 1);
  auto* choose = new QPushButton(tr("Change..."), this);
  connect(choose, &QPushButton::clicked, this, &OptionsPanel::chooseFolder);
  row->addWidget(choose);
  auto* open = new QPushButton(tr("Open"), this);
  connect(open, &QPushButton::clicked, this, &OptionsPanel::openFolder);
  row->addWidget(open);
  form->addRow(tr("Files and snapshots"), row);
}

QString OptionsPanel::folder() const {
  const QString fallback = session_ && session_->fileTransferManager()
                               ? session_->fileTransferManager()->filesAndSnapshotsFolder()
                               : QString();
  return openUiSettings()
      ->value(QStringLiteral("filesAndSnapshotsFolder"), fallback)
      .toString();
}

void OptionsPanel::fileLevelChanged(int index) {
  const int level = std::min(4, index + 1);
  openUiSettings()->setValue(QStringLiteral("logging/fileLogLevel"), level);
  mox::logger::get().SetStreamLevel(level);
}

void OptionsPanel::chooseFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select Directory"), folder());
  if (chosen.isEmpty()) return;
  if (session_ && session_->fileTransferManager()) {
    session_->fileTransferManager()->setFilesAndSnapshotsFolder(chosen);
  }
  openUiSettings()->setValue(QStringLiteral("filesAndSnapshotsFolder"), chosen);
  folderLabel_->setText(chosen);
}

void OptionsPanel::openFolder() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("file:///%1").arg(folder())));
}
