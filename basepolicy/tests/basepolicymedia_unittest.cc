// The policy's in-call media layer: what reaches the video engine, the
// call and the managers, the statistics tables of the current call, the
// first rendered key frame, and the multimedia and file-transfer
// interfaces handed to their managers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/mediatestsupport.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace {

using testing::CallRecorder;
using testing::CallTestPolicy;
using testing::FakeResource;
using testing::H;
using testing::RecordingEngine;
using testing::RecordingFileTransferManager;
using testing::RecordingMultimediaManager;
using testing::ScriptedCallPtr;
using testing::SignalSink;

// The fixture gives each test its own policy with short timers, with ui_ subscribed for
// notifications and signals_ connected to its signals. The tests drive the policy's public
// interface and then read what the recorders wrote down as lines of text.
class BasePolicyMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = CallTestPolicy::Make(CallTestPolicy::ShortTimers(), true);
    policy_->Listen();
    policy_->Subscribe(&ui_);
    signals_.Connect(policy_.get());
    // The engine is only built here. A test that needs it calls SetMultimediaEngine itself,
    // because WithoutAnEngineTheVideoOperationsDoNothing depends on a policy that was never given
    // one.
    engine_ = std::make_shared<RecordingEngine>();
  }
  // The order matters: Flush comes while ui_ is still subscribed, and ui_ is taken off before
  // Shutdown. Members are destroyed in reverse order of declaration, so without the reset policy_
  // would outlive ui_ and signals_, which it may still point to. Some tests call Shutdown in their
  // body, so these steps must also work on a policy that is already shut down.
  void TearDown() override {
    policy_->calls()->Flush();
    policy_->Unsubscribe(&ui_);
    policy_->Shutdown();
    policy_.reset();
  }
  // A call with or without video, in progress and current.
  ScriptedCallPtr CallUp(bool video) {
    // The cast is unchecked: it relies on the test policy's call manager creating ScriptedCall
    // objects. The tests need that type for ops and channel().
    auto call = std::static_pointer_cast<testing::ScriptedCall>(policy_->calls()->CreateCall(
        std::make_shared<FakeResource>("mirla-r1@tovo.test/robot", 5), true, video, false));
    // The accept is followed by Flush so that the call is already in progress when the caller
    // starts to look at it.
    policy_->calls()->RemoteAccept(call);
    policy_->calls()->Flush();
    return call;
  }
  // Borrowed pointers into the policy. The tests use mm() and ft() only before they call Shutdown.
  RecordingMultimediaManager* mm() { return policy_->recording_mm(); }
  RecordingFileTransferManager* ft() { return policy_->recording_ft(); }

  std::shared_ptr<CallTestPolicy> policy_;
  std::shared_ptr<RecordingEngine> engine_;
  CallRecorder ui_;
  SignalSink signals_;
};

