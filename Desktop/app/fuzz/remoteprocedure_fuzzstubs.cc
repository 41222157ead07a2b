// What the fuzzed server links of the application model, which is not
// built into the fuzzer: there is no session, so nothing of it runs.
#include <QString>

#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"

MoxSession* MoxSession::instance() { return nullptr; }
void ChatManager::startChat(QString, bool, bool) {}
int Contact::presence() const { return 5; }
QString Jid::full() const { return QString(); }
