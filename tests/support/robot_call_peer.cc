// The robot's end of the call window and robot-control tests: signs in as
// one of the test bed's accounts and plays either a robot (a "mirla-"
// account: the robot, motion, camera and sensor features, and with
// --audio-features the "/audioctrl" and "/audio-mute" ones too) or a person
// (--person: none of them). As a robot it answers the status subscription
// of its roster contacts (a caller outside its roster is declined), pushes
// the status reports it is told on its input to every subscriber, and
// writes every robot command it receives (motion, camera, remote audio) as
// one line to its output and to --record. With --audio-features it answers
// the remote-audio iqs as a robot (tests/support/robotaudio.h).
//
// Without --calls it is a plain XMPP client of the test code. With --calls
// it signs in through the base policy core over the real session and call
// stack (the synthetic media engine of the test code) and answers every
// call (--reject: refuses it; --ring: lets it ring), saying what the policy call peer says of
// its calls (tests/support/policypeer.h). Its calls' video channels then
// carry the motion channel: every RTP packet of payload type 113 is read
// with the test's own header code and said as a MOTION line; with --echo a
// packet whose stanza's id starts "echo-" goes back at once as a result of
// the same id. The robot's answer to the motion channel request is --rtp:
// "accept" (a result without "value", the default), "false" (value
// "false") or "silent" (no answer). With --scenario FILE the test bed's
// scripted robot (tests/testbed/robot_peer.py --robot FILE --via-stdio,
// its record --iq-record) runs as this program's child and answers every
// motion, camera and remote-audio iq by either route instead: the peer
// relays the iqs to it, sends its answers by the route each request came,
// passes it the test's "ROBOT <line>" lines (a "PUSH <stanza>" goes out on
// the stream) and says its other lines as "ROBOT <line>".
//
//   robot_call_peer <server.env> <ACCOUNT> [--resource R] [--person]
//                   [--audio-features] [--record FILE] [--lifetime S]
//                   [--max-subscribers N] [--calls] [--reject] [--ring] [--echo]
//                   [--rtp accept|false|silent] [--scenario FILE] [--iq-record FILE]
//                   [--echo-chat] [--accept-files FOLDER] [--grant] [--hold-notices MS]
//                   [--real-media TONE.wav] [--pattern-snapshot FILE]
//
// The server is the env file's (its host, 127.0.0.1 when it names none),
// so the peer runs in a host of the two-host rig as on the test bed; it
// answers pings. Line protocol (flushed): out "READY <full JID>" once signed in ("FAILED
// <why>" and exit 1 otherwise); "SUBSCRIBED <jid> <0|1>" and "REFUSED <jid>
// <why>" for subscription requests; "COMMAND <jid> <element>" per robot
// command; "MOTION <monotonic ms> <xmpp|rtp> <sequence or -> <stanza>" per
// motion iq by either route; "CAMERA <monotonic ms> xmpp <stanza>" per
// camera iq on the stream (answered, unless the scripted robot does: the
// channel request as --rtp says, a camera selection by its copy, the rest
// by an empty result). In:
//   STATUS bumpers <left> <right>                        ("true" pressed)
//   STATUS proximity <pleft> <pright> <pup> <pback>      (proximity words, "-" none)
//   STATUS power <level> <percent> <mV> <charging> <input mV> <docked> <extpower>
//   STATUS wifi <detected> <level> <type> <edge>
//     out "PUSHED <kind> <subscribers reached>"
//   AUDIO revoke <reason> | level <0 to 1> | mic <0 to 255>
//     (with --audio-features: a push to the holder of audio control; a
//     level without a holder is kept for the next request)
//     out "PUSHED audio <1|0>"
//   AUDIO refuse <reason> | grant (with --audio-features: later control
//     requests are refused with the reason, or granted again) out "AUDIO ok"
//     Each level the desktop sets is said as "AUDIO set <level>".
//   HANGUP (with --calls: the current call)
//   CAMERAS <current> <entry>... (with --calls: the camera list pushed to
//     the current call's far end; out "PUSHED cameras 1")
//   CAMERAS-TO <jid> <current> <entry>... (the same list pushed to that
//     JID, with or without a call; out "PUSHED cameras 1", then
//     "ANSWERED <id> result|error" when its answer comes)
//   MEDIA (with --calls: out "MEDIA <audio in> <video in>", the packets
//     the newest audio and video channels received)
//   SEND, CANCEL-SEND (with --calls: files offered to the caller; see
//     tests/support/robotpeershares.h)
//   SNAPSHOT ... (with --calls: how the robot answers a remote snapshot;
//     see tests/support/robotpeersnapshots.h)
//   ROBOT <line> (with --scenario: to the scripted robot)
//   QUIT, or the end of the input, or the end of --lifetime (default 300 s).
// With --calls, --echo-chat echoes every chat line and writes it to the
// record (tests/support/robotchat.h), and --accept-files accepts every file
// offer into a private FOLDER (tests/support/robotoffers.h). --grant grants
// motion control to a contact that asks (tests/support/robotgrant.h).
// --real-media answers with the media library's engines (the test-pattern
// camera, TONE.wav through "tovo-wav"), --pattern-snapshot answers remote
// snapshots with a picture of the test pattern (tests/support/robotmedia.h).
// --hold-notices holds the policy's notification thread MS ms whenever a
// call's initiate comes in, before the session manager reads it: the call
// is announced late, after its channels were made, as on a loaded host.
// Bounds: input lines of 1,024 bytes, at most --max-subscribers (8)
// subscribers, 1,000 roster entries kept, PT-113 payloads of 64 KiB; what
// passes one is refused with an ERROR line or an error reply.

