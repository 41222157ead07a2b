// The robot's end of the call window tests: a plain XMPP client of the test
// code that signs in as one of the test bed's accounts and plays either a
// robot (a "mirla-" account: the robot, motion, camera and sensor features,
// and with --audio-features the "/audioctrl" and "/audio-mute" ones too) or
// a person (--person: none of them). As a robot it answers the status
// subscription of its roster contacts (a caller outside its roster is
// declined), pushes the status reports it is told on its input to every
// subscriber, and writes every robot command it receives (motion, camera,
// remote audio) as one line to its output and to --record.
//
// Calls are not answered yet: this program stands beside the policy call
// manager's answering program, which carries the calls; CALL, ANSWER,
// REJECT, HANGUP and MUTE are refused with an ERROR line until the call
// library lands.
//
//   robot_call_peer <server.env> <ACCOUNT> [--resource R] [--person]
//                   [--audio-features] [--record FILE] [--lifetime S]
//                   [--max-subscribers N]
//
// The server is the env file's (its host, 127.0.0.1 when it names none),
// so the peer runs in a host of the two-host rig as on the test bed; it
// answers pings. Line protocol (flushed): out "READY <full JID>" once signed in ("FAILED
// <why>" and exit 1 otherwise); "SUBSCRIBED <jid> <0|1>" and "REFUSED <jid>
// <why>" for subscription requests; "COMMAND <jid> <element>" per robot
// command. In:
//   STATUS bumpers <left> <right>                        ("true" pressed)
//   STATUS proximity <pleft> <pright> <pup> <pback>      (proximity words, "-" none)
//   STATUS power <level> <percent> <mV> <charging> <input mV> <docked> <extpower>
//   STATUS wifi <detected> <level> <type> <edge>
//     out "PUSHED <kind> <subscribers reached>"
//   QUIT, or the end of the input, or the end of --lifetime (default 300 s).
// Bounds: input lines of 1,024 bytes, at most --max-subscribers (8)
// subscribers, 1,000 roster entries kept; what passes one is refused with
// an ERROR line or an error reply.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/peerinput.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxRoster = 1000;
const char kCapsNode[] = "http://tovo.test/robot";
const char kAudioMute[] = "/audio-mute";

std::mutex out_mutex;
std::ofstream record;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::cout << line << std::endl;
  if (record.is_open()) record << line << std::endl;
}

struct Options {
  std::string env, account, resource = "robot";
  bool person = false, audio = false;
  std::string recordPath;
  int lifetime = 300;
  size_t maxSubscribers = 8;
};

class RobotPeer : public XmppPumpNotify {
 public:
  explicit RobotPeer(const Options& o) : options_(o), thread_(nullptr, "robot call peer") {}

