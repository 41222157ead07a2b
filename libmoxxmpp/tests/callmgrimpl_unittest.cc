// The call manager, its calls and the media-engine wrappers of a session
// that is not signed in: the phone-session client is attached by hand on
// the session's XMPP thread, over a Jingle session manager whose stanzas go
// nowhere and whose transports are the stand-ins of the session tests, with
// channels on a worker thread of its own. Outgoing calls really start their
// sessions; what the far end would do is played by raising the p2p::Call's
// signals on the XMPP thread.
#include "libmoxxmpp/callmgrimpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/audiochannelimpl.h"
#include "libmoxxmpp/callimpl.h"
#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/jidimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/mediaenginewrapper.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "libmoxxmpp/tests/videocontrolsetting.h"
#include "libmoxxmpp/videochannelimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/session/phone/call.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/syntheticmediaengine.h"
#include "tovo/propmgr/properties.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using S = CallSessionState::Type;
using testing::MaximumVideoBitrate;
using Clock = std::chrono::steady_clock;

// Runs |work| on |thread| from its own loop and waits for it: a posted
// message, never one handled inside a send that thread itself waits on.
void RunOn(netbase::Thread* thread, std::function<void()> work) {
  // Lives on the stack of the waiting thread, so RunOn must not return while the handler is still
  // being used. It must not be called on the target thread either: that thread would wait for a
  // message only it can serve.
  struct Runner : netbase::MessageHandler {
    explicit Runner(std::function<void()>& w) : work(w) {}
    void OnMessage(netbase::Message*) override {
      work();
      // The flag is set and the waiter notified under the lock. The waiter cannot see the flag and
      // destroy the condition variable while notify_all is still running on it.
      std::lock_guard<std::mutex> hold(mu);
      done = true;
      cv.notify_all();
    }
    std::function<void()>& work;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } runner(work);
  thread->Post(&runner);
  std::unique_lock<std::mutex> hold(runner.mu);
  // The predicate covers work that finished before this wait began, when the notification has
  // already passed.
  runner.cv.wait(hold, [&] { return runner.done; });
}

// Returns once |thread| has handled what was posted to it before.
void Drain(netbase::Thread* thread) {
  RunOn(thread, [] {});
}

// Holds |thread| in a message of its own until Open (or the end of the
// scope): what is posted to it meanwhile waits.
class Gate : public netbase::MessageHandler {
 public:
  // Does not wait until the thread is really held. That is enough, because what is posted
  // afterwards stands behind this message in the queue.
  explicit Gate(netbase::Thread* thread) : thread_(thread) { thread->Post(this); }
  ~Gate() override {
    // Opening alone would not do: the handler may still be waking up on the mutex and condition
    // variable. The drain returns only after the thread has left it, so the members can be
    // destroyed. For the same reason a Gate must not end on the thread it holds.
    Open();
    Drain(thread_);
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void OnMessage(netbase::Message*) override {
    std::unique_lock<std::mutex> hold(mu_);
    // If Open came before the thread reached this message, the predicate is already true and the
    // thread passes straight through.
    cv_.wait(hold, [&] { return open_; });
  }

 private:
  netbase::Thread* const thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// For conditions that nobody signals. The condition is tested before the time, so one that has
// become true counts even when the deadline is past; false means that the time ran out.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A far resource with the features and capabilities it advertises.
class TestResource : public Resource {
 public:
  // Contact and presence stay empty. Features and capabilities are kept apart because the two
  // media forms are found in different lists, and both searches want the exact string.
  TestResource(const std::string& jid, std::vector<std::string> features,
               std::vector<std::string> capabilities)
      : jid_(std::make_shared<JidImpl>(jid)),
        features_(std::move(features)),
        capabilities_(std::move(capabilities)) {}
  JidPtr jid() override { return jid_; }
  ContactPtr contact() override { return nullptr; }
  PresencePtr presence() override { return nullptr; }
  std::vector<std::string> capabilities() override { return capabilities_; }
  std::vector<std::string> features() override { return features_; }
  bool HasCapability(const std::string& c) override {
    for (const std::string& s : capabilities_)
      if (s == c) return true;
    return false;
  }
  bool HasFeature(const std::string& f) override {
    for (const std::string& s : features_)
      if (s == f) return true;
    return false;
  }

 private:
  JidPtr jid_;
  std::vector<std::string> features_, capabilities_;
};

ResourcePtr Phone(const std::string& jid = "bob@tovo.test/desk") {
  // Advertises both forms, the session type as a feature and voice-v1 as a capability, so a test
  // can see which of them is preferred. VoiceOnly drops the feature and Neither drops both.
  return std::make_shared<TestResource>(jid, std::vector<std::string>{p2p::NS_PHONE},
                                        std::vector<std::string>{p2p::STR_VOICE_V1});
}
ResourcePtr VoiceOnly(const std::string& jid = "bob@tovo.test/old") {
  return std::make_shared<TestResource>(jid, std::vector<std::string>{},
                                        std::vector<std::string>{p2p::STR_VOICE_V1});
}
ResourcePtr Neither(const std::string& jid = "bob@tovo.test/web") {
  return std::make_shared<TestResource>(jid, std::vector<std::string>{},
                                        std::vector<std::string>{});
}

// Lines of what a subscriber heard, and a wait for one.
class Lines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // Searches everything heard so far, so a line that came before the call is found at once. It
  // follows that this cannot wait for a second occurrence of the same line; use Count for that.
  bool WaitFor(const std::string& line, int ms = 20000) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const std::string& l : lines_)
        if (l == line) return true;
      return false;
    });
  }
  // Returns a copy, since other threads may go on adding lines while the caller reads.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l == line;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Subscribes to the manager and to every call it creates; records
