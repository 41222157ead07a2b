// The "Video Capture" box of a camera that did not start. The engine's
// callers may be on any thread and must not wait for the user, so the box
// is queued to the Qt GUI thread and shown there without blocking.
#include <QApplication>
#include <QMessageBox>

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideoengine.h"

namespace {
const char kSource[] = "MoxVideoEngine";
const char kCaption[] = "Video Capture";
const char kText[] = "Could not start camera capture device";
}  // namespace

void ShowCaptureFailureNotice() {
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    MEDIACORE_LOG(kSource, 4) << kCaption << ": " << kText;
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [] {
        QMessageBox* box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8(kCaption),
                                           QString::fromUtf8(kText), QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
      },
      Qt::QueuedConnection);
}
