/*
 * Every gesture ends the same way: the row's index is resolved to a contact, the contact to its
 * bare address, and the address leaves in a signal, so receivers never hold a contact pointer. The
 * one context menu is shared by all rows; prepareMenu fits its labels and enabled states to a row
 * just before it opens, and contextMenuHandler then acts on the view's current row. In the slim
 * layout the mouse handlers also feed ContactDelegate's shared mouse state and ask for a repaint,
 * which is how the inline button shows as pressed. Layout changes of the model lead to a full
 * expand and re-sort.
 */
#include "Desktop/shell/buddylistgroupedview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QToolTip>

#include "Common/Application/contact.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/buddydetails.h"
#include "Desktop/shell/contactdelegate.h"
#include "Desktop/shell/contactlistmodel.h"
#include "net/xmpp/moxconstants.h"

BuddyListGroupedView::BuddyListGroupedView(QWidget* parent) : QTreeView(parent) {
  contextMenu_ = new QMenu(this);
  detailsAction_ = contextMenu_->addAction(tr("Contact Details"));
  contextMenu_->addSeparator();
  sendImAction_ = contextMenu_->addAction(tr("Send IM"));
  audioAction_ = contextMenu_->addAction(tr("Connect Audio Only"));
  connectAction_ = contextMenu_->addAction(tr("Connect"));
  contextMenu_->addSeparator();
  sendFilesAction_ = contextMenu_->addAction(tr("Send Files..."));
  renameAction_ = contextMenu_->addAction(tr("Rename..."));
  contextMenu_->addSeparator();
  removeAction_ = contextMenu_->addAction(tr("Remove"));

  busyMovie_ = new QMovie(QStringLiteral(":/MoxDesktop/Resources/BusyIndicator.gif"), QByteArray(),
                          this);
  // The label lies over the view outside any layout, so resizeEvent has to keep it as large as the
  // view.
  busyLabel_ = new QLabel(this);
  busyLabel_->setStyleSheet(
      QStringLiteral("padding-top: 24px; background-color: rgba(0,0,0,200);"));
  busyLabel_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  busyLabel_->move(0, 0);
  busyLabel_->setMovie(busyMovie_);
  busyLabel_->hide();

  setContextMenuPolicy(Qt::DefaultContextMenu);
  // The user cannot collapse a group; layoutChangedHandler expands those that a new layout brings.
  setItemsExpandable(false);
  setMouseTracking(true);
  connect(contextMenu_, &QMenu::triggered, this, &BuddyListGroupedView::contextMenuHandler);
  connect(this, &QAbstractItemView::doubleClicked, this,
          &BuddyListGroupedView::itemDoubleClicked);
  // The address book's own setting, read once.
  slimMode_ = AddressBookPanel::slimContactListEnabled();
}

BuddyListGroupedView::~BuddyListGroupedView() = default;

// Null for an invalid index and for a row whose ContactRole holds no contact, so callers need this
// one check for both.
Contact* BuddyListGroupedView::contactOf(const QModelIndex& index) {
  return index.isValid() ? index.data(ContactListModel::ContactRole).value<Contact*>() : nullptr;
}

// Dereferences the contact unchecked; callers test for null first.
bool BuddyListGroupedView::isRobot(const Contact* contact) {
  return contact->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str())) ||
         contact->type() == Contact::OwnRobot || contact->type() == Contact::SharedRobot;
}

void BuddyListGroupedView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  if (!model) return;
  connect(model, &QAbstractItemModel::layoutChanged, this,
          &BuddyListGroupedView::layoutChangedHandler);
  // The roster signals are connected by name because QAbstractItemModel does not declare them. The
  // model passed in has to provide rosterBusy() and rosterNotBusy(), and a misspelling shows only
  // as a warning at run time.
  connect(model, SIGNAL(rosterBusy()), busyLabel_, SLOT(show()));
  // Showing alone does not change the stacking order; raising puts the label above its sibling
  // widgets.
  connect(model, SIGNAL(rosterBusy()), busyLabel_, SLOT(raise()));
  connect(model, SIGNAL(rosterBusy()), busyMovie_, SLOT(start()));
  connect(model, SIGNAL(rosterNotBusy()), busyLabel_, SLOT(hide()));
  connect(model, SIGNAL(rosterNotBusy()), busyMovie_, SLOT(stop()));
}