// "created <id>", "closed <id>", "<id> state <n>", "<id> channel <type>".
class Recorder : public CallMgrNotifications,
                 public CallNotifications,
                 public std::enable_shared_from_this<Recorder> {
 public:
  void CallCreated(CallPtr call) override {
    // Subscribes before noting the call. Channels that already exist are told during Subscribe, so
    // their lines stand before the "created" line, and one test relies on that order. The recorder
    // must be held by a shared_ptr for shared_from_this to work.
    call->Subscribe(shared_from_this());
    lines.Add("created " + call->GetId());
  }
  void CallClosed(CallPtr call) override {
    lines.Add("closed " + (call ? call->GetId() : std::string("none")));
  }
  void CallState(CallPtr call, int state) override {
    lines.Add(call->GetId() + " state " + std::to_string(state));
  }
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) override {
    lines.Add(call->GetId() + " channel " + channel->GetName());
  }
  void RemoteMute(CallPtr call, CallMediaChannelPtr channel, bool mute) override {
    lines.Add(call->GetId() + " remote mute " + channel->GetName() + " " +
              std::to_string(channel->GetChannelId()) + " " + std::to_string(mute));
  }
  void ChannelWritable(CallPtr call, CallMediaChannelPtr channel, bool writable) override {
    lines.Add(call->GetId() + " writable " + channel->GetName() + " " + std::to_string(writable));
  }
  Lines lines;
};

// A session not signed in whose call manager has a phone-session client
// over a session manager of the test's.
class CallBed {
 public:
  CallBed() {
    // The worker runs before the session manager is given it. The engine and the recorder are set
    // before the client is attached, so the first call already has media and a listener.
    worker_.Start();
    session_ = std::static_pointer_cast<SessionImpl>(CreateSession("calls"));
    mgr_ = std::static_pointer_cast<CallMgrImpl>(session_->GetCallMgr());
    mgr_->SetMultimediaEngine(engine_);
    recorder_ = std::make_shared<Recorder>();
    mgr_->Subscribe(recorder_);
    RunOn(xmpp(), [&] {
      manager_.reset(new p2p::SessionManager(nullptr, &worker_));
      manager_->set_transport_factory(
          [](const std::string& name, p2p::SessionManager* m) -> p2p::Transport* {
            return new p2p::testing::TestTransport(m, name);
          });
      mgr_->AttachClient(jabber::Jid("alice@tovo.test/desk"), manager_.get());
    });
  }
  ~CallBed() {
    // The service stops first, because its client works over the session manager, and both go on
    // the XMPP thread where they were made. The notifier is drained next so that queued
    // notifications are delivered while the recorder exists. The worker stops last, after
    // everything that could still use it.
    RunOn(xmpp(), [&] {
      mgr_->StopMoxService();
      manager_.reset();
    });
    Drain(notifier());
    mgr_.reset();
    testing::ReleaseSession(&session_);
    worker_.Stop();
  }
  netbase::Thread* xmpp() { return session_->GetXmppThread(); }
  SessionImpl* session() { return session_.get(); }
  netbase::Thread* notifier() { return session_->GetNotifierThread(); }
  CallMgrImpl* mgr() { return mgr_.get(); }
  Lines& lines() { return recorder_->lines; }

  // An outgoing call, started (STATE_SENTINITIATE reached its subscribers).
  std::shared_ptr<CallImpl> Place(ResourcePtr to = Phone(), bool audio = true, bool video = true) {
    // Empty when the resource advertises nothing that suits the wanted media. Otherwise the wait
    // makes sure that the session has been created on the XMPP thread, so tests may use
    // sessions()[0] afterwards.
    CallPtr call = mgr_->CreateCall(to, audio, video, true);
    if (!call) return nullptr;
    EXPECT_TRUE(lines().WaitFor(call->GetId() + " state 1"));
    return std::static_pointer_cast<CallImpl>(call);
  }
  // A call with a session that has seen no state yet, as an incoming one
  // is before its initiate is read.
  std::shared_ptr<CallImpl> Bare() {
    p2p::Call* call = nullptr;
    RunOn(xmpp(), [&] {
      // Goes to the client directly and starts nothing, so the call has a session but no state 1.
      // FindCall then gives the CallImpl that the manager made for this p2p::Call.
      call = mgr_->phone_client()->CreateCall();
      p2p::Session* s = mgr_->phone_client()->CreateSession(call);
      call->AddSession(s);
    });
    return mgr_->FindCall(call);
  }
  // Raises |states| on the call's first session, as the session would.
  void Raise(const std::shared_ptr<CallImpl>& impl, std::vector<int> states) {
    RunOn(xmpp(), [&] {
      p2p::Call* call = impl->call();
      // A call that has ended, or has no session, is passed over silently. The states are raised
      // in one piece of work, so nothing else on the XMPP thread comes between them.
      if (!call || call->sessions().empty()) return;
      p2p::Session* s = call->sessions()[0];
      for (int state : states)
        call->SignalSessionState(call, s, static_cast<p2p::Session::State>(state));
    });
  }
  // Ends the call's sessions for good (STATE_DEINIT, then the call goes).
  void End(const std::shared_ptr<CallImpl>& impl) {
    RunOn(xmpp(), [&] {
      p2p::Call* call = impl->call();
      if (!call) return;
      // A copy, because destroying a session takes it out of the call's own list while this loop
      // runs.
      const std::vector<p2p::Session*> sessions = call->sessions();
      for (p2p::Session* s : sessions) manager_->DestroySession(s);
    });
    // "closed" is told on the notifier thread, so the wait is what makes the end complete for the
    // caller.
    EXPECT_TRUE(lines().WaitFor("closed " + impl->GetId()));
  }
  p2p::SessionManager* manager() { return manager_.get(); }
  tovo_test::SyntheticMediaEngine& engine() { return *engine_; }

 private:
  netbase::Thread worker_;
  std::shared_ptr<tovo_test::SyntheticMediaEngine> engine_ =
      std::make_shared<tovo_test::SyntheticMediaEngine>();
  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<CallMgrImpl> mgr_;
  std::shared_ptr<Recorder> recorder_;
  // Released by hand in the destructor so that it goes on its own thread; the member's own
  // destruction then finds it empty.
  std::unique_ptr<p2p::SessionManager> manager_;  // XMPP thread.
};

// ---------------------------------------------------------------------------
// Engine wrappers: codec lists and searches.

mox::Codec MakeCodec(int id, const std::string& name, int clockrate, int bitrate, int channels,
                     int width = 0, int height = 0) {
  mox::Codec c;
  c.id = id;
  c.name = name;
  c.clockrate = clockrate;
  c.bitrate = bitrate;
  c.channels = channels;
  c.set_width(width);
  c.set_height(height);
  return c;
}