  bool Start(const std::string& jid, const std::string& password, const std::string& host,
             int port) {
    thread_.Start();
    tovo_test::RunOn(&thread_, [&] {
      pump_.reset(new XmppPump(this));
      jabber::XmppClientSettings settings =
          tovo_test::LoopbackLoginSettings(jid, password, port, options_.resource);
      // In a host of the rig the server is the rig's, at its own address.
      settings.set_server(netbase::SocketAddress(host, port));
      pump_->DoLogin(settings, new XmppSocket(true), nullptr);
      (new Catcher(pump_->client(), this))->Start();
    });
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_ && rosterRead_; });
  }
  void Stop() {
    tovo_test::RunOn(&thread_, [&] {
      pump_->DoDisconnect();
      pump_.reset();
      netbase::CleanupSSLThread();
    });
    thread_.Stop();
  }
  std::string fullJid() {
    std::lock_guard<std::mutex> lock(mu_);
    return fullJid_;
  }
  // One STATUS line's words after "STATUS".
  void Push(const std::vector<std::string>& w) {
    tovo_test::RunOn(&thread_, [&] { PushOnThread(w); });
  }

 private:
  class Catcher : public jabber::XmppTask {
   public:
    Catcher(netbase::Task* parent, RobotPeer* owner)
        : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), owner_(owner) {}
    bool HandleStanza(const jabber::XmlElement* stanza) override {
      return stanza->Name() == jabber::QN_IQ && owner_->HandleIq(stanza);
    }

   protected:
    int ProcessStart() override { return STATE_BLOCKED; }

   private:
    RobotPeer* owner_;
  };

  std::vector<std::string> Features() const {
    std::vector<std::string> f = {jabber::NS_DISCO_INFO};
    if (options_.person) return f;
    f.push_back(jabber::NS_MOX_MIRLA.str());
    f.push_back(jabber::NS_MOX_MOTION.str());
    f.push_back(jabber::NS_MOX_CAMERA.str());
    f.push_back(jabber::NS_MOX_SENSORS.str());
    if (options_.audio) {
      f.push_back(jabber::NS_AUDIOCTRL.str());
      f.push_back(jabber::NS_SERVICE_ROOT.str() + kAudioMute);
    }
    return f;
  }

  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state != jabber::XmppEngine::STATE_OPEN) return;
    jabber::XmlElement roster(jabber::QN_IQ);
    roster.SetAttr(jabber::QN_TYPE, jabber::STR_GET);
    rosterId_ = pump_->client()->NextId();
    roster.SetAttr(jabber::QN_ID, rosterId_);
    roster.AddElement(new jabber::XmlElement(jabber::QN_ROSTER_QUERY, true));
    pump_->client()->SendStanza(&roster);
    jabber::XmlElement presence(jabber::QN_PRESENCE);
    auto* caps = new jabber::XmlElement(jabber::QN_CAPS_C, true);
    caps->SetAttr(jabber::QN_NODE, kCapsNode);
    caps->SetAttr(jabber::QN_VER, options_.person ? "person-1" : (options_.audio ? "robot-a1" : "robot-1"));
    caps->SetAttr(jabber::QName("", "hash"), "sha-1");
    presence.AddElement(caps);
    pump_->client()->SendStanza(&presence);
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    fullJid_ = pump_->client()->jid().Str();
    cv_.notify_all();
  }

  void Reply(const jabber::XmlElement* iq, jabber::XmlElement* child = nullptr) {
    jabber::XmlElement result(jabber::QN_IQ);
    result.SetAttr(jabber::QN_TYPE, jabber::STR_RESULT);
    result.SetAttr(jabber::QN_ID, iq->Attr(jabber::QN_ID));
    result.SetAttr(jabber::QN_TO, iq->Attr(jabber::QN_FROM));
    if (child) result.AddElement(child);
    pump_->client()->SendStanza(&result);
  }

  // XMPP thread. True when the iq was this peer's to handle.
  bool HandleIq(const jabber::XmlElement* iq) {
    const std::string& type = iq->Attr(jabber::QN_TYPE);
    const std::string& from = iq->Attr(jabber::QN_FROM);
    if (iq->Attr(jabber::QN_ID) == rosterId_ && !rosterId_.empty()) {
      ReadRoster(iq);
      return true;
    }
    if (type != jabber::STR_GET && type != jabber::STR_SET) return false;
    const jabber::XmlElement* child = iq->FirstElement();
    if (!child) return false;
    const std::string& ns = child->Name().Namespace();
    if (child->Name() == jabber::QN_DISCO_INFO_QUERY && type == jabber::STR_GET) {
      auto* query = new jabber::XmlElement(jabber::QN_DISCO_INFO_QUERY, true);
      if (child->HasAttr(jabber::QN_NODE)) query->SetAttr(jabber::QN_NODE, child->Attr(jabber::QN_NODE));
      auto* identity = new jabber::XmlElement(jabber::QN_DISCO_INFO_IDENTITY);
      identity->SetAttr(jabber::QN_CATEGORY, "client");
      identity->SetAttr(jabber::QN_TYPE, options_.person ? "pc" : "robot");
      query->AddElement(identity);
      for (const std::string& f : Features()) {
        auto* feature = new jabber::XmlElement(jabber::QN_DISCO_INFO_FEATURE);
        feature->SetAttr(jabber::QN_VAR, f);
        query->AddElement(feature);
      }
      Reply(iq, query);
      return true;
    }
    if (child->Name() == jabber::QName("urn:xmpp:ping", "ping") && type == jabber::STR_GET) {
      Reply(iq);
      return true;
    }
    if (options_.person) return false;
    if (ns == jabber::NS_MOX_SENSORS.str() && child->Name().LocalPart() == "query") {
      Subscription(iq, child, from);
      return true;
    }
    if (ns == jabber::NS_MOX_MOTION.str() || ns == jabber::NS_MOX_CAMERA.str() ||
        (options_.audio && ns == jabber::NS_AUDIOCTRL.str())) {
      if (!InRoster(from)) {
        Say("REFUSED " + from + " not in the roster");
        pump_->client()->SendStanzaError(iq, jabber::STANZA_ERROR_FORBIDDEN, "not a contact");
        return true;
      }
      Say("COMMAND " + from + " " + child->Str());
      Reply(iq);
      return true;
    }
    return false;
  }

  void ReadRoster(const jabber::XmlElement* iq) {
    const jabber::XmlElement* query = iq->FirstNamed(jabber::QN_ROSTER_QUERY);
    for (const jabber::XmlElement* item = query ? query->FirstNamed(jabber::QN_ROSTER_ITEM) : nullptr;
         item && roster_.size() < kMaxRoster; item = item->NextNamed(jabber::QN_ROSTER_ITEM)) {
      const std::string& s = item->Attr(jabber::QN_SUBSCRIPTION);
      if (s == "both" || s == "from") roster_.insert(jabber::Jid(item->Attr(jabber::QN_JID)).BareJid().Str());
    }
    std::lock_guard<std::mutex> lock(mu_);
    rosterRead_ = true;
    cv_.notify_all();
  }

  bool InRoster(const std::string& from) const {
    return roster_.count(jabber::Jid(from).BareJid().Str()) > 0;
  }

  void Subscription(const jabber::XmlElement* iq, const jabber::XmlElement* query,
                    const std::string& from) {
    if (iq->Attr(jabber::QN_TYPE) != jabber::STR_SET) {
      pump_->client()->SendStanzaError(iq, jabber::STANZA_ERROR_BAD_REQUEST, "set the subscription");
      return;
    }
    if (!InRoster(from)) {
      Say("REFUSED " + from + " not in the roster");
      pump_->client()->SendStanzaError(iq, jabber::STANZA_ERROR_FORBIDDEN, "not a contact");
      return;
    }
    const bool on = query->Attr(jabber::QName("", "subscribe")) == "true";
    if (on && !subscribers_.count(from) && subscribers_.size() >= options_.maxSubscribers) {
      Say("REFUSED " + from + " too many subscribers");
      pump_->client()->SendStanzaError(iq, jabber::STANZA_ERROR_RESOURCE_CONSTRAINT,
                                       "too many subscribers");
      return;
    }
    if (on) {
      subscribers_.insert(from);
    } else {
      subscribers_.erase(from);
    }
    Say("SUBSCRIBED " + from + (on ? " 1" : " 0"));
    Reply(iq);
  }

  void PushOnThread(const std::vector<std::string>& w) {
    static const struct {
      const char* kind;
      std::vector<const char*> attributes;
    } kKinds[] = {
        {"bumpers", {"lbumper", "rbumper"}},
        {"proximity", {"pleft", "pright", "pup", "pback"}},
        {"power", {"level", "percent", "volts", "charging", "involts", "docked", "extpower"}},
        {"wifi", {"detected", "level", "type", "edge"}},
    };
    for (const auto& k : kKinds) {
      if (w.empty() || w[0] != k.kind) continue;
      if (w.size() != k.attributes.size() + 1) {
        Say("ERROR STATUS " + w[0] + " takes " + std::to_string(k.attributes.size()) + " values");
        return;
      }
      const std::string ns = jabber::NS_MOX_SENSORS.str();
      int reached = 0;
      for (const std::string& to : subscribers_) {
        jabber::XmlElement iq(jabber::QN_IQ);
        iq.SetAttr(jabber::QN_TYPE, jabber::STR_SET);
        iq.SetAttr(jabber::QN_TO, to);
        iq.SetAttr(jabber::QN_ID, pump_->client()->NextId());
        auto* sensor = new jabber::XmlElement(jabber::QName(ns, "sensor"), true);
        auto* report = new jabber::XmlElement(jabber::QName(ns, k.kind));
        for (size_t i = 0; i < k.attributes.size(); ++i) {
          // "-" leaves the attribute out; values are set as attributes,
          // so the input cannot add markup.
          if (w[i + 1] != "-") report->SetAttr(jabber::QName("", k.attributes[i]), w[i + 1]);
        }
        sensor->AddElement(report);
        iq.AddElement(sensor);
        if (pump_->client()->SendStanza(&iq) == jabber::RETURN_OK) ++reached;
      }
      Say("PUSHED " + w[0] + " " + std::to_string(reached));
      return;
    }
    Say("ERROR STATUS takes bumpers, proximity, power or wifi");
  }

  const Options options_;
  netbase::Thread thread_;
  std::unique_ptr<XmppPump> pump_;         // Peer thread only.
  std::string rosterId_;                   // Peer thread only.
  std::set<std::string> roster_;           // Bare JIDs; peer thread only.
  std::set<std::string> subscribers_;      // Full JIDs; peer thread only.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, rosterRead_ = false;  // Guarded by mu_.
  std::string fullJid_;                     // Guarded by mu_.
};

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3) return false;
  o->env = argv[1];
  o->account = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--person") {
      o->person = true;
    } else if (a == "--audio-features") {
      o->audio = true;
    } else if (a == "--resource" && more) {
      o->resource = argv[++i];
    } else if (a == "--record" && more) {
      o->recordPath = argv[++i];
    } else if (a == "--lifetime" && more) {
      o->lifetime = std::atoi(argv[++i]);
    } else if (a == "--max-subscribers" && more) {
      o->maxSubscribers = static_cast<size_t>(std::max(0, std::atoi(argv[++i])));
    } else {
      return false;
    }
  }
  return true;
}

