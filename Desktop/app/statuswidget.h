// The robot notice bar over the top edge of the call video: a 40 px strip
// with an icon and a text, centred, that slides down into view and back up
// in 250 ms. It says through stateChanged() whenever it is shown, hidden,
// enabled or disabled and at every step of a slide, so that the drive
// status overlay that mirrors it over the video stays in step.
//
// UI thread only. A Qt child of the widget whose top edge it slides from;
// its DeviceStatusManager makes it.
#ifndef DESKTOP_APP_STATUSWIDGET_H_
#define DESKTOP_APP_STATUSWIDGET_H_

#include <QTimeLine>
#include <QWidget>

class QLabel;

class StatusWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 40;
  static constexpr int kSlideMilliseconds = 250;

  explicit StatusWidget(QWidget* parent = nullptr);

  // The notice, rich text of the program's own table: no peer text is
  // ever set here.
  void setText(const QString& text);
  QString text() const;
  // A null picture hides the icon.
  void setIcon(const QPixmap& icon);
  // Slides in (true) or out (false). Nothing when already shown or
  // already hidden, so a new notice on a shown bar only swaps its text.
  // A slide that runs is stopped and the new one starts from the bar's
  // rest position (y 0 for a slide-out, just above the top for a
  // slide-in).
  virtual void slide(bool show);
  bool sliding() const { return timeLine_.state() == QTimeLine::Running; }
  QTimeLine* timeLine() { return &timeLine_; }
  QLabel* textLabel() const { return text_; }
  QLabel* iconLabel() const { return icon_; }

 Q_SIGNALS:
  void stateChanged();
  // A slide ended: |shown| after a slide-in, false after a slide-out.
  void slideFinished(bool shown);

 protected:
  bool event(QEvent* event) override;

 private Q_SLOTS:
  void timelineValueChanged(qreal value);
  void timelineFinished();

 private:
  bool slidingIn() const;

  QLabel* text_;  // Qt child.
  QLabel* icon_;  // Qt child; 22 x 22, scales its picture.
  QTimeLine timeLine_;
  int slideHeight_ = kHeight;
};

#endif  // DESKTOP_APP_STATUSWIDGET_H_