std::shared_ptr<tovo_test::SyntheticAudioEngine> AudioEngine(std::vector<mox::Codec> codecs) {
  return std::make_shared<tovo_test::SyntheticAudioEngine>(tovo_test::SyntheticPattern(),
                                                           std::move(codecs));
}
std::shared_ptr<tovo_test::SyntheticVideoEngine> VideoEngine(std::vector<mox::Codec> codecs) {
  return std::make_shared<tovo_test::SyntheticVideoEngine>(tovo_test::SyntheticPattern(),
                                                           std::move(codecs));
}

const mox::Codec kSpeex = MakeCodec(99, "speex", 16000, 22000, 1);
// The two H264 entries differ in id and picture size only. The 640 x 480 one is what a low maximum
// leaves out.
const mox::Codec kH264 = MakeCodec(96, "H264", 90000, 0, 1, 320, 240);
const mox::Codec kVga = MakeCodec(95, "H264", 90000, 0, 1, 640, 480);

// Gives "96 H264/90000@768000" for one codec and an empty string for none. The size is not part of
// the text, so the id tells the two H264 entries apart.
std::string Describe(const std::vector<p2p::Codec>& codecs) {
  std::string out;
  for (const p2p::Codec& c : codecs) {
    if (!out.empty()) out += ", ";
    out += std::to_string(c.id) + " " + c.name + "/" + std::to_string(c.clockrate) + "@" +
           std::to_string(c.bitrate);
  }
  return out;
}

