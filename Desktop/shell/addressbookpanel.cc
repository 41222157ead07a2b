/*
 * Builds the contact list window and connects it to the session. Contacts flow from the buddy
 * manager through a list model and a filter into the tree view; a selection there fills the
 * details pane, and the details dialog too while it is open. Actions chosen in the list come back
 * as signals that carry a jid, which is looked up again where the contact itself is needed.
 * Presence goes both ways: the widget sets it on the account, and the account's own signal updates
 * icon and widget. Custom messages, last presence and the offline choice are kept in the
 * user-interface settings.
 */
#include "Desktop/shell/addressbookpanel.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/filetransfermanager.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/UI/uisettings.h"
#include "Desktop/shell/buddydetails.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactdelegate.h"
#include "Desktop/shell/contactdetailspanel.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/notifications.h"
#include "Desktop/shell/presencewidget.h"
#include "net/xmpp/hostnames.h"

namespace {

// This hint is real text in the search field, so the code has to tell it from input: the text
// handler ignores it, gaining focus clears it, and finishing with a blank field puts it back.
const char kPlaceholder[] = "Search";
// Grey enough to read as a hint, dark enough to read on the white field
// (4.9:1).
const char kPlaceholderColour[] = "#707070";

// The account header on a dark gloss, its name light on it.
const char kAccountPaneStyle[] =
    "#accountPane {\n\tborder: none;\n"
    "\tbackground: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4a4a4a, stop:0.5 #333333, "
    "stop:0.51 #2a2a2a, stop:1 #222222);\n}\n"
    "#accountName {\n\tcolor: #eeeeee;\n\tfont-weight: bold;\n\tfont-size: 13px;\n}";

// The list's footer: dark text on light grey.
const char kToolbarStyle[] =
    "#buddyToolbar {\n\tborder: none;\n\tborder-top: 1px solid #bbbbbb;\n"
    "\tbackground: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f2f2f2, stop:1 #d6d6d6);\n}\n"
    "#buddyToolbar QToolButton {\n\tcolor: #222222;\n\tpadding: 4px 6px;\n"
    "\tborder: 1px solid transparent;\n}\n"
    "#buddyToolbar QToolButton:hover, #buddyToolbar QToolButton:pressed {\n"
    "\tborder: 1px solid #999999;\n}\n"
    "#viewBtn {\n\tpadding-left: 12px;\n\tpadding-right: 12px;\n}\n"
    "#helpBtn {\n\tfont-weight: bold;\n}";

// The contact list's help, shown by the footer's "?".
QString helpPage() {
  const QString guide = QStringLiteral("https://%1/index/userguide")
                            .arg(QLatin1String(tovo::hostnames::kControlPanelHost));
  // The %1 in the link is the page's only place marker; the user guide's address is put there at
  // the end.
  return QStringLiteral(
             "<html><body style=\"background-color:#ffffdc;\">"
             "<p><b>Contact List Help</b></p>"
             "<p>To connect to a Tovo, click on the Tovo name/location.</p>"
             "<p>Presence ball color indicates availability:<br>"
             "<img src=\":/MoxDesktop/Resources/AvailableIcon.png\"> Available<br>"
             "<img src=\":/MoxDesktop/Resources/BusyIcon.png\"> Busy/Unavailable<br>"
             "<img src=\":/MoxDesktop/Resources/OfflineIcon.png\"> Offline</p>"
             "<p>You can change your availability by clicking on \u201cAvailable\u201d and "
             "selecting the desired state.</p>"
             "<p><a href=\"%1\" style=\"color:#0000ee; text-decoration:underline;\">"
             "Click here for complete details in the Tovo User Guide</a></p>"
             "</body></html>")
      .arg(guide);
}

// The folder the next send-files dialog opens in; for the whole process.
QString& lastFilePath() {
  // A local static, so the home folder is looked up on first use. The function returns a
  // reference, which lets the send-files handler store the new path by assigning to the call.
  static QString path = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
  return path;
}

// The object name does more than label the button. The toolbar's style sheet selects #viewBtn and
// #helpBtn by it, and the help button's click slot is found through it.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  return button;
}