#include <algorithm>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/motioncontrolfactory.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/motionpeers.h"
#include "tests/support/policypeer.h"
#include "tests/support/hostpeer.h"
#include "tests/support/robotaudio.h"
#include "tests/support/robotcamera.h"
#include "tests/support/robotpeershares.h"
#include "tests/support/robotpeersnapshots.h"
#include "tests/support/robotchat.h"
#include "tests/support/robotgrant.h"
#include "tests/support/robotmedia.h"
#include "tests/support/robotoffers.h"
#include "tests/support/syntheticmediaengine.h"
#include "tests/support/xmpppeer.h"

namespace {

using tovo_test::PeerSay;

constexpr size_t kMaxRoster = 1000;
constexpr size_t kRtpHeader = 12;
constexpr uint8_t kMotionPayloadType = 113;
constexpr size_t kMaxMotionPayload = 64 * 1024;
const char kCapsNode[] = "http://tovo.test/robot";
const char kAudioMute[] = "/audio-mute";
const char kEchoPrefix[] = "echo-";

struct Options {
  std::string env, account, resource = "robot";
  bool person = false, audio = false, calls = false, reject = false, echo = false, ring = false;
  bool echoChat = false, grant = false;
  std::string acceptFolder, realMedia, patternSnapshot;
  std::string recordPath, rtp = "accept", scenario, iqRecord;
  int lifetime = 300;
  int maxSubscribers = 8;
  int holdNoticesMs = 0;
};

// A stanza's text fit for one line: newlines and other control characters
// as spaces.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

// The scripted robot of the test bed (tests/testbed/robot_peer.py --robot
// <scenario> --via-stdio) as this program's child: the robot iqs that
// reach this host go to it as "IQ <route> <stanza>", the test's "ROBOT
// <line>" lines as they are; its "SEND <route> <stanza>" lines go out by
// that route, its other lines are said as "ROBOT <line>".
class RobotChild {
 public:
  using Sender = std::function<void(const std::string& route, const std::string& stanza)>;
  RobotChild(const Options& o, const std::string& account) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-B", TOVO_ROBOT_PEER_SCRIPT, o.env,
                                     account, "--robot", o.scenario, "--via-stdio"};
    if (!o.iqRecord.empty()) {
      argv.push_back("--record");
      argv.push_back(o.iqRecord);
    }
    child_.reset(new tovo_test::HostPeer(argv));
  }
  ~RobotChild() { Stop(); }
  // Starts reading its lines; true once it said READY within 10 s.
  bool Start(const Sender& send) {
    send_ = send;
    reader_ = std::thread([this] { Read(); });
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || ended_; }) && ready_;
  }
  void Stop() {
    if (!child_) return;
    child_->Finish(5000);
    if (reader_.joinable()) reader_.join();
    child_.reset();
  }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(write_mu_);
    if (child_) child_->Say(line);
  }

 private:
  void Read() {
    for (;;) {
      pollfd p = {child_->fd(), POLLIN, 0};
      if (poll(&p, 1, 200) < 0) break;
      if (!p.revents) continue;
      if (child_->Read([&](const std::string& line) { OnLine(line); }) <= 0) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void OnLine(const std::string& line) {
    if (line == "READY stdio") {
      std::lock_guard<std::mutex> lock(mu_);
      ready_ = true;
      cv_.notify_all();
      return;
    }
    if (line.compare(0, 5, "SEND ") == 0) {
      const size_t space = line.find(' ', 5);
      if (space != std::string::npos && send_) send_(line.substr(5, space - 5), line.substr(space + 1));
      return;
    }
    PeerSay("ROBOT " + line);
  }

  std::unique_ptr<tovo_test::HostPeer> child_;
  std::thread reader_;
  Sender send_;
  std::mutex write_mu_;  // One line at a time into the child.
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;  // Guarded by mu_.
};

// Holds a thread in a message of its own for a while, as a host too busy
// to run it would (--hold-notices).
class ThreadHold : public netbase::MessageHandler {
 public:
  ThreadHold(netbase::Thread* thread, int ms) : thread_(thread), ms_(ms) {}
  // Any thread.
  void Hold() { thread_->Post(this); }
  void OnMessage(netbase::Message*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
  }

 private:
  netbase::Thread* const thread_;
  const int ms_;
};

// Sees every stanza before the session manager does: a call's initiate
// holds the thread (the call the manager makes of it is announced there).
class InitiatePeek : public jabber::XmppTask {
 public:
  InitiatePeek(netbase::Task* parent, ThreadHold* hold)
      : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_PEEK), hold_(hold) {}
  bool HandleStanza(const jabber::XmlElement* stanza) override {
    const jabber::XmlElement* session = stanza->FirstNamed(p2p::QN_SESSION);
    if (stanza->Name() == jabber::QN_IQ && stanza->Attr(jabber::QN_TYPE) == jabber::STR_SET &&
        session && session->Attr(jabber::QN_TYPE) == "initiate")
      hold_->Hold();
    return false;
  }

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  ThreadHold* const hold_;  // Outlives the client's tasks.
};

class RobotPeer : public XmppPumpNotify {
 public:
  explicit RobotPeer(const Options& o) : options_(o), own_thread_(nullptr, "robot call peer") {}