TEST_F(BasePolicyMediaTest, TheVideoWindowOperationsReachTheVideoEngine) {
  policy_->SetMultimediaEngine(engine_);
  struct Case {
    const char* name;
    std::function<void(policy::BasePolicy*)> op;
    const char* engine;  // What the engine heard; empty: nothing.
  };
  // H(n) shows up as n in the recorded line, so distinct handle numbers reveal the order in which
  // handles are passed on. SetVideoWindow is given 1 to 5, yet only handle 7 gets through, behind
  // channel 0 and followed by six zeros.
  const Case kCases[] = {
      {"SetVideoWindow uses channel 0 and zeros",
       [](policy::BasePolicy* p) { p->SetVideoWindow("c", H(7), 1, 2, 3, 4, 5); },
       "SetRemoteWindow 0 7 0 0 0 0 0 0"},
      {"SetVideoWindowPosition", [](policy::BasePolicy* p) { p->SetVideoWindowPosition("c", H(7), 1, 2, 3, 4); },
       "SetRemoteWindowPosition 7 1 2 3 4"},
      {"GrabVideoImage", [](policy::BasePolicy* p) { p->GrabVideoImage("c", "/tmp", "still.png"); },
       "GrabRemoteVideoImage /tmp still.png"},
      {"SetVideoWindowOverlay swaps the second and third handle",
       [](policy::BasePolicy* p) {
         // The corners (10, 20) and (110, 70) become a size: 110 - 10 = 100 wide and 70 - 20 = 50
         // high. The colour 0xff00ff is recorded in decimal as 16711935, and handles 1, 2, 3
         // arrive as 1, 3, 2.
         p->SetVideoWindowOverlay("c", H(1), H(2), H(3), 10, 20, 110, 70, 0xff00ff, 4, 0.5f);
       },
       "SetBitmapOverlay 1 3 2 100 50 16711935 4 0.5"},
      {"an empty overlay rectangle", [](policy::BasePolicy* p) {
         // Both corners are the same point, so the size is 0 by 0 and still reaches the engine.
         // Together with AnInsideOutOverlayIsRefused this fixes the limit: zero passes, anything
         // below zero does not.
         p->SetVideoWindowOverlay("c", H(1), H(2), H(3), 10, 20, 10, 20, 0, 0, 1);
       },
       "SetBitmapOverlay 1 3 2 0 0 0 0 1"},
      {"RepaintVideo", [](policy::BasePolicy* p) { p->RepaintVideo("c"); }, "RepaintRemoteVideo"},
      {"sw_ShowVideo", [](policy::BasePolicy* p) { p->sw_ShowVideo("c", true); }, "ShowRemoteVideo 1"},
      {"eight-value bitmap overlay",
       [](policy::BasePolicy* p) { p->sw_SetVideoBitmapOverlay("c", H(1), H(2), 9, 3, 4, 5, 6, 0.25f); },
       "SetRemoteWindowBitmapOverlay 1 2 9 3 4 5 6 0.25"},
      {"seven-value bitmap overlay",
       [](policy::BasePolicy* p) { p->sw_SetVideoBitmapOverlay("c", H(1), H(2), 3, 4, 5, 6, 0.25f); },
       "SetRemoteWindowBitmapOverlay 1 2 3 4 5 6 0.25"},
      {"sw_SetVideoWindowPosition", [](policy::BasePolicy* p) { p->sw_SetVideoWindowPosition("c", 1, 2, 3, 4); },
       "SetRemoteWindowPosition 1 2 3 4"},
      {"sw_SetVideoWindowOpacity", [](policy::BasePolicy* p) { p->sw_SetVideoWindowOpacity(0.75f); },
       "SetRemoteWindowOpacity 0.75"},
  };
  for (const Case& c : kCases) {
    // Cleared before each case, so the comparison with a one-element list also fails when an
    // operation makes an extra engine call or leaves a line behind.
    engine_->video->Clear();
    c.op(policy_.get());
    EXPECT_EQ(std::vector<std::string>{c.engine}, engine_->video->Lines()) << c.name;
  }
}

// The overlay's size is a difference of the corners: a rectangle turned
// inside out reached the engine with a negative width ("SetBitmapOverlay 1 3
// 2 -100 50 0 0 1").
TEST_F(BasePolicyMediaTest, AnInsideOutOverlayIsRefused) {
  policy_->SetMultimediaEngine(engine_);
  logger::testing::LogCapture log;
  // Each call turns one axis around and leaves the other valid, so both checks are needed to pass.
  // The first gives 10 - 110 = -100 wide and 50 high, the second 100 wide and 20 - 70 = -50 high.
  policy_->SetVideoWindowOverlay("c", H(1), H(2), H(3), 110, 20, 10, 70, 0, 0, 1);
  policy_->SetVideoWindowOverlay("c", H(1), H(2), H(3), 10, 70, 110, 20, 0, 0, 1);
  EXPECT_TRUE(engine_->video->Lines().empty()) << engine_->video->Dump();
  // One level-3 line for each refused call; a refusal is logged and not thrown.
  EXPECT_EQ(2, log.Count("Refusing overlay rectangle", 3)) << log.All();
}

TEST_F(BasePolicyMediaTest, WithoutAnEngineTheVideoOperationsDoNothing) {
  logger::testing::LogCapture log;
  policy_->sw_ShowVideo("c", true);
  // The failed assertion is a log line at level 4 and does not end the process, so the calls after
  // it still run.
  EXPECT_EQ(1, log.Count("ASSERTION FAILED!: (m_mmEngine)", 4));
  // The window placement looks up the call and asserts nothing.
  policy_->SetVideoWindow("c", H(7), 0, 0, 1, 1, 0);
  policy_->SetVideoWindowPosition("c", H(7), 0, 0, 1, 1);
  // The count covers the whole capture, so still 1 means that the two placement calls above added
  // no assertion of their own.
  EXPECT_EQ(1, log.Count("ASSERTION FAILED!"));
}

