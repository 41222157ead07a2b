/*
 * Runs a login as a state machine: OnStateChange both forwards the client's states to the receiver
 * and acts on them. STATE_RECONNECT closes the connection by force and restarts the same client
 * through ReDoLogin, while STATE_CLOSED drops the client, so that the next DoLogin makes a new
 * one. While notify_ is false a reconnection is under way and ordinary forwarding is off.
 */
#include "net/examples/login/xmpppump.h"

#include <cstdlib>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/xmpp/prexmppauth.h"

std::string UserLanguageTag() {
  // The first of the locale variables that is set decides, as for messages.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string locale;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  // "de_CH.UTF-8@euro": language and territory, joined by '-'.
  locale = locale.substr(0, locale.find_first_of(".@"));
  // "C.UTF-8" has been cut to "C" by now, so it gives the empty tag too.
  if (locale == "C" || locale == "POSIX") return "";
  for (char& c : locale)
    if (c == '_') c = '-';
  // Whatever is no language tag the engine replaces by "en".
  return locale;
}

XmppPump::XmppPump(XmppPumpNotify* notify)
    : client_(nullptr),
      client_started_(false),
      state_(jabber::XmppEngine::STATE_NONE),
      notify_receiver_(notify),
      notify_(true),
      reconnect_count_(0) {
  client_ = new jabber::XmppClient(this);
}

XmppPump::~XmppPump() {
  // The tree's teardown deletes the client; its state changes are no news.
  if (client_) client_->SignalStateChange.disconnect(this);
  // The runner deletes only the tasks it ran: a client made for a login that
  // never came leaves the tree here.
  if (client_ && !client_started_) {
    client_->Abort();
    delete client_;
    client_ = nullptr;
  }
}

void XmppPump::DoLogin(const jabber::XmppClientSettings& xcs, jabber::AsyncSocket* socket,
                       jabber::PreXmppAuth* auth) {
  if (!client_) {
    client_ = new jabber::XmppClient(this);
    client_started_ = false;
  }
  OnStateChange(jabber::XmppEngine::STATE_START);
  // The caller has given up both objects and no client will receive them on this path, so they are
  // deleted here.
  if (AllChildrenDone()) {
    delete socket;
    delete auth;
    return;
  }
  client_->SignalStateChange.connect(this, &XmppPump::OnStateChange);
  client_->Connect(xcs, UserLanguageTag(), socket, auth);
  client_->Start();
  client_started_ = true;
}

void XmppPump::DoDisconnect() {
  if (!client_) return;
  if (!AllChildrenDone()) client_->Disconnect();
  // If Disconnect has already raised STATE_CLOSED through the signal, this call finds state_ equal
  // and returns early, so the receiver hears it once.
  OnStateChange(jabber::XmppEngine::STATE_CLOSED);
}

void XmppPump::OnStateChange(jabber::XmppEngine::State state) {
  LOG(LS_VERBOSE) << "XmppPump::OnStateChange() - Called for state: " << state
                  << ". Current state: " << state_;
  // A repeated STATE_RECONNECT must pass: it is an attempt that failed before reaching any other
  // state, and it has to be counted.
  if (state_ == state) {
    if (state != jabber::XmppEngine::STATE_RECONNECT) return;
    LOG(LS_WARNING) << "Reconnection attempt failed...retrying";
  }
  state_ = state;
  if (notify_receiver_ && notify_ && state != jabber::XmppEngine::STATE_RECONNECT)
    notify_receiver_->OnStateChange(state);

  switch (state) {
    case jabber::XmppEngine::STATE_CLOSED:
      // The client is let go, not deleted; once disconnected, its late signals cannot disturb a
      // successor.
      if (client_) client_->SignalStateChange.disconnect(this);
      client_ = nullptr;
      LOG(LS_WARNING) << "Session is closed, client is now NULL";
      if (!notify_) {
        notify_ = true;
        reconnect_count_ = 0;
        if (notify_receiver_) notify_receiver_->OnStateChange(jabber::XmppEngine::STATE_CLOSED);
        LOG(LS_WARNING) << "Because session was closed, reconnection processing is terminated";
      }
      break;
    case jabber::XmppEngine::STATE_RECONNECT:
      // Failures that find the count at 0, 1 and 2 each start an attempt; the fourth finds 3 and
      // gives up.
      if (reconnect_count_ >= kMaxReconnectAttempts) {
        LOG(LS_WARNING) << "Failed to connect to the XMPP server after 3 retries. Notifying the "
                           "session controller.";
        notify_ = true;
        reconnect_count_ = 0;
        if (notify_receiver_)
          notify_receiver_->OnStateChange(jabber::XmppEngine::STATE_CONNECT_ERROR);
      } else {
        LOG(LS_WARNING) << "STATE_RECONNECT: A communication error occurred. Attempting to "
                           "reconnect: "
                        << reconnect_count_;
        ++reconnect_count_;
        // Cleared before the calls below, so that states they raise stay hidden from the receiver.
        notify_ = false;
        if (client_) client_->ForceClose();
        ReDoLogin();
      }
      break;
    case jabber::XmppEngine::STATE_OPEN:
      // The forwarding above was suppressed, so the receiver hears STATE_RECONNECT here in place
      // of STATE_OPEN.
      if (!notify_) {
        LOG(LS_INFO) << "STATE_OPEN: Resetting flag to transmit state changes to Mirla";
        notify_ = true;
        reconnect_count_ = 0;
        if (notify_receiver_) notify_receiver_->OnStateChange(jabber::XmppEngine::STATE_RECONNECT);
      }
      break;
    default:
      LOG(LS_VERBOSE) << "XmppPump::OnStateChange() - State (" << state
                      << ") has no explicit processing implemented in "
                         "XmppPump::OnStateChange()";
      break;
  }
}

void XmppPump::ReDoLogin() {
  if (!client_) {
    LOG(LS_ERROR) << "Client is NULL during reconnection. Call has been lost.";
    return;
  }
  if (!AllChildrenDone()) {
    client_->Reinit();
    client_->Wake();
  }
}

// Posting defers the run to the message loop, so tasks never run inside the call that wakes them.
void XmppPump::WakeTasks() { netbase::Thread::Current()->Post(this); }

int64_t XmppPump::CurrentTime() { return static_cast<int64_t>(netbase::Time()); }

void XmppPump::OnMessage(netbase::Message* pmsg) { RunTasks(); }
