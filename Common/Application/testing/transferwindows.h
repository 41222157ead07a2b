// Test support: what a transfer window shows, read by the form's object
// names (its labels, its progress bar and which of its buttons are shown).
#ifndef COMMON_APPLICATION_TESTING_TRANSFERWINDOWS_H_
#define COMMON_APPLICATION_TESTING_TRANSFERWINDOWS_H_

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include "Common/Application/filetransferdialog.h"

namespace tovo_test {

inline QString TransferWindowLabel(FileTransferDialog* d, const char* name) {
  return d->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

inline QProgressBar* TransferWindowBar(FileTransferDialog* d) {
  return d->findChild<QProgressBar*>(QStringLiteral("transferProgress"));
}

// The names of the buttons shown, in the bar's order.
inline QStringList TransferWindowButtons(FileTransferDialog* d) {
  QStringList shown;
  for (const char* name : {"openFolderBtn", "viewImageBtn", "acceptBtn", "rejectBtn", "pauseBtn",
                           "cancelBtn", "closeBtn"}) {
    if (!d->findChild<QPushButton*>(QString::fromLatin1(name))->isHidden())
      shown << QString::fromLatin1(name);
  }
  return shown;
}

}  // namespace tovo_test

#endif  // COMMON_APPLICATION_TESTING_TRANSFERWINDOWS_H_
