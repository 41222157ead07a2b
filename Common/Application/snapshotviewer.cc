/*
 * Loads a snapshot from disk, shows it in a label inside a scroll area, and drives zooming,
 * panning and saving from mouse and menu events. Two flags steer it: fit_ selects fitted or actual
 * size, and panning_ keeps a timer loop alive. Event handlers change the flags and then call
 * fitToWindow() or updatePan() to apply them. The loaded picture and its path are both kept,
 * because saving may copy the file or encode the picture again.
 */
#include "Common/Application/snapshotviewer.h"

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStandardPaths>
#include <QTimer>

#include "logger/logmessage.h"

namespace {

const char kResources[] = ":/MoxDesktop/Resources/";
// Compared with |dx| + |dy|, while kPanAxis below is compared with each axis alone.
constexpr int kPanDeadZone = 32;
constexpr int kPanAxis = 16;
constexpr int kPanStepMs = 10;

}  // namespace

// The cursors live in this static library's resources, which the linker
// would otherwise drop.
void InitViewerResources() { Q_INIT_RESOURCE(application); }

SnapshotViewer::SnapshotViewer()
    : imageLabel_(new QLabel),
      saveAction_(new QAction(tr("Save snapshot as..."), this)),
      copyLocationAction_(new QAction(tr("Copy snapshot location"), this)),
      copyImageAction_(new QAction(tr("Copy snapshot"), this)) {
  // Must run before the first cursor picture is loaded. The function stands outside the unnamed
  // namespace because Q_INIT_RESOURCE cannot be used inside one.
  InitViewerResources();
  setAttribute(Qt::WA_DeleteOnClose);
  resize(640, 480);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setCornerWidget(new QSizeGrip(this));
  setBackgroundRole(QPalette::Dark);
  connect(saveAction_, &QAction::triggered, this, &SnapshotViewer::saveAs);
  connect(copyLocationAction_, &QAction::triggered, this, &SnapshotViewer::copyImageLocation);
  connect(copyImageAction_, &QAction::triggered, this, &SnapshotViewer::copyImage);
  imageLabel_->setBackgroundRole(QPalette::Base);
  setWidget(imageLabel_);
  setFocusPolicy(Qt::ClickFocus);
  // Queued, so the fitting runs from the event loop after the emitting code has returned.
  connect(this, &SnapshotViewer::doFit, this, &SnapshotViewer::fitToWindow, Qt::QueuedConnection);
}

void SnapshotViewer::showSnapshot(const QString& path) {
  path_ = path;
  setWindowTitle(tr("%1 - Tovo Snapshot Viewer").arg(path));
  QImageReader reader(path);
  image_ = reader.read();
  // A failed load leaves image_ null; fitToWindow() and saveTo() test for that, since a null
  // picture has zero width and height.
  if (image_.isNull()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "SnapshotViewer::showSnapshot cannot load " << path.toStdString() << ": "
        << reader.errorString().toStdString();
    imageLabel_->setText(tr("The snapshot cannot be shown."));
  } else {
    imageLabel_->setPixmap(QPixmap::fromImage(image_));
  }
  fit_ = true;
  panning_ = false;
  show();
  // Lets the pending show and resize events be handled first, so that the viewport has its real
  // size when the scale is computed.
  QCoreApplication::processEvents();
  fitToWindow(fit_);
}

// A centred cursor has its hot spot in the middle of the picture, the others at the top left
// corner. The name is kept because a QCursor cannot give it back.
void SnapshotViewer::setViewportCursor(const QString& name, bool centred) {
  cursorName_ = name;
  const QPixmap picture(QString::fromLatin1(kResources) + name);
  viewport()->setCursor(centred ? QCursor(picture) : QCursor(picture, 0, 0));
}

// Applies a mode without storing it: callers that want it to last set fit_ first, or the next
// resize brings the old mode back.
void SnapshotViewer::fitToWindow(bool fit) {
  imageLabel_->setScaledContents(fit);
  const Qt::ScrollBarPolicy policy = fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  if (fit) {
    setViewportCursor(QStringLiteral("zoom_in_cursor.png"), false);
    if (image_.isNull()) return;
    // The smaller ratio makes the whole picture fit and keeps its shape. A 1280 x 720 picture in a
    // 640 x 480 viewport gives 0.67 and 0.5, so 0.5 wins and the label becomes 640 x 360. Small
    // pictures are enlarged the same way.
    const float scale = qMin(static_cast<float>(viewport()->height()) / image_.height(),
                             static_cast<float>(viewport()->width()) / image_.width());
    imageLabel_->resize(static_cast<int>(image_.width() * scale),
                        static_cast<int>(image_.height() * scale));
  } else {
    setViewportCursor(QStringLiteral("zoom_out_cursor.png"), false);
    imageLabel_->adjustSize();
    updateGeometry();
    viewport()->updateGeometry();
  }
}

// Panning goes on with no button held, and Qt then delivers move events only to widgets that track
// the mouse. Tracking is a flag of each widget, hence the three calls.
void SnapshotViewer::setPanning(bool on) {
  panning_ = on;
  setMouseTracking(on);
  viewport()->setMouseTracking(on);
  imageLabel_->setMouseTracking(on);
}