  // Signs in on a client of its own (without --calls).
  bool Start(const tovo_test::PeerAccount& account) {
    own_thread_.Start();
    thread_ = &own_thread_;
    tovo_test::RunOn(thread_, [&] {
      pump_.reset(new XmppPump(this));
      jabber::XmppClientSettings settings = tovo_test::LoopbackLoginSettings(
          account.jid, account.password, account.port, options_.resource);
      // In a host of the rig the server is the rig's, at its own address.
      settings.set_server(netbase::SocketAddress(account.host, account.port));
      pump_->DoLogin(settings, new XmppSocket(true), nullptr);
      (new Catcher(pump_->client(), this))->Start();
    });
    return WaitReady();
  }
  // Takes the robot's stanzas from the policy's open session (--calls).
  bool Attach(mox::SessionImpl* session) {
    thread_ = session->GetXmppThread();
    tovo_test::RunOn(thread_, [&] {
      client_ = session->GetClient();
      if (!client_) return;
      (new Catcher(session->GetTaskParent(), this))->Start();
      if (hold_) (new InitiatePeek(session->GetTaskParent(), hold_.get()))->Start();
      if (options_.echoChat) (new tovo_test::ChatEchoTask(session->GetTaskParent()))->Start();
      RequestRoster();
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
      fullJid_ = client_->jid().Str();
    });
    return WaitReady();
  }
  // Before the policy's session goes: the stanzas stop here.
  void Detach() {
    if (pump_ || !thread_) return;
    tovo_test::RunOn(thread_, [&] { client_ = nullptr; });
  }
  void Stop() {
    if (!pump_) return;
    tovo_test::RunOn(thread_, [&] {
      pump_->DoDisconnect();
      pump_.reset();
      client_ = nullptr;
      netbase::CleanupSSLThread();
    });
    own_thread_.Stop();
  }
  std::string fullJid() {
    std::lock_guard<std::mutex> lock(mu_);
    return fullJid_;
  }
  // One STATUS line's words after "STATUS".
  void Push(const std::vector<std::string>& w) {
    tovo_test::RunOn(thread_, [&] { PushOnThread(w); });
  }
  // One AUDIO line's words after "AUDIO".
  void PushAudio(const std::vector<std::string>& w) {
    tovo_test::RunOn(thread_, [&] { PushAudioOnThread(w); });
  }
  // The scripted robot that answers the motion iqs, once started.
  void SetChild(RobotChild* child) { child_.store(child); }
  // Holds |notifier| |ms| whenever a call's initiate comes in (--hold-notices);
  // before Attach.
  void HoldOnInitiate(netbase::Thread* notifier, int ms) {
    if (ms > 0) hold_.reset(new ThreadHold(notifier, ms));
  }
  // What answers the snapshot steps (--calls), or null.
  void SetSnapshots(tovo_test::PeerSnapshots* snapshots) { snapshots_.store(snapshots); }
  // A stanza's text sent on the client (any thread).
  void SendText(const std::string& text) {
    std::unique_ptr<jabber::XmlElement> stanza(jabber::XmlElement::ForStr(text));
    // A stanza outside the stream's namespace would not reach anyone.
    if (!stanza || stanza->Name().Namespace() != jabber::NS_CLIENT) {
      PeerSay("ERROR the robot's stanza is not a jabber:client stanza");
      return;
    }
    tovo_test::RunOn(thread_, [&] {
      if (client_) client_->SendStanza(stanza.get());
    });
  }
  // The robot's features on the policy's session (--calls).
  std::vector<std::string> RobotFeatures() const {
    std::vector<std::string> f;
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

 private:
  class Catcher : public jabber::XmppTask {
   public:
    Catcher(netbase::Task* parent, RobotPeer* owner)
        : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), owner_(owner) {}
    // The client's task tree ends it with the session; nothing is sent on
    // that client afterwards.
    ~Catcher() override { owner_->client_ = nullptr; }
    bool HandleStanza(const jabber::XmlElement* stanza) override {
      return stanza->Name() == jabber::QN_IQ && owner_->HandleIq(stanza);
    }

   protected:
    int ProcessStart() override { return STATE_BLOCKED; }

   private:
    RobotPeer* owner_;
  };