// Reads one line of at most kMaxLine bytes within |deadline|; false at the
// end of the input or of the lifetime. A longer line is refused whole.
bool ReadLine(std::chrono::steady_clock::time_point deadline, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  return tovo_test::ReadPeerLine(deadline, kMaxLine, line, tooLong) == tovo_test::PeerLine::kLine;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cout << "FAILED usage: robot_call_peer <server.env> <ACCOUNT> [options]" << std::endl;
    return 1;
  }
  std::map<std::string, std::string> env = tovo_test::ReadEnvFile(options.env);
  const std::string jid = env[options.account + "_JID"];
  const std::string password = env[options.account + "_PASSWORD"];
  std::string port;
  for (const char* key : {"PROSODY_PORT", "EJABBERD_PORT"}) {
    if (port.empty() && !env[key].empty()) port = env[key];
  }
  std::string ca, host;
  for (const char* key : {"PROSODY_CA_FILE", "EJABBERD_CA_FILE"}) {
    if (ca.empty() && !env[key].empty()) ca = env[key];
  }
  for (const char* key : {"PROSODY_HOST", "EJABBERD_HOST"}) {
    if (host.empty() && !env[key].empty()) host = env[key];
  }
  if (host.empty()) host = "127.0.0.1";
  if (jid.empty() || port.empty()) {
    std::cout << "FAILED no " << options.account << " account or port in " << options.env << std::endl;
    return 1;
  }
  if (!options.recordPath.empty()) record.open(options.recordPath, std::ios::app);
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(ca);
  RobotPeer peer(options);
  if (!peer.Start(jid, password, host, std::atoi(port.c_str()))) {
    std::cout << "FAILED sign-in of " << jid << std::endl;
    peer.Stop();
    return 1;
  }
  Say("READY " + peer.fullJid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.lifetime);
  std::string line;
  bool tooLong = false;
  while (ReadLine(deadline, &line, &tooLong)) {
    if (tooLong) {
      Say("ERROR line longer than " + std::to_string(kMaxLine) + " bytes");
      continue;
    }
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    const std::string command = words[0];
    words.erase(words.begin());
    if (command == "QUIT") break;
    if (command == "STATUS") {
      peer.Push(words);
    } else if (command == "CALL" || command == "ANSWER" || command == "REJECT" ||
               command == "HANGUP" || command == "MUTE") {
      Say("ERROR " + command + ": calls need the call library");
    } else {
      Say("ERROR unknown command " + command);
    }
  }
  peer.Stop();
  return 0;
}
