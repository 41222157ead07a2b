// Test support: one end of file shares between two client instances, run
// as the rig's share peer (share_peer): the call client of
// tests/support/p2pcallclient.h signed in to its server, whose session
// manager carries the file-share session client beside it, so that each
// share's pseudo-TCP channels go over the real P2P transport. Its download
// folder is given; its private temporary folder lies under a folder given
// too (TMPDIR), so that a test can list both. The share's states and what
// it stored are told as lines on stdout:
//   out: OPEN <full jid>         once signed in (FAILED and exit 1 if not)
//   in:  CRYPTO off|on|required  this end's encryption for later shares;
//                                out: CRYPTO <mode> once set
//   in:  OFFER <jid> <name>...   offers the named files and folders of the
//                                download folder (sizes from the disk);
//                                "<name>@<width>x<height>" an image
//   out: STATE <FS_...>          each state of the newest share
//        STORED <path>           each stored item, once complete
//        ENCRYPTED 0|1           as the share leaves FS_TRANSFER
//   in:  NAMES <name>...         later offers carry these item names in
//                                place of their own (a hostile sender)
//   in:  SIZES <bytes>...        later offers tell these item sizes in
//                                place of the disk's (a lying sender)
//   in:  EXTRA <n>               later offers carry n more items, copies of
//                                the first named "extra-<i>"
//   in:  KEY <key-params>        later offers and answers carry this key
//   in:  TAG <tag>               later offers and answers carry this tag
//   in:  LOG <path>              from now on every log line, at the most
//                                detailed level, goes to the file
//   in:  URL <index>             out: URL <url> of the newest share's item
//                                (URL none without one)
//   in:  ACCEPT, DECLINE, CANCEL the newest share's
//   in:  ITEMS                   out: ITEM <name> for each item of the
//                                newest share, as its manifest holds it
//   in:  CHANNELS                out: CHANNELS <n>, the transport channels
//                                the newest share's session holds
//   out: JINGLE <STATE_...>      each state of the newest share's session
//        SENT channel <name>     each "channel" and "complete" this end
//        SENT complete           sends, as it hands it to the server
//        GOT channel <name>      each one the peer's session-info carried
//        GOT complete
//   in:  QUIT (or end of input)  deletes the shares, ends the sessions
// Arguments: <env file> alice|bob <session time-out, s> <run limit, s>
// <download folder> <temporary base folder>.
#ifndef TESTS_SUPPORT_SHAREPEER_H_
#define TESTS_SUPPORT_SHAREPEER_H_

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "logger/loggerinterface.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "libmoxxmpp/filesharemgrimpl.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/fileshare/fileshare.h"
#include "net/session/fileshare/filesharesessionclient.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"

namespace tovo_test {

// The bytes of the files under |path| (a file: its own size).
inline uint64_t BytesUnder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t total = 0;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") total += BytesUnder(path + "/" + name);
    }
    closedir(dir);
  }
  return total;
}

// Runs |work| on |thread| as a message of its own and waits for it. Unlike
// a Send, a posted message never runs inside another message that is
// blocked in a Send of its own (a channel going down sends to the worker
// while the session still holds its transport), so |work| may delete
// sessions.
inline void PostAndWait(netbase::Thread* thread, const std::function<void()>& work) {
  struct Runner : netbase::MessageHandler {
    std::function<void()> work;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    void OnMessage(netbase::Message*) override {
      work();
      std::lock_guard<std::mutex> hold(mu);
      done = true;
      cv.notify_all();
    }
  } runner;
  runner.work = work;
  thread->Post(&runner);
  std::unique_lock<std::mutex> lock(runner.mu);
  runner.cv.wait(lock, [&] { return runner.done; });
}

