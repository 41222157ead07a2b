#include "net/session/phone/channelmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::FakeMediaChannel;
using testing::FakeMediaEngine;
using testing::FakeMultimediaEngine;

// A multimedia engine that owns its audio and video engines, so that the
// test can hand the manager its only share.
struct OwningEngine : public FakeMultimediaEngine {
  explicit OwningEngine(bool with_video = true)
      : FakeMultimediaEngine(&audio, with_video ? &video : nullptr) {}
  FakeMediaEngine audio;
  FakeMediaEngine video;
};

// A manager over a worker thread of its own.
class ChannelManagerTest : public ::testing::Test {
 protected:
  ChannelManagerTest() : engine_(std::make_shared<OwningEngine>()) { worker_.Start(); }
  ~ChannelManagerTest() override { worker_.Stop(); }

  std::unique_ptr<ChannelManager> NewManager(std::shared_ptr<MultimediaEngine> engine) {
    return std::unique_ptr<ChannelManager>(new ChannelManager(&worker_, std::move(engine)));
  }

  netbase::Thread worker_;
  std::shared_ptr<OwningEngine> engine_;
};

struct CreateCase {
  const char* name;
  int media_type;
  bool engine;          // The manager has an engine at all.
  bool video_engine;    // The engine has a video engine.
  bool make_channels;   // The engines make media channels.
  bool made;            // A voice channel comes back.
  bool by_video;        // ...made by the video engine (else the audio one).
};

TEST_F(ChannelManagerTest, CreatesByMediaType) {
  const CreateCase kCases[] = {
      {"untyped description, audio engine", MEDIA_TYPE_NONE, true, true, true, true, false},
      {"audio", MEDIA_TYPE_AUDIO, true, true, true, true, false},
      {"video", MEDIA_TYPE_VIDEO, true, true, true, true, true},
      {"video without a video engine", MEDIA_TYPE_VIDEO, true, false, true, false, false},
      {"unknown media type", 3, true, true, true, false, false},
      {"negative media type", -1, true, true, true, false, false},
      {"no engine", MEDIA_TYPE_AUDIO, false, true, true, false, false},
      {"engine makes no media channel", MEDIA_TYPE_AUDIO, true, true, false, false, false},
  };
  for (const CreateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<OwningEngine>(c.video_engine);
    engine->audio.make_channels = c.make_channels;
    engine->video.make_channels = c.make_channels;
    std::unique_ptr<ChannelManager> manager = NewManager(c.engine ? engine : nullptr);
    EXPECT_EQ(c.engine, manager->initialized());
    PhoneSessionDescription description(7, c.media_type, c.media_type == 2 ? "video" : "audio");
    VoiceChannel* channel = manager->CreateVoiceChannel(nullptr, &description);
    EXPECT_EQ(c.made, channel != nullptr);
    EXPECT_EQ(c.made ? 1u : 0u, manager->channels().size());
    if (channel) {
      EXPECT_EQ(&worker_, channel->worker_thread());
      EXPECT_EQ(7, channel->description_id());
      EXPECT_EQ(c.media_type, channel->media_type());
      EXPECT_EQ(description.name(), channel->content_name());
      EXPECT_NE(nullptr, channel->media_channel());
      EXPECT_EQ(c.by_video ? 1 : 0, engine->video.channels_made.load());
      EXPECT_EQ(c.by_video ? 0 : 1, engine->audio.channels_made.load());
    }
  }
}

TEST_F(ChannelManagerTest, DestroyingTheFirstOfTwoLeavesTheSecondUntouched) {
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  PhoneSessionDescription video(2, MEDIA_TYPE_VIDEO, "video");
  VoiceChannel* first = manager->CreateVoiceChannel(nullptr, &audio);
  VoiceChannel* second = manager->CreateVoiceChannel(nullptr, &video);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  auto* second_media = static_cast<FakeMediaChannel*>(second->media_channel());
  second_media->output_level = 17;
  manager->DestroyVoiceChannel(first);
  EXPECT_EQ(std::vector<VoiceChannel*>{second}, manager->channels());
  EXPECT_EQ(1, engine_->audio.channels_deleted.load());
  EXPECT_EQ(0, engine_->video.channels_deleted.load());
  EXPECT_EQ(17, second_media->QueryOutputLevel());
}