  bool WaitReady() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_ && rosterRead_; });
  }

  void RequestRoster() {
    jabber::XmlElement roster(jabber::QN_IQ);
    roster.SetAttr(jabber::QN_TYPE, jabber::STR_GET);
    rosterId_ = client_->NextId();
    roster.SetAttr(jabber::QN_ID, rosterId_);
    roster.AddElement(new jabber::XmlElement(jabber::QN_ROSTER_QUERY, true));
    client_->SendStanza(&roster);
  }

  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state != jabber::XmppEngine::STATE_OPEN) return;
    client_ = pump_->client();
    RequestRoster();
    jabber::XmlElement presence(jabber::QN_PRESENCE);
    auto* caps = new jabber::XmlElement(jabber::QN_CAPS_C, true);
    caps->SetAttr(jabber::QN_NODE, kCapsNode);
    caps->SetAttr(jabber::QN_VER, options_.person ? "person-1" : (options_.audio ? "robot-a1" : "robot-1"));
    caps->SetAttr(jabber::QName("", "hash"), "sha-1");
    presence.AddElement(caps);
    client_->SendStanza(&presence);
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    fullJid_ = client_->jid().Str();
    cv_.notify_all();
  }

  void Reply(const jabber::XmlElement* iq, jabber::XmlElement* child = nullptr) {
    jabber::XmlElement result(jabber::QN_IQ);
    result.SetAttr(jabber::QN_TYPE, jabber::STR_RESULT);
    result.SetAttr(jabber::QN_ID, iq->Attr(jabber::QN_ID));
    result.SetAttr(jabber::QN_TO, iq->Attr(jabber::QN_FROM));
    if (child) result.AddElement(child);
    client_->SendStanza(&result);
  }

  // XMPP thread. True when the iq was this peer's to handle.
  bool HandleIq(const jabber::XmlElement* iq) {
    if (!client_) return false;
    const std::string& type = iq->Attr(jabber::QN_TYPE);
    const std::string& from = iq->Attr(jabber::QN_FROM);
    if (iq->Attr(jabber::QN_ID) == rosterId_ && !rosterId_.empty()) {
      ReadRoster(iq);
      return true;
    }
    const std::string answered = tovo_test::CamerasToAnswer(iq);
    if (!answered.empty()) PeerSay(answered);
    if (type != jabber::STR_GET && type != jabber::STR_SET) return !answered.empty();
    const jabber::XmlElement* child = iq->FirstElement();
    if (!child) return false;
    const std::string& ns = child->Name().Namespace();
    // On the policy's session, its own discovery and ping answers stand.
    if (pump_ && child->Name() == jabber::QN_DISCO_INFO_QUERY && type == jabber::STR_GET) {
      auto* query = new jabber::XmlElement(jabber::QN_DISCO_INFO_QUERY, true);
      if (child->HasAttr(jabber::QN_NODE)) query->SetAttr(jabber::QN_NODE, child->Attr(jabber::QN_NODE));
      auto* identity = new jabber::XmlElement(jabber::QN_DISCO_INFO_IDENTITY);
      identity->SetAttr(jabber::QN_CATEGORY, "client");
      identity->SetAttr(jabber::QN_TYPE, options_.person ? "pc" : "robot");
      query->AddElement(identity);
      std::vector<std::string> features = {jabber::NS_DISCO_INFO};
      for (const std::string& f : RobotFeatures()) features.push_back(f);
      for (const std::string& f : features) {
        auto* feature = new jabber::XmlElement(jabber::QN_DISCO_INFO_FEATURE);
        feature->SetAttr(jabber::QN_VAR, f);
        query->AddElement(feature);
      }
      Reply(iq, query);
      return true;
    }
    if (pump_ && child->Name() == jabber::QName("urn:xmpp:ping", "ping") && type == jabber::STR_GET) {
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
        PeerSay("REFUSED " + from + " not in the roster");
        client_->SendStanzaError(iq, jabber::STANZA_ERROR_FORBIDDEN, "not a contact");
        return true;
      }
      PeerSay("COMMAND " + from + " " + OneLine(child->Str()));
      if (ns == jabber::NS_MOX_CAMERA.str()) {
        AnswerCamera(iq, child);
        return true;
      }
      if (options_.grant && tovo_test::AsksForControl(child)) {
        PeerSay("GRANTED " + from);
        client_->SendStanza(tovo_test::MotionGrant(from, client_->NextId()).get());
      }
      if (ns == jabber::NS_AUDIOCTRL.str()) {
        // With --scenario the scripted robot answers; otherwise this peer's own
        // remote-audio end does.
        if (!RelayToScript(iq)) AnswerAudio(iq, child, from);
        return true;
      }
      if (ns == jabber::NS_MOX_MOTION.str()) {
        PeerSay("MOTION " + std::to_string(tovo_test::PeerNowMs()) + " xmpp - " +
                OneLine(iq->Str()));
        // The scripted robot answers as its scenario says.
        if (RobotChild* robot = child_.load()) {
          if (child->FirstNamed(jabber::QN_MOTION_RTP)) PeerSay("CHANNEL REQUEST scenario");
          robot->Write("IQ xmpp " + OneLine(iq->Str()));
          return true;
        }
        if (AnswerChannelRequest(iq, child)) return true;
      }
      Reply(iq);
      return true;
    }
    return false;
  }

  // The motion channel request ("query" holding "rtp"), answered as --rtp
  // says; false for any other motion iq.
  bool AnswerChannelRequest(const jabber::XmlElement* iq, const jabber::XmlElement* query) {
    if (query->Name() != jabber::QN_MOTION_QUERY || !query->FirstNamed(jabber::QN_MOTION_RTP))
      return false;
    PeerSay("CHANNEL REQUEST " + options_.rtp);
    if (options_.rtp == "silent") return true;
    auto* answer = new jabber::XmlElement(jabber::QN_MOTION_QUERY, true);
    auto* rtp = new jabber::XmlElement(jabber::QN_MOTION_RTP, true);
    if (options_.rtp == "false") rtp->SetAttr(jabber::QN_MOTION_VALUE, "false");
    answer->AddElement(rtp);
    Reply(iq, answer);
    return true;
  }

  void AnswerAudio(const jabber::XmlElement* iq, const jabber::XmlElement* query,
                   const std::string& from) {
    tovo_test::RobotAudio::Refusal refusal;
    std::unique_ptr<jabber::XmlElement> answer =
        audio_.Answer(iq->Attr(jabber::QN_TYPE), query, from, &refusal);
    if (!answer) {
      PeerSay("REFUSED " + from + " " + refusal.why);
      client_->SendStanzaError(iq, refusal.error, refusal.why);
      return;
    }
    const jabber::XmlElement* speaker = query->FirstNamed(jabber::QN_AUDIOCTRL_SPEAKER);
    if (speaker && iq->Attr(jabber::QN_TYPE) == jabber::STR_SET)
      PeerSay("AUDIO set " + OneLine(speaker->Attr(jabber::QN_AUDIOCTRL_VALUE)));
    Reply(iq, answer.release());
  }

  void PushAudioOnThread(const std::vector<std::string>& w) {
    if (!client_ || !options_.audio) {
      PeerSay(client_ ? "ERROR AUDIO needs --audio-features" : "ERROR AUDIO: not signed in");
      return;
    }
    if (audio_.SetRefusal(w)) {
      PeerSay("AUDIO ok");
      return;
    }
    std::string to, why;
    std::unique_ptr<jabber::XmlElement> query = audio_.Push(w, &to, &why);
    if (!query) {
      // A level kept while nobody holds control is no error: it is the
      // robot's level from then on.
      PeerSay(why.empty() ? "PUSHED audio 0" : "ERROR AUDIO " + why);
      return;
    }
    jabber::XmlElement iq(jabber::QN_IQ);
    iq.SetAttr(jabber::QN_TYPE, jabber::STR_SET);
    iq.SetAttr(jabber::QN_TO, to);
    iq.SetAttr(jabber::QN_ID, client_->NextId());
    iq.AddElement(query.release());
    PeerSay(std::string("PUSHED audio ") + (client_->SendStanza(&iq) == jabber::RETURN_OK ? "1" : "0"));
  }

  // With --scenario, |iq| goes to the scripted robot, which answers it as
  // its scenario says; false without one.
  bool RelayToScript(const jabber::XmlElement* iq) {
    RobotChild* robot = child_.load();
    if (robot) robot->Write("IQ xmpp " + OneLine(iq->Str()));
    return robot != nullptr;
  }

  // A camera iq: said as a CAMERA line with the time it came, answered as
  // the robot's camera answers (tests/support/robotcamera.h).
  void AnswerCamera(const jabber::XmlElement* iq, const jabber::XmlElement* child) {
    PeerSay("CAMERA " + std::to_string(tovo_test::PeerNowMs()) + " xmpp " + OneLine(iq->Str()));
    // A snapshot's steps are the snapshot answers' (tests/support/robotpeersnapshots.h);
    // with --pattern-snapshot even where a scenario answers the rest.
    tovo_test::PeerSnapshots* snapshots = snapshots_.load();
    const bool pattern = !options_.patternSnapshot.empty();
    if (pattern && snapshots && snapshots->Answer(client_, iq)) return;
    if (RelayToScript(iq)) return;
    if (!pattern && snapshots && snapshots->Answer(client_, iq)) return;
    bool silent = false;
    jabber::XmlElement* answer = tovo_test::RobotCameraAnswer(child, options_.rtp, &silent);
    if (!silent) Reply(iq, answer);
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
      client_->SendStanzaError(iq, jabber::STANZA_ERROR_BAD_REQUEST, "set the subscription");
      return;
    }
    if (!InRoster(from)) {
      PeerSay("REFUSED " + from + " not in the roster");
      client_->SendStanzaError(iq, jabber::STANZA_ERROR_FORBIDDEN, "not a contact");
      return;
    }
    const bool on = query->Attr(jabber::QName("", "subscribe")) == "true";
    if (on && !subscribers_.count(from) &&
        subscribers_.size() >= static_cast<size_t>(options_.maxSubscribers)) {
      PeerSay("REFUSED " + from + " too many subscribers");
      client_->SendStanzaError(iq, jabber::STANZA_ERROR_RESOURCE_CONSTRAINT,
                               "too many subscribers");
      return;
    }
    if (on) {
      subscribers_.insert(from);
    } else {
      subscribers_.erase(from);
    }
    PeerSay("SUBSCRIBED " + from + (on ? " 1" : " 0"));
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
    if (!client_) {
      PeerSay("ERROR STATUS: not signed in");
      return;
    }
    for (const auto& k : kKinds) {
      if (w.empty() || w[0] != k.kind) continue;
      if (w.size() != k.attributes.size() + 1) {
        PeerSay("ERROR STATUS " + w[0] + " takes " + std::to_string(k.attributes.size()) + " values");
        return;
      }
      const std::string ns = jabber::NS_MOX_SENSORS.str();
      int reached = 0;
      for (const std::string& to : subscribers_) {
        jabber::XmlElement iq(jabber::QN_IQ);
        iq.SetAttr(jabber::QN_TYPE, jabber::STR_SET);
        iq.SetAttr(jabber::QN_TO, to);
        iq.SetAttr(jabber::QN_ID, client_->NextId());
        auto* sensor = new jabber::XmlElement(jabber::QName(ns, "sensor"), true);
        auto* report = new jabber::XmlElement(jabber::QName(ns, k.kind));
        for (size_t i = 0; i < k.attributes.size(); ++i) {
          // "-" leaves the attribute out; values are set as attributes,
          // so the input cannot add markup.
          if (w[i + 1] != "-") report->SetAttr(jabber::QName("", k.attributes[i]), w[i + 1]);
        }
        sensor->AddElement(report);
        iq.AddElement(sensor);
        if (client_->SendStanza(&iq) == jabber::RETURN_OK) ++reached;
      }
      PeerSay("PUSHED " + w[0] + " " + std::to_string(reached));
      return;
    }
    PeerSay("ERROR STATUS takes bumpers, proximity, power or wifi");
  }

  const Options options_;
  netbase::Thread own_thread_;
  netbase::Thread* thread_ = nullptr;      // Where the client lives.
  std::unique_ptr<XmppPump> pump_;         // Own client only; its thread only.
  jabber::XmppClient* client_ = nullptr;   // Client thread only.
  std::string rosterId_;                   // Client thread only.
  std::set<std::string> roster_;           // Bare JIDs; client thread only.
  std::set<std::string> subscribers_;      // Full JIDs; client thread only.
  tovo_test::RobotAudio audio_;             // Client thread only.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, rosterRead_ = false;  // Guarded by mu_.
  std::string fullJid_;                     // Guarded by mu_.
  std::atomic<RobotChild*> child_{nullptr};
  std::atomic<tovo_test::PeerSnapshots*> snapshots_{nullptr};
  std::unique_ptr<ThreadHold> hold_;
};

