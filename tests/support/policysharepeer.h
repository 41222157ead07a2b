// The rig's peer of the policy's file-transfer path: a policy over the real
// IM session (whose own file-share manager makes the shares) signed in to
// the rig's Prosody, with the UI proxies' FileTransferProxy subscribed as
// the program's user interface subscribes it; this program's main thread
// stands for the UI thread. Its lines follow the file-share manager peer's
// (tests/support/fsmgrpeer.h) where they say the same:
//   out: OPEN <full jid>          once signed in (FAILED and exit 1 if not)
//   in:  CAPS <name> <value>      sets a value of "Capabilities" in this
//                                 process's property manager; out: CAPS ok
//   in:  SHARE <jid> <name>...    the proxy's ShareFiles of the named items
//                                 of the folder; out: SHARED 1 once it returned
//   in:  FOLDER                   out: FOLDER <the proxy's transfer folder>
//   out: EVENT <signal>           each signal of the proxy: Created(local|
//                                 remote) <remote jid> <items>..., Transferring,
//                                 Encryption(0|1), Complete, Canceled, Failed,
//                                 Destroyed; PROGRESS <done> <total> once the
//                                 bytes reach the total, PROGRESS-BACK if they
//                                 ever went down
//   out: DEST <path>              at Complete, the proxy's destination of item 0
//   in:  ACCEPT [<folder>], REJECT, CANCEL   through the proxy, by the newest
//                                 transfer's id; out: DECIDED once it returned
//   in:  ID                       out: ID <the newest transfer's id>
//   in:  CAPSOF <full jid>        out: CAPSOF <full jid> <the capabilities the
//                                 roster's resource of it announced, with
//                                 commas> (none without such a resource)
//   in:  SIGNOUT, SIGNIN          the policy's Logout and Login; out: CLOSED,
//                                 OPEN <full jid> once done
//   out: LOG <text>               each log line of the file-transfer path
//                                 the tests look for (kWatchedLines)
//   in:  QUIT (or end of input)   lets the proxy go and signs out
// Arguments: <env file> <account> <session time-out, s> <run limit, s>
//        <folder> <temporary base folder> [--no-ui] [<name>=<value>]...;
//        with --no-ui no proxy is subscribed; each <name>=<value> is set in
//        "Capabilities" before the first sign-in.
#ifndef TESTS_SUPPORT_POLICYSHAREPEER_H_
#define TESTS_SUPPORT_POLICYSHAREPEER_H_

#include <QObject>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Common/PolicyProxy/filetransferproxy.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/p2p/base/sessionmanager.h"
#include "tests/support/peerloop.h"
#include "tests/support/testbed_env.h"
#include "tovo/propmgr/encryptioncaps.h"