TEST(MediaEngineWrapperTest, CodecListsCapVideoAloneAndLeaveOutFullSizeBelowTheThreshold) {
  struct Case {
    const char* name;
    const char* maximum;  // Null: the default.
    bool video;
    const char* expected;
  };
  const Case kCases[] = {
      {"audio at the default keeps the engine's bitrate", nullptr, false, "99 speex/16000@22000"},
      {"audio under a low maximum keeps it too", "512000", false, "99 speex/16000@22000"},
      {"video at the default: every codec at 768000", nullptr, true,
       "96 H264/90000@768000, 95 H264/90000@768000"},
      {"video at 512000: no 640 x 480", "512000", true, "96 H264/90000@512000"},
      {"video at 1000000", "1000000", true, "96 H264/90000@1000000, 95 H264/90000@1000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Held to the end of the row, so the lowered value is in force while the lists are read. The
    // default row that follows the 512000 one expects 768000 again.
    std::unique_ptr<MaximumVideoBitrate> maximum;
    if (c.maximum) maximum.reset(new MaximumVideoBitrate(c.maximum));
    std::vector<p2p::Codec> out;
    if (c.video) {
      VideoEngineWrapper(nullptr, VideoEngine({kH264, kVga})).GetCodecs(&out);
    } else {
      AudioEngineWrapper(nullptr, AudioEngine({kSpeex})).GetCodecs(&out);
    }
    EXPECT_EQ(c.expected, Describe(out));
  }
}

TEST(MediaEngineWrapperTest, FindCodecMatchesIdentityClockRateAndChannels) {
  struct Case {
    const char* name;
    p2p::Codec sought;
    bool video;
    bool found;
  };
  // The bitrate is not compared, which is why Speex is found at 768000 and at 0. Id 97 is matched
  // by name without regard to case, while 96 is found by its number even under another name and 94
  // is not found despite the right name. In the last row a clock rate and a channel count of 0
  // match whatever the engine has.
  const Case kCases[] = {
      // What another instance offers: its Speex at the cap it was given.
      {"Speex as another instance offers it", p2p::Codec(99, "speex", 16000, 768000, 1, 0), false,
       true},
      {"Speex as the accept probes it", p2p::Codec(99, "speex", 16000, 0, 1, 0), false, true},
      {"Speex at another clock rate", p2p::Codec(99, "speex", 8000, 0, 1, 0), false, false},
      {"Speex in stereo", p2p::Codec(99, "speex", 16000, 0, 2, 0), false, false},
      {"id 97 named h264 finds H264", p2p::Codec(97, "h264", 90000, 512000, 1, 0), true, true},
      {"id 96 by number", p2p::Codec(96, "other", 90000, 0, 1, 0), true, true},
      {"id 94 by number finds none", p2p::Codec(94, "H264", 90000, 0, 1, 0), true, false},
      {"identity alone", p2p::Codec(97, "H264", 0, 0, 0, 0), true, true},
  };
  AudioEngineWrapper audio(nullptr, AudioEngine({kSpeex}));
  VideoEngineWrapper video(nullptr, VideoEngine({kH264, kVga}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, c.video ? video.FindCodec(c.sought) : audio.FindCodec(c.sought));
  }
}

TEST(MediaEngineWrapperTest, TheCombinedEngineAnswersByContentTypeOnly) {
  auto audio = std::make_shared<AudioEngineWrapper>(nullptr, AudioEngine({kSpeex}));
  auto video = std::make_shared<VideoEngineWrapper>(nullptr, VideoEngine({kH264}));
  p2p::MMEngineWrapper both(audio, video);
  p2p::MMEngineWrapper audio_only(audio, nullptr);
  EXPECT_TRUE(both.Init());
  EXPECT_EQ(audio.get(), both.GetEngine("audio"));
  EXPECT_EQ(video.get(), both.GetEngine("video"));
  // An empty or absent content type must give null and not fall back to one of the engines, and a
  // missing video engine must look the same as an unknown type.
  EXPECT_EQ(nullptr, both.GetEngine(""));
  EXPECT_FALSE(both.HasEngine(""));
  EXPECT_TRUE(both.HasEngine("video"));
  EXPECT_FALSE(audio_only.HasVideoEngine());
  EXPECT_FALSE(audio_only.HasEngine("video"));
  EXPECT_EQ(nullptr, audio_only.GetVideoEngine());
}

// ---------------------------------------------------------------------------
// The call manager.

TEST(CallMgrImplTest, ChannelsAreMadeForTheOneCallOnly) {
  LogCapture log;
  CallBed bed;
  // Wrappers of the test's own over the same manager and engine, so channel creation can be asked
  // for at chosen moments, apart from what the calls do themselves.
  AudioEngineWrapper audio(bed.mgr(), bed.engine().GetAudioEngine());
  VideoEngineWrapper video(bed.mgr(), bed.engine().GetVideoEngine());
  // No call: nothing to attach a channel to.
  EXPECT_EQ(nullptr, audio.CreateChannel());

  auto first = bed.Place();
  ASSERT_TRUE(first);
  // The call's own channels were made over the wrappers the manager built.
  ASSERT_TRUE(bed.lines().WaitFor(first->GetId() + " channel audio"));
  ASSERT_TRUE(bed.lines().WaitFor(first->GetId() + " channel video"));
  // The caller owns the channel that comes back, hence the unique_ptr. It is given up below,
  // before the second call is placed.
  std::unique_ptr<p2p::MediaChannel> made(video.CreateChannel());
  auto* wrapper = dynamic_cast<MediaChannelWrapper*>(made.get());
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(dynamic_cast<VideoChannelImpl*>(wrapper->impl().get()));
  made.reset();

  // A second call while the first runs: no media for it, logged; it goes on.
  auto second = bed.Place(Phone("carol@tovo.test/desk"));
  ASSERT_TRUE(second);
  EXPECT_EQ(nullptr, audio.CreateChannel());
  EXPECT_TRUE(log.Has("A second call is running: no media channel for it"));
  // The XMPP thread is drained first, since its work may post to the notifier; draining in the
  // other order could miss a late line. Only after both does a count of 0 prove that no channel
  // was told.
  Drain(bed.xmpp());
  Drain(bed.notifier());
  EXPECT_EQ(0, bed.lines().Count(second->GetId() + " channel audio"));
  EXPECT_EQ(S::STATE_SENTINITIATE, second->GetState());
  EXPECT_TRUE(second->GetChannels().empty());
  EXPECT_EQ(2u, first->GetChannels().size());
  // The second call has to end here. Otherwise the refusal below could come from it and not from
  // the second session.
  bed.End(second);

  // A second session on the one call: no channel either.
  RunOn(bed.xmpp(), [&] {
    p2p::Call* call = first->call();
    call->AddSession(bed.mgr()->phone_client()->CreateSession(call));
  });
  EXPECT_EQ(nullptr, audio.CreateChannel());
  EXPECT_TRUE(log.Has("The call has a second session: no media channel for it"));
  bed.End(first);
}

TEST(CallMgrImplTest, CreateCallChoosesTheMediaModeFromWhatTheResourceAdvertises) {
  struct Case {
    const char* name;
    ResourcePtr resource;
    bool audio, video;
    int mode;  // 0: no call.
  };
  // The mode column: 1 is the older voice form with one untyped description, 2 is audio, 3 is
  // audio and video with two descriptions, and 4 is video alone. The older form has no video, so
  // asking for both gives voice only and asking for video alone gives no call.
  const Case kCases[] = {
      {"session type, audio and video", Phone(), true, true, 3},
      {"session type, video alone", Phone(), false, true, 4},
      {"session type, audio alone", Phone(), true, false, 2},
      {"session type, neither", Phone(), false, false, 0},
      {"voice-v1 only, audio and video", VoiceOnly(), true, true, 1},
      {"voice-v1 only, video alone", VoiceOnly(), false, true, 0},
      {"neither advertised", Neither(), true, true, 0},
  };
  CallBed bed;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = bed.mgr()->GetCalls().size();
    CallPtr call = bed.mgr()->CreateCall(c.resource, c.audio, c.video, true);
    if (c.mode == 0) {
      EXPECT_FALSE(call);
      // A refused call must not stay behind in the manager's list.
      EXPECT_EQ(before, bed.mgr()->GetCalls().size());
      continue;
    }
    ASSERT_TRUE(call);
    ASSERT_TRUE(bed.lines().WaitFor(call->GetId() + " state 1"));
    auto impl = std::static_pointer_cast<CallImpl>(call);
    size_t descriptions = 0;
    bool typed = false, has_audio = false, has_video = false;
    std::string to;
    // The sessions and descriptions belong to the XMPP thread, so they are copied into locals
    // there and compared afterwards on the test's thread.
    RunOn(bed.xmpp(), [&] {
      p2p::Session* s = impl->call()->sessions()[0];
      descriptions = s->descriptions().size();
      const auto* d = static_cast<const p2p::PhoneSessionDescription*>(s->descriptions()[0]);
      typed = d->type() != p2p::MEDIA_TYPE_NONE;
      has_audio = impl->call()->has_audio();
      has_video = impl->call()->has_video();
      to = s->remote_name();
    });
    EXPECT_EQ(c.resource->jid()->Str(), to);
    EXPECT_EQ(c.mode == 3 ? 2u : 1u, descriptions);
    EXPECT_EQ(c.mode != 1, typed);
    EXPECT_EQ(c.mode != 4, has_audio);
    EXPECT_EQ(c.mode == 3 || c.mode == 4, has_video);
    EXPECT_EQ(has_video, call->HasVideo());
    EXPECT_TRUE(call->IsInitiator());
    EXPECT_FALSE(call->GetSessionId().empty());
    // Ended before the next row, whose call would otherwise be a second one running and get no
    // media.
    bed.End(impl);
  }
}

// Records on which thread each Jingle session was made.
struct ThreadTap : public sigs::has_slots<> {
  void OnSessionCreate(p2p::Session*, bool) { threads.push_back(netbase::Thread::Current()); }
  std::vector<netbase::Thread*> threads;  // XMPP thread only.
};