void writeArray(QSettings& settings, const QString& key, const QStringList& messages) {
  // Without this, writing one message over an earlier three would leave the second and third
  // entries behind in the settings.
  settings.remove(key);
  settings.beginWriteArray(key, messages.size());
  for (int i = 0; i < messages.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QStringLiteral("message"), messages[i]);
  }
  settings.endArray();
}

QStringList readArray(QSettings& settings, const QString& key) {
  QStringList out;
  // A missing array has size 0, so the first start gets an empty list.
  const int size = settings.beginReadArray(key);
  for (int i = 0; i < size; ++i) {
    settings.setArrayIndex(i);
    out << settings.value(QStringLiteral("message")).toString();
  }
  settings.endArray();
  return out;
}

}  // namespace

// The session must not be null: it is used unchecked below, and the panel keeps the bare pointer
// for its handlers. The order of the steps matters in several places, because models, selection
// model and named widgets have to exist before they are connected.
AddressBookPanel::AddressBookPanel(QWidget* parent, MoxSession* session)
    : QWidget(parent), session_(session) {
  setObjectName(QStringLiteral("AddressBookPanel"));
  resize(330, 448);
  setStyleSheet(QStringLiteral("#AddressBookPanel {\n\tbackground:transparent;\n\tbackground:#222222;\n}"));
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* accountPane = new QFrame(this);
  accountPane->setObjectName(QStringLiteral("accountPane"));
  accountPane->setFrameShape(QFrame::StyledPanel);
  accountPane->setStyleSheet(QLatin1String(kAccountPaneStyle));
  auto* grid = new QGridLayout(accountPane);
  grid->setContentsMargins(2, 0, 2, 0);
  grid->setSpacing(0);
  auto* avatarWrapper = new QFrame(accountPane);
  avatarWrapper->setObjectName(QStringLiteral("avatarWrapper"));
  // The frame is 34 pixels wide and the picture 30, placed at 2,2, which leaves a border of 2 on
  // each side.
  avatarWrapper->setFixedSize(34, 34);
  accountAvatar_ = new QLabel(avatarWrapper);
  accountAvatar_->setObjectName(QStringLiteral("accountAvatar"));
  accountAvatar_->setFixedSize(30, 30);
  accountAvatar_->move(2, 2);
  // Account pictures come in any size; scaling fits them into the fixed label.
  accountAvatar_->setScaledContents(true);
  accountAvatar_->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png")));
  grid->addWidget(avatarWrapper, 1, 1, 3, 1);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  nameRow->setContentsMargins(2, 0, 2, 0);
  presenceLabel_ = new QLabel(accountPane);
  presenceLabel_->setObjectName(QStringLiteral("presenceLabel"));
  presenceLabel_->setFixedHeight(16);
  presenceLabel_->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/AvailableIcon.png")));
  accountName_ = new QLabel(tr("Account Name"), accountPane);
  accountName_->setObjectName(QStringLiteral("accountName"));
  // Names are shown as typed. Left to itself, the label would render a name that looks like markup
  // as rich text.
  accountName_->setTextFormat(Qt::PlainText);
  nameRow->addWidget(presenceLabel_);
  nameRow->addWidget(accountName_);
  nameRow->addStretch();
  grid->addLayout(nameRow, 1, 0);
  presenceWidget_ = new PresenceWidget(accountPane);
  presenceWidget_->setObjectName(QStringLiteral("presenceWidget"));
  presenceWidget_->setMinimumHeight(20);
  grid->addWidget(presenceWidget_, 3, 0);
  searchEdit_ = new QLineEdit(accountPane);
  searchEdit_->setObjectName(QStringLiteral("searchEdit"));
  // At least 125x18; taller when its font needs it.
  searchEdit_->setMinimumSize(125, 18);
  grid->addWidget(searchEdit_, 4, 0);
  outer->addWidget(accountPane);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->setHandleWidth(3);
  // Neither the list nor the details can be dragged down to nothing.
  splitter->setChildrenCollapsible(false);
  auto* treeWrapper = new QWidget(splitter);
  treeWrapper->setObjectName(QStringLiteral("treeViewWrapper"));
  auto* treeLayout = new QVBoxLayout(treeWrapper);
  treeLayout->setSpacing(0);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeView_ = new BuddyListGroupedView(treeWrapper);
  treeView_->setObjectName(QStringLiteral("buddyListTreeView"));
  treeView_->setMinimumWidth(175);
  treeView_->setIconSize(QSize(30, 30));
  treeView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  treeView_->setIndentation(0);
  treeView_->setRootIsDecorated(false);
  treeView_->setHeaderHidden(true);
  treeLayout->addWidget(treeView_);
  auto* toolbar = new QFrame(treeWrapper);
  toolbar->setObjectName(QStringLiteral("buddyToolbar"));
  toolbar->setMinimumHeight(27);
  toolbar->setStyleSheet(QLatin1String(kToolbarStyle));
  auto* toolLayout = new QHBoxLayout(toolbar);
  toolLayout->setSpacing(2);
  toolLayout->setContentsMargins(2, 2, 2, 2);
  viewBtn_ = toolButton(toolbar, "viewBtn", tr("Show"));
  settingsBtn_ = toolButton(toolbar, "settingsBtn", tr("Settings"));
  exitBtn_ = toolButton(toolbar, "exitBtn", tr("Exit"));
  helpBtn_ = toolButton(toolbar, "helpBtn", tr("?"));
  // The button's What's This text holds the page, and the click handler reads it back from there.
  helpBtn_->setWhatsThis(helpPage());
  for (QToolButton* b : {viewBtn_, settingsBtn_, exitBtn_, helpBtn_}) toolLayout->addWidget(b);
  toolLayout->addStretch();
  treeLayout->addWidget(toolbar);
  buddyDetails_ = new ContactDetailsPanel(splitter);
  buddyDetails_->setObjectName(QStringLiteral("buddyDetails"));
  // The stretch gives all spare height to the splitter and leaves the account header at its own
  // size.
  outer->addWidget(splitter, 1);

  searchEdit_->installEventFilter(this);
  setSearchStyle(false);
  // Set before the slots are connected by name further down, so this change does not reach the
  // search handler while the filter model is still missing.
  searchEdit_->setText(QLatin1String(kPlaceholder));

  contactListModel_ = new ContactListModel(session_->buddyManager());
  filterModel_ = new ContactListFilterModel(this);
  filterModel_->setDynamicSortFilter(true);
  filterModel_->setSourceModel(contactListModel_);
  // 7 sets the three lowest bits. The bit that showOfflineBuddies clears has the value 8 and is
  // not among them, so it starts clear.
  filterModel_->setFilterFlags(7);

  treeView_->setSortingEnabled(true);
  treeView_->sortByColumn(0, Qt::AscendingOrder);
  treeView_->setItemDelegate(new ContactDelegate(treeView_));
  treeView_->setSession(session_);
  treeView_->setModel(filterModel_);

  buddyDetails_->setSession(session_);
  detailsDialog_ = new QDialog(this);
  detailsDialog_->setWindowTitle(tr("Contact Details"));
  // The list stays usable while the dialog is open, which is why a new selection also has to
  // update the dialog.
  detailsDialog_->setModal(false);
  auto* dialogLayout = new QGridLayout(detailsDialog_);
  // The dialog takes its size from its contents and cannot be resized by hand.
  dialogLayout->setSizeConstraint(QLayout::SetFixedSize);
  dialogLayout->setContentsMargins(0, 0, 0, 0);
  detailsPopup_ = new BuddyDetails(detailsDialog_);
  dialogLayout->addWidget(detailsPopup_, 0, 0);
  detailsPopup_->setSession(session_);

  viewMenu_ = new QMenu(this);
  showOfflineAction_ = viewMenu_->addAction(tr("Show Offline Contacts"));
  showOfflineAction_->setCheckable(true);
  // triggered fires for the user's clicks but not for setChecked, so loadSettings has to apply the
  // flag itself after it restores the check mark.
  connect(showOfflineAction_, &QAction::triggered, this, &AddressBookPanel::showOfflineBuddies);
  viewBtn_->setMenu(viewMenu_);
  viewBtn_->setPopupMode(QToolButton::InstantPopup);

  buddyDetails_->showDetails(nullptr);

  // The view gets this selection model from setModel, so the connection must come after it. If the
  // view is ever given another model, the connection has to be made again.
  connect(treeView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &AddressBookPanel::buddySelectionChangedHandler);
  connect(treeView_, &BuddyListGroupedView::actionTextChat, this,
          &AddressBookPanel::actionTextChatHandler);
  connect(treeView_, &BuddyListGroupedView::actionAudioCall, this,
          &AddressBookPanel::actionAudioCallHandler);
  connect(treeView_, &BuddyListGroupedView::actionVideoCall, this,
          &AddressBookPanel::actionVideoCallHandler);
  connect(treeView_, &BuddyListGroupedView::actionRemoveBuddy, this,
          &AddressBookPanel::actionRemoveBuddyHandler);
  connect(treeView_, &BuddyListGroupedView::actionShowDetails, this,
          &AddressBookPanel::actionShowDetailsHandler);
  connect(treeView_, &BuddyListGroupedView::actionSendFiles, this,
          &AddressBookPanel::actionSendFilesHandler);
  AccountDetails* account = session_->accountDetails();
  connect(account, &AccountDetails::userNameChanged, this, &AddressBookPanel::userNameChangedHandler);
  connect(account, &AccountDetails::presenceChanged, this, &AddressBookPanel::presenceChangedHandler);
  connect(account, &AccountDetails::statusMessageChanged, this,
          &AddressBookPanel::statusMessageChangedHandler);
  connect(account, &AccountDetails::nicknameChanged, this, &AddressBookPanel::nicknameChangedHandler);
  connect(account, &AccountDetails::avatarChanged, this,
          &AddressBookPanel::accountAvatarChangedHandler);
  connect(session_->buddyManager(), &BuddyManager::removingBuddy, this,
          &AddressBookPanel::removingBuddy);
  connect(session_->buddyManager(), &BuddyManager::resetStarted, this,
          &AddressBookPanel::buddyManagerResetStarted);
  connect(presenceWidget_, &PresenceWidget::logout, this, &AddressBookPanel::uiLogoutHandler);
  connect(presenceWidget_, &PresenceWidget::exit, this, &AddressBookPanel::uiExitHandler);
  connect(presenceWidget_, &PresenceWidget::presenceChanged, this,
          &AddressBookPanel::uiPresenceChangedHandler);
  connect(presenceWidget_, &PresenceWidget::statusMessageChanged, this,
          &AddressBookPanel::uiStatusMessageChangedHandler);
  connect(exitBtn_, &QToolButton::clicked, this, &AddressBookPanel::uiExitHandler);
  // Connected by name at run time because the parent's type is not known here. The parent must
  // have a showSettings slot; without one Qt prints a warning and the button does nothing.
  if (parent) connect(settingsBtn_, SIGNAL(clicked()), parent, SLOT(showSettings()));
  // The only connection of the on_searchEdit_ and on_helpBtn_ slots. Qt matches them by object
  // name and signal among the children that exist now, so renaming a widget or a slot still
  // compiles but cuts the link.
  QMetaObject::connectSlotsByName(this);

  // The pane is only hidden. It still exists and follows the selection, so the handlers need no
  // special case for the slim list.
  if (slimContactListEnabled()) buddyDetails_->hide();
}

