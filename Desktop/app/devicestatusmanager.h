// Decides which single robot notice the driver sees during a video call
// with a robot. It keeps one flag per notice kind (0 network issues, 1
// tall object ahead, 2 rear cliff, 3 rear wall, 4 left and 5 right floor
// object, 6 left and 7 right bumper, 8 left and 9 right cliff, 10 battery
// critical, 11 Wi-Fi critical); the lowest set kind that is not silent is
// shown on its StatusWidget, and when none is left the bar slides out
// 750 ms later unless a kind is set again in between. The bumpers are
// silent: the drive overlay shows them instead.
//
// UI thread only. A Qt child of its parent widget, whose child the bar is
// too (deleted with it); the manager watches the parent's resizes so that
// the bar keeps its width.
#ifndef DESKTOP_APP_DEVICESTATUSMANAGER_H_
#define DESKTOP_APP_DEVICESTATUSMANAGER_H_

#include <cstdint>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;
class StatusWidget;

class DeviceStatusManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kKinds = 12;
  static constexpr int kClearMilliseconds = 750;

  struct Notice {
    QString text;      // Rich text.
    QString iconPath;  // A resource; empty for none.
    bool silent = false;
  };

  explicit DeviceStatusManager(QWidget* parent);

  // Sets or clears |kind| (taken modulo 32) and shows what is then the
  // notice of highest priority. Nothing while disabled.
  void setStatus(int kind, bool on);
  // A change to false clears everything 750 ms later; enabling shows
  // nothing by itself.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  // Clears everything 750 ms later, unless a kind is set in between.
  void refresh();
  StatusWidget* statusWidget() const { return bar_; }

  // The kind on the bar, or -1; the flags of every kind.
  int currentKind() const { return currentKind_; }
  uint32_t statusBits() const { return bits_; }
  bool clearPending() const { return clearTimer_.isActive(); }
  static const QMap<int, Notice>& notices();

 public Q_SLOTS:
  void updateStatus();
  void clearTimeout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void slideFinished(bool shown);

 private:
  QPointer<QWidget> parentWidget_;
  StatusWidget* bar_;  // Qt child of the parent widget.
  QTimer clearTimer_;  // Single shot.
  QString shownIcon_;  // The icon path on the bar ("-" for none); null at first.
  uint32_t bits_ = 0;
  int currentKind_ = -1;
  bool enabled_ = true;
};

#endif  // DESKTOP_APP_DEVICESTATUSMANAGER_H_
