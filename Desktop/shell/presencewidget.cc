/*
 * Shows the user's presence or status message on a button whose menu changes either. Menu entries
 * all arrive in one slot, which tells them apart by sender; an entry for a custom message opens a
 * line edit over the button, and the text is taken when editing ends. Presence and message are
 * stored separately, and the button shows the message while there is one. The menu is rebuilt from
 * the fixed entries and the two custom lists whenever those lists change.
 */
#include "Desktop/shell/presencewidget.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

const char kAvailableIcon[] = ":/MoxDesktop/Resources/AvailableIcon.png";
const char kBusyIcon[] = ":/MoxDesktop/Resources/BusyIcon.png";

const char kButtonStyle[] =
    "QPushButton { font-size: 12px; color: #eeeeee; text-align: left; padding: 2px; "
    "padding-left: 4px; border: 1px solid transparent; border-radius: 3px; }"
    "QPushButton:hover { color: white; border: 1px solid rgba(150, 150, 150, 255); "
    "background-color: qlineargradient(spread:pad, x1:0, y1:1, x2:0, y2:0, "
    "stop:0 rgba(255, 255, 255, 0), stop:0.5 rgba(255, 255, 255, 0), "
    "stop:1 rgba(255, 255, 255, 80)); }"
    "QPushButton:disabled { color: rgba(255, 255, 255, 128); background: none; }"
    "QPushButton:pressed { color: rgba(255, 255, 255, 128); border: 1px solid black; "
    "background-color: rgba(0, 0, 0, 100); }";

const char kEditStyle[] =
    "font-size:12px; border:1px solid #222222; background-color: qlineargradient(spread:pad, "
    "x1:1, y1:1, x2:1, y2:0, stop:0 rgba(255, 255, 255, 255), stop:1 rgba(220, 220, 220, 255));";

}  // namespace

PresenceWidget::PresenceWidget(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("PresenceWidgetClass"));
  resize(179, 32);
  setStyleSheet(QStringLiteral("#PresenceWidgetClass { background-color: black; }"));
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  presenceBtn_ = new QPushButton(tr("Status"), this);
  presenceBtn_->setObjectName(QStringLiteral("presenceBtn"));
  presenceBtn_->setStyleSheet(QLatin1String(kButtonStyle));
  layout->addWidget(presenceBtn_);

  // The fixed entries belong to the widget, not to the menu, so they outlive each rebuild of the
  // menu.
  auto make = [this](const QString& text, const char* icon) {
    auto* action = icon ? new QAction(QIcon(QLatin1String(icon)), text, this)
                        : new QAction(text, this);
    connect(action, &QAction::triggered, this, &PresenceWidget::presenceSelected);
    return action;
  };
  availableAction_ = make(tr("Available"), kAvailableIcon);
  customAvailableAction_ = make(tr("Custom Available..."), kAvailableIcon);
  busyAction_ = make(tr("Busy"), kBusyIcon);
  customBusyAction_ = make(tr("Custom Busy..."), kBusyIcon);
  clearCustomAction_ = make(tr("Clear Custom Messages"), nullptr);
  offlineAction_ = make(tr("Offline"), nullptr);
  exitAction_ = make(tr("Exit"), nullptr);

  // Kept out of the layout: presenceSelected places it by hand over the button.
  messageEdit_ = new QLineEdit(this);
  messageEdit_->setStyleSheet(QLatin1String(kEditStyle));
  messageEdit_->hide();
  // editingFinished comes on Return and also on loss of focus, so clicking elsewhere commits the
  // text too. Escape needs the event filter below to get out without committing.
  connect(messageEdit_, &QLineEdit::editingFinished, this, &PresenceWidget::endEdit);
  messageEdit_->installEventFilter(this);

  menu_ = new QMenu(this);
  presenceBtn_->setMenu(menu_);
  updateMenu();
}