AddressBookPanel::~AddressBookPanel() {
  // The view and the filter go with the panel; take the filter off the model
  // first so that neither outlives the other's signals.
  filterModel_->setSourceModel(nullptr);
  // The list model was made without a parent, so nothing else in the panel deletes it.
  delete contactListModel_;
}

// Reads the settings anew on each call; without an entry the full list is shown.
bool AddressBookPanel::slimContactListEnabled() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  return settings->value(QStringLiteral("slimContactList"), false).toBool();
}

// The flag picks only the text colour, black for input and grey for the hint. The frame changes
// with the focus by itself, through the :focus rule.
void AddressBookPanel::setSearchStyle(bool typing) {
  searchEdit_->setStyleSheet(
      QStringLiteral("QLineEdit { font-size: 12px; color: %1; background: transparent; "
                     "border-image: url(:/MoxDesktop/Resources/roundedFrame2.png) 5 7 5 7; "
                     "border-width: 5px 7px 5px 7px; padding: -4px -5px -4px -5px; }"
                     "QLineEdit:focus { border-image: "
                     "url(:/MoxDesktop/Resources/roundedFrame2active.png) 5 7 5 7; }")
          .arg(typing ? QStringLiteral("black") : QString::fromLatin1(kPlaceholderColour)));
}

