#include "Common/Application/snapshotdialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Common/Application/contact.h"

SnapshotDialog::SnapshotDialog(Contact* contact, const QString& snapshotId, QWidget* parent)
    : QDialog(parent), contact_(contact), snapshotId_(snapshotId), label_(new QLabel(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Snapshot"));
  label_->setTextFormat(Qt::PlainText);
  label_->setText(QStringLiteral("Preparing snapshot, please wait..."));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
}

void SnapshotDialog::showFailure(int error, const QString& text) {
  label_->setText(QStringLiteral("The snapshot failed (%1): %2").arg(error).arg(text));
}

QString SnapshotDialog::message() const { return label_->text(); }
