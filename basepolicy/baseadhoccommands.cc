#include "basepolicy/baseadhoccommands.h"

#include <atomic>

#include "basepolicy/basepolicy.h"
#include "libmoxxmpp/adhoccommands.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"
#include "net/base/helpers.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

#define COMMANDLOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {

namespace {

// Handlers this thread is running now: a policy ended from inside one
// (its own thread) does not wait for itself.
thread_local int handlers_on_this_thread = 0;


// The names of the command vocabulary: "command" and "x" carry their
// namespaces; the form's own elements and the list's items carry none.
const jabber::QName& QnCommand() { return jabber::QN_COMMAND_COMMAND; }
const jabber::QName& QnX() { return jabber::QN_XDATA_X; }
const jabber::QName kQnNode(std::string(), "node");
const jabber::QName kQnAction(std::string(), "action");
const jabber::QName kQnSessionId(std::string(), "sessionid");
const jabber::QName kQnStatus(std::string(), "status");
const jabber::QName kQnType(std::string(), "type");
const jabber::QName kQnJid(std::string(), "jid");
const jabber::QName kQnName(std::string(), "name");
const jabber::QName kQnLabel(std::string(), "label");
const jabber::QName kQnVar(std::string(), "var");
const jabber::QName kQnItem(std::string(), "item");
const jabber::QName kQnTitle(std::string(), "title");
const jabber::QName kQnInstructions(std::string(), "instructions");
const jabber::QName kQnField(std::string(), "field");
const jabber::QName kQnFrom(std::string(), "from");

// The first child element of |parent| whose local name is |local|.
const jabber::XmlElement* FirstLocalNamed(const jabber::XmlElement* parent, const char* local) {
  for (const jabber::XmlElement* child = parent->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name().LocalPart() == local) return child;
  }
  return nullptr;
}

const jabber::XmlElement* NextLocalNamed(const jabber::XmlElement* element, const char* local) {
  for (const jabber::XmlElement* next = element->NextElement(); next;
       next = next->NextElement()) {
    if (next->Name().LocalPart() == local) return next;
  }
  return nullptr;
}

// The IM library's view of the manager. The IM library asks whom to trust
// first and answers the refusals itself.
class RegistryAdapter : public AdHocCommandRegistry {
 public:
  bool IsTrustedSender(const std::string& from) override {
    return AdHocCommandManager::instance().IsTrustedSender(from);
  }
  void ListCommands(jabber::XmlElement* query, const std::string& jid) override {
    AdHocCommandManager::instance().listCommands(query, jid);
  }
  bool HandleCommand(const jabber::XmlElement* request, jabber::XmlElement* result) override {
    // A sender trusted a moment ago may not be by now (the user signed out
    // in between): such a request is refused as an unknown one, and runs
    // nothing.
    return AdHocCommandManager::instance().processCommand(request, result) ==
           AdHocCommandManager::COMMAND_HANDLED;
  }
};

}  // namespace

// The commands.

CallCommand& CallCommand::instance() {
  static CallCommand* command = new CallCommand();
  return *command;
}

HangupCommand& HangupCommand::instance() {
  static HangupCommand* command = new HangupCommand();
  return *command;
}

AnswerCommand& AnswerCommand::instance() {
  static AnswerCommand* command = new AnswerCommand();
  return *command;
}

LogoutCommand& LogoutCommand::instance() {
  static LogoutCommand* command = new LogoutCommand();
  return *command;
}

std::string CallCommand::NewSessionId() {
  std::string id = "sess-";
  unsigned char bytes[9];
  p2p::CreateRandomBytes(bytes, sizeof(bytes));
  for (unsigned char byte : bytes) id += static_cast<char>('a' + byte % 25);
  return id;
}

jabber::XmlElement* CallCommand::handleCallFormRequest(const jabber::XmlElement* request,
                                                       jabber::XmlElement* response) {
  COMMANDLOG(1) << "Handling Call Form Request";
  if (!request || !response) return nullptr;
  const jabber::XmlElement* received = request->FirstNamed(QnCommand());
  if (!received) return nullptr;
  jabber::XmlElement* command = new jabber::XmlElement(*received);
  command->SetAttr(kQnSessionId, NewSessionId());
  command->SetAttr(kQnStatus, "executing");
  jabber::XmlElement* x = new jabber::XmlElement(QnX(), true);
  x->SetAttr(kQnType, "form");
  jabber::XmlElement* title = new jabber::XmlElement(kQnTitle);
  title->SetBodyText("Call");
  x->AddElement(title);
  jabber::XmlElement* instructions = new jabber::XmlElement(kQnInstructions);
  instructions->SetBodyText(getName());
  x->AddElement(instructions);
  jabber::XmlElement* field = new jabber::XmlElement(kQnField);
  field->SetAttr(kQnLabel, "jid");
  field->SetAttr(kQnVar, "jid");
  field->SetAttr(kQnType, "text-single");
  x->AddElement(field);
  command->AddElement(x);
  response->AddElement(command);
  return response;
}

void CallCommand::executeCommand(const jabber::XmlElement* request, policy::BasePolicy* policy) {
  COMMANDLOG(1) << "Executing Call Command";
  if (!request || !policy) return;
  const jabber::XmlElement* command = request->FirstNamed(QnCommand());
  const jabber::XmlElement* x = command ? command->FirstNamed(QnX()) : nullptr;
  if (!x) return;
  for (const jabber::XmlElement* field = FirstLocalNamed(x, "field"); field;
       field = NextLocalNamed(field, "field")) {
    if (field->Attr(kQnVar) != "jid") continue;
    for (const jabber::XmlElement* value = FirstLocalNamed(field, "value"); value;
         value = NextLocalNamed(value, "value")) {
      const std::string& jid = value->BodyText();
      if (jid.empty()) continue;
      // One request places one call: a second value would ring a second
      // party on the requester's word alone.
      policy->Call(jid, true);
      return;
    }
  }
}