// Null when the session has no buddy manager, so callers must check the result before they use it.
Contact* AddressBookPanel::find(const QString& jid) const {
  return session_->buddyManager() ? session_->buddyManager()->find(Jid(jid)) : nullptr;
}

void AddressBookPanel::on_searchEdit_textChanged(const QString& text) {
  // The hint is not a search: without this line, showing it would filter the list by the word
  // itself.
  if (text == QLatin1String(kPlaceholder)) return;
  // The text is matched literally, so a dot or a star in it has no special meaning.
  filterModel_->setFilterFixedString(text);
  filterModel_->invalidate();
}

// Runs on Return as well as when the field loses the focus.
void AddressBookPanel::on_searchEdit_editingFinished() {
  if (searchEdit_->text().trimmed().isEmpty()) {
    // Without a signal: blanks stay the filter text.
    const bool blocked = searchEdit_->blockSignals(true);
    searchEdit_->setText(QLatin1String(kPlaceholder));
    // Puts back the earlier state instead of plain false, in case signals were already blocked.
    searchEdit_->blockSignals(blocked);
    setSearchStyle(false);
  }
  focusNextChild();
}

// Returns false in every case, so the field still handles each event itself; this code only adds
// to that.
bool AddressBookPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != searchEdit_) return false;
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Emptying the field emits textChanged, which removes the filter and brings the whole list
    // back.
    searchEdit_->setText(QString());
  } else if (event->type() == QEvent::FocusIn) {
    if (searchEdit_->text() == QLatin1String(kPlaceholder)) {
      setSearchStyle(true);
      // Delayed because the field handles the focus event, and the click that may have caused it,
      // only after this filter. A selection made now could be undone by that click. The clear also
      // drops blanks that were left as the filter text. Naming the field as the receiver cancels
      // the timer if the field is deleted first.
      QTimer::singleShot(10, searchEdit_, &QLineEdit::clear);
    } else {
      QTimer::singleShot(10, searchEdit_, &QLineEdit::selectAll);
    }
  }
  return false;
}