// The robot's end of a call's motion channel: a packet filter of the
// call's video channel that takes the RTP packets of payload type 113,
// read with the test's own header code, says each one's stanza, and (with
// --echo) sends the stanzas whose id starts "echo-" back through the video
// channel's unconditional send as a result of the same id.
class RobotMotionEnd : public mox::CallMediaChannel, public mox::PacketFilter {
 public:
  RobotMotionEnd(const mox::CallMediaChannelPtr& video, bool echo, RobotChild* robot)
      : video_(video), id_(100 + video->GetChannelId()), echo_(echo), robot_(robot) {}
  int GetMediaType() override { return 3; }
  int GetChannelId() override { return id_; }
  void GetStatistics(mox::MediaChannelStats*) override {}
  std::string GetName() override { return "motioncontrol"; }

  // The video channel's receiving thread.
  bool FilterPacket(const void* data, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length < kRtpHeader || (p[0] & 0xc0) != 0x80 || (p[1] & 0x7f) != kMotionPayloadType)
      return false;
    const unsigned seq = static_cast<unsigned>(p[2]) << 8 | p[3];
    if (length == kRtpHeader || length - kRtpHeader > kMaxMotionPayload) {
      PeerSay("ERROR PT-113 packet " + std::to_string(seq) + " of " + std::to_string(length) +
              " bytes dropped");
      return true;
    }
    const std::string text(reinterpret_cast<const char*>(p + kRtpHeader), length - kRtpHeader);
    PeerSay("MOTION " + std::to_string(tovo_test::PeerNowMs()) + " rtp " + std::to_string(seq) +
            " " + OneLine(text));
    if (robot_) robot_->Write("IQ rtp " + OneLine(text));
    if (echo_) Echo(text);
    return true;
  }

  // |text| as one PT-113 packet through the video channel's unconditional
  // send; false when it could not go.
  bool Send(const std::string& text) {
    const uint32_t ms = static_cast<uint32_t>(tovo_test::PeerNowMs());
    const uint16_t seq = sequence_++;
    std::vector<uint8_t> packet = {0x80, kMotionPayloadType, uint8_t(seq >> 8), uint8_t(seq),
                                   uint8_t(ms >> 24), uint8_t(ms >> 16), uint8_t(ms >> 8),
                                   uint8_t(ms), 0, 0, 0, 0};
    packet.insert(packet.end(), text.begin(), text.end());
    mox::CallMediaChannelPtr video = video_.lock();
    std::shared_ptr<mox::SendTransport> transport = video ? video->GetSendTransport() : nullptr;
    return transport && transport->SendRtcp(packet.data(), static_cast<int>(packet.size())) >= 0;
  }

 private:
  void Echo(const std::string& text) {
    std::unique_ptr<jabber::XmlElement> stanza(jabber::XmlElement::ForStr(text));
    if (!stanza || stanza->Attr(jabber::QN_ID).compare(0, sizeof(kEchoPrefix) - 1, kEchoPrefix))
      return;
    jabber::XmlElement result(jabber::QN_IQ);
    result.SetAttr(jabber::QN_TYPE, jabber::STR_RESULT);
    result.SetAttr(jabber::QN_ID, stanza->Attr(jabber::QN_ID));
    result.SetAttr(jabber::QN_TO, stanza->Attr(jabber::QN_FROM));
    if (const jabber::XmlElement* child = stanza->FirstElement())
      result.AddElement(new jabber::XmlElement(*child));
    if (!Send(result.Str())) PeerSay("ERROR echo of " + stanza->Attr(jabber::QN_ID) + " not sent");
  }

  std::weak_ptr<mox::CallMediaChannel> video_;
  const int id_;
  const bool echo_;
  RobotChild* const robot_;  // Outlives the calls; may be null.
  std::atomic<uint16_t> sequence_{1};
};

