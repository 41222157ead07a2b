// The ad-hoc commands another XMPP entity may send this client ("call",
// "hangup", "answer", "logout"), their registry and the dispatch of a
// request to a handler. The IM library's command tasks answer the discovery
// query and send the reply; they reach the registry through
// mox::AdHocCommandRegistry, which the manager registers when first made.
// Requests are dispatched on the session's XMPP thread; registration runs
// on the thread that initialises the policy.
#ifndef BASEPOLICY_BASEADHOCCOMMANDS_H_
#define BASEPOLICY_BASEADHOCCOMMANDS_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jabber {
class XmlElement;
}

namespace mox {
namespace policy {
class BasePolicy;
}

class AdHocCommandHandler {
 public:
  AdHocCommandHandler(const std::string& node, const std::string& name)
      : node(node), name(name) {}
  // The first stage of a multi-stage command: adds its form to |response|
  // and returns it, or returns null.
  virtual jabber::XmlElement* handleFormRequest(const jabber::XmlElement* request,
                                                jabber::XmlElement* response) = 0;
  // A hook no command uses and the manager never calls.
  virtual void handleNextStage(const jabber::XmlElement* request) = 0;
  // The requester cancelled.
  virtual void cancelCommand(const jabber::XmlElement* request) = 0;
  // Carries the command out; |request| is the received iq.
  virtual void executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) = 0;
  virtual bool isMultiStage() = 0;
  virtual ~AdHocCommandHandler() {}

  const std::string& getNode() const { return node; }
  const std::string& getName() const { return name; }

 protected:
  std::string node;
  std::string name;
};

class SingleStageAdHocCommandHandler : public AdHocCommandHandler {
 public:
  using AdHocCommandHandler::AdHocCommandHandler;
  jabber::XmlElement* handleFormRequest(const jabber::XmlElement*, jabber::XmlElement*) override {
    return nullptr;
  }
  void handleNextStage(const jabber::XmlElement*) override {}
  bool isMultiStage() override { return false; }
};

class MultiStageAdHocCommandHandler : public AdHocCommandHandler {
 public:
  using AdHocCommandHandler::AdHocCommandHandler;
  bool isMultiStage() override { return true; }
};

// "call": a form asking for a JID, then a video call to it.
class CallCommand : public MultiStageAdHocCommandHandler {
 public:
  static CallCommand& instance();
  jabber::XmlElement* handleFormRequest(const jabber::XmlElement* request,
                                        jabber::XmlElement* response) override {
    return handleCallFormRequest(request, response);
  }
  jabber::XmlElement* handleCallFormRequest(const jabber::XmlElement* request,
                                            jabber::XmlElement* response);
  void handleNextStage(const jabber::XmlElement*) override {}
  void cancelCommand(const jabber::XmlElement*) override {}
  // Places one call, to the first non-empty "jid" value of the submitted
  // form, however many values it holds.
  void executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) override;

  // "sess-" and nine letters 'a' to 'y' from the system's generator.
  static std::string NewSessionId();

 private:
  CallCommand() : MultiStageAdHocCommandHandler("call", "Call user") {}
};

// "hangup": ends the session's first call.
class HangupCommand : public SingleStageAdHocCommandHandler {
 public:
  static HangupCommand& instance();
  void cancelCommand(const jabber::XmlElement*) override {}
  void executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) override;

 private:
  HangupCommand() : SingleStageAdHocCommandHandler("hangup", "Hangup current call") {}
};

// "answer": listed and accepted, only logged.
class AnswerCommand : public SingleStageAdHocCommandHandler {
 public:
  static AnswerCommand& instance();
  void cancelCommand(const jabber::XmlElement*) override {}
  void executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) override;

 private:
  AnswerCommand() : SingleStageAdHocCommandHandler("answer", "Answer current call") {}
};

// "logout": signs out, with no reconnection.
class LogoutCommand : public SingleStageAdHocCommandHandler {
 public:
  static LogoutCommand& instance();
  void cancelCommand(const jabber::XmlElement*) override {}
  void executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) override;

 private:
  LogoutCommand() : SingleStageAdHocCommandHandler("logout", "logout of current session") {}
};

class AdHocCommandManager {
 public:
  // What processCommand made of a request.
  enum Outcome {
    COMMAND_HANDLED = 0,    // A handler was found (it may have done nothing).
    COMMAND_FORBIDDEN = 1,  // The sender is not trusted: "forbidden".
    COMMAND_NOT_FOUND = 2,  // No command, or no handler for its node: "item-not-found".
  };

  // The process-wide manager; made on first use, never destroyed.
  static AdHocCommandManager& instance();
  virtual ~AdHocCommandManager() {}

  // The policy handed to the handlers (not owned; null: none).
  virtual void setPolicy(policy::BasePolicy* policy);
  policy::BasePolicy* policy();
  // The policy |policy| goes (its Shutdown or its destructor): when it is
  // the one handed to the handlers, no handler gets it from now on, and
  // this returns once the handlers running with it have ended (those of
  // the calling thread excepted, which may be the one ending it).
  void ReleasePolicy(policy::BasePolicy* policy);
  // Adds |handler| (not owned, lives until exit) unless |node| has one.
  void registerCommand(const std::string& node, AdHocCommandHandler* handler);
  // Appends one "item" (jid, node, name) per command to |result| in node
  // order; returns |result|.
  jabber::XmlElement* listCommands(jabber::XmlElement* result, const std::string& jid);
  // Dispatches the iq |request| of a trusted sender; |response| is the
  // result iq the IM library sends afterwards. The handler runs with the
  // manager's lock released, so it may call the policy (Call, Logout) and
  // the policy may call back into the manager.
  Outcome processCommand(const jabber::XmlElement* request, jabber::XmlElement* response);
  // The setting of further trusted senders: a bare JID trusts any of its
  // resources, a full JID that resource alone. The policy sets it at each
  // sign-in (the account's own bare JID alone: no other sender is trusted
  // unless a caller adds it).
  void SetTrustedSenders(const std::vector<std::string>& senders);
  // The one decision on whom commands are listed to and run for, which the
  // IM library's command tasks ask before anything else: the signed-in
  // user's own bare JID with any resource, and the setting's senders; not
  // a request without a sender, a domain alone or a malformed JID.
  bool IsTrustedSender(const std::string& from);

 private:
  AdHocCommandManager() = default;
  bool IsTrustedSenderLocked(const std::string& from);

  std::weak_ptr<AdHocCommandManager> self_;
  std::mutex mutex_;  // Guards commands_, policy_, trusted_ and running_.
  std::map<std::string, AdHocCommandHandler*> commands_;  // Not owned.
  policy::BasePolicy* policy_ = nullptr;
  std::vector<std::string> trusted_;
  int running_ = 0;              // Handlers running with a policy, on any thread.
  std::condition_variable idle_;  // Signalled when running_ falls.
};

}  // namespace mox

#endif  // BASEPOLICY_BASEADHOCCOMMANDS_H_
