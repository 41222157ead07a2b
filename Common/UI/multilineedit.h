// The field in which the user types chat lines: plain text that grows with
// its content up to kMaxHeight pixels, sends on Enter (Shift+Enter breaks
// the line), and keeps a wheel turn that it cannot use from scrolling what
// lies behind it.
//
// UI thread only; owned by its Qt parent.
#ifndef COMMON_UI_MULTILINEEDIT_H_
#define COMMON_UI_MULTILINEEDIT_H_

#include <QPlainTextEdit>
#include <QSize>
#include <QString>

class MultiLineEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 100;

  explicit MultiLineEdit(QWidget* parent = nullptr);

  // Invalid: the height fitted to the text rules.
  QSize sizeHint() const override;

 Q_SIGNALS:
  void returnPressed();
  void textChanged(QString text);

 protected Q_SLOTS:
  void textChangedHandler();

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void fitHeight();
};

#endif  // COMMON_UI_MULTILINEEDIT_H_