TEST_F(ChannelManagerTest, DestroyingTwiceLogsAndDeletesNothing) {
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  PhoneSessionDescription other(2, MEDIA_TYPE_AUDIO, "audio");
  VoiceChannel* gone = manager->CreateVoiceChannel(nullptr, &audio);
  VoiceChannel* kept = manager->CreateVoiceChannel(nullptr, &other);
  manager->DestroyVoiceChannel(gone);
  LogCapture log;
  manager->DestroyVoiceChannel(gone);
  EXPECT_EQ(1, log.Count("ASSERTION FAILED!: (it != channels_.end())"));
  EXPECT_EQ(1, engine_->audio.channels_deleted.load());
  EXPECT_EQ(std::vector<VoiceChannel*>{kept}, manager->channels());
}

TEST_F(ChannelManagerTest, DestructionDeletesTheChannelsOnTheWorkerThenTerminates) {
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  PhoneSessionDescription video(2, MEDIA_TYPE_VIDEO, "video");
  ASSERT_NE(nullptr, manager->CreateVoiceChannel(nullptr, &audio));
  ASSERT_NE(nullptr, manager->CreateVoiceChannel(nullptr, &video));
  int deleted_at_terminate = -1;
  engine_->on_terminate = [&] {
    deleted_at_terminate =
        engine_->audio.channels_deleted.load() + engine_->video.channels_deleted.load();
  };
  LogCapture log;
  manager.reset();
  EXPECT_EQ(2, deleted_at_terminate);
  EXPECT_EQ(1, engine_->terminates.load());
  // On the worker: the voice channels check their thread when they go.
  EXPECT_FALSE(log.Has("ASSERTION FAILED!"));
}

// A manager whose engine failed to initialise still makes channels (the
// assertion is only logged); it must not leak them when it goes, and it
// does not terminate an engine that never started.
TEST_F(ChannelManagerTest, AnUninitializedManagerLogsAndStillDeletesItsChannels) {
  engine_->init_result = false;
  LogCapture log;
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  EXPECT_FALSE(manager->initialized());
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  EXPECT_NE(nullptr, manager->CreateVoiceChannel(nullptr, &audio));
  EXPECT_EQ(1, log.Count("ASSERTION FAILED!: (initialized_)"));
  manager.reset();
  EXPECT_EQ(1, engine_->audio.channels_deleted.load());
  EXPECT_EQ(0, engine_->terminates.load());
}