void BuddyListGroupedView::layoutChangedHandler() {
  // The sort below changes the model's layout again: that change is ours,
  // and following it would recurse without end.
  if (resorting_) return;
  resorting_ = true;
  expandAll();
  // Read once before sorting, so that both passes use the direction the header showed. Column 0 is
  // sorted last and therefore stays the view's sort column.
  const Qt::SortOrder order = header()->sortIndicatorOrder();
  sortByColumn(1, order);
  sortByColumn(0, order);
  resorting_ = false;
}

void BuddyListGroupedView::resizeEvent(QResizeEvent* event) {
  busyLabel_->resize(size());
  QTreeView::resizeEvent(event);
}

// The actions keep their state between openings, so whatever depends on the row is set on each
// call, never only in one branch. For a robot with canCall() true and canVideo() false, the menu
// offers "Send Command" and an enabled audio entry, while "Visit" is greyed out.
bool BuddyListGroupedView::prepareMenu(const QModelIndex& index) {
  Contact* contact = contactOf(index);
  if (!contact || index.data(ContactListModel::IsHeaderRole).toInt() == 1) return false;
  const bool robot = isRobot(contact);
  sendImAction_->setText(robot ? tr("Send Command") : tr("Send IM"));
  detailsAction_->setText(robot ? tr("Tovo Details") : tr("Contact Details"));
  connectAction_->setText(robot ? tr("Visit") : tr("Connect"));
  audioAction_->setEnabled(contact->canCall());
  connectAction_->setEnabled(contact->canVideo());
  removeAction_->setEnabled(contact->type() == Contact::Person);
  return true;
}

void BuddyListGroupedView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu runs its own event loop here, and contextMenuHandler is called through the triggered
  // signal before exec returns.
  if (prepareMenu(indexAt(event->pos()))) contextMenu_->exec(event->globalPos());
}

bool BuddyListGroupedView::askNickname(const QString& title, const QString& current,
                                       QString* nickname) {
  // On cancel Qt hands back an empty string, so the output is overwritten either way and means
  // something only when true is returned. An accepted empty text still counts as an answer.
  bool ok = false;
  *nickname = QInputDialog::getText(this, title, tr("New nickname:"), QLineEdit::Normal, current,
                                    &ok);
  return ok;
}

void BuddyListGroupedView::contextMenuHandler(QAction* action) {
  if (!session_) return;
  Contact* contact = contactOf(currentIndex());
  if (!contact) return;
  // Copied before any dialog opens: it later serves to recognise the contact, whose pointer may be
  // stale by then.
  const QString jid = contact->jid().bare();
  if (action == renameAction_) {
    QString nickname;
    if (!askNickname(tr("Rename ") + contact->displayName(), contact->displayName(), &nickname)) {
      return;
    }
    // The contact may have gone while the dialog was open.
    contact = contactOf(currentIndex());
    // The roster may also have been re-sorted meanwhile. If the current row now shows another
    // address, the rename is dropped rather than applied to the wrong contact.
    if (!contact || contact->jid().bare() != jid) return;
    // The groups go along: the server replaces them with what the update
    // names, and "<mydevices>" and "<metacontacts>" classify robots.
    mox::UiPolicyBuddyManager::Groups groups;
    for (const QString* group : contact->groups()) groups.push_back(group->toStdString());
    session_->policyProxy()->buddyManager()->UpdateBuddy(jid.toStdString(),
                                                         nickname.toStdString(), groups);
  } else if (action == sendImAction_) {
    Q_EMIT actionTextChat(jid);
  } else if (action == removeAction_) {
    Q_EMIT actionRemoveBuddy(jid);
  } else if (action == detailsAction_) {
    Q_EMIT actionShowDetails(jid);
  } else if (action == sendFilesAction_) {
    Q_EMIT actionSendFiles(jid);
  } else if (action == audioAction_) {
    Q_EMIT actionAudioCall(jid);
  } else if (action == connectAction_) {
    Q_EMIT actionVideoCall(jid);
  }
}