void AddressBookPanel::on_helpBtn_clicked() { showHelp(helpBtn_->whatsThis()); }

void AddressBookPanel::buddySelectionChangedHandler(const QItemSelection& selected,
                                                    const QItemSelection&) {
  const QModelIndexList items = selected.indexes();
  // The selection holds only what was newly selected. A mere deselection arrives empty and leaves
  // the details as they are.
  if (items.isEmpty()) return;
  const QModelIndex last = items.last();
  if (!last.isValid()) return;
  // Group headers are rows of the same model but stand for no contact, so selecting one empties
  // the pane.
  if (last.data(ContactListModel::IsHeaderRole).toInt() == 1) {
    buddyDetails_->showDetails(nullptr);
    return;
  }
  Contact* contact = last.data(ContactListModel::ContactRole).value<Contact*>();
  buddyDetails_->showDetails(contact);
  // The dialog follows the selection only while it is open; opening it fills it for the contact
  // asked for.
  if (detailsDialog_->isVisible()) detailsPopup_->showDetails(contact);
}

void AddressBookPanel::actionTextChatHandler(const QString& jid) {
  // The two flags ask for audio and video: both false for text, only the first for an audio call,
  // both for a video call.
  session_->chatManager()->startChat(jid, false, false);
}

void AddressBookPanel::actionAudioCallHandler(const QString& jid) {
  session_->chatManager()->startChat(jid, true, false);
}

void AddressBookPanel::actionVideoCallHandler(const QString& jid) {
  session_->chatManager()->startChat(jid, true, true);
}

QString AddressBookPanel::removeRefusalText(const QString& contactName, const QStringList& robots) {
  QString list = QStringLiteral("<ul>");
  // The message is shown as rich text, so names are escaped: a robot called "<b>" appears under
  // just that name.
  for (const QString& name : robots) list += "<li>" + name.toHtmlEscaped() + "</li>";
  list += QStringLiteral("</ul>");
  return tr("%1 cannot be removed. You have a keyholder relationship with this user for the "
            "following Tovos: %2")
             .arg(contactName.toHtmlEscaped(), list) +
         tr("Please contact your administrator.");
}

