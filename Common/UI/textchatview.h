// The text-chat pane of a chat: the transcript above the input field. It
// is bound to one Chat of the model, sends what the user types through the
// chat's TextControl, shows sent and received lines, status notices and
// presence changes, and reports the user's typing state (composing, then
// paused every kActivityMs while text waits, active when it is erased).
//
// UI thread only; owned by its Qt parent. The chat (not owned) must outlive
// the binding (setChat(nullptr) before it goes).
#ifndef COMMON_UI_TEXTCHATVIEW_H_
#define COMMON_UI_TEXTCHATVIEW_H_

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/chat.h"
#include "Common/Application/resource.h"
#include "Common/Application/textcontrol.h"

class MessageView;
class MultiLineEdit;
class QTimer;

class TextChatView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kActivityMs = 4000;
  // One offline notice per this time, across every view of the process.
  static constexpr int kOfflineNoticeMs = 5000;

  explicit TextChatView(QWidget* parent = nullptr);
  ~TextChatView() override;

  // Binds the view to |chat| (not owned; may be null): a fresh transcript.
  void setChat(Chat* chat);
  Chat* chat() const { return chat_; }
  // Sends one line: trimmed; nothing when blank or without a text control.
  void sendText(const QString& text);

  MessageView* messageView() const { return messageView_; }
  MultiLineEdit* sendTextEdit() const { return sendTextEdit_; }

 Q_SIGNALS:
  // A received line was added to the transcript.
  void lineReceived();

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private Q_SLOTS:
  void on_sendTextEdit_returnPressed();
  void on_sendTextEdit_textChanged();
  void activityTimeout();
  void textControlChangedHandler();
  void incomingChatHandler(QString text, bool isXhtml, QString lang);
  void incomingMessageHandler(TextControl::MessageType type, QString text, bool isXhtml,
                              QString lang);
  void incomingActivityHandler(TextControl::ChatActivity activity);
  void incomingActivityHandler(QString text);
  void presenceChanged(Resource::Presence presence);
  void contactAvatarChanged();
  void accountAvatarChanged();

 private:
  void buildForm();
  void dropConnections(QList<QMetaObject::Connection>* connections);
  void showReceived(const QString& text);
  void showStatus(const QString& text, bool systemText);
  QString ownIconPath() const;
  QString contactIconPath(bool withDefault) const;

  MessageView* messageView_ = nullptr;      // A child.
  MultiLineEdit* sendTextEdit_ = nullptr;   // A child.
  QTimer* activityTimer_ = nullptr;         // A child.
  QPointer<Chat> chat_;                     // Not owned.
  int lastDirection_ = 0;  // 0 no run, 1 last line sent, 2 last line received.
  int lastPresence_ = 6;   // 6: no presence seen yet.
  QList<QMetaObject::Connection> chatConnections_;
  QList<QMetaObject::Connection> textConnections_;
};

#endif  // COMMON_UI_TEXTCHATVIEW_H_