TEST(CallMgrImplTest, BothFormsStartTheirSessionOnTheXmppThread) {
  CallBed bed;
  ThreadTap tap;
  // Connected on the thread that raises the signal, so the connection cannot race with a session
  // being created.
  RunOn(bed.xmpp(),
        [&] { bed.manager()->SignalSessionCreate.connect(&tap, &ThreadTap::OnSessionCreate); });
  CallPtr by_resource = bed.mgr()->CreateCall(Phone(), true, false, true);
  ASSERT_TRUE(by_resource);
  ASSERT_TRUE(bed.lines().WaitFor(by_resource->GetId() + " state 1"));
  bed.End(std::static_pointer_cast<CallImpl>(by_resource));
  auto contact = std::make_shared<ContactImpl>("dora@tovo.test");
  CallPtr by_contact = bed.mgr()->MakeCall(contact);
  ASSERT_TRUE(by_contact);
  ASSERT_TRUE(bed.lines().WaitFor(by_contact->GetId() + " state 1"));
  std::string to;
  RunOn(bed.xmpp(), [&] {
    to = std::static_pointer_cast<CallImpl>(by_contact)->call()->sessions()[0]->remote_name();
    // Disconnected before the tap is read and before it goes out of scope. Because RunOn has
    // waited for this, the test's thread may read the list without a lock.
    bed.manager()->SignalSessionCreate.disconnect(&tap);
  });
  // A contact has no resource to look at, so the call goes to its bare JID.
  EXPECT_EQ("dora@tovo.test", to);
  ASSERT_EQ(2u, tap.threads.size());
  EXPECT_EQ(bed.xmpp(), tap.threads[0]);
  EXPECT_EQ(bed.xmpp(), tap.threads[1]);
  bed.End(std::static_pointer_cast<CallImpl>(by_contact));
}

TEST(CallMgrImplTest, CallSupportRows) {
  struct Case {
    const char* name;
    ResourcePtr resource;
    bool client;
    bool give_audio, give_video;
    bool audio, video;
    bool asserted;
  };
  const Case kCases[] = {
      {"session type", Phone(), true, true, true, true, true, false},
      {"session type, no video output", Phone(), true, true, false, true, false, false},
      {"session type, no audio output", Phone(), true, false, true, false, true, false},
      {"voice-v1 only", VoiceOnly(), true, true, true, true, false, false},
      {"neither", Neither(), true, true, true, false, false, false},
      {"no outputs", Phone(), true, false, false, false, false, true},
      {"empty resource", nullptr, true, true, true, false, false, true},
      {"no client, session type", Phone(), false, true, true, true, false, false},
      {"no client, neither", Neither(), false, true, true, false, false, false},
  };
  CallBed bed;
  // The manager of a session that was never signed in and so has no phone-session client. It still
  // answers from what the resource advertises, but for audio only.
  auto plain = std::static_pointer_cast<CallMgrImpl>(
      std::static_pointer_cast<SessionImpl>(CreateSession("plain"))->GetCallMgr());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Each output starts at the opposite of what is expected, so one that the call leaves
    // unwritten fails the row.
    bool audio = !c.audio, video = !c.video;
    CallMgr* mgr = c.client ? static_cast<CallMgr*>(bed.mgr()) : plain.get();
    mgr->GetCallSupport(c.resource, c.give_audio ? &audio : nullptr,
                        c.give_video ? &video : nullptr);
    if (c.give_audio) {
      EXPECT_EQ(c.audio, audio);
    }
    if (c.give_video) {
      EXPECT_EQ(c.video, video);
    }
    // The assertion is logged when there is no resource or no output at all. With an empty
    // resource the outputs that were given are still set to false.
    EXPECT_EQ(c.asserted, log.Has("ASSERTION FAILED!: (resource && (audio || video))"));
  }
}

TEST(CallMgrImplTest, NoResourceOrNoClientGivesAnEmptyCallLogged) {
  LogCapture log;
  auto session = std::static_pointer_cast<SessionImpl>(CreateSession("signedout"));
  auto mgr = std::static_pointer_cast<CallMgrImpl>(session->GetCallMgr());
  // The argument is checked before the client. This session has no client either, yet the log
  // names the missing resource, and the count of 2 below comes only from the two calls with a
  // valid target.
  EXPECT_FALSE(mgr->CreateCall(nullptr, true, true, true));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (resource)"));
  EXPECT_FALSE(mgr->MakeCall(nullptr));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (contact)"));
  EXPECT_FALSE(mgr->CreateCall(Phone(), true, true, true));
  EXPECT_FALSE(mgr->MakeCall(std::make_shared<ContactImpl>("dora@tovo.test")));
  EXPECT_EQ(2, log.Count("No phone-session client (signed out?): no call to "));
  EXPECT_TRUE(mgr->GetCalls().empty());
  mgr.reset();
  testing::ReleaseSession(&session);
}

TEST(CallMgrImplTest, ADeadSubscriberIsLoggedAndTheOthersAreStillTold) {
  LogCapture log;
  CallBed bed;
  auto gone = std::make_shared<Recorder>();
  bed.mgr()->Subscribe(gone);
  auto later = std::make_shared<Recorder>();
  bed.mgr()->Subscribe(later);
  // The dead subscriber stands between two living ones. The manager does not keep it alive, and
  // telling the later one shows that the round goes on past the dead entry.
  gone.reset();
  auto call = bed.Place();
  ASSERT_TRUE(call);
  EXPECT_TRUE(later->lines.WaitFor("created " + call->GetId()));
  EXPECT_TRUE(log.Has("Subscriber is no longer valid"));
  bed.End(call);
  EXPECT_TRUE(later->lines.WaitFor("closed " + call->GetId()));
}

TEST(CallMgrImplTest, TheClientComesOnceAndGoesWithItsCallsAndAdvertisements) {
  CallBed bed;
  p2p::PhoneSessionClient* first = nullptr;
  RunOn(bed.xmpp(), [&] {
    first = bed.mgr()->phone_client();
    // Attaching again must keep the first client and must not advertise the phone feature a second
    // time, which the count of exactly 1 checks.
    bed.mgr()->AttachClient(jabber::Jid("alice@tovo.test/desk"), bed.manager());
  });
  EXPECT_EQ(first, bed.mgr()->phone_client());
  auto features = bed.session()->GetFeatures();
  EXPECT_EQ(1, std::count(features.begin(), features.end(), std::string(p2p::NS_PHONE)));
  auto call = bed.Place();
  ASSERT_TRUE(call);
  // Closing the session ends its calls as well: subscribers still hear state 13 and the close,
  // although the client is gone by the time this returns.
  RunOn(bed.xmpp(), [&] { bed.mgr()->SessionClosed(nullptr, 0, 0); });
  EXPECT_EQ(nullptr, bed.mgr()->phone_client());
  // The call ended with its client: its last state and its close were told.
  EXPECT_TRUE(bed.lines().WaitFor(call->GetId() + " state 13"));
  EXPECT_TRUE(bed.lines().WaitFor("closed " + call->GetId()));
  EXPECT_TRUE(bed.mgr()->GetCalls().empty());
  features = bed.session()->GetFeatures();
  EXPECT_EQ(0, std::count(features.begin(), features.end(), std::string(p2p::NS_PHONE)));
  // Closing twice does nothing.
  RunOn(bed.xmpp(), [&] { bed.mgr()->SessionClosed(nullptr, 0, 0); });
}