namespace tovo_test {
namespace policy_share_peer {

inline void Say(const std::string& line) {
  static std::mutex print_mu;
  std::lock_guard<std::mutex> hold(print_mu);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

// What the UI hears through the proxy, said as lines; the signals run on
// the policy's threads, connected directly as a test connects them.
class ProxyLines {
 public:
  explicit ProxyLines(FileTransferProxy* proxy) : proxy_(proxy) {
    const auto direct = Qt::DirectConnection;
    QObject::connect(proxy, &FileTransferProxy::SignalTransferCreated, proxy,
                     [this](const std::string& id, const mox::TransferManifest& manifest,
                            const std::string& remote, bool local) {
                       {
                         std::lock_guard<std::mutex> hold(mu_);
                         newest_ = id;
                         last_progress_ = 0;
                       }
                       std::string line = std::string("EVENT Created(") +
                                          (local ? "local" : "remote") + ") " + remote;
                       for (const std::string& item : manifest) line += " " + item;
                       Say(line);
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalTransferDestroyed, proxy,
                     [](const std::string&, int) { Say("EVENT Destroyed"); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalTransferring, proxy,
                     [](const std::string&) { Say("EVENT Transferring"); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalCanceled, proxy,
                     [](const std::string&) { Say("EVENT Canceled"); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalFailed, proxy,
                     [](const std::string&) { Say("EVENT Failed"); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalComplete, proxy,
                     [this](const std::string& id) {
                       // What a transfer window shows at the end, asked of the
                       // proxy while the transfer is still there.
                       const std::string dest = proxy_->GetTransferDestination(id, 0);
                       Say("EVENT Complete");
                       Say("DEST " + (dest.empty() ? std::string("none") : dest));
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalEncryption, proxy,
                     [](const std::string&, bool on) {
                       Say(on ? "EVENT Encryption(1)" : "EVENT Encryption(0)");
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalProgressUpdated, proxy,
                     [this](const std::string&, const std::string&, uint32_t done,
                            uint32_t total) {
                       std::lock_guard<std::mutex> hold(mu_);
                       if (done < last_progress_) Say("PROGRESS-BACK");
                       if (total && done == total && last_progress_ != total)
                         Say("PROGRESS " + std::to_string(done) + " " + std::to_string(total));
                       last_progress_ = done;
                     }, direct);
  }
  std::string Newest() {
    std::lock_guard<std::mutex> hold(mu_);
    return newest_;
  }

 private:
  FileTransferProxy* const proxy_;
  std::mutex mu_;  // Guards what follows.
  std::string newest_;
  uint32_t last_progress_ = 0;
};

// The log lines of the file-transfer path the tests look for.
constexpr const char* kWatchedLines[] = {
    "Canceling outstanding", "Automatically rejecting", "not in the roster", ", ignoring ",
    "neither true nor false", "Leaving out the link",   "Share list is empty",
    "Nothing shared with",
};

// Echoes those lines to the test.
class WatchedLines : public mox::logger::LogListener {
 public:
  WatchedLines() {
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_SENSITIVE).SetListenerLevel(
        mox::logger::LEVEL_SENSITIVE);
    mox::logger::get().AddListener(this);
  }
  ~WatchedLines() override { mox::logger::get().RemoveListener(this); }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    bool watched = false;
    for (const char* w : kWatchedLines) watched = watched || text.find(w) != std::string::npos;
    if (!watched) return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Say("LOG " + text);
  }
  void OnLoggerDestroyed() override {}
};

// Waits until the roster holds a contact, for at most 5 s.
inline void WaitForRoster(mox::policy::BasePolicy* policy) {
  for (int i = 0; i < 100; ++i) {
    mox::RosterPtr roster = policy->GetSession()->GetRoster();
    if (roster && !roster->GetContacts().empty()) return;
    usleep(50000);
  }
}

}  // namespace policy_share_peer

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunPolicySharePeer(int argc, char** argv) {
  using policy_share_peer::ProxyLines;
  using policy_share_peer::Say;
  using policy_share_peer::WaitForRoster;
  if (argc < 6) {
    fprintf(stderr, "arguments: <env> <account> <time-out> <limit> <folder> <temporary>"
                    " [--no-ui]\n");
    return 2;
  }
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", argv[5], 1);
  std::map<std::string, std::string> env = ReadEnvFile(argv[0]);
  std::string who;
  for (const char* c = argv[1]; *c; ++c) who += static_cast<char>(toupper(*c));
  const int timeout_s = atoi(argv[2]);
  const int limit_s = atoi(argv[3]);
  std::string folder = argv[4];
  if (folder.empty() || folder.back() != '/') folder += "/";
  bool with_ui = true;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    const size_t equals = option.find('=');
    if (option == "--no-ui") {
      with_ui = false;
    } else if (equals != std::string::npos) {
      tovo::propmgr::EncryptionCaps().GetProperties()->SetProperty(option.substr(0, equals),
                                                                  option.substr(equals + 1));
    }
  }
  const std::string jid = env[who + "_JID"];
  const std::string password = env[who + "_PASSWORD"];
  const std::string host = env["PROSODY_HOST"].empty() ? "127.0.0.1" : env["PROSODY_HOST"];
  const uint16_t port = static_cast<uint16_t>(atoi(env["PROSODY_PORT"].c_str()));
  if (jid.empty() || port == 0) {
    Say("FAILED no " + who + " account or port in " + argv[0]);
    return 1;
  }
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  policy_share_peer::WatchedLines watched;

  std::shared_ptr<mox::testing::TestPolicy> policy = mox::testing::TestPolicy::Make();
  auto session = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
  // The session's own plain manager, with the test's session time-out: the
  // services register their clients on it as they do on the default one.
  session->SetSessionManagerFactory([timeout_s](p2p::PortAllocator* allocator,
                                                netbase::Thread* worker) {
    std::unique_ptr<p2p::SessionManager> m(new p2p::SessionManager(allocator, worker));
    m->set_session_timeout(timeout_s);
    return m;
  });
  std::unique_ptr<FileTransferProxy> proxy;
  std::unique_ptr<ProxyLines> lines;
  if (with_ui) {
    proxy.reset(new FileTransferProxy(policy.get()));
    lines.reset(new ProxyLines(proxy.get()));
  }
  mox::testing::UiSessionRecorder states;
  policy->Subscribe(&states);
  policy->SetDefaultTransferFolder(folder);
  policy->Login(jid, password, host, port);
  if (!states.WaitFor("SessionOpen", 1, 60000)) {
    Say("FAILED sign-in of " + jid);
    proxy.reset();
    policy->Unsubscribe(&states);
    policy->Shutdown();
    return 1;
  }
  // The policy refuses a stranger's offer: the roster is read first (a
  // stranger's own roster may stay empty).
  policy->RequestRoster();
  WaitForRoster(policy.get());
  Say("OPEN " + states.Last("SessionOpen").text);

  netbase::AutoThread main_thread;
  const int code = RunPeerLoop(
      &main_thread, 50, limit_s * 1000,
      [&](const std::string& command, std::istringstream& line) {
        if (command == "QUIT") return 0;
        const std::string newest = lines ? lines->Newest() : std::string();
        if (command == "CAPS") {
          std::string name, value;
          line >> name >> value;
          tovo::propmgr::EncryptionCaps().GetProperties()->SetProperty(name, value);
          Say("CAPS ok");
        } else if (command == "SHARE" && proxy) {
          std::string to, name;
          std::vector<std::string> paths;
          line >> to;
          while (line >> name) paths.push_back(folder + name);
          proxy->ShareFiles(to, paths);
          Say("SHARED 1");
        } else if (command == "FOLDER") {
          Say("FOLDER " + policy->GetDefaultTransferFolder());
        } else if (command == "ACCEPT" && proxy) {
          std::string into;
          line >> into;
          proxy->AcceptTransfer(newest, into);
          Say("DECIDED");
        } else if (command == "REJECT" && proxy) {
          proxy->RejectTransfer(newest);
          Say("DECIDED");
        } else if (command == "CANCEL" && proxy) {
          proxy->CancelTransfer(newest);
          Say("DECIDED");
        } else if (command == "ID") {
          Say("ID " + (newest.empty() ? std::string("none") : newest));
        } else if (command == "CAPSOF") {
          std::string of, caps;
          line >> of;
          mox::RosterPtr roster = policy->GetSession()->GetRoster();
          mox::ResourcePtr resource = roster ? roster->GetResource(of) : nullptr;
          if (resource) {
            for (const std::string& c : resource->capabilities()) caps += (caps.empty() ? "" : ",") + c;
          }
          Say("CAPSOF " + of + " " + (resource ? caps : std::string("none")));
        } else if (command == "SIGNOUT") {
          const int closed = states.Count("SessionClosed");
          policy->Logout();
          if (states.WaitFor("SessionClosed", closed + 1, 60000)) Say("CLOSED");
        } else if (command == "SIGNIN") {
          const int opened = states.Count("SessionOpen");
          policy->Login(jid, password, host, port);
          if (states.WaitFor("SessionOpen", opened + 1, 60000)) {
            policy->RequestRoster();
            WaitForRoster(policy.get());
            Say("OPEN " + states.Last("SessionOpen").text);
          }
        }
        return -1;
      });
  proxy.reset();
  // As the tests' SignOutAndShutDown, without their checks: the benchmark
  // programs run this peer too.
  if (session->GetState() == mox::SessionState::OPEN) {
    const int closed = states.Count("SessionClosed");
    policy->Logout();
    states.WaitFor("SessionClosed", closed + 1, 20000);
  }
  policy->Unsubscribe(&states);
  policy->Shutdown();
  mox::testing::FlushSessionThreads(session);
  policy.reset();
  session.reset();
  netbase::CleanupSSLThread();
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_POLICYSHAREPEER_H_
