/*
 * Draws each row by hand from the model's roles: a header row gets only its text, a contact row
 * the style's background, presence icon, name and, in the slim layout, a button. Mouse state is
 * static and shared by all delegates; the view writes it through setMouseState and then has to
 * request the repaint itself. sizeHint fixes the row heights that paint and buttonRect centre
 * their contents in.
 */
#include "Desktop/shell/contactdelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "Common/Application/contact.h"
#include "Common/Application/presentationhelpers.h"
#include "Common/Application/resource.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/contactlistmodel.h"

// A persistent index follows its row when the model moves it and turns invalid when the row is
// removed, so the pressed look neither jumps to a neighbour nor outlives the contact.
QPersistentModelIndex ContactDelegate::mouseIndex_;
QPoint ContactDelegate::mousePos_;
bool ContactDelegate::mousePressed_ = false;

ContactDelegate::ContactDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      callIcon_(QStringLiteral(":/MoxDesktop/Resources/clCallIcon.png")),
      callIconPressed_(QStringLiteral(":/MoxDesktop/Resources/clCallIconPressed.png")),
      videoIcon_(QStringLiteral(":/MoxDesktop/Resources/clVideoIcon.png")),
      videoIconPressed_(QStringLiteral(":/MoxDesktop/Resources/clVideoIconPressed.png")) {
  // The address book's own setting, read once.
  slim_ = AddressBookPanel::slimContactListEnabled();
}

void ContactDelegate::setMouseState(const QModelIndex& index, QPoint pos, bool pressed) {
  mouseIndex_ = index;
  mousePos_ = pos;
  mousePressed_ = pressed;
}

// For an option rectangle at (0, 40) of 200 by 24, the trimmed row ends at x = 197. The button's
// left edge is then 197 - 24 - 1 = 172 and its top 40 + (24 - 20) / 2 = 42.
QRect ContactDelegate::buttonRect(const QRect& optionRect) {
  const QRect r = optionRect.adjusted(2, 0, -2, 0);
  const QSize size = buttonSize();
  return QRect(r.right() - size.width() - 1, r.top() + (r.height() - size.height()) / 2,
               size.width(), size.height());
}

QSize ContactDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  if (index.data(ContactListModel::IsHeaderRole).toInt() == 1) {
    // Row 0 counts within the parent, so the topmost header is 18 high and later ones 22.
    return QSize(option.rect.width(), index.row() == 0 ? 18 : headerHeight_);
  }
  return QSize(option.rect.width() - 4, contactHeight_);
}

void ContactDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  if (!index.isValid()) return;
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QRect r = option.rect.adjusted(2, 0, -2, 0);
  // Every return below this line has to restore the painter, or its font and pen would leak into
  // the next row.
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

  if (index.data(ContactListModel::IsHeaderRole).toInt() == 1) {
    QFont font = opt.font;
    // pointSize() is -1 for a font set in pixels, and a point size must stay above zero; such
    // fonts are left alone.
    if (font.pointSize() > 1) font.setPointSize(font.pointSize() - 1);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(headerGrey_);
    painter->drawText(QPoint(r.left() + 2, r.top() + r.height() - 5),
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
    return;
  }

  Contact* contact = index.data(ContactListModel::ContactRole).value<Contact*>();
  if (!contact) {
    painter->restore();
    return;
  }
  // The view's own style is preferred so that its look applies to the row background; without a
  // widget parent the application's style is used.
  QWidget* widget = qobject_cast<QWidget*>(parent());
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

  const QPixmap icon(presenceIconPath(contact));
  const int iconLeft = r.left() + 4;
  painter->drawPixmap(iconLeft, r.top() + (r.height() - icon.height()) / 2, icon);

  QFont font = opt.font;
  font.setPointSize(10);
  painter->setFont(font);
  const QFontMetrics metrics(font);
  const int x = iconLeft + icon.width() + 4;
  const int buttonWidth = slim_ ? buttonSize().width() : 0;
  // With the row at x = 0 and 200 wide and a 16 pixel icon, x is 26 and r.width() 196. That leaves
  // 140 pixels for the name in the slim layout and 164 otherwise.
  const int available = r.width() - x - buttonWidth - 6;
  const bool selected = opt.state & QStyle::State_Selected;
  // A selected offline contact is drawn black, since grey would be hard to read on the highlight.
  painter->setPen(selected || contact->presence() != Resource::Offline ? black_ : offlineGrey_);
  // The y value is the text's baseline: a quarter of the font height below the row's middle, which
  // centres the name roughly.
  painter->drawText(QPoint(x, r.top() + r.height() / 2 + metrics.height() / 4),
                    metrics.elidedText(contact->displayName(), Qt::ElideRight, available));

  if (slim_) {
    const QRect button = buttonRect(option.rect);
    // Pressed needs all three: a held button, this very row, and a position inside the button.
    const bool pressed = mousePressed_ && mouseIndex_ == index && button.contains(mousePos_);
    QPixmap pixmap;
    if (contact->canVideo()) {
      pixmap = pressed ? videoIconPressed_ : videoIcon_;
    } else if (contact->canCall()) {
      pixmap = pressed ? callIconPressed_ : callIcon_;
    }
    // Stays null for a contact that can neither call nor do video, and then no button is drawn.
    if (!pixmap.isNull()) {
      painter->drawPixmap(button.topLeft(), pixmap.scaled(button.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation));
    }
  }
  painter->restore();
}
