// The side panel beside the contact list: the shown contact's picture,
// presence and name, its status line, and buttons for a chat, a voice call
// and a video call. While one of the user's own robots is shown, the panel
// keeps that robot's status subscription open, following its active
// resource, and closes it when the panel shows another contact or none.
//
// UI thread only; the address book panel owns it. It does not own the
// contact it shows. The name enters rich text escaped; the status line is
// plain text.
#ifndef DESKTOP_SHELL_CONTACTDETAILSPANEL_H_
#define DESKTOP_SHELL_CONTACTDETAILSPANEL_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/contact.h"
class MoxSession;
class QCommandLinkButton;
class QFrame;
class QLabel;

class ContactDetailsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ContactDetailsPanel(QWidget* parent = nullptr);
  ~ContactDetailsPanel() override;

  // |session| (not owned) starts the chats and calls.
  void setSession(MoxSession* session) { session_ = session; }
  Contact* contact() const { return contact_; }

  // For tests.
  QFrame* detailsContainer() const { return container_; }
  QLabel* displayName() const { return displayName_; }
  QLabel* statusMessage() const { return statusMessage_; }
  QCommandLinkButton* textButton() const { return textBtn_; }
  QCommandLinkButton* callButton() const { return callBtn_; }
  QCommandLinkButton* videoButton() const { return videoBtn_; }

 public Q_SLOTS:
  void showDetails(Contact* contact);

 Q_SIGNALS:
  // Before every chat or call request.
  void actionPerformed();

 private Q_SLOTS:
  void on_textBtn_clicked();
  void on_callBtn_clicked();
  void on_videoBtn_clicked();
  void textRequestHandler(const QString& address);
  void callRequestHandler(const QString& address, bool enableVideo);
  void contactUpdatedHandler();
  void activeResourceChanging();
  void activeResourceChanged();

 private:
  // Opens or closes the shown own robot's status subscription.
  void subscribeStatus(bool subscribe);
  void clear();

  QPointer<Contact> contact_;      // Not owned.
  MoxSession* session_ = nullptr;  // Not owned.
  QFrame* container_;
  QLabel* avatarView_;
  QLabel* displayName_;
  QLabel* statusMessage_;
  QCommandLinkButton* textBtn_;
  QCommandLinkButton* callBtn_;
  QCommandLinkButton* videoBtn_;
};

#endif  // DESKTOP_SHELL_CONTACTDETAILSPANEL_H_