TEST(CallMgrImplTest, TheEncryptionCapabilitiesReachTheClient) {
  CallBed bed;
  tovo::propmgr::EncryptionCaps caps;
  // The properties reach past this one object to the client, so the values found here are put back
  // at the end.
  const std::string enabled = caps.GetProperties()->GetProperty("Enabled");
  const std::string required = caps.GetProperties()->GetProperty("Required");
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    bool enabled, required;
    bool logged;
  };
  // The rows build on one another. The third leaves both flags true, because a text that is
  // neither true nor false is logged and changes nothing; the fourth turns off Enabled while
  // Required stays true from the second.
  const Case kCases[] = {
      {"enabled", "Enabled", "true", true, false, false},
      {"required", "Required", "true", true, true, false},
      {"no boolean text leaves both", "Enabled", "maybe", true, true, true},
      {"disabled", "Enabled", "false", false, true, false},
  };
  caps.GetProperties()->SetProperty("Required", "false");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    caps.GetProperties()->SetProperty(c.key, c.value);
    bool client_enabled = false, client_required = false;
    // The flags belong to the client, so they are read on its thread.
    RunOn(bed.xmpp(), [&] {
      client_enabled = bed.mgr()->phone_client()->encryption_enabled();
      client_required = bed.mgr()->phone_client()->encryption_required();
    });
    EXPECT_EQ(c.enabled, client_enabled);
    EXPECT_EQ(c.required, client_required);
    EXPECT_EQ(c.logged, log.Has("Encryption capability is neither true nor false"));
  }
  caps.GetProperties()->SetProperty("Enabled", enabled);
  caps.GetProperties()->SetProperty("Required", required);
}

// ---------------------------------------------------------------------------
// The call.

TEST(CallImplTest, EndingsRecordTheirDisposition) {
  struct Case {
    const char* name;
    bool incoming;
    std::vector<int> states;
    int hang_up;   // -1: none; else the reason, before the states.
    bool timeout;  // The no-answer signal before the states.
    bool error;    // A session error before the states.
    int disposition;
  };
  // State 10 is an end from this side and 11 one from the far side, and 12 before it means the
  // call was in progress: {10} alone gives 3, {4, 12, 10} gives 5 and {4, 12, 11} gives 6. What
  // was recorded earlier wins over the closing state: a no-answer signal gives 1, a session error
  // 7, and HangUp with reason 3 or 4 gives 9 or 10.
  const Case kCases[] = {
      {"local hang-up in progress", false, {4, 12, 10}, -1, false, false, 5},
      {"remote hang-up in progress", false, {4, 12, 11}, -1, false, false, 6},
      {"remote reject", false, {8, 10}, -1, false, false, 0},
      {"remote terminate while ringing", false, {11}, -1, false, false, 0},
      {"local cancel while ringing", false, {10}, -1, false, false, 3},
      {"no answer", false, {10}, -1, true, false, 1},
      {"missed", true, {2, 11}, -1, false, false, 2},
      {"local reject", true, {2, 7, 10}, -1, false, false, 4},
      {"local terminate while ringing", true, {2, 10}, -1, false, false, 4},
      {"answered, ended locally", true, {2, 3, 12, 10}, -1, false, false, 5},
      {"HangUp (3)", false, {4, 12, 10}, 3, false, false, 9},
      {"HangUp (4)", false, {4, 12, 10}, 4, false, false, 10},
      {"HangUp (0)", false, {4, 12, 10}, 0, false, false, 5},
      {"session error", false, {4, 12, 10}, -1, false, true, 7},
  };
  CallBed bed;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto call = c.incoming ? bed.Bare() : bed.Place();
    ASSERT_TRUE(call);
    if (c.hang_up >= 0) {
      // The terminate it posts is taken off the queue: the test plays the
      // session's states itself.
      RunOn(bed.xmpp(), [&] {
        call->HangUp(c.hang_up);
        // This must be in the same piece of work as HangUp. Between two separate ones the XMPP
        // thread could serve the posted terminate and end the session before the states are
        // played.
        bed.xmpp()->Clear(call.get(), CallImpl::MSG_TERMINATE);
      });
    }
    // On the XMPP thread, where the real signals come from, and before Raise, since the rows test
    // that an earlier cause outlasts the terminate that follows it.
    RunOn(bed.xmpp(), [&] {
      p2p::Call* p = call->call();
      if (c.timeout) p->SignalCallTimeout(p);
      if (c.error) p->SignalSessionError(p, p->sessions()[0], p2p::Session::ERROR_TIMEOUT);
    });
    bed.Raise(call, c.states);
    bed.End(call);
    EXPECT_EQ(c.disposition, static_cast<int>(call->GetDisposition()));
    EXPECT_EQ(!c.incoming, call->IsInitiator());
    EXPECT_TRUE(bed.lines().WaitFor(call->GetId() + " state 13"));
    EXPECT_EQ(S::STATE_DEINIT, call->GetState());
  }
}

TEST(CallImplTest, TheStatesReachTheSubscriberInOrder) {
  CallBed bed;
  auto call = bed.Place();
  ASSERT_TRUE(call);
  bed.Raise(call, {4, 12, 11});
  bed.End(call);
  std::string states;
  for (const std::string& line : bed.lines().All()) {
    const std::string prefix = call->GetId() + " state ";
    // The prefix holds the call's id, so lines of other calls and other events are passed over.
    // What is left is the number and a space, hence the trailing space in the expected text.
    if (line.compare(0, prefix.size(), prefix) == 0) states += line.substr(prefix.size()) + " ";
  }
  // The 1 comes from Place and the 13 from End; only the three in the middle were raised by the
  // test.
  EXPECT_EQ("1 4 12 11 13 ", states);
}