class RobotMotionFactory : public mox::policy::MotionControlChannelFactory {
 public:
  RobotMotionFactory(bool echo, RobotChild* robot) : echo_(echo), robot_(robot) {}
  mox::CallMediaChannelPtr CreateMotionControlChannel(const mox::CallMediaChannelPtr& video) override {
    if (!video) return nullptr;
    auto end = std::make_shared<RobotMotionEnd>(video, echo_, robot_);
    video->AddPacketFilter(end);
    std::lock_guard<std::mutex> lock(mu_);
    newest_ = end;
    return end;
  }
  // The newest call's end, while its video channel lives.
  std::shared_ptr<RobotMotionEnd> newest() {
    std::lock_guard<std::mutex> lock(mu_);
    return newest_.lock();
  }

 private:
  const bool echo_;
  RobotChild* const robot_;
  std::mutex mu_;
  std::weak_ptr<RobotMotionEnd> newest_;  // Guarded by mu_.
};

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3) return false;
  o->env = argv[1];
  o->account = argv[2];
  auto text = [](std::string* to) { return [to](const std::string& v) { *to = v; }; };
  if (!tovo_test::ParsePeerFlags(
          argc, argv, 3,
          {{"--person", &o->person, nullptr},
           {"--audio-features", &o->audio, nullptr},
           {"--calls", &o->calls, nullptr},
           {"--reject", &o->reject, nullptr},
           {"--echo", &o->echo, nullptr},
           {"--ring", &o->ring, nullptr},
           {"--echo-chat", &o->echoChat, nullptr},
           {"--grant", &o->grant, nullptr},
           {"--accept-files", nullptr, text(&o->acceptFolder)},
           {"--real-media", nullptr, text(&o->realMedia)},
           {"--pattern-snapshot", nullptr, text(&o->patternSnapshot)},
           {"--resource", nullptr, text(&o->resource)},
           {"--record", nullptr, text(&o->recordPath)},
           {"--rtp", nullptr, text(&o->rtp)},
           {"--scenario", nullptr, text(&o->scenario)},
           {"--iq-record", nullptr, text(&o->iqRecord)},
           {"--lifetime", nullptr, tovo_test::TakeInt(&o->lifetime, 0, 86400)},
           {"--max-subscribers", nullptr, tovo_test::TakeInt(&o->maxSubscribers, 0, 1000)},
           {"--hold-notices", nullptr, tovo_test::TakeInt(&o->holdNoticesMs, 0, 10000)}}))
    return false;
  // The chat echo, the offers and the held notices live on the policy's session.
  if ((o->echoChat || !o->acceptFolder.empty() || o->holdNoticesMs) && !o->calls) return false;
  if ((!o->realMedia.empty() || !o->patternSnapshot.empty()) && !o->calls) return false;
  return o->rtp == "accept" || o->rtp == "false" || o->rtp == "silent";
}

