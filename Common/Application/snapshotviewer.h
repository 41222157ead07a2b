// The window in which a received snapshot is looked at: fitted to the
// window or at actual size (a left click toggles), a middle-button pan mode
// that scrolls toward the pointer every 10 ms, and a context menu that
// saves a copy, copies the picture or copies its location.
//
// UI thread; a top-level window without a parent that deletes itself when
// closed.
#ifndef COMMON_APPLICATION_SNAPSHOTVIEWER_H_
#define COMMON_APPLICATION_SNAPSHOTVIEWER_H_

#include <QImage>
#include <QPoint>
#include <QScrollArea>
#include <QString>

class QAction;
class QLabel;

class SnapshotViewer : public QScrollArea {
  Q_OBJECT

 public:
  SnapshotViewer();

  void showSnapshot(const QString& path);
  bool isFit() const { return fit_; }
  bool isPanning() const { return panning_; }
  QLabel* imageLabel() const { return imageLabel_; }
  // The resource name of the viewport's cursor ("pan_east.png").
  QString cursorName() const { return cursorName_; }
  // Writes the snapshot to |target|: a copy of the file, or the loaded
  // picture in the format of |target|'s suffix. Saving onto the snapshot
  // itself leaves it as it is. False when nothing could be written.
  bool saveTo(const QString& target);

 Q_SIGNALS:
  void doFit(bool fit);

 public Q_SLOTS:
  void fitToWindow(bool fit);
  void updatePan();
  void saveAs();
  void copyImageLocation();
  void copyImage();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The pointer lies on the picture: the label's size measured from the
  // viewer's corner, shifted by what is scrolled away.
  bool onPicture(const QPoint& pos) const;
  void setViewportCursor(const QString& name, bool centred);
  void setPanning(bool on);

  QLabel* imageLabel_;
  QAction* saveAction_;
  QAction* copyLocationAction_;
  QAction* copyImageAction_;
  bool fit_ = true;
  bool leftPressed_ = false;
  bool middlePressed_ = false;
  bool panning_ = false;
  QPoint panOrigin_;
  QPoint panOffset_;
  QString path_;
  QImage image_;
  QString cursorName_;
};

#endif  // COMMON_APPLICATION_SNAPSHOTVIEWER_H_