TEST_F(ChannelManagerTest, AudioOptionsPauseEveryChannelAroundTheDeviceChange) {
  struct Case {
    const char* name;
    bool agc;
    int options;
  };
  const Case kCases[] = {{"gain control on", true, 2}, {"gain control off", false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<OwningEngine>();
    std::unique_ptr<ChannelManager> manager = NewManager(engine);
    PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
    PhoneSessionDescription video(2, MEDIA_TYPE_VIDEO, "video");
    VoiceChannel* a = manager->CreateVoiceChannel(nullptr, &audio);
    VoiceChannel* v = manager->CreateVoiceChannel(nullptr, &video);
    std::vector<bool> paused_at_select;
    engine->audio.on_select_devices = [&] {
      paused_at_select = {a->paused(), v->paused()};
    };
    manager->SetAudioOptions(c.agc, 3, 4);
    EXPECT_EQ(c.options, engine->audio.audio_options.load());
    EXPECT_EQ(3, engine->audio.input_device.load());
    EXPECT_EQ(4, engine->audio.output_device.load());
    EXPECT_EQ((std::vector<bool>{true, true}), paused_at_select);
    EXPECT_FALSE(a->paused());
    EXPECT_FALSE(v->paused());
  }
}

TEST_F(ChannelManagerTest, AStoppedWorkerMakesNothing) {
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  worker_.Stop();
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  EXPECT_EQ(nullptr, manager->CreateVoiceChannel(nullptr, &audio));
  EXPECT_EQ(0, engine_->audio.channels_made.load());
  EXPECT_TRUE(manager->channels().empty());
}

// The engine's last share goes while a create runs inside it: the create
// keeps its own share, so nothing it uses is freed under it (the sanitizer
// build reports a use after free otherwise).
TEST_F(ChannelManagerTest, ClearingTheEngineDuringACreateFreesNothingInUse) {
  std::atomic<int> deletions{0};
  std::weak_ptr<OwningEngine> watch = engine_;
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  ChannelManager* m = manager.get();
  engine_->audio.deletions = &deletions;
  engine_->audio.on_create = [m] {
    // Another thread clears it, as the call library may.
    std::thread([m] { m->set_media_engine(nullptr); }).join();
  };
  engine_.reset();
  PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
  VoiceChannel* channel = manager->CreateVoiceChannel(nullptr, &audio);
  EXPECT_NE(nullptr, channel);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(nullptr, manager->media_engine());
  // The channel lives on without the engine; its input level is then 0.
  int level = -1;
  struct Read : netbase::MessageHandler {
    void OnMessage(netbase::Message*) override { *level = channel->GetInputLevel_w(); }
    VoiceChannel* channel;
    int* level;
  } read;
  read.channel = channel;
  read.level = &level;
  worker_.Send(&read);
  EXPECT_EQ(0, level);
  manager.reset();
  EXPECT_EQ(1, deletions.load());
}

// Creates and destroys from three threads at once; the worker serves them
// one at a time (ThreadSanitizer checks the list and the engine share).
TEST_F(ChannelManagerTest, CreatesAndDestroysFromThreeThreads) {
  std::unique_ptr<ChannelManager> manager = NewManager(engine_);
  const int kRounds = 60;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      PhoneSessionDescription d(t, t == 2 ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO,
                                t == 2 ? "video" : "audio");
      for (int i = 0; i < kRounds; ++i) {
        VoiceChannel* channel = manager->CreateVoiceChannel(nullptr, &d);
        if (!channel) continue;
        made.fetch_add(1);
        if (t == 1) manager->set_media_engine(engine_);  // Swaps in the same engine.
        manager->DestroyVoiceChannel(channel);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(3 * kRounds, made.load());
  EXPECT_TRUE(manager->channels().empty());
  EXPECT_EQ(3 * kRounds,
            engine_->audio.channels_deleted.load() + engine_->video.channels_deleted.load());
}

// On a session, the voice channel takes the session's "rtp" channel of its
// description and gives it back when it goes, on the session's signalling
// thread (this one), whichever thread the manager works on.
class ChannelManagerSessionTest : public testing::SessionTestBase,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(ChannelManagerSessionTest, AVoiceChannelTakesAndGivesBackTheRtpChannel) {
  const bool own_worker = GetParam();
  netbase::Thread worker;
  if (own_worker) worker.Start();
  Session* alice = a_.manager.CreateSession(a_.jid, NS_PHONE);
  SessionDescriptions offers{new SessionDescription(0)};
  ASSERT_TRUE(alice->Initiate(b_.jid, nullptr, offers));
  Deliver();
  ASSERT_FALSE(b_.client.received_sessions.empty());
  Session* bob = b_.client.received_sessions.back();
  auto engine = std::make_shared<OwningEngine>();
  ChannelManager manager(own_worker ? &worker : b_.manager.worker_thread(), engine);
  PhoneSessionDescription audio(0, MEDIA_TYPE_AUDIO, "audio");
  LogCapture log;
  VoiceChannel* channel = manager.CreateVoiceChannel(bob, &audio);
  ASSERT_NE(nullptr, channel);
  EXPECT_EQ(bob, channel->session());
  ASSERT_NE(nullptr, channel->transport_channel());
  EXPECT_EQ(channel->transport_channel(), bob->GetChannel("rtp", 0));
  ASSERT_NE(nullptr, b_.transports[0]->channel("rtp"));
  manager.DestroyVoiceChannel(channel);
  EXPECT_EQ(nullptr, bob->GetChannel("rtp", 0));
  EXPECT_EQ(nullptr, b_.transports[0]->channel("rtp"));
  EXPECT_FALSE(log.Has("ASSERTION FAILED!")) << log.Find("ASSERTION FAILED!")[0];
}

INSTANTIATE_TEST_SUITE_P(Workers, ChannelManagerSessionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnWorker" : "SignalingThread";
                         });

}  // namespace
}  // namespace p2p
