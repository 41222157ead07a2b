/*
 * Builds the small waiting window from two labels, a picture and a text, and on failure rewrites
 * those same labels in place, so one window carries both the wait and the outcome.
 */
#include "Common/Application/snapshotdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>

#include "Common/Application/contact.h"

SnapshotDialog::SnapshotDialog(Contact* contact, const QString& snapshotId, QWidget* parent)
    : QDialog(parent),
      contact_(contact),
      snapshotId_(snapshotId),
      avatar_(new QLabel(this)),
      status_(new QLabel(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);
  setObjectName(QStringLiteral("SnapshotDialog"));
  resize(249, 60);
  auto* layout = new QHBoxLayout(this);
  layout->setObjectName(QStringLiteral("horizontalLayout"));
  layout->setSpacing(9);
  avatar_->setObjectName(QStringLiteral("avatar"));
  avatar_->setFixedSize(42, 42);
  avatar_->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/cameraIcon.png")));
  avatar_->setScaledContents(true);
  status_->setObjectName(QStringLiteral("status"));
  // Without this the label would guess the format, and a reason that looks like HTML would be
  // rendered as markup.
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(avatar_);
  layout->addWidget(status_);
  setWindowTitle(QStringLiteral("Snapshot"));
  status_->setText(QStringLiteral("Preparing snapshot, please wait..."));
}

void SnapshotDialog::showFailure(int, const QString& reason) {
  // The label keeps its fixed 42 x 42 size, and its scaled contents stretch whatever size the
  // style returns.
  avatar_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(avatar_->size()));
  status_->setText(QStringLiteral("Snapshot failed.\nReason: %1").arg(reason));
}

QString SnapshotDialog::message() const { return status_->text(); }
