// The rig's peer of the IM library's file-share manager: the call client of
// tests/support/p2pcallclient.h signed in to its server, whose session's
// own file-share manager (with its session client on the session manager)
// makes the shares; a watcher stands where the policy's file-transfer
// manager would, subscribed to the manager and to every transfer, and
// holding each transfer until the manager lets go of it. Lines on stdout:
//   out: OPEN <full jid>          once signed in (FAILED and exit 1 if not)
//   in:  CAPS <name> <value>      sets a value of "Capabilities" in this
//                                 process's property manager; out: CAPS ok
//   in:  SHARE <jid> <name>...    Share of the named items of the folder;
//                                 out: SHARED 1|0 (what Share answered)
//   in:  SHAREFILE <jid> <name>   ShareFile of the named file of the folder
//   out: EVENT <notification>     each notification of the manager and of
//                                 its transfers: Created(local|remote),
//                                 Offered <peer's full jid> <items>...,
//                                 Transferring, Encryption(0|1),
//                                 Complete, Canceled(local|remote), Failed,
//                                 Destroyed; PROGRESS <done> <total> once the
//                                 bytes reach the total, and PROGRESS-BACK if
//                                 they ever went down
//   in:  ACCEPT [<folder>], REJECT, CANCEL   the newest transfer's
//   in:  DEST <index>             out: DEST <path> (DEST none when empty)
//   in:  ID                       out: ID <the newest transfer's id>
//   in:  SIGNOUT, SIGNIN          out: CLOSED, OPEN <full jid> once done
//   out: LOG <text>               each "Canceling outstanding" line logged
//   in:  QUIT (or end of input)   lets the transfers go and signs out
// Arguments: <env file> <account> <session time-out, s> <run limit, s>
//        <folder> <temporary base folder>; the account is one of the env
//        file's (alice, carol, dave...).
#ifndef TESTS_SUPPORT_FSMGRPEER_H_
#define TESTS_SUPPORT_FSMGRPEER_H_

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/logmessage.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tovo/propmgr/encryptioncaps.h"

namespace tovo_test {
namespace fsmgr_peer {

using mox::FileTransferPtr;

class Watcher : public mox::FileShareMgrNotifications,
                public mox::FileTransferNotifications,
                public std::enable_shared_from_this<Watcher> {
 public:
  void TransferCreated(FileTransferPtr t) override {
    {
      std::lock_guard<std::mutex> hold(mu_);
      transfers_.push_back(t);
      newest_ = t;
      last_progress_ = 0;
    }
    t->Subscribe(shared_from_this());
    Say(std::string("Created") + (t->IsSender() ? "(local)" : "(remote)"));
  }
  void TransferDestroyed(FileTransferPtr t) override {
    std::lock_guard<std::mutex> hold(mu_);
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (*it == t) {
        transfers_.erase(it);
        break;
      }
    }
    SayPeerLine("EVENT Destroyed");
  }
  void Offered(FileTransferPtr t) override {
    std::string line = "Offered ";
    mox::ResourcePtr peer = t->GetRemoteResource();
    line += peer ? peer->jid()->Str() : "-";
    for (const std::string& item : t->GetManifest()) line += " " + item;
    Say(line);
  }
  void Transferring(FileTransferPtr) override { Say("Transferring"); }
  void Complete(FileTransferPtr) override { Say("Complete"); }
  void Canceled(FileTransferPtr, bool locally) override {
    Say(locally ? "Canceled(local)" : "Canceled(remote)");
  }
  void Failed(FileTransferPtr) override { Say("Failed"); }
  void Encryption(FileTransferPtr, bool enabled) override {
    Say(enabled ? "Encryption(1)" : "Encryption(0)");
  }
  void ProgressUpdated(FileTransferPtr, const std::string&, uint32_t done,
                       uint32_t total) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (done < last_progress_) SayPeerLine("PROGRESS-BACK");
    if (total && done == total && last_progress_ != total)
      SayPeerLine("PROGRESS " + std::to_string(done) + " " + std::to_string(total));
    last_progress_ = done;
  }
  // Also after the manager let it go, until the next one is made.
  FileTransferPtr Newest() {
    std::lock_guard<std::mutex> hold(mu_);
    return newest_;
  }
  void Clear() {
    std::vector<FileTransferPtr> gone;
    std::lock_guard<std::mutex> hold(mu_);
    gone.swap(transfers_);
    newest_.reset();
  }