// A contact is removed at once, without a question, unless a robot of type OwnRobot is among its
// meta contacts. Then nothing is removed, and the refusal names each such robot.
void AddressBookPanel::actionRemoveBuddyHandler(const QString& jid) {
  Contact* contact = find(jid);
  if (!contact) return;
  QStringList robots;
  for (Contact* meta : contact->metaContacts()) {
    if (meta->type() == Contact::OwnRobot) robots << meta->displayName();
  }
  if (robots.isEmpty()) {
    session_->buddyManager()->removeBuddy(jid);
    return;
  }
  showRemoveRefusal(removeRefusalText(contact->displayName(), robots));
}

void AddressBookPanel::showRemoveRefusal(const QString& text) {
  QMessageBox box(QMessageBox::Critical, tr("Remove Contact"), text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::RichText);
  // Blocks until the box is closed but keeps events running, so contacts can change meanwhile.
  // Nothing after this call uses one.
  box.exec();
}

void AddressBookPanel::actionShowDetailsHandler(const QString& jid) {
  // Filled before it is shown, so that the dialog opens at the size of its new contents.
  detailsPopup_->showDetails(find(jid));
  detailsDialog_->show();
}

// Blocks while the dialog is open and returns an empty list when the user cancels.
QStringList AddressBookPanel::pickFiles(const QString& caption, const QString& start) {
  return QFileDialog::getOpenFileNames(this, caption, start);
}

void AddressBookPanel::actionSendFilesHandler(const QString& jid) {
  Contact* contact = find(jid);
  if (!contact) return;
  const QStringList paths = pickFiles(tr("Send files to %1").arg(contact->displayName()),
                                      lastFilePath());
  if (paths.isEmpty()) return;
  // The contact may have gone while the dialog was open.
  contact = find(jid);
  // Files go to one signed-in resource, not to the contact as a whole. If the contact or its
  // active resource has gone, nothing is sent and the remembered path stays as it was.
  if (!contact || !contact->activeResource()) return;
  session_->fileTransferManager()->shareFiles(contact->activeResource()->jid().full(), paths);
  lastFilePath() = paths.first();
}

void AddressBookPanel::userNameChangedHandler(const QString& userName) {
  const QString nickname = session_->accountDetails()->nickname();
  if (!nickname.isEmpty()) {
    accountName_->setText(nickname);
  } else if (userName.contains(QLatin1Char('@'))) {
    accountName_->setText(Jid(userName).node());
  } else {
    accountName_->setText(userName);
  }
}

void AddressBookPanel::nicknameChangedHandler(const QString&) {
  // The argument is not needed, because the nickname is read from the account again. When it was
  // cleared, the label falls back to the user name.
  userNameChangedHandler(session_->accountDetails()->userName());
}

void AddressBookPanel::presenceChangedHandler(Resource::Presence presence) {
  // Every state other than Available and Busy gets the offline icon.
  const char* icon = presence == Resource::Available ? ":/MoxDesktop/Resources/AvailableIcon.png"
                     : presence == Resource::Busy    ? ":/MoxDesktop/Resources/BusyIcon.png"
                                                     : ":/MoxDesktop/Resources/OfflineIcon.png";
  presenceLabel_->setPixmap(QPixmap(QLatin1String(icon)));
  presenceWidget_->setPresence(presence, true);
}

void AddressBookPanel::statusMessageChangedHandler(const QString&) {}