// A peer that writes its own item names, extra items, keys and tags into
// its descriptions (the test's hostile peer); without them it writes what
// the share holds.
class RenamingShareClient : public p2p::FileShareSessionClient {
 public:
  using p2p::FileShareSessionClient::FileShareSessionClient;
  jabber::XmlElement* TranslateSessionDescription(const p2p::SessionDescription* d) override {
    jabber::XmlElement* e = p2p::FileShareSessionClient::TranslateSessionDescription(d);
    jabber::XmlElement* manifest = e->FirstNamed(p2p::QN_SHARE_MANIFEST);
    jabber::XmlElement* item = manifest ? manifest->FirstElement() : nullptr;
    for (size_t i = 0; item && i < names.size(); item = item->NextElement(), ++i) {
      if (jabber::XmlElement* name = item->FirstNamed(p2p::QN_SHARE_NAME)) {
        name->SetBodyText(names[i]);
      }
    }
    const jabber::XmlElement* first = manifest ? manifest->FirstElement() : nullptr;
    for (size_t i = 0; first && i < extra; ++i) {
      jabber::XmlElement* copy = new jabber::XmlElement(*first);
      if (jabber::XmlElement* name = copy->FirstNamed(p2p::QN_SHARE_NAME)) {
        name->SetBodyText("extra-" + std::to_string(i));
      }
      manifest->AddElement(copy);
    }
    const jabber::QName crypto_name(p2p::QN_CRYPTO);
    for (jabber::XmlElement* child = e->FirstElement(); child; child = child->NextElement()) {
      for (jabber::XmlElement* c = child->FirstNamed(crypto_name); c;
           c = c->NextNamed(crypto_name)) {
        if (!key.empty()) c->SetAttr(jabber::QName(p2p::QN_CRYPTO_KEY_PARAMS), key);
        if (!tag.empty()) c->SetAttr(jabber::QName(p2p::QN_CRYPTO_TAG), tag);
      }
    }
    return e;
  }
  std::vector<std::string> names;
  size_t extra = 0;
  std::string key, tag;
};