// A command of the call stack's answers: true when the line was its own.
using PeerCommand = std::function<bool(const std::vector<std::string>&)>;

// With --calls: "CAMERAS <current> <entry>..." pushes the robot's camera
// list to the far end of the current call; "MEDIA" says "MEDIA <audio in>
// <video in>", the packets the engine's newest channels received.
void ServeCamera(RobotPeer* peer, mox::policy::BasePolicy* policy,
                 tovo_test::SyntheticMediaEngine* engine, const std::vector<std::string>& words) {
  if (words[0] == "MEDIA") {
    auto audio = engine ? engine->audio().core().last_record() : nullptr;
    auto video = engine ? engine->video().core().last_record() : nullptr;
    PeerSay("MEDIA " + std::to_string(audio ? audio->media_packets() : 0) + " " +
            std::to_string(video ? video->media_packets() : 0));
    return;
  }
  const std::string to = mox::CallRemoteJid(policy->GetCurrentCall());
  if (to.empty() || words.size() < 2) {
    PeerSay("ERROR CAMERAS: no current call, or no current camera");
    return;
  }
  static std::atomic<int> pushes{0};
  std::unique_ptr<jabber::XmlElement> list = tovo_test::RobotCameraList(
      to, "cameras-" + std::to_string(++pushes), words[1],
      std::vector<std::string>(words.begin() + 2, words.end()));
  peer->SendText(list->Str());
  PeerSay("PUSHED cameras 1");
}

// Serves the input lines; |policy| is the call stack's, or null, and so
// are its |commands| and |engine|.
void Serve(const Options& options, RobotPeer* peer, mox::policy::BasePolicy* policy,
           tovo_test::CallWatcher* watcher, RobotChild* robot,
           const std::vector<PeerCommand>& commands = {},
           tovo_test::SyntheticMediaEngine* engine = nullptr,
           const std::function<void()>& tick = {}) {
  tovo_test::RunPeerLines(
      options.lifetime,
      [&] {
        if (policy && !options.ring) tovo_test::DecideIncoming(policy, watcher, options.reject);
        if (tick) tick();
      },
      [&](const std::vector<std::string>& words) {
        const std::string& command = words[0];
        for (const PeerCommand& c : commands) {
          if (c(words)) return;
        }
        if (command == "STATUS") {
          peer->Push(std::vector<std::string>(words.begin() + 1, words.end()));
        } else if (command == "AUDIO") {
          peer->PushAudio(std::vector<std::string>(words.begin() + 1, words.end()));
        } else if (command == "ROBOT" && robot) {
          std::string rest;
          for (size_t i = 1; i < words.size(); ++i) rest += (i > 1 ? " " : "") + words[i];
          robot->Write(rest);
        } else if (command == "HANGUP" && policy) {
          tovo_test::HangUpCurrentCall(policy);
        } else if (command == "CAMERAS-TO") {
          PeerSay(tovo_test::PushCamerasTo(words, [&](const std::string& text) { peer->SendText(text); }));
        } else if ((command == "CAMERAS" || command == "MEDIA") && policy) {
          ServeCamera(peer, policy, engine, words);
        } else if (command == "CALL" || command == "ANSWER" || command == "REJECT" ||
                   command == "HANGUP" || command == "MUTE" || command == "SEND" ||
                   command == "CANCEL-SEND" || command == "SNAPSHOT") {
          PeerSay("ERROR " + command + ": calls need --calls");
        } else {
          PeerSay("ERROR unknown command " + command);
        }
      });
}