void AddressBookPanel::accountAvatarChangedHandler(const QString&, const QByteArray& data) {
  QPixmap picture;
  // The signal's data only tells whether there is a picture; the image itself comes from the
  // account. With empty data the avatar is not touched, and data that cannot be decoded gives the
  // default icon as well.
  if (data.isEmpty() || !picture.loadFromData(session_->accountDetails()->avatar()->image(0))) {
    picture = QPixmap(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png"));
  }
  accountAvatar_->setPixmap(picture);
}

void AddressBookPanel::removingBuddy(Contact* contact) {
  // Both views hold a pointer to the contact they show. They must let go of it here, while it is
  // still being removed, or they would go on showing a contact that no longer exists.
  if (buddyDetails_->contact() == contact) buddyDetails_->showDetails(nullptr);
  if (detailsPopup_->contact() == contact) {
    detailsPopup_->showDetails(nullptr);
    detailsDialog_->hide();
  }
}

// A reset concerns all contacts, so both views are emptied without asking which one they show.
void AddressBookPanel::buddyManagerResetStarted() {
  buddyDetails_->showDetails(nullptr);
  detailsPopup_->showDetails(nullptr);
  detailsDialog_->hide();
}

void AddressBookPanel::uiLogoutHandler() { session_->logout(); }

void AddressBookPanel::uiExitHandler() {
  if (session_ && session_->isLoggedIn()) {
    // Saved before the sign-out, so the stored presence is the one the user chose and not a state
    // the sign-out may bring.
    saveSettings();
    session_->logout();
  }
  // Only asks the event loop to end; the code that called this handler still runs to its end.
  QCoreApplication::exit(0);
}

void AddressBookPanel::uiPresenceChangedHandler(Resource::Presence presence) {
  // The icon is not changed here. It follows when the account reports the new presence through
  // presenceChangedHandler.
  session_->accountDetails()->setPresence(presence);
}

void AddressBookPanel::uiStatusMessageChangedHandler(const QString& message) {
  session_->accountDetails()->setStatusMessage(message);
}

void AddressBookPanel::showOfflineBuddies() {
  quint16 flags = filterModel_->filterFlags();
  if (showOfflineAction_->isChecked()) {
    flags |= ContactListFilterModel::ShowOffline;
  } else {
    // Clears the bit of value 8 and keeps the other fifteen: 15 becomes 7.
    flags &= 0xfff7;
  }
  filterModel_->setFilterFlags(flags);
  // Rows that come back through the changed filter start collapsed, which would hide the contacts
  // under them.
  treeView_->expandAll();
}

void AddressBookPanel::saveSettings() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  writeArray(*settings, QStringLiteral("customAvailableStrings"),
             presenceWidget_->customAvailableMessages());
  writeArray(*settings, QStringLiteral("customBusyStrings"), presenceWidget_->customBusyMessages());
  // Stored as a plain number, so the order of the presence values must stay as it is for older
  // settings to keep their meaning.
  settings->setValue(QStringLiteral("lastPresence"), int(presenceWidget_->presence()));
  settings->setValue(QStringLiteral("lastStatusMessage"), presenceWidget_->statusMessage());
  settings->setValue(QStringLiteral("showOfflineFriends"), showOfflineAction_->isChecked());
}

void AddressBookPanel::loadSettings() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  const QStringList available = readArray(*settings, QStringLiteral("customAvailableStrings"));
  // Runs backwards, so of saved messages A, B it adds B first and A last. Blank entries are
  // skipped.
  for (int i = available.size() - 1; i >= 0; --i) {
    if (!available[i].trimmed().isEmpty()) presenceWidget_->addCustomAvailableMessage(available[i]);
  }
  const QStringList busy = readArray(*settings, QStringLiteral("customBusyStrings"));
  for (int i = busy.size() - 1; i >= 0; --i) {
    if (!busy[i].trimmed().isEmpty()) presenceWidget_->addCustomBusyMessage(busy[i]);
  }
  // A hand-edited file may hold anything: out of range reads as the default.
  int presence = settings->value(QStringLiteral("lastPresence"), 0).toInt();
  // Text that is no number has already become 0. The test relies on the presence values running
  // without gaps from Available to Unknown.
  if (presence < Resource::Available || presence > Resource::Unknown) presence = Resource::Available;
  presenceWidget_->setPresence(Resource::Presence(presence), true);
  presenceWidget_->setStatusMessage(settings->value(QStringLiteral("lastStatusMessage")).toString(),
                                    true);
  // Without an entry offline contacts are shown, unlike the state the constructor leaves.
  // setChecked does not emit triggered, so the next line is what brings the choice into the
  // filter.
  showOfflineAction_->setChecked(settings->value(QStringLiteral("showOfflineFriends"), true).toBool());
  showOfflineBuddies();
}