TEST_F(BasePolicyMediaTest, WhatTheEngineThrowsIsLogged) {
  policy_->SetMultimediaEngine(engine_);
  // With throw_ set the recording video engine throws from the grab. The policy has to catch it:
  // an exception that left GrabVideoImage would fail the test before the log is checked.
  engine_->video->throw_ = true;
  logger::testing::LogCapture log;
  policy_->GrabVideoImage("c", "/tmp", "x.png");
  EXPECT_TRUE(log.Has("threw exception: no still", 4)) << log.All();
}

TEST_F(BasePolicyMediaTest, MuteHoldAndPauseGoToTheCall) {
  auto call = CallUp(true);
  const std::string id = call->GetId();
  // Drops whatever the call's setup signalled, so that the lists below hold only the results of
  // the mutes.
  signals_.Clear();
  policy_->MuteAudio(id, 1, true);
  policy_->MuteVideo(id, 2, false);
  policy_->Hold(id, true);
  // Whole lists are compared, so order and number count as well. Hold reaches the call but raises
  // no signal, while both mutes do, including the one that switches the mute off.
  EXPECT_EQ((std::vector<std::string>{"MuteAudio 1", "MuteVideo 0", "Hold 1"}), call->ops.Lines());
  EXPECT_EQ((std::vector<std::string>{"AudioMuted 1", "VideoMuted 0"}), signals_.Lines());
  // An unknown call: nothing is muted and nothing is said.
  call->ops.Clear();
  signals_.Clear();
  policy_->MuteAudio("call-99", 1, true);
  policy_->MuteVideo("call-99", 1, true);
  policy_->Hold("call-99", true);
  EXPECT_TRUE(call->ops.Lines().empty());
  EXPECT_TRUE(signals_.Lines().empty());

  struct Case {
    const char* name;
    const char* call_id;  // Empty: the call's.
    const char* channel;
    const char* op;    // What the call heard; empty: nothing.
    const char* line;  // A level-3 line; empty: none.
  };
  // A pause reaches the call as a mute of the named channel: "audio" with true is heard as
  // "MuteAudio 1". It differs from MuteAudio on the policy in that no AudioMuted signal follows.
  // The channel name is compared with its case, so "Audio" is turned away with a log line.
  const Case kCases[] = {
      {"audio", "", "audio", "MuteAudio 1", ""},
      {"video", "", "video", "MuteVideo 1", ""},
      {"the name is exact", "", "Audio", "", "Unsupported channel name Audio"},
      {"an unknown call", "call-99", "audio", "", "Could not find a call for call ID call-99"},
  };
  for (const Case& c : kCases) {
    call->ops.Clear();
    logger::testing::LogCapture log;
    // The id is known only once the call exists, so the table leaves it empty and it is filled in
    // here. signals_ is not cleared in this loop, which lets the check after it cover all the
    // cases at once.
    policy_->PauseMedia(*c.call_id ? c.call_id : id, c.channel, true);
    EXPECT_EQ(*c.op ? std::vector<std::string>{c.op} : std::vector<std::string>{},
              call->ops.Lines())
        << c.name;
    if (*c.line) {
      EXPECT_TRUE(log.Has(c.line, 3)) << c.name << "\n" << log.All();
    }
  }
  // Pausing says nothing of a mute.
  EXPECT_TRUE(signals_.Lines().empty());
}

// The manager hands the levels to the audio engine, which keeps them.
TEST_F(BasePolicyMediaTest, TheLevelsAreTheMultimediaManagers) {
  // The audio engine is put in place before the engine is handed to the policy, so it is there
  // from the moment the manager receives the engine.
  engine_->audio = std::make_shared<testing::LevelAudioEngine>();
  policy_->SetMultimediaEngine(engine_);
  policy_->SetSpeaker("any", 3, true, 0.5f);
  EXPECT_FLOAT_EQ(0.5f, policy_->GetSpeakerLevel());
  policy_->SetMicLevel(0.25f);
  EXPECT_FLOAT_EQ(0.25f, policy_->GetMicLevel());
  // The qualified name calls the base class's own version and bypasses an override in the
  // recording manager. It shows that the level set through the policy is the one the base class
  // reports.
  EXPECT_FLOAT_EQ(0.25f, mm()->MultimediaManagerBase::GetMicLevel());
  // After Shutdown the levels read 0 and not the last values set, 0.25 and 0.5.
  policy_->Shutdown();
  EXPECT_FLOAT_EQ(0, policy_->GetMicLevel());
  EXPECT_FLOAT_EQ(0, policy_->GetSpeakerLevel());
}

