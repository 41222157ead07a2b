// The top-level window of one conversation, text chat or call, person or
// robot: a framed Window (kind "Chat", so its geometry is kept under
// "general/lastChatWindowGeometry") whose only content is the chat's
// ChatView. Its title is the contact's display name with the view's
// status suffix, its icon the contact's picture; it comes forward when a
// call arrives and flashes in the task bar when a text arrives. Closing it
// ends the chat in the chat manager.
//
// UI thread only. The chat window manager makes it without parent; it
// deletes itself when closed. The session and the chat are not owned.
#ifndef COMMON_UI_CHATWINDOW_H_
#define COMMON_UI_CHATWINDOW_H_

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "Common/Application/chat.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/textcontrol.h"
#include "Common/UI/window.h"

class ChatView;

class ChatWindow : public Window {
  Q_OBJECT

 public:
  ChatWindow(MoxSession* session, Chat* chat, QWidget* parent = nullptr);
  ~ChatWindow() override;

  Chat* chat() const { return m_chat; }
  ChatView* chatView() const { return m_chatView; }
  QString windowName() const override { return QStringLiteral("Chat"); }
  // The contact's display name, followed by |suffix| when it is not empty.
  void setTitle(const QString& suffix) override;
  // The picture of |data| (format read from the data), or the program's
  // icon when it is empty or no picture.
  void setAvatarIcon(const QString& type, const QByteArray& data);
  // Closes the window of a chat the chat manager is ending already, so
  // that the close does not end it a second time.
  void closeEndedChat();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private Q_SLOTS:
  void avatarChangedHandler(QString type, const QByteArray& data);
  void nicknameChangedHandler(QString name);
  void activeResourceChanged();
  void textControlChangedHandler();
  void callControlChangedHandler();
  void incomingActivityHandler(TextControl::ChatActivity) {}
  void incomingChatHandler(QString, bool, QString);
  void incomingMessageHandler(TextControl::MessageType, QString, bool, QString);

 private:
  QPointer<MoxSession> m_session;
  QPointer<Chat> m_chat;             // Cleared on close.
  ChatView* m_chatView;              // Qt child; deleted on close.
  bool m_chatEnded = false;          // The chat manager ends the chat itself.
  QList<QMetaObject::Connection> m_connections;      // From the chat, contact, session.
  QList<QMetaObject::Connection> m_textConnections;  // From the text control.
};

#endif  // COMMON_UI_CHATWINDOW_H_
