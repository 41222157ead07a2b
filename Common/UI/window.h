// The base of the program's framed top-level windows (the main window and
// the chat windows): a transparent wrapper around one content pane that
// shows exactly one content widget, the window's geometry kept in the
// settings under the window's own name and put back within the visible
// screen, a delayed minimise, and two painting services shared by the
// windows' panels (the title-bar button icons and a plain background fill).
//
// UI thread only. A Window is owned by whoever made it (Qt parent or the
// caller); its content widget is a child of its content pane.
#ifndef COMMON_UI_WINDOW_H_
#define COMMON_UI_WINDOW_H_

#include <QBrush>
#include <QByteArray>
#include <QFrame>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

class QVBoxLayout;
class QWidget;

class Window : public QFrame {
  Q_OBJECT

 public:
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  // Replaces the shown widget (the old one stays a child of the pane, only
  // out of its layout); |widget| may be null.
  void setContentWidget(QWidget* widget);
  QWidget* contentWidget() const { return contentWidget_; }
  QWidget* contentPane() const { return contentPane_; }

  // "last<name>WindowGeometry" (a general setting), with <name> from
  // windowName().
  virtual void saveWindowGeometry();
  virtual void restoreWindowGeometry();
  // The stored frame's top-left corner and the stored normal size, both
  // moved onto the screen they were stored on (or the primary screen when
  // that one is gone); a null point and an invalid size when nothing is
  // stored.
  virtual QPoint savedPosition();
  virtual QSize savedSize();
  virtual QString windowName() const;
  // The bytes stored under this window's geometry key; empty when absent.
  QByteArray storedGeometry() const;

  // The shared title-bar icons: 0 mini, 1 minimise, 2 maximise, 3 restore,
  // 4 close; any other index gives an empty icon.
  static QIcon titleButtonIcon(int index);
  // An icon from an image of 13 x 13 tiles stacked from the top: tile 0 is
  // its normal, 1 its active and 2 its selected picture, as far as they
  // exist. A missing image gives an icon without pictures.
  static QIcon tiledIcon(const QString& path);
  // Paints all of |widget| (may be null) with |brush| and the default pen;
  // call from the widget's own paint event.
  static void fillBackground(QWidget* widget, const QBrush& brush);

  // The frame and normal rectangles of stored geometry bytes, corrected to
  // |available| (the screen's available area); false when the bytes are 3
  // or fewer. |screen| gets the stored screen number.
  static bool readStoredGeometry(const QByteArray& bytes, QRect* frame, QRect* normal,
                                 int* screen);
  static void correctToArea(const QRect& available, QRect* frame, QRect* normal);

  QSize sizeHint() const override;
  void setVisible(bool visible) override;

 public Q_SLOTS:
  // Minimises 100 ms later, so that a click's release lands first.
  void showSmall();
  void showMaxRestore();
  virtual void setTitle(const QString& title);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* contentWidget_ = nullptr;  // A child of contentPane_; not owned here.
  QWidget* wrapper_;                  // "WindowWrapper", a child.
  QFrame* contentPane_;               // "contentPane", a child of wrapper_.
  QVBoxLayout* paneLayout_;           // The content pane's layout.
};

// Walks up from |widget| to the first window or sub-window; null when the
// chain ends without one.
QWidget* topLevelWindowOf(QWidget* widget);
// Sets a dynamic property of |widget| (may be null) and applies the style
// again, so that style-sheet rules keyed on it take effect at once.
void setWidgetProperty(QWidget* widget, const char* name, const QVariant& value);

#endif  // COMMON_UI_WINDOW_H_