TEST_F(BasePolicyMediaTest, TheStatisticsTablesAreTheCurrentCalls) {
  // The table is filled in through a reference. With no call both getters return false and must
  // leave the caller's rows as they were.
  StatisticsMap table{{"kept", "untouched"}};
  EXPECT_FALSE(policy_->GetAudioStatistics("c", table));
  EXPECT_FALSE(policy_->GetVideoStatistics("c", table));
  EXPECT_EQ((StatisticsMap{{"kept", "untouched"}}), table);

  // Audio only: no video table.
  auto audio_only = CallUp(false);
  MediaChannelStatsEx audio;
  audio.m_networkBytesSent = 999;
  audio.m_networkBytesReceived = 1500;
  audio.m_values["Codec"] = "speex";
  audio_only->channel(CallMediaType::AUDIO)->SetStats(audio);
  // The id is not used to find the call: a wrong one here and an empty one further down both give
  // the current call's table. Success replaces the contents, so the "kept" row is gone.
  ASSERT_TRUE(policy_->GetAudioStatistics("not this call's id", table));
  // The channel notes which kind it was asked for: 0 for the audio table, 1 for the video table.
  EXPECT_EQ(0, audio_only->channel(CallMediaType::AUDIO)->seen_kind());
  EXPECT_EQ(0u, table.count("kept"));
  EXPECT_EQ("speex", table["Codec"]);
  EXPECT_FALSE(policy_->GetVideoStatistics(audio_only->GetId(), table));
  // Since the statistics come from the current call whatever id is passed, the audio call is ended
  // and flushed before the video call takes its place.
  policy_->HangUp(audio_only->GetId());
  policy_->calls()->Flush();

  auto video_call = CallUp(true);
  MediaChannelStatsEx video;
  // The values lie on both sides of the point where a short form is added. 999 stays plain, 1500
  // bytes become "1500 (1.5K)" and 1500000 frames become "1500000 (1.5M)". The render rate of 1500
  // stays plain, so frame rates get no short form.
  video.m_networkBytesSent = 999;
  video.m_networkBytesReceived = 1500;
  video.m_framesSent = 1500000;
  video.m_framesRecvd = 12;
  video.m_IFramesReceived = 3;
  video.m_captureFPS = 30;
  video.m_renderFPS = 1500;
  video.m_mtu = 1200;
  // A channel's own row never replaces a standard one.
  video.m_values["Video Frames Sent"] = "forged";
  video.m_values["Decoder"] = "avcodec";
  video_call->channel(CallMediaType::VIDEO)->SetStats(video);
  ASSERT_TRUE(policy_->GetVideoStatistics("", table));
  EXPECT_EQ(1, video_call->channel(CallMediaType::VIDEO)->seen_kind());
  EXPECT_TRUE(video_call->channel(CallMediaType::VIDEO)->seen_video_zeroed());
  struct Row {
    const char* name;
    const char* value;
  };
  // The rows expected from the values above. "Video Frames Sent" must show the counter and not
  // "forged", while "Decoder" collides with no standard row and is taken over. The duration is not
  // set by this test.
  const Row kRows[] = {
      {"Call Duration", "00:00:07"},
      {"Video Bytes Sent", "999"},
      {"Video Bytes Received", "1500 (1.5K)"},
      {"Video Frames Sent", "1500000 (1.5M)"},
      {"Video Frames Received", "12"},
      {"I-Frames Received", "3"},
      {"Capture FPS", "30"},
      {"Render FPS", "1500"},
      {"Estimated MTU", "1200"},
      {"Decoder", "avcodec"},
  };
  // Indexing the table yields an empty string for a missing row, so an absent row fails the
  // comparison under its own name.
  for (const Row& r : kRows) EXPECT_EQ(r.value, table[r.name]) << r.name;
}