PresenceWidget::~PresenceWidget() {
  // Custom actions are made without a parent; the two lists own them.
  qDeleteAll(customAvailable_);
  qDeleteAll(customBusy_);
}

void PresenceWidget::setButtonText(const QString& text, const QString& tooltip) {
  presenceBtn_->setText(text);
  presenceBtn_->setToolTip(tooltip);
}

void PresenceWidget::relabelFromPresence() {
  // Any presence other than Available or Busy is labelled as Offline.
  QAction* source = presence_ == Resource::Available ? availableAction_
                    : presence_ == Resource::Busy    ? busyAction_
                                                     : offlineAction_;
  setButtonText(source->text(), QString());
}

void PresenceWidget::setPresence(Resource::Presence presence, bool notify) {
  if (presence != presence_) {
    presence_ = presence;
    // Sent only for a real change, so setting the same presence again tells listeners nothing.
    if (notify) Q_EMIT presenceChanged(presence);
  }
  // A status message has precedence on the button. With "Lunch" set, going from Busy to Available
  // leaves "Lunch" showing.
  if (statusMessage_.isEmpty()) relabelFromPresence();
}

void PresenceWidget::setStatusMessage(const QString& message, bool notify) {
  // An unchanged message leaves the button alone too, which is why presenceSelected and endEdit
  // set its text themselves afterwards.
  if (message == statusMessage_) return;
  statusMessage_ = message;
  if (notify) Q_EMIT statusMessageChanged(message);
  if (message.isEmpty()) {
    relabelFromPresence();
  } else if (message != presenceBtn_->text()) {
    setButtonText(message, message);
  }
}

QStringList PresenceWidget::customAvailableMessages() const {
  QStringList out;
  for (QAction* action : customAvailable_) out << action->text();
  return out;
}

QStringList PresenceWidget::customBusyMessages() const {
  QStringList out;
  for (QAction* action : customBusy_) out << action->text();
  return out;
}