 private:
  static void Say(const std::string& event) { SayPeerLine("EVENT " + event); }
  std::mutex mu_;  // Guards what follows.
  std::vector<FileTransferPtr> transfers_;  // Held as the policy holds them.
  FileTransferPtr newest_;
  uint32_t last_progress_ = 0;
};

// Echoes the manager's cancel lines to the test.
class CancelLines : public mox::logger::LogListener {
 public:
  CancelLines() {
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_SENSITIVE).SetListenerLevel(
        mox::logger::LEVEL_SENSITIVE);
    mox::logger::get().AddListener(this);
  }
  ~CancelLines() override { mox::logger::get().RemoveListener(this); }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    if (text.find("Canceling outstanding") == std::string::npos) return;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    SayPeerLine("LOG " + text);
  }
  void OnLoggerDestroyed() override {}
};

}  // namespace fsmgr_peer

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunFsmgrPeer(int argc, char** argv) {
  using fsmgr_peer::CancelLines;
  using fsmgr_peer::Watcher;
  using mox::FileTransferPtr;
  const auto say = SayPeerLine;
  if (argc < 6) {
    fprintf(stderr, "arguments: <env> alice|bob <time-out> <limit> <folder> <temporary>\n");
    return 2;
  }
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", argv[5], 1);
  RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  args.who.clear();
  for (const char* c = argv[1]; *c; ++c) args.who += static_cast<char>(toupper(*c));
  const std::string jid = args.env[args.who + "_JID"];
  const std::string password = args.env[args.who + "_PASSWORD"];
  const std::string host = args.env["PROSODY_HOST"];
  const uint16_t port = static_cast<uint16_t>(atoi(args.env["PROSODY_PORT"].c_str()));
  std::string folder = argv[4];
  if (folder.empty() || folder.back() != '/') folder += "/";
  std::unique_ptr<P2PCallClient> client(new P2PCallClient(
      jid, password, host, port, std::string("fsmgr-") + argv[1], atoi(argv[2])));
  auto states = std::make_shared<mox::testing::SessionRecorder>();
  client->session()->Subscribe(states);
  CancelLines cancel_lines;
  if (!client->SignIn()) {
    say("FAILED");
    return 1;
  }
  mox::FileShareMgrPtr manager = client->session()->GetFileShareMgr();
  auto watcher = std::make_shared<Watcher>();
  manager->Subscribe(watcher);
  manager->SetDefaultTransferFolder(folder);
  say("OPEN " + client->full_jid());

  netbase::AutoThread main_thread;
  const int code = RunPeerLoop(
      &main_thread, 50, args.limit_s * 1000,
      [&](const std::string& command, std::istringstream& line) {
        if (command == "QUIT") return 0;
        FileTransferPtr newest = watcher->Newest();
        if (command == "CAPS") {
          std::string name, value;
          line >> name >> value;
          tovo::propmgr::EncryptionCaps().GetProperties()->SetProperty(name, value);
          say("CAPS ok");
        } else if (command == "SHARE") {
          std::string to, name;
          std::vector<std::string> paths;
          line >> to;
          while (line >> name) paths.push_back(folder + name);
          say(std::string("SHARED ") + (manager->Share(to, paths) ? "1" : "0"));
        } else if (command == "SHAREFILE") {
          std::string to, name;
          line >> to >> name;
          manager->ShareFile(to, folder, name);
          say("SHARED 1");
        } else if (command == "ACCEPT" && newest) {
          std::string into;
          line >> into;
          newest->Accept(into);
        } else if (command == "REJECT" && newest) {
          newest->Reject();
        } else if (command == "CANCEL" && newest) {
          newest->Cancel();
        } else if (command == "DEST") {
          int index = 0;
          line >> index;
          const std::string dest = newest ? newest->GetDestination(index) : std::string();
          say("DEST " + (dest.empty() ? std::string("none") : dest));
        } else if (command == "SIGNOUT") {
          client->StopWorkerSampling();
          client->session()->SignOut();
          if (states->WaitFor("Closed", 1, 60000)) say("CLOSED");
        } else if (command == "SIGNIN") {
          client->session()->SetLoginInfo(jid, host, port, password);
          client->session()->SignIn();
          if (states->WaitFor("Opened", 2, 60000)) say("OPEN " + client->full_jid());
        } else if (command == "ID") {
          say("ID " + (newest ? newest->GetId() : std::string("none")));
        }
        return -1;
      });
  manager->Unsubscribe(watcher);
  watcher->Clear();
  manager.reset();
  client.reset();
  netbase::CleanupSSLThread();
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_FSMGRPEER_H_