TEST_F(BasePolicyMediaTest, OnlyTheFirstKeyFrameAfterAResetIsReported) {
  auto call = CallUp(true);
  const std::string id = call->GetId();
  auto video = call->channel(CallMediaType::VIDEO);
  ui_.Clear();
  logger::testing::LogCapture log;
  video->RenderIframe(video);
  video->RenderIframe(video);
  // The two counts belong together. Two "Captured IFrame" lines prove that both frames arrived, so
  // the single notification means that the second was held back and not lost.
  EXPECT_EQ(1, ui_.Count("RemoteVideoAvailable " + id + " 0 1")) << ui_.Dump();
  EXPECT_EQ(2, log.Count("Captured IFrame", 1));
  // A subscriber that comes later hears of it at once.
  CallRecorder late;
  // ui_ steps aside while late is subscribed. late is a local object, so it has to be unsubscribed
  // before the test ends, and ui_ is put back because the last part of the test and TearDown both
  // expect it to be subscribed.
  policy_->Unsubscribe(&ui_);
  policy_->Subscribe(&late);
  EXPECT_EQ(1, late.Count("RemoteVideoAvailable " + id + " 0 1"));
  EXPECT_TRUE(log.Has("Subscribing to notifications AFTER having received the first I-frame!", 3));
  policy_->Unsubscribe(&late);
  policy_->Subscribe(&ui_);
  // After the call's reset the next first frame counts again.
  policy_->HangUp(id);
  policy_->calls()->Flush();
  // The reset runs on the worker after a delay of reset_ms, and the wait allows 50 ms more. It is
  // an ASSERT because without the reset the next call's first frame would still count as a repeat.
  ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
  auto next = CallUp(true);
  ui_.Clear();
  next->channel(CallMediaType::VIDEO)->RenderIframe(next->channel(CallMediaType::VIDEO));
  EXPECT_EQ(1, ui_.Count("RemoteVideoAvailable " + next->GetId() + " 0 1")) << ui_.Dump();
}