// With --calls: the base policy over the real call stack carries the
// robot's session; the peer takes its stanzas.
int RunWithCalls(const Options& options, const tovo_test::PeerAccount& account) {
  RobotPeer peer(options);
  std::unique_ptr<RobotChild> robot;
  auto factory = std::make_shared<RobotMotionFactory>(options.echo, nullptr);
  if (!options.scenario.empty()) {
    // A child that has gone fails the write instead of ending this program.
    signal(SIGPIPE, SIG_IGN);
    robot.reset(new RobotChild(options, options.account));
    factory = std::make_shared<RobotMotionFactory>(options.echo, robot.get());
    const bool started = robot->Start([&peer, factory](const std::string& route, const std::string& text) {
      if (route == "rtp") {
        std::shared_ptr<RobotMotionEnd> end = factory->newest();
        if (!end || !end->Send(text)) PeerSay("ERROR the robot's rtp answer not sent");
      } else {
        peer.SendText(text);
      }
    });
    if (!started) {
      PeerSay("FAILED the scripted robot did not start");
      return 1;
    }
  }
  auto policy = std::make_shared<tovo_test::PeerPolicy>();
  // The session picks its own resource; --resource is the own client's.
  policy->Init(mox::PolicyStartParams());
  std::shared_ptr<tovo_test::SyntheticMediaEngine> engine;
  mox::MultimediaEnginePtr media;
  std::string failed;
  if (options.realMedia.empty()) media = engine = std::make_shared<tovo_test::SyntheticMediaEngine>();
  else if (!(media = tovo_test::StartRobotMedia(options.realMedia, &failed))) failed = "--real-media " + failed;
  if (media && !options.patternSnapshot.empty() && !tovo_test::WritePatternPicture(options.patternSnapshot, &failed))
    failed = "--pattern-snapshot " + failed;
  if (!media || !failed.empty()) {
    PeerSay("FAILED " + failed);
    if (!options.realMedia.empty()) tovo_test::StopRobotMedia(media);
    policy->Shutdown();
    return 1;
  }
  policy->UseEngine(media);
  policy->SetMotionControlChannelFactory(factory);
  for (const std::string& f : peer.RobotFeatures()) policy->GetSession()->AddFeature(f);
  std::unique_ptr<tovo_test::OfferAccepter> offers;
  if (!options.acceptFolder.empty()) {
    std::string why;
    if (!tovo_test::OfferAccepter::MakePrivateFolder(options.acceptFolder, &why)) {
      PeerSay("FAILED --accept-files " + why);
      policy->Shutdown();
      return 1;
    }
    offers.reset(new tovo_test::OfferAccepter(policy.get(), options.acceptFolder));
  }
  auto watcher = std::make_shared<tovo_test::CallWatcher>(policy->GetCallManager().get());
  mox::testing::UiSessionRecorder session;
  policy->Subscribe(&session);
  // Chosen before the sign-in, as the program's sign-in page chooses it: a
  // policy whose presence nobody chose is shown "away" once its first reset
  // sends the choice.
  policy->SetPresence(mox::UiPolicyBuddyManager::PresenceAvailable, 0, std::string());
  policy->Login(account.jid, account.password, account.host, static_cast<uint16_t>(account.port));
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
  if (impl) peer.HoldOnInitiate(impl->GetNotifierThread(), options.holdNoticesMs);
  if (!session.WaitFor("SessionOpen") || !impl || !peer.Attach(impl.get())) {
    PeerSay("FAILED sign-in of " + account.jid);
    policy->Unsubscribe(&session);
    policy->Shutdown();
    return 1;
  }
  policy->RequestRoster();
  peer.SetChild(robot.get());
  auto shares = std::make_unique<tovo_test::PeerShares>(policy.get(), offers != nullptr);
  auto snapshots = std::make_shared<tovo_test::PeerSnapshots>(impl->GetFileShareMgr());
  snapshots->Start();
  peer.SetSnapshots(snapshots.get());
  PeerSay("READY " + peer.fullJid());
  if (!options.patternSnapshot.empty()) snapshots->Command({"SNAPSHOT", "picture", options.patternSnapshot});
  // Each tick decides the offers waiting. Signed in again (the server went
  // and came back), the session has a new client: the robot's stanzas are
  // taken from it as from the first.
  int opened = 1;
  auto tick = [&] {
    if (offers) offers->Decide();
    const int now = session.Count("SessionOpen");
    if (now <= opened) return;
    opened = now;
    if (peer.Attach(impl.get())) PeerSay("READY " + peer.fullJid());
  };
  Serve(options, &peer, policy.get(), watcher.get(), robot.get(),
        {[&](const std::vector<std::string>& w) { return shares->Command(w); },
         [&](const std::vector<std::string>& w) { return snapshots->Command(w); }},
        engine.get(), tick);
  peer.SetSnapshots(nullptr);
  snapshots->Stop();
  shares.reset();
  peer.SetChild(nullptr);
  peer.Detach();
  offers.reset();
  tovo_test::SignOutPeer(policy.get(), &session);
  if (!options.realMedia.empty()) tovo_test::StopRobotMedia(media);
  if (robot) robot->Stop();
  return 0;
}

}  // namespace

int tovo_test::RunRobotCallPeer(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cout << "FAILED usage: robot_call_peer <server.env> <ACCOUNT> [options]" << std::endl;
    return 1;
  }
  tovo_test::PeerAccount account;
  if (!tovo_test::ReadPeerAccount(options.env, options.account, &account)) return 1;
  tovo_test::OpenPeerRecord(options.recordPath);
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(account.ca);
  if (options.calls) {
    const int code = RunWithCalls(options, account);
    netbase::CleanupSSLThread();
    return code;
  }
  RobotPeer peer(options);
  if (!peer.Start(account)) {
    PeerSay("FAILED sign-in of " + account.jid);
    peer.Stop();
    return 1;
  }
  PeerSay("READY " + peer.fullJid());
  Serve(options, &peer, nullptr, nullptr, nullptr, {});
  peer.Stop();
  return 0;
}