void SnapshotViewer::updatePan() {
  // Ends the loop: each run schedules the next one, so clearing panning_ is enough to stop it.
  if (!panning_) return;
  const int dx = panOffset_.x();
  const int dy = panOffset_.y();
  if (std::abs(dx) + std::abs(dy) <= kPanDeadZone) {
    setViewportCursor(QStringLiteral("pan_middle.png"), true);
  } else {
    // The offset is origin minus pointer, so a positive dx means the pointer is left of the
    // origin. With (40, 8) the sum 48 leaves the dead zone, only the horizontal axis counts, and
    // the bar moves back 40 / 8 = 5 per tick, under the west cursor.
    const bool horizontal = std::abs(dx) >= kPanAxis;
    const bool vertical = std::abs(dy) >= kPanAxis;
    if (horizontal) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx / 8);
    if (vertical) verticalScrollBar()->setValue(verticalScrollBar()->value() - dy / 8);
    QString name;
    if (horizontal && vertical) {
      if (dx > 0) name = dy > 0 ? QStringLiteral("pan_north_west.png") : QStringLiteral("pan_south_west.png");
      else name = dy > 0 ? QStringLiteral("pan_north_east.png") : QStringLiteral("pan_south_east.png");
    } else if (horizontal) {
      name = dx < 1 ? QStringLiteral("pan_east.png") : QStringLiteral("pan_west.png");
    } else if (vertical) {
      name = dy < 1 ? QStringLiteral("pan_south.png") : QStringLiteral("pan_north.png");
    }
    // With the present constants a sum above 32 puts at least one axis at 17 or more, so a name is
    // found; raising kPanAxis could leave it empty, and the last cursor would then stay.
    if (!name.isEmpty()) setViewportCursor(name, true);
  }
  QTimer::singleShot(kPanStepMs, this, &SnapshotViewer::updatePan);
}

bool SnapshotViewer::onPicture(const QPoint& pos) const {
  // The label moves by the scrolled amount; its geometry holds the offset.
  return imageLabel_->geometry().contains(pos);
}

void SnapshotViewer::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fitToWindow(fit_);
}

void SnapshotViewer::focusOutEvent(QFocusEvent* event) {
  QScrollArea::focusOutEvent(event);
  // Otherwise the timer would go on scrolling while another window has the focus. The
  // fitToWindow() after it puts the zoom cursor back.
  setPanning(false);
  fitToWindow(fit_);
}

void SnapshotViewer::mousePressEvent(QMouseEvent* event) {
  // A press on the picture is only remembered; the action waits for a release that is also on the
  // picture.
  if (onPicture(event->pos())) {
    if (event->button() == Qt::LeftButton) {
      leftPressed_ = true;
      return;
    }
    if (event->button() == Qt::MiddleButton) {
      middlePressed_ = true;
      return;
    }
  }
  QScrollArea::mousePressEvent(event);
}

void SnapshotViewer::mouseReleaseEvent(QMouseEvent* event) {
  const bool on = onPicture(event->pos());
  if (event->button() == Qt::LeftButton && leftPressed_) {
    leftPressed_ = false;
    if (on) {
      // A left click during panning only ends the panning; the zoom stays as it is.
      if (panning_) {
        setPanning(false);
      } else {
        fit_ = !fit_;
        fitToWindow(fit_);
      }
      return;
    }
  } else if (event->button() == Qt::MiddleButton && middlePressed_) {
    middlePressed_ = false;
    if (on) {
      // Starting from the fitted view, the first middle click switches to actual size, the second
      // starts panning and the third stops it.
      if (fit_) fit_ = false;
      else setPanning(!panning_);
      if (panning_) {
        panOrigin_ = event->pos();
        // A zero offset lies in the dead zone, so panning starts at rest with the middle cursor
        // until the pointer moves.
        panOffset_ = QPoint(0, 0);
        updatePan();
      } else {
        fitToWindow(fit_);
      }
      return;
    }
  }
  QScrollArea::mouseReleaseEvent(event);
}

void SnapshotViewer::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) panOffset_ = panOrigin_ - event->pos();
  QScrollArea::mouseMoveEvent(event);
}

void SnapshotViewer::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(saveAction_);
  menu.addAction(copyLocationAction_);
  menu.addAction(copyImageAction_);
  menu.exec(event->globalPos());
}

bool SnapshotViewer::saveTo(const QString& target) {
  const QFileInfo source(path_);
  if (source.exists()) {
    // Removing the target first would remove the snapshot itself.
    if (QFileInfo(target).canonicalFilePath() == source.canonicalFilePath()) return true;
    const QByteArray suffix = QFileInfo(target).suffix().toLower().toUtf8();
    // Decides between copying bytes and encoding. For a snapshot a.jpg, b.JPG is a plain copy and
    // b.png is encoded again; a name with no suffix, or one that no writer knows, also gets the
    // plain copy.
    const bool sameFormat = suffix == source.suffix().toLower().toUtf8() ||
                            !QImageWriter::supportedImageFormats().contains(suffix);
    if (sameFormat) {
      // QFile::copy refuses to overwrite, so an existing target has to go first.
      if (QFileInfo::exists(target) && !QFile::remove(target)) return false;
      return QFile::copy(path_, target);
    }
  }
  // The format follows the chosen name; the writer picks it from the suffix.
  return !image_.isNull() && image_.save(target);
}

void SnapshotViewer::saveAs() {
  const QString suggested =
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator() +
      QFileInfo(path_).fileName();
  const QString chosen = QFileDialog::getSaveFileName(this, tr("Save snapshot"), suggested,
                                                      tr("JPEG image (*.jpg)"));
  // An empty name means that the user cancelled, which is not an error to report.
  if (chosen.isEmpty()) return;
  if (!saveTo(chosen)) {
    QMessageBox::critical(this, tr("Tovo SnapshotViewer - Error"), tr("Unable to save snapshot!"),
                          QMessageBox::Ok);
  }
}

void SnapshotViewer::copyImageLocation() { QApplication::clipboard()->setText(path_); }

void SnapshotViewer::copyImage() { QApplication::clipboard()->setImage(image_); }