TEST_F(BasePolicyMediaTest, TheMultimediaInterfaceGoesToItsManager) {
  // The calls go through the interface pointer. The policy also implements the file-transfer
  // interface, which has a Subscribe and an Unsubscribe of its own.
  UiPolicyMultimediaManager* ui = policy_.get();
  // A made-up pointer that serves only as a number to recognise in the recorded line. It must
  // never be dereferenced, so nothing may notify this subscriber while the test runs.
  auto* subscriber = reinterpret_cast<UiPolicyMultimediaNotifications*>(H(5));
  struct Case {
    const char* name;
    // Operations without a result return an empty string, which lets them share one table with the
    // getters.
    std::function<std::string()> op;  // The result as text.
    const char* manager;              // What the manager heard.
    const char* result;
  };
  const Case kCases[] = {
      {"1", [&] { ui->sw_SetVideoWindow(H(1)); return std::string(); }, "sw_SetVideoWindow 1", ""},
      {"2", [&] { ui->sw_ShowCaptureVideo(true); return std::string(); }, "sw_ShowCaptureVideo 1", ""},
      {"3", [&] { ui->sw_SetCaptureVideoBitmapOverlay(H(1), H(2), 3, 4, 5, 6, 0.5f); return std::string(); },
       "sw_SetCaptureVideoBitmapOverlay 1 2 3 4 5 6 0.5", ""},
      {"4", [&] { ui->sw_SetCaptureWindowPosition(1, 2, 3, 4); return std::string(); },
       "sw_SetCaptureWindowPosition 1 2 3 4", ""},
      {"5", [&] { ui->sw_SetCaptureWindowOpacity(0.5f); return std::string(); },
       "sw_SetCaptureWindowOpacity 0.5", ""},
      {"6", [&] { return ui->GetAudioCaptureDevices().at(0); }, "GetAudioCaptureDevices", "mic"},
      {"7", [&] { return ui->GetAudioRenderDevices().at(0); }, "GetAudioRenderDevices", "speaker"},
      {"8", [&] { return ui->GetVideoCaptureDevices().at(0); }, "GetVideoCaptureDevices", "camera"},
      {"9", [&] { return ui->GetCurrentVideoCaptureDevice(); }, "GetCurrentVideoCaptureDevice", "camera"},
      {"10", [&] { ui->SetAudioCaptureDevice("mic"); return std::string(); }, "SetAudioCaptureDevice mic", ""},
      {"11", [&] { ui->SetAudioRenderDevice("spk"); return std::string(); }, "SetAudioRenderDevice spk", ""},
      {"12", [&] { ui->SetVideoCaptureDevice("cam"); return std::string(); }, "SetVideoCaptureDevice cam", ""},
      {"13", [&] { ui->SetCaptureWindow(H(1), 1, 2, 3, 4); return std::string(); },
       "SetCaptureWindow 1 1 2 3 4", ""},
      {"14", [&] { ui->SetCaptureWindowPosition(1, 2, 3, 4); return std::string(); },
       "SetCaptureWindowPosition 1 2 3 4", ""},
      {"15", [&] { ui->SetCaptureWindowOverlay(H(1), H(2), H(3), 1, 2, 3, 4, 5, 6, 0.5f); return std::string(); },
       "SetCaptureWindowOverlay 1 2 3 1 2 3 4 5 6 0.5", ""},
      {"16", [&] { ui->ShowCaptureVideo(false); return std::string(); }, "ShowCaptureVideo 0", ""},
      {"17", [&] { ui->RepaintCaptureVideo(); return std::string(); }, "RepaintCaptureVideo", ""},
      {"18", [&] { ui->GrabCaptureVideoImage("/tmp", "me.png"); return std::string(); },
       "GrabCaptureVideoImage /tmp me.png", ""},
      {"19", [&] { ui->Subscribe(subscriber); return std::string(); }, "Subscribe 5", ""},
      {"20", [&] { ui->Unsubscribe(subscriber); return std::string(); }, "Unsubscribe 5", ""},
      {"21", [&] { return ui->GetAudioCodecs().at(0).name; }, "GetAudioCodecs", "speex"},
      {"22", [&] { return ui->GetVideoCodecs().at(0).name; }, "GetVideoCodecs", "H264"},
      {"23", [&] { ui->SetAudioCodecPriorities(AudioCodecList(2)); return std::string(); },
       "SetAudioCodecPriorities 2", ""},
      {"24", [&] { ui->SetVideoCodecPriorities(VideoCodecList(3)); return std::string(); },
       "SetVideoCodecPriorities 3", ""},
      {"25", [&] { ui->SetMaxVideoBitrate(512000); return std::string(); }, "SetMaxVideoBitrate 512000", ""},
  };
  for (const Case& c : kCases) {
    mm()->Clear();
    // The operation runs inside this check, so it has to stay ahead of the one that reads the
    // manager's lines. For the codec priorities the recorded line holds only the list's length,
    // such as 2 for AudioCodecList(2).
    EXPECT_EQ(c.result, c.op()) << "operation " << c.name;
    EXPECT_EQ(std::vector<std::string>{c.manager}, mm()->Lines()) << "operation " << c.name;
  }
  // A manager that throws: logged, and the result is empty.
  mm()->throw_ = true;
  logger::testing::LogCapture log;
  // The exception stops in the policy, and the caller gets an empty list in its place.
  EXPECT_TRUE(ui->GetVideoCodecs().empty());
  EXPECT_TRUE(log.Has("threw exception: no codecs", 4)) << log.All();
  // Without the manager: empty results, nothing logged.
  policy_->Shutdown();
  // This capture starts after Shutdown, so lines written by the shutdown itself do not count
  // against the demand that nothing at all is logged.
  logger::testing::LogCapture quiet;
  EXPECT_TRUE(ui->GetAudioCaptureDevices().empty());
  EXPECT_TRUE(ui->GetCurrentVideoCaptureDevice().empty());
  EXPECT_TRUE(ui->GetAudioCodecs().empty());
  ui->SetVideoCaptureDevice("cam");
  EXPECT_TRUE(quiet.records().empty()) << quiet.All();
}

TEST_F(BasePolicyMediaTest, ACameraSwitchPausesTheCallsMediaOnce) {
  // No call exists yet, so the switch goes to the manager and there is no media to pause.
  policy_->SetVideoCaptureDevice("first");
  EXPECT_EQ(std::vector<std::string>{"SetVideoCaptureDevice first"}, mm()->Lines());
  auto call = CallUp(true);
  mm()->Clear();
  policy_->SetVideoCaptureDevice("second");
  // One pause and one release, in this order. A second pair, or a pause without its release, fails
  // the comparison.
  EXPECT_EQ((std::vector<std::string>{"PauseMedia 1", "PauseMedia 0"}), call->ops.Lines());
  EXPECT_EQ(std::vector<std::string>{"SetVideoCaptureDevice second"}, mm()->Lines());
}