// A person gets a text chat. A robot gets a video call, or nothing at all when it cannot do video;
// there is no fallback to audio or chat.
void BuddyListGroupedView::itemDoubleClicked(const QModelIndex& index) {
  Contact* contact = contactOf(index);
  if (!contact) return;
  const QString jid = contact->jid().bare();
  if (!isRobot(contact)) {
    Q_EMIT actionTextChat(jid);
  } else if (contact->canVideo()) {
    Q_EMIT actionVideoCall(jid);
  }
}

void BuddyListGroupedView::mousePressEvent(QMouseEvent* event) {
  if (slimMode_) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
      // The delegate only stores the state, so the row must be updated for the pressed picture to
      // appear.
      ContactDelegate::setMouseState(index, event->pos(), true);
      update(index);
    }
  }
  QTreeView::mousePressEvent(event);
}

void BuddyListGroupedView::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking also delivers moves with no button held; those must not mark the inline button
  // as pressed. During a drag the position is refreshed, so paint can show the button released
  // once the mouse leaves it.
  if (slimMode_ && event->buttons() != Qt::NoButton) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
      ContactDelegate::setMouseState(index, event->pos(), true);
      update(index);
    }
  }
  QTreeView::mouseMoveEvent(event);
}

void BuddyListGroupedView::mouseReleaseEvent(QMouseEvent* event) {
  if (slimMode_) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
      // Clearing the pressed state comes before the hit test, so the button is drawn released
      // whether or not a call follows.
      ContactDelegate::setMouseState(index, event->pos(), false);
      update(index);
      const QRect r = visualRect(index);
      const QSize size = ContactDelegate::buttonSize();
      const QRect button(r.right() - (size.width() + 1), r.top() + r.height() / 2 - size.height() / 2,
                         size.width(), size.height());
      Contact* contact = contactOf(index);
      if (event->button() == Qt::LeftButton && button.contains(event->pos()) && contact) {
        const QString jid = contact->jid().bare();
        // Video is tried before audio, the same order in which ContactDelegate::paint picks the
        // icon. Keep the two in step, or the button would start another kind of call than it
        // shows.
        if (contact->canVideo()) {
          Q_EMIT actionVideoCall(jid);
        } else if (contact->canCall()) {
          Q_EMIT actionAudioCall(jid);
        }
      }
    }
  }
  QTreeView::mouseReleaseEvent(event);
}

// Returns true in both cases, so the base class never handles the tooltip event as well. The
// lookup is shifted up by 6 pixels: a pointer at y = 30 asks for the row at y = 24.
bool BuddyListGroupedView::showContactTooltip(QHelpEvent* help, QPoint pos) {
  // The view's top padding.
  if (Contact* contact = contactOf(indexAt(pos - QPoint(0, 6)))) {
    const QString html = BuddyDetails::tooltipHtml(contact);
    setToolTip(html);
    QToolTip::showText(help->globalPos(), html, this);
    return true;
  }
  QToolTip::hideText();
  help->ignore();
  return true;
}

bool BuddyListGroupedView::event(QEvent* event) {
  if (slimMode_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // This event's position is relative to the whole view, while indexAt expects viewport
    // coordinates, hence the mapping; viewportEvent needs none.
    return showContactTooltip(help, viewport()->mapFrom(this, help->pos()));
  }
  return QTreeView::event(event);
}

bool BuddyListGroupedView::viewportEvent(QEvent* event) {
  // Tooltips over the rows reach the viewport, not the view.
  if (slimMode_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    return showContactTooltip(help, help->pos());
  }
  return QTreeView::viewportEvent(event);
}