// Finds the menu entry that already stands for a text. Blank text maps to the plain Available or
// Busy entry, so no empty custom entry is made. Other text must match exactly, spaces and case
// included: "Lunch" and "lunch" are two entries.
QAction* PresenceWidget::findCustomAction(int kind, const QString& text) const {
  if (kind != EditAvailable && kind != EditBusy) return nullptr;
  if (text.trimmed().isEmpty()) return kind == EditAvailable ? availableAction_ : busyAction_;
  for (QAction* action : kind == EditAvailable ? customAvailable_ : customBusy_) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Returns the existing entry for a known text, without moving it to the front. A new one goes
// first, and once the list is over kMaxCustomMessages the oldest, at the end, is deleted.
QAction* PresenceWidget::addCustomMessage(int kind, const QString& text) {
  QAction* action = findCustomAction(kind, text);
  if (!action) {
    const bool available = kind == EditAvailable;
    action = new QAction(QIcon(QLatin1String(available ? kAvailableIcon : kBusyIcon)), text,
                         nullptr);
    // presenceSelected reads this back to know which presence the entry stands for.
    action->setData(kind);
    connect(action, &QAction::triggered, this, &PresenceWidget::presenceSelected);
    QList<QAction*>& list = available ? customAvailable_ : customBusy_;
    list.prepend(action);
    if (list.size() > kMaxCustomMessages) delete list.takeLast();
  }
  updateMenu();
  return action;
}

QAction* PresenceWidget::addCustomAvailableMessage(const QString& text) {
  return addCustomMessage(EditAvailable, text);
}

QAction* PresenceWidget::addCustomBusyMessage(const QString& text) {
  return addCustomMessage(EditBusy, text);
}

void PresenceWidget::updateMenu() {
  // Deletes the separators, which the menu made and owns, but only detaches the other actions, as
  // they have other owners.
  menu_->clear();
  menu_->addAction(availableAction_);
  menu_->addActions(customAvailable_);
  menu_->addAction(customAvailableAction_);
  menu_->addSeparator();
  menu_->addAction(busyAction_);
  menu_->addActions(customBusy_);
  menu_->addAction(customBusyAction_);
  // The entry for clearing is offered only while there is something to clear.
  if (!customAvailable_.isEmpty() || !customBusy_.isEmpty()) {
    menu_->addSeparator();
    menu_->addAction(clearCustomAction_);
  }
  menu_->addSeparator();
  menu_->addAction(offlineAction_);
  menu_->addSeparator();
  menu_->addAction(exitAction_);
}

void PresenceWidget::presenceSelected() {
  // Null when the slot is called directly and not by an action's signal; nothing is done then.
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  if (action == availableAction_ || action == busyAction_) {
    // Presence goes first, so when both change, presenceChanged is sent before
    // statusMessageChanged.
    setPresence(action == availableAction_ ? Resource::Available : Resource::Busy, true);
    setStatusMessage(QString(), true);
    setButtonText(action->text(), QString());
  } else if (action == customAvailableAction_ || action == customBusyAction_) {
    // Set before the line is shown, since endEdit does nothing while the kind is EditNothing.
    editKind_ = action == customAvailableAction_ ? EditAvailable : EditBusy;
    messageEdit_->resize(250, presenceBtn_->height() + 2);
    messageEdit_->move(presenceBtn_->pos());
    messageEdit_->show();
    messageEdit_->raise();
    messageEdit_->setFocus();
  } else if (action == clearCustomAction_) {
    setStatusMessage(QString(), true);
    // The action now sending its signal is clearCustomAction_, which is in neither list, so it
    // survives this. The lists must be emptied before updateMenu, which would otherwise add
    // deleted actions. The presence itself stays as it is.
    qDeleteAll(customAvailable_);
    qDeleteAll(customBusy_);
    customAvailable_.clear();
    customBusy_.clear();
    updateMenu();
  } else if (action == offlineAction_) {
    // Only asks for the logout: the stored presence and the button do not change here.
    Q_EMIT logout();
  } else if (action == exitAction_) {
    Q_EMIT exit();
  } else {
    const int kind = action->data().toInt();
    if (kind == EditAvailable) setPresence(Resource::Available, true);
    if (kind == EditBusy) setPresence(Resource::Busy, true);
    setStatusMessage(action->text(), true);
    setButtonText(action->text(), action->text());
  }
}

// Commits the typed message. After "Custom Busy..." and the text "Lunch", a new entry is added to
// the busy list, the presence becomes Busy, and message and button both read "Lunch". An empty
// line picks the plain Busy entry instead, with an empty message and the button reading "Busy".
void PresenceWidget::endEdit() {
  // Hiding the line can take its focus and bring editingFinished again; this test ends that second
  // call.
  if (editKind_ == EditNothing) return;
  const QString text = messageEdit_->text();
  QAction* action = findCustomAction(editKind_, text);
  if (editKind_ == EditAvailable) {
    if (!action) action = addCustomAvailableMessage(text);
    setPresence(Resource::Available, true);
  } else {
    if (!action) action = addCustomBusyMessage(text);
    setPresence(Resource::Busy, true);
  }
  setStatusMessage(text, true);
  setButtonText(action->text(), action->text());
  // Must come before hide(), so that a call caused by the lost focus finds nothing to commit.
  editKind_ = EditNothing;
  messageEdit_->hide();
  messageEdit_->clear();
  updateMenu();
  presenceBtn_->setFocus();
}

void PresenceWidget::cancelEdit() {
  // First, so that the hidden line's focus loss commits nothing.
  editKind_ = EditNothing;
  messageEdit_->hide();
  messageEdit_->clear();
  presenceBtn_->setFocus();
}

bool PresenceWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == messageEdit_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancelEdit();
  }
  // False lets each event go on to the line edit, Escape included; the filter only adds the
  // cancelling.
  return false;
}