void HangupCommand::executeCommand(const jabber::XmlElement*, policy::BasePolicy* policy) {
  COMMANDLOG(1) << "Executing Hangup Command";
  if (!policy) return;
  SessionPtr session = policy->GetSession();
  if (!session || session->GetState() != SessionState::OPEN) return;
  CallMgrPtr calls = session->GetCallMgr();
  if (!calls) return;
  std::vector<CallPtr> current = calls->GetCalls();
  if (!current.empty() && current.front()) policy->HangUp(current.front()->GetId());
}

void AnswerCommand::executeCommand(const jabber::XmlElement*, policy::BasePolicy*) {
  COMMANDLOG(1) << "Executing Answer Command";
}

void LogoutCommand::executeCommand(const jabber::XmlElement*, policy::BasePolicy* policy) {
  COMMANDLOG(1) << "Executing Logout Command";
  if (policy) policy->Logout();
}

// The manager.

AdHocCommandManager& AdHocCommandManager::instance() {
  static std::mutex creation;
  static std::atomic<AdHocCommandManager*> manager{nullptr};
  if (!manager.load()) {
    std::lock_guard<std::mutex> lock(creation);
    if (!manager.load()) {
      AdHocCommandManager* made = new AdHocCommandManager();
      manager.store(made);
      SetAdHocCommandRegistry(std::make_shared<RegistryAdapter>());
    }
  }
  return *manager.load();
}

void AdHocCommandManager::setPolicy(policy::BasePolicy* policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  policy_ = policy;
}

policy::BasePolicy* AdHocCommandManager::policy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return policy_;
}

void AdHocCommandManager::ReleasePolicy(policy::BasePolicy* policy) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!policy || policy_ != policy) return;
  policy_ = nullptr;
  idle_.wait(lock, [&] { return running_ <= handlers_on_this_thread; });
}

void AdHocCommandManager::registerCommand(const std::string& node, AdHocCommandHandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.insert(std::make_pair(node, handler));
}

jabber::XmlElement* AdHocCommandManager::listCommands(jabber::XmlElement* result,
                                                      const std::string& jid) {
  if (!result) return result;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : commands_) {
    jabber::XmlElement* item = new jabber::XmlElement(kQnItem);
    item->SetAttr(kQnJid, jid);
    item->SetAttr(kQnNode, entry.first);
    item->SetAttr(kQnName, entry.second->getName());
    result->AddElement(item);
  }
  return result;
}

void AdHocCommandManager::SetTrustedSenders(const std::vector<std::string>& senders) {
  std::lock_guard<std::mutex> lock(mutex_);
  trusted_ = senders;
}

bool AdHocCommandManager::IsTrustedSender(const std::string& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsTrustedSenderLocked(from);
}

// Under mutex_.
bool AdHocCommandManager::IsTrustedSenderLocked(const std::string& from) {
  if (from.empty()) return false;
  JidPtr sender = ParseJid(from);
  if (!sender || sender->node().empty() || sender->domain().empty()) return false;
  if (policy_) {
    SessionPtr session = policy_->GetSession();
    ResourcePtr mine = session ? session->GetLocalResource() : ResourcePtr();
    JidPtr own = mine ? mine->jid() : JidPtr();
    if (own && own->BareEquals(sender)) return true;
  }
  for (const std::string& entry : trusted_) {
    JidPtr trusted = entry.empty() ? JidPtr() : ParseJid(entry);
    if (!trusted || trusted->node().empty()) continue;
    if (trusted->resource().empty() ? sender->BareEquals(trusted) : sender->Equals(trusted))
      return true;
  }
  return false;
}

AdHocCommandManager::Outcome AdHocCommandManager::processCommand(
    const jabber::XmlElement* request, jabber::XmlElement* response) {
  if (!request) return COMMAND_NOT_FOUND;
  const jabber::XmlElement* command = request->FirstNamed(QnCommand());
  if (!command) return COMMAND_NOT_FOUND;
  AdHocCommandHandler* handler = nullptr;
  policy::BasePolicy* policy = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IsTrustedSenderLocked(request->Attr(kQnFrom))) {
      COMMANDLOG(3) << "Refusing a command from an untrusted sender: " << request->Attr(kQnFrom);
      return COMMAND_FORBIDDEN;
    }
    const std::string& node = command->Attr(kQnNode);
    if (node.empty()) return COMMAND_NOT_FOUND;
    auto found = commands_.find(node);
    if (found == commands_.end()) return COMMAND_NOT_FOUND;
    handler = found->second;
    policy = policy_;
    // The policy stays until the handler has ended: ReleasePolicy waits.
    ++running_;
    ++handlers_on_this_thread;
  }
  struct Ended {
    AdHocCommandManager* manager;
    ~Ended() {
      std::lock_guard<std::mutex> lock(manager->mutex_);
      --manager->running_;
      --handlers_on_this_thread;
      manager->idle_.notify_all();
    }
  } ended{this};
  const std::string& action = command->Attr(kQnAction);
  const std::string& sessionid = command->Attr(kQnSessionId);
  const jabber::XmlElement* x = command->FirstNamed(QnX());
  if (x) {
    if (action == "cancel") {
      handler->cancelCommand(request);
    } else if (x->Attr(kQnType) == "submit") {
      handler->executeCommand(request, policy);
    }
  } else if (action == "execute" || (action.empty() && sessionid.empty())) {
    if (handler->isMultiStage())
      handler->handleFormRequest(request, response);
    else
      handler->executeCommand(request, policy);
  }
  return COMMAND_HANDLED;
}

}  // namespace mox