TEST(CallImplTest, HangUpAfterTheEndRecordsLocalDroppedOnce) {
  CallBed bed;
  auto call = bed.Bare();
  ASSERT_TRUE(call);
  bed.End(call);
  // The session went without any state, so no one ending could be told from another. The first
  // HangUp afterwards fills that gap, and the second finds a disposition recorded and leaves it.
  EXPECT_EQ(CallDisposition::Unknown, call->GetDisposition());
  call->HangUp(0);
  EXPECT_EQ(CallDisposition::LocalDropped, call->GetDisposition());
  call->HangUp(3);
  EXPECT_EQ(CallDisposition::LocalDropped, call->GetDisposition());
}

TEST(CallImplTest, AnswerAndRejectActOnlyWhileAnIncomingCallRings) {
  LogCapture log;
  CallBed bed;
  auto outgoing = bed.Place();
  ASSERT_TRUE(outgoing);
  // Answer on an outgoing call posts nothing; Reject is logged.
  outgoing->Accept(true, true, true);
  outgoing->Reject(1);
  Drain(bed.xmpp());
  Drain(bed.notifier());
  EXPECT_TRUE(log.Has("Wrong state: 1"));
  EXPECT_EQ(S::STATE_SENTINITIATE, outgoing->GetState());
  EXPECT_EQ(0, bed.lines().Count(outgoing->GetId() + " state 3"));
  bed.End(outgoing);

  // While one rings the reject is taken (no line); the session's answer
  // is played here, a received session being the end-to-end tests' part.
  auto incoming = bed.Bare();
  bed.Raise(incoming, {2});
  incoming->Reject(1);
  Drain(bed.xmpp());
  // Still the one line from the outgoing call, so the Reject on the ringing call was accepted.
  EXPECT_EQ(1, log.Count("Wrong state: "));
  bed.Raise(incoming, {7});
  bed.End(incoming);
  EXPECT_EQ(CallDisposition::LocalRejected, incoming->GetDisposition());
  EXPECT_FALSE(incoming->IsInitiator());
}

