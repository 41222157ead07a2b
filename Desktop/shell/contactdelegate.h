// Paints the contact list: bold grey group headers, and contact rows with a
// presence icon, the elided name (grey while offline) and, in the slim
// layout, a call or video button at the right edge that shows pressed while
// the mouse is held on it. The list view tells all delegates where the
// mouse is (setMouseState). Lives on the UI thread, a child of the view.
#ifndef DESKTOP_SHELL_CONTACTDELEGATE_H_
#define DESKTOP_SHELL_CONTACTDELEGATE_H_

#include <QColor>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

class ContactDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Reads "slimContactList" (default false) once.
  explicit ContactDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  bool slim() const { return slim_; }
  // The call button's size, for the view's own hit test.
  static QSize buttonSize() { return QSize(24, 20); }
  // Where the mouse is, for every delegate's next paint.
  static void setMouseState(const QModelIndex& index, QPoint pos, bool pressed);
  // The call button's place in a row's option rectangle.
  static QRect buttonRect(const QRect& optionRect);

 private:
  const QColor black_{0, 0, 0};
  const QColor headerGrey_{100, 100, 100};
  // Light enough to tell an offline contact, dark enough to read on the
  // list's white (4.5:1; (170, 170, 170) gave 2.3:1).
  const QColor offlineGrey_{118, 118, 118};
  QPixmap callIcon_;
  QPixmap callIconPressed_;
  QPixmap videoIcon_;
  QPixmap videoIconPressed_;
  const int headerHeight_ = 22;
  const int contactHeight_ = 24;
  bool slim_ = false;

  static QPersistentModelIndex mouseIndex_;
  static QPoint mousePos_;
  static bool mousePressed_;
};

#endif  // DESKTOP_SHELL_CONTACTDELEGATE_H_
