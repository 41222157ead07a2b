/*
 * Connects one chat partner's conversation to the message proxy. Outgoing text and activity are
 * passed on with the partner's bare address, and incoming news is dropped unless it comes from
 * that address, then converted to Qt types and emitted as signals. Received text loses the
 * no-encode marker on the way, while appendStatusMessage adds it, so a line that carries it comes
 * from the program itself.
 */
#include "Common/Application/textcontrol.h"

#include "Common/Application/jid.h"
#include "Common/PolicyProxy/messageproxy.h"

// Opens an HTML comment without closing it; appendStatusMessage supplies the closing arrow.
const char TextControl::kNoEncodeMarker[] = "<!--mox_noencode";

TextControl::TextControl(MessageProxy* proxy, const QString& bareJid, QObject* parent)
    : QObject(parent), proxy_(proxy), bareJid_(bareJid) {
  // The windows may queue the signals.
  qRegisterMetaType<TextControl::ChatActivity>("TextControl::ChatActivity");
  qRegisterMetaType<TextControl::MessageType>("TextControl::MessageType");
  // Without a proxy the object still works for status lines: nothing is received, and the send
  // methods return early.
  if (!proxy_) return;
  connect(proxy_, &MessageProxy::SignalReceivedChat, this, &TextControl::receivedChatHandler);
  connect(proxy_, &MessageProxy::SignalReceivedChatActivity, this,
          &TextControl::receivedChatActivityHandler);
  connect(proxy_, &MessageProxy::SignalReceivedMessage, this,
          &TextControl::receivedMessageHandler);
}

mox::UiPolicyMessageManager::ChatActivity TextControl::toPolicy(int activity) {
  switch (activity) {
    case ChatComposing: return mox::UiPolicyMessageManager::ChatComposing;
    case ChatPaused: return mox::UiPolicyMessageManager::ChatPaused;
    case ChatInactive: return mox::UiPolicyMessageManager::ChatInactive;
    case ChatGone: return mox::UiPolicyMessageManager::ChatGone;
    // Covers ChatActive as well as values outside the enumeration, which the int parameter allows.
    default: return mox::UiPolicyMessageManager::ChatActive;
  }
}

// The two enumerations number their values differently, so a plain cast between them would be off
// by one.
TextControl::ChatActivity TextControl::fromPolicy(int activity) {
  switch (activity) {
    case mox::UiPolicyMessageManager::ChatComposing: return ChatComposing;
    case mox::UiPolicyMessageManager::ChatPaused: return ChatPaused;
    case mox::UiPolicyMessageManager::ChatInactive: return ChatInactive;
    case mox::UiPolicyMessageManager::ChatGone: return ChatGone;
    default: return ChatActive;
  }
}

// Repeats until no marker is left, because a removal can create a new one:
// "<!--mox_<!--mox_noencodenoencode" first becomes "<!--mox_noencode" and then an empty string.
QString TextControl::withoutNoEncodeMarker(QString text) {
  const QString marker = QString::fromLatin1(kNoEncodeMarker);
  // Each pass shortens the text, so this ends.
  while (text.contains(marker)) text.remove(marker);
  return text;
}

void TextControl::sendChat(QString text, bool isXhtml, QString lang) {
  if (!proxy_) return;
  proxy_->SendChat(bareJid_.toStdString(), text.toStdString(), isXhtml, lang.toStdString());
}

void TextControl::sendChatActivity(TextControl::ChatActivity activity) {
  // Activity is sent only after it has been enabled; until then the call is dropped and not kept
  // for later.
  if (!proxy_ || !activityEnabled_) return;
  proxy_->SendChatActivity(bareJid_.toStdString(), toPolicy(activity));
}

// Uses the text overload of incomingActivity, so "Call ended" arrives as "<!--mox_noencodeCall
// ended-->".
void TextControl::appendStatusMessage(QString message) {
  Q_EMIT incomingActivity(QString::fromLatin1(kNoEncodeMarker) + message +
                          QStringLiteral("-->"));
}

void TextControl::receivedChatHandler(std::string fromBareJid, std::string text, bool isXhtml,
                                      std::string lang) {
  // The proxy also reports other partners' chats, so each handler filters for its own. The match
  // is exact, including case.
  if (QString::fromStdString(fromBareJid) != bareJid_) return;
  Q_EMIT incomingChat(withoutNoEncodeMarker(QString::fromStdString(text)), isXhtml,
                      QString::fromStdString(lang));
}

void TextControl::receivedChatActivityHandler(
    std::string fromBareJid, mox::UiPolicyMessageManager::ChatActivity activity) {
  if (QString::fromStdString(fromBareJid) != bareJid_) return;
  Q_EMIT incomingActivity(fromPolicy(activity));
}

void TextControl::receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType type,
                                         std::string from, std::string, std::string text,
                                         bool isXhtml, std::string lang) {
  if (Jid(QString::fromStdString(from)).bare() != bareJid_) return;
  // Only type 1 has its own value here; the others, such as 0 or 3, are reported as MessageNormal.
  Q_EMIT incomingMessage(type == 1 ? MessageOne : MessageNormal,
                         withoutNoEncodeMarker(QString::fromStdString(text)), isXhtml,
                         QString::fromStdString(lang));
}
