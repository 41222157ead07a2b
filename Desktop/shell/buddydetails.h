// The "Contact Details" dialog's content: a rich-text summary of one
// contact, its picture, and links to the robots a person shares ("Shared
// Tovos") and to a robot's keyholders ("Keyholders"); a click on a link
// shows that contact instead. Its static text builders also make the slim
// contact list's tooltips.
//
// Every text a contact controls (names, nicknames, status messages, JIDs)
// is escaped before it enters rich text, and link targets are
// percent-encoded, so that a roster entry can neither change the markup
// nor make the label load a picture of its choosing: pictures come from
// the program's resources and the avatar cache only.
//
// UI thread only; the address book panel owns it. It does not own the
// contact it shows.
#ifndef DESKTOP_SHELL_BUDDYDETAILS_H_
#define DESKTOP_SHELL_BUDDYDETAILS_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/contact.h"
class Jid;
class MoxSession;
class QFrame;
class QLabel;

class BuddyDetails : public QWidget {
  Q_OBJECT

 public:
  explicit BuddyDetails(QWidget* parent = nullptr);

  // |session| (not owned) finds the contacts the links name.
  void setSession(MoxSession* session) { session_ = session; }
  Contact* contact() const { return contact_; }

  // Empty without a contact.
  static QString detailsHtml(const Contact* contact);
  static QString tooltipHtml(const Contact* contact);
  // The JID's node when it is in the account's domain, else its text; empty
  // without a session or for an invalid JID. Plain text.
  static QString usernameText(const Jid& jid);
  // The picture of |contact| for rich text: its cached avatar, else the
  // program's robot picture.
  static QString pictureUrl(Contact* contact);

  // For tests.
  QLabel* detailsLabel() const { return details_; }
  QLabel* metaDetailsLabel() const { return metaDetails_; }

 public Q_SLOTS:
  void showDetails(Contact* contact);

 private Q_SLOTS:
  void updated();
  void on_metaDetails_linkActivated(const QString& link);

 private:
  QPointer<Contact> contact_;  // Not owned.
  MoxSession* session_ = nullptr;  // Not owned.
  QLabel* statusIcon_;
  QLabel* details_;
  QLabel* avatar_;
  QFrame* separator1_;
  QLabel* metaDetails_;
};

#endif  // DESKTOP_SHELL_BUDDYDETAILS_H_