// A clock the test moves.
class StepClock : public ElapsedTimer::Clock {
 public:
  // Only the monotonic time is under the test's control; Utc stays real. The lock is there because
  // a call may read the clock on another thread than the one that moves it.
  std::chrono::steady_clock::time_point Monotonic() override {
    std::lock_guard<std::mutex> hold(mu_);
    return now_;
  }
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
  void Advance(std::chrono::microseconds by) {
    std::lock_guard<std::mutex> hold(mu_);
    now_ += by;
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST(CallImplTest, TheDurationGrowsWhileTheCallRunsAndStandsAfterTheEnd) {
  CallBed bed;
  StepClock clock;
  auto placed = bed.Place();
  ASSERT_TRUE(placed);
  std::shared_ptr<CallImpl> call;
  // A second CallImpl over the same p2p::Call, made by hand because the manager's own calls are
  // not given the test's clock.
  RunOn(bed.xmpp(),
        [&] { call = std::make_shared<CallImpl>(bed.mgr(), placed->call(), nullptr, &clock); });
  EXPECT_EQ(0u, call->GetDurationSeconds());
  // 3723.5 s are 3600 + 2 * 60 + 3.5. The whole seconds and the tm fields drop the half, while the
  // text keeps it to the microsecond.
  clock.Advance(std::chrono::microseconds(3723500000LL));  // 1 h 2 min 3.5 s.
  EXPECT_EQ(3723u, call->GetDurationSeconds());
  const std::tm d = call->GetDuration();
  EXPECT_EQ(1, d.tm_hour);
  EXPECT_EQ(2, d.tm_min);
  EXPECT_EQ(3, d.tm_sec);
  EXPECT_EQ(0, d.tm_mday);
  EXPECT_EQ(-1, d.tm_isdst);
  EXPECT_EQ("01:02:03.500000", call->GetDurationText());
  EXPECT_FALSE(call->IsAudioMuted());
  RunOn(bed.xmpp(), [&] {
    // The state is handed directly to this CallImpl, so that only its timer stops and the placed
    // call runs on until End. The minute added afterwards must not show.
    call->OnSessionState(placed->call(), placed->call()->sessions()[0], p2p::Session::STATE_DEINIT);
  });
  clock.Advance(std::chrono::seconds(60));
  EXPECT_EQ(3723u, call->GetDurationSeconds());
  // After the end there is no call left to ask, and both media then count as muted.
  EXPECT_TRUE(call->IsAudioMuted());
  EXPECT_TRUE(call->IsVideoMuted());
  EXPECT_FALSE(call->IsEncrypted());
  bed.End(placed);
}

// The channels are made on the XMPP thread while the call's announcement,
// in which its subscribers subscribe, waits on the notifier thread: as an
// incoming call's are when the notifier is slow.
TEST(CallImplTest, AChannelMadeBeforeTheSubscriberCameIsToldOnceAsItSubscribes) {
  CallBed bed;
  std::shared_ptr<CallImpl> call;
  {
    // The gate goes up before the call is created, so "created" queues behind it, while the
    // channels are made on the XMPP thread, which runs freely. Leaving this block opens the gate
    // and waits until it is passed.
    Gate held(bed.notifier());
    call = std::static_pointer_cast<CallImpl>(bed.mgr()->CreateCall(Phone(), true, true, true));
    ASSERT_TRUE(call);
    ASSERT_TRUE(WaitUntil([&] { return call->GetChannels().size() == 2; }));
    EXPECT_EQ(0, bed.lines().Count("created " + call->GetId()));
  }
  ASSERT_TRUE(bed.lines().WaitFor(call->GetId() + " state 1"));
  // Both, once, in the order they were made, and before the first state
  // (the recorder notes the call after subscribing).
  std::vector<std::string> heard;
  for (const std::string& line : bed.lines().All()) {
    if (line.find(call->GetId()) != std::string::npos) heard.push_back(line);
  }
  const std::string id = call->GetId();
  EXPECT_EQ((std::vector<std::string>{id + " channel audio", id + " channel video",
                                      "created " + id, id + " state 1"}),
            heard);

  // One that subscribes while the call runs hears them too; subscribed
  // again, it hears nothing again.
  auto late = std::make_shared<Recorder>();
  call->Subscribe(late);
  call->Subscribe(late);
  // No wait is needed: existing channels are told inside Subscribe, on the calling thread. The
  // second Subscribe adds nothing, so the list still has two lines.
  EXPECT_EQ((std::vector<std::string>{id + " channel audio", id + " channel video"}),
            late->lines.All());
  call->Unsubscribe(late);
  // Removing a subscriber that is no longer in the list must be harmless.
  call->Unsubscribe(late);
  bed.End(call);
}

TEST(CallImplTest, MuteReachesTheCallAndItsFlagsOnTheXmppThread) {
  CallBed bed;
  auto call = bed.Place();
  ASSERT_TRUE(call);
  call->MuteAudio(true);
  call->MuteVideo(true);
  // The mute calls are carried out on the XMPP thread, so the flags are looked at only after the
  // queue has been worked off.
  Drain(bed.xmpp());
  EXPECT_TRUE(call->IsAudioMuted());
  EXPECT_TRUE(call->IsVideoMuted());
  bool muted = false;
  RunOn(bed.xmpp(), [&] { muted = call->call()->audio_muted() && call->call()->video_muted(); });
  EXPECT_TRUE(muted);
  // Only audio is switched back, which shows that the flag follows the latest request and does not
  // stick.
  call->MuteAudio(false);
  Drain(bed.xmpp());
  EXPECT_FALSE(call->IsAudioMuted());
  bed.End(call);
}

TEST(CallImplTest, RemoteOfAJidTheRosterDoesNotKnowIsOneNewResource) {
  LogCapture log;
  CallBed bed;
  auto bare = std::static_pointer_cast<CallImpl>(bed.Bare());
  // No state yet: no session is the call's.
  EXPECT_FALSE(bare->Remote());
  EXPECT_TRUE(log.Has("Returning NULL Remote object"));
  bed.End(bare);
  auto call = bed.Place(Phone("erin@tovo.test/lab"));
  ResourcePtr remote = call->Remote();
  ASSERT_TRUE(remote);
  EXPECT_EQ("erin@tovo.test/lab", remote->jid()->Str());
  ASSERT_TRUE(remote->contact());
  EXPECT_EQ("erin@tovo.test", remote->contact()->jid()->Str());
  // The same object each time, not merely an equal one. It is kept by the call, so it can still be
  // asked for after the end, when the session is gone.
  EXPECT_EQ(remote, call->Remote());
  EXPECT_EQ(remote, call->Remote());
  bed.End(call);
  EXPECT_EQ(remote, call->Remote());
}

TEST(CallImplTest, MuteIndicationsAndTransportChangesComeAsPlaceholders) {
  CallBed bed;
  auto call = bed.Place();
  ASSERT_TRUE(call);
  ASSERT_TRUE(bed.lines().WaitFor(call->GetId() + " channel video"));
  RunOn(bed.xmpp(), [&] {
    p2p::Call* p = call->call();
    // The id comes as the text "2" and reaches the subscriber as the number 2; the final 1 in the
    // expected line is the mute flag.
    p->SignalReceivedMuteIndication(p, p->sessions()[0], "2", "video", true);
    // Another session's indication is not this call's.
    p->SignalReceivedMuteIndication(p, nullptr, "1", "audio", true);
  });
  EXPECT_TRUE(bed.lines().WaitFor(call->GetId() + " remote mute video 2 1"));
  // Both signals were raised before this point, so once the notifier has caught up, a wrongly
  // forwarded audio line would be there to count.
  Drain(bed.notifier());
  EXPECT_EQ(0, bed.lines().Count(call->GetId() + " remote mute audio 1 1"));
  bed.End(call);
}

// Calls back into the call from another thread inside its notifications,
// and waits for that thread: a lock of the call held around the
// notification would never let it finish.
class Reentrant : public CallMgrNotifications,
                  public CallNotifications,
                  public std::enable_shared_from_this<Reentrant> {
 public:
  void CallCreated(CallPtr call) override { call->Subscribe(shared_from_this()); }
  void CallClosed(CallPtr call) override { closed.fetch_add(1); }
  void CallState(CallPtr call, int state) override {
    // Poked before counting, so the counter also shows that the other thread came back. A lock
    // held around the notification would leave it at its old value and the test hanging in the
    // join.
    Poke(call);
    if (state == S::STATE_SENTINITIATE) started.fetch_add(1);
  }
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr&) override {
    Poke(call);
    channels.fetch_add(1);
  }
  void Poke(const CallPtr& call) {
    // Kept in a local so the other thread can subscribe and unsubscribe this object. The lambda
    // may capture by reference because the join below outlasts every use.
    auto self = shared_from_this();
    std::thread other([&] {
      call->MuteAudio(true);
      call->GetChannels();
      call->IsAudioMuted();
      call->Subscribe(self);
      call->Unsubscribe(self);
    });
    other.join();
  }
  std::atomic<int> started{0}, channels{0}, closed{0};
};

TEST(CallImplTest, SubscribersMayCallBackFromAnotherThreadAThousandTimes) {
  const int kCalls = 1000;
  CallBed bed;
  auto subscriber = std::make_shared<Reentrant>();
  bed.mgr()->Subscribe(subscriber);
  for (int i = 0; i < kCalls; ++i) {
    auto call =
        std::static_pointer_cast<CallImpl>(bed.mgr()->CreateCall(Phone(), true, true, true));
    ASSERT_TRUE(call);
    // Both channels made. ChannelCreated comes on the XMPP thread as each
    // is made, or, made before CallCreated reached the subscriber on the
    // notifier thread, as it subscribes there: each is heard (one twice
    // when a Poke's brief second subscription is in the list).
    ASSERT_TRUE(WaitUntil([&] { return call->GetChannels().size() == 2; })) << "call " << i;
    call->PauseMedia(true);
    call->HangUp(0);
    // Calls run strictly one after another: a next call started before this one has closed would
    // be a second one and get no channels, and the wait for two of them would then time out.
    ASSERT_TRUE(WaitUntil([&] { return subscriber->closed.load() >= i + 1; })) << "call " << i;
  }
  // Exactly one start per call, since each has a single state 1. Channels are only bounded from
  // below, as a brief second subscription may hear one of them twice.
  EXPECT_EQ(kCalls, subscriber->started.load());
  EXPECT_GE(subscriber->channels.load(), 2 * kCalls);
}

}  // namespace
}  // namespace mox
