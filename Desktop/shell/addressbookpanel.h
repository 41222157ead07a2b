// The signed-in user's address book: the account header (picture,
// presence, name, presence selector), the search box, the grouped contact
// list with its toolbar, the details side panel and a non-modal "Contact
// Details" dialog. The list's actions become requests on the UI model
// here (chats and calls through the ChatManager, removals through the
// BuddyManager, files through the FileTransferManager); the presence
// selector's choices go to the account, and they, the custom messages and
// the show-offline switch are kept in the settings across sign-ins.
//
// UI thread only; the main window owns it. The session is not owned.
#ifndef DESKTOP_SHELL_ADDRESSBOOKPANEL_H_
#define DESKTOP_SHELL_ADDRESSBOOKPANEL_H_

#include <QByteArray>
#include <QItemSelection>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "Common/Application/resource.h"

class BuddyDetails;
class BuddyListGroupedView;
class Contact;
class ContactDetailsPanel;
class ContactListFilterModel;
class ContactListModel;
class MoxSession;
class PresenceWidget;
class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

class AddressBookPanel : public QWidget {
  Q_OBJECT

 public:
  AddressBookPanel(QWidget* parent, MoxSession* session);
  ~AddressBookPanel() override;

  void saveSettings();
  void loadSettings();
  // "slimContactList", default false.
  static bool slimContactListEnabled();

  // The text of the refusal to remove |contact|, a keyholder of the user's
  // own robots named in |robots| (rich text; the names escaped).
  static QString removeRefusalText(const QString& contactName, const QStringList& robots);

  // For the main window and tests.
  PresenceWidget* presenceWidget() const { return presenceWidget_; }
  QLineEdit* searchEdit() const { return searchEdit_; }
  BuddyListGroupedView* buddyListTreeView() const { return treeView_; }
  ContactDetailsPanel* buddyDetails() const { return buddyDetails_; }
  BuddyDetails* detailsPopup() const { return detailsPopup_; }
  QDialog* detailsDialog() const { return detailsDialog_; }
  QAction* showOfflineAction() const { return showOfflineAction_; }
  ContactListModel* contactListModel() const { return contactListModel_; }
  ContactListFilterModel* filterModel() const { return filterModel_; }
  QLabel* accountName() const { return accountName_; }

 public Q_SLOTS:
  void showOfflineBuddies();
  void buddySelectionChangedHandler(const QItemSelection& selected,
                                    const QItemSelection& deselected);
  void actionTextChatHandler(const QString& jid);
  void actionAudioCallHandler(const QString& jid);
  void actionVideoCallHandler(const QString& jid);
  void actionRemoveBuddyHandler(const QString& jid);
  void actionShowDetailsHandler(const QString& jid);
  void actionSendFilesHandler(const QString& jid);
  void userNameChangedHandler(const QString& userName);
  void presenceChangedHandler(Resource::Presence presence);
  void statusMessageChangedHandler(const QString& message);
  void nicknameChangedHandler(const QString& nickname);
  void accountAvatarChangedHandler(const QString& type, const QByteArray& data);
  void removingBuddy(Contact* contact);
  void buddyManagerResetStarted();
  void uiLogoutHandler();
  void uiExitHandler();
  void uiPresenceChangedHandler(Resource::Presence presence);
  void uiStatusMessageChangedHandler(const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Seams for tests: the files to send (empty when cancelled) and the
  // refusal to remove a keyholder.
  virtual QStringList pickFiles(const QString& caption, const QString& start);
  virtual void showRemoveRefusal(const QString& text);

 private Q_SLOTS:
  void on_searchEdit_textChanged(const QString& text);
  void on_searchEdit_editingFinished();
  // Shows the page held in the button's what's-this text in the help window.
  void on_helpBtn_clicked();

 private:
  Contact* find(const QString& jid) const;
  void setSearchStyle(bool typing);

  MoxSession* const session_;  // Not owned.
  QLabel* accountAvatar_;
  QLabel* presenceLabel_;
  QLabel* accountName_;
  PresenceWidget* presenceWidget_;
  QLineEdit* searchEdit_;
  BuddyListGroupedView* treeView_;
  ContactDetailsPanel* buddyDetails_;
  QToolButton* viewBtn_;
  QToolButton* settingsBtn_;
  QToolButton* exitBtn_;
  QToolButton* helpBtn_;
  ContactListModel* contactListModel_;  // Owned.
  ContactListFilterModel* filterModel_;
  QDialog* detailsDialog_;
  BuddyDetails* detailsPopup_;
  QMenu* viewMenu_;
  QAction* showOfflineAction_;
};

#endif  // DESKTOP_SHELL_ADDRESSBOOKPANEL_H_