// The file-share side of one end; every member but the constructor runs on
// the XMPP thread.
class ShareEnd : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  using Say = std::function<void(const std::string&)>;
  ShareEnd(p2p::SessionManager* manager, const std::string& jid, const std::string& folder,
           const Say& say)
      : manager_(manager), folder_(folder), say_(say),
        client_(new RenamingShareClient(manager, jabber::Jid(jid), "mox")) {
    manager_->AddClient(p2p::NS_FILESHARE, client_.get());
    client_->SignalFileShareSessionCreate.connect(this, &ShareEnd::OnCreate);
    manager_->SignalSessionCreate.connect(this, &ShareEnd::OnSession);
    manager_->SignalSessionDestroy.connect(this, &ShareEnd::OnSessionGone);
  }
  ~ShareEnd() override {
    for (p2p::FileShareSession* share : shares_) delete share;
    shares_.clear();
    // The sessions of the type go before their client.
    while (!sessions_.empty()) manager_->DestroySession(sessions_.back());
    manager_->RemoveClient(p2p::NS_FILESHARE);
  }

  void SetNames(const std::vector<std::string>& names) { client_->names = names; }
  void SetSizes(const std::vector<uint64_t>& sizes) { sizes_ = sizes; }
  void SetExtra(size_t extra) { client_->extra = extra; }
  void SetKey(const std::string& key) { client_->key = key; }
  void SetTag(const std::string& tag) { client_->tag = tag; }
  // Shares made (or received) from now on take this setting.
  void SetCrypto(const std::string& mode) {
    client_->SetEncryptionEnabled(mode != "off");
    client_->SetEncryptionRequired(mode == "required");
  }
  void Offer(const std::string& to, const std::vector<std::string>& names) {
    p2p::FileShareManifest* manifest = new p2p::FileShareManifest;
    for (size_t index = 0; index < names.size(); ++index) {
      std::string name = names[index];
      // "<name>@<width>x<height>": an image.
      const size_t at = name.rfind('@');
      unsigned width = 0, height = 0;
      if (at != std::string::npos &&
          sscanf(name.c_str() + at + 1, "%ux%u", &width, &height) == 2) {
        name.erase(at);
      }
      const std::string path = folder_ + name;
      const uint64_t size = index < sizes_.size() ? sizes_[index] : BytesUnder(path);
      struct stat st;
      if (width > 0) {
        manifest->AddImage(path, size, width, height);
      } else if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        manifest->AddFolder(path, size);
      } else {
        manifest->AddFile(path, size);
      }
    }
    p2p::FileShareSession* share = client_->CreateFileShareSession();
    share->set_local_folder(folder_);
    share->Share(jabber::Jid(to), manifest);
  }
  // The URL of the newest share's item |index|: at the receiver, before
  // the item is stored, one through its remote proxy listener.
  void Url(size_t index) {
    std::string url;
    if (shares_.empty() || index >= shares_.back()->manifest()->size() ||
        !shares_.back()->GetItemUrl(index, &url)) {
      say_("URL none");
      return;
    }
    say_("URL " + url);
  }
  void Act(const std::string& what) {
    if (shares_.empty()) {
      say_("NOSHARE " + what);
      return;
    }
    p2p::FileShareSession* share = shares_.back();
    if (what == "ACCEPT") share->Accept();
    if (what == "DECLINE") share->Decline();
    if (what == "CANCEL") share->Cancel();
  }
  void Items() {
    const p2p::FileShareManifest* manifest = shares_.empty() ? nullptr : shares_.back()->manifest();
    for (size_t i = 0; manifest && i < manifest->size(); ++i) say_("ITEM " + manifest->item(i).name);
  }
  void Channels() {
    size_t n = 0;
    if (!sessions_.empty() && sessions_.back()->transport()) {
      for (const std::string& name : ChannelNames()) {
        n += sessions_.back()->transport()->HasChannel(name);
      }
    }
    say_("CHANNELS " + std::to_string(n));
  }

 private:
  void OnCreate(p2p::FileShareSession* share) {
    shares_.push_back(share);
    share->set_local_folder(folder_);
    share->SignalStateChanged.connect(this, &ShareEnd::OnState);
  }
  void OnSession(p2p::Session* session, bool) {
    if (session->session_type() != std::string(p2p::NS_FILESHARE)) return;
    sessions_.push_back(session);
    session->SignalState.connect(this, &ShareEnd::OnJingleState);
    session->SignalOutgoingMessage.connect(this, &ShareEnd::OnOutgoing);
    session->SignalInfoMessage.connect(this, &ShareEnd::OnInfo);
  }
  void OnJingleState(p2p::Session* session, p2p::Session::State state) {
    if (!sessions_.empty() && session == sessions_.back()) {
      say_("JINGLE " + p2p::Session::StateToString(state));
    }
  }
  // The share's own session-info elements, in the order they appear.
  void SayShareElements(const std::string& word, const jabber::XmlElement* parent) {
    for (const jabber::XmlElement* e = parent->FirstElement(); e; e = e->NextElement()) {
      if (e->Name() == p2p::QN_SHARE_CHANNEL) say_(word + " channel " + e->Attr(jabber::QN_NAME));
      if (e->Name() == p2p::QN_SHARE_COMPLETE) say_(word + " complete");
    }
  }
  void OnOutgoing(p2p::Session*, const jabber::XmlElement* stanza) {
    for (const jabber::XmlElement* e = stanza->FirstElement(); e; e = e->NextElement()) {
      SayShareElements("SENT", e);
    }
  }
  void OnInfo(p2p::Session*, const std::vector<jabber::XmlElement*>& elements) {
    for (const jabber::XmlElement* e : elements) {
      if (e->Name() == p2p::QN_SHARE_CHANNEL) say_("GOT channel " + e->Attr(jabber::QN_NAME));
      if (e->Name() == p2p::QN_SHARE_COMPLETE) say_("GOT complete");
    }
  }
  // The channel names looked for: the first 64 of each kind, more than any
  // share of a row opens.
  static const std::vector<std::string>& ChannelNames() {
    static const std::vector<std::string> names = [] {
      std::vector<std::string> n;
      for (int i = 1; i <= 64; ++i) {
        n.push_back("private-" + std::to_string(i));
        n.push_back("proxy-" + std::to_string(i));
      }
      return n;
    }();
    return names;
  }
  void OnSessionGone(p2p::Session* session) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  }
  void OnState(p2p::FileShareState state) {
    say_(std::string("STATE ") + p2p::FileShareStateName(state));
    if (state > p2p::FS_TRANSFER && !shares_.empty()) {
      p2p::FileShareSession* share = shares_.back();
      for (const std::string& path : share->stored_paths()) say_("STORED " + path);
      say_(std::string("ENCRYPTED ") + (share->IsEncrypted() ? "1" : "0"));
    }
  }

  p2p::SessionManager* manager_;
  std::string folder_;
  Say say_;
  std::unique_ptr<RenamingShareClient> client_;
  std::vector<p2p::FileShareSession*> shares_;  // Owned.
  std::vector<p2p::Session*> sessions_;         // Of the file-share type, alive.
  std::vector<uint64_t> sizes_;                 // Told in place of the disk's.
};

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunSharePeer(int argc, char** argv) {
  const auto say = SayPeerLine;
  if (argc < 6) {
    fprintf(stderr, "arguments: <env> alice|bob <time-out> <limit> <folder> <temporary>\n");
    return 2;
  }
  // The private temporary folder, where partial items lie, under the
  // test's own folder.
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", argv[5], 1);
  RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  std::map<std::string, std::string>& env = args.env;
  std::string folder = argv[4];
  if (folder.empty() || folder.back() != '/') folder += "/";
  std::unique_ptr<P2PCallClient> client(new P2PCallClient(
      env[args.who + "_JID"], env[args.who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), std::string("share-") + argv[1], atoi(argv[2])));
  if (!client->SignIn()) {
    say("FAILED");
    return 1;
  }
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  std::unique_ptr<ShareEnd> end;
  RunOn(xmpp, [&] {
    // The IM library's own file-share manager steps aside: this end's
    // client stands in for it on the session manager.
    std::static_pointer_cast<mox::FileShareClientMgrImpl>(client->session()->GetFileShareMgr())
        ->Destroy();
    end.reset(new ShareEnd(client->manager(), client->full_jid(), folder, say));
  });
  say("OPEN " + client->full_jid());

  netbase::AutoThread main_thread;
  std::unique_ptr<std::ofstream> log;  // LOG's file.
  const int code = RunPeerLoop(&main_thread, 50, args.limit_s * 1000,
                               [&](const std::string& command, std::istringstream& line) {
    if (command == "QUIT") return 0;
    if (command == "CRYPTO") {
      std::string mode;
      line >> mode;
      RunOn(xmpp, [&] { end->SetCrypto(mode); });
      say("CRYPTO " + mode);
    } else if (command == "OFFER") {
      std::string to, name;
      std::vector<std::string> names;
      line >> to;
      while (line >> name) names.push_back(name);
      RunOn(xmpp, [&] { end->Offer(to, names); });
    } else if (command == "NAMES") {
      std::vector<std::string> names;
      std::string name;
      while (line >> name) names.push_back(name);
      RunOn(xmpp, [&] { end->SetNames(names); });
    } else if (command == "URL") {
      size_t index = 0;
      line >> index;
      RunOn(xmpp, [&] { end->Url(index); });
    } else if (command == "SIZES") {
      std::vector<uint64_t> sizes;
      uint64_t size = 0;
      while (line >> size) sizes.push_back(size);
      RunOn(xmpp, [&] { end->SetSizes(sizes); });
    } else if (command == "EXTRA" || command == "KEY" || command == "TAG") {
      std::string value;
      line >> value;
      RunOn(xmpp, [&] {
        if (command == "EXTRA") end->SetExtra(static_cast<size_t>(atoi(value.c_str())));
        if (command == "KEY") end->SetKey(value);
        if (command == "TAG") end->SetTag(value);
      });
      say(command + " set");
    } else if (command == "LOG") {
      std::string path;
      line >> path;
      log.reset(new std::ofstream(path));
      mox::logger::get().SetStreamLevel(mox::logger::LEVEL_SENSITIVE);
      mox::logger::get().AddStream(log.get());
      say("LOG " + path);
    } else if (command == "ITEMS") {
      RunOn(xmpp, [&] { end->Items(); });
    } else if (command == "CHANNELS") {
      RunOn(xmpp, [&] { end->Channels(); });
    } else if (command == "ACCEPT" || command == "DECLINE" || command == "CANCEL") {
      RunOn(xmpp, [&] { end->Act(command); });
    }
    return -1;
  });
  PostAndWait(xmpp, [&] { end.reset(); });
  client.reset();
  if (log) mox::logger::get().RemoveStream(log.get());
  netbase::CleanupSSLThread();
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SHAREPEER_H_