TEST_F(BasePolicyMediaTest, TheFileTransferInterfaceGoesToItsManager) {
  UiPolicyFileTransferManager* ui = policy_.get();
  auto* subscriber = reinterpret_cast<UiPolicyFileTransferNotifications*>(H(6));
  struct Case {
    const char* name;
    std::function<std::string()> op;
    const char* manager;
    const char* result;
  };
  // Results are turned into text: a true IsTransferPaused reads "1". tm_year counts from 1900, so
  // "126" is the year 2026. For ShareFiles the recorder keeps the number of files, here 2, and not
  // their names.
  const Case kCases[] = {
      {"1", [&] { ui->Subscribe(subscriber); return std::string(); }, "Subscribe 6", ""},
      {"2", [&] { ui->Unsubscribe(subscriber); return std::string(); }, "Unsubscribe 6", ""},
      {"3", [&] { ui->SetDefaultTransferFolder("/in"); return std::string(); },
       "SetDefaultTransferFolder /in", ""},
      {"4", [&] { return ui->GetDefaultTransferFolder(); }, "GetDefaultTransferFolder", "/downloads"},
      {"5", [&] { ui->ShareFiles("bob@tovo.test/desk", {"a", "b"}); return std::string(); },
       "ShareFiles bob@tovo.test/desk 2", ""},
      {"6", [&] { ui->AcceptTransfer("x1", "/in"); return std::string(); }, "AcceptTransfer x1 /in", ""},
      {"7", [&] { ui->RejectTransfer("x1"); return std::string(); }, "RejectTransfer x1", ""},
      {"8", [&] { ui->CancelTransfer("x1"); return std::string(); }, "CancelTransfer x1", ""},
      {"9", [&] { ui->PauseTransfer("x1", true); return std::string(); }, "PauseTransfer x1 1", ""},
      {"10", [&] { return ui->GetTransferRemoteJid("x1"); }, "GetTransferRemoteJid x1",
       "bob@tovo.test/desk"},
      {"11", [&] { return std::to_string(ui->IsTransferPaused("x1")); }, "IsTransferPaused x1", "1"},
      {"12", [&] { return std::to_string(ui->GetTransferStartTime("x1").tm_year); },
       "GetTransferStartTime x1", "126"},
      {"13", [&] { return std::to_string(ui->GetTransferDuration("x1")); }, "GetTransferDuration x1",
       "42"},
      {"14", [&] { return ui->GetTransferDestination("x1", 0); }, "GetTransferDestination x1 0",
       "/downloads/a.txt"},
  };
  for (const Case& c : kCases) {
    ft()->Clear();
    EXPECT_EQ(c.result, c.op()) << "operation " << c.name;
    EXPECT_EQ(std::vector<std::string>{c.manager}, ft()->Lines()) << "operation " << c.name;
  }
  // What the manager throws reaches the caller.
  ft()->throw_ = true;
  // The file-transfer calls differ here from the multimedia ones: the policy does not catch the
  // exception, so callers have to be ready for it.
  EXPECT_THROW(ui->AcceptTransfer("x1", "/in"), std::runtime_error);
  policy_->Shutdown();
  // After Shutdown the getters answer with an empty string and false instead of throwing.
  EXPECT_EQ("", ui->GetDefaultTransferFolder());
  EXPECT_FALSE(ui->IsTransferPaused("x1"));
}

// Make() without arguments yields managers that do not record. The transfer folder is remembered,
// and accepting an unknown transfer id is logged at level 4 and does not throw. There is no
// fixture here, so the test shuts the policy down itself.
TEST(BasePolicyManagersTest, TheLeastManagersAnswerEmpty) {
  auto policy = CallTestPolicy::Make();
  logger::testing::LogCapture log;
  EXPECT_TRUE(policy->GetVideoCaptureDevices().empty());
  policy->SetDefaultTransferFolder("/in");
  EXPECT_EQ("/in", policy->GetDefaultTransferFolder());
  policy->AcceptTransfer("x9", "");
  EXPECT_TRUE(log.Has("Unknown transfer id x9", 4));
  policy->Shutdown();
}

// The result is judged by two level-2 log lines alone, the second of which must carry the full
// address of the receiver.
TEST(BasePolicyShareFileTest, AFileGoesToTheSessionsFileShareManager) {
  auto policy = CallTestPolicy::Make();
  logger::testing::LogCapture log;
  policy->ShareFile("bob@tovo.test/desk", "/home/alice", "photo.png");
  EXPECT_TRUE(log.Has("~~~ Initiating File Transfer", 2));
  EXPECT_TRUE(log.Has("Received request to share file with bob@tovo.test/desk", 2)) << log.All();
  policy->Shutdown();
}

}  // namespace
}  // namespace mox
