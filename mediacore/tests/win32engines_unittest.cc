/*
 * Checks that the Win32 factories create the library's own voice and video engines and pass on
 * their owner, then goes through the voice engine's simple state: codecs, device names and
 * subscriber. No audio or video runs here.
 */
#include "mediacore/win32engines.h"

#include <gtest/gtest.h>

#include <memory>

#include "mediacore/moxvideoengine.h"
#include "mediacore/moxvoiceengine.h"

namespace {

TEST(Win32EnginesTest, DestroyIgnoresNull) {
  // There is no result to compare; the test passes if both calls return.
  Win32AudioEngine::Destroy(nullptr);
  Win32VideoEngine::Destroy(nullptr);
}

TEST(Win32EnginesTest, CreateMakesTheLibrarysEnginesForTheirOwner) {
  // A made-up address, good only for comparing. It works as long as the engines just store their
  // owner and don't use it.
  mox::MultimediaEngine* owner = reinterpret_cast<mox::MultimediaEngine*>(0x1234);
  // With Destroy as the deleter, the engine is released through its own factory class, also when
  // an ASSERT leaves the test early.
  std::unique_ptr<mox::AudioEngine, void (*)(mox::AudioEngine*)> audio(
      Win32AudioEngine::Create(false, true, owner), &Win32AudioEngine::Destroy);
  std::unique_ptr<mox::VideoEngine, void (*)(mox::VideoEngine*)> video(
      Win32VideoEngine::Create(true, false, owner), &Win32VideoEngine::Destroy);
  // These must be ASSERTs, since the lines below dereference the same casts.
  ASSERT_NE(nullptr, dynamic_cast<CMoxVoiceEngine*>(audio.get()));
  ASSERT_NE(nullptr, dynamic_cast<CMoxVideoEngine*>(video.get()));
  EXPECT_EQ(owner, dynamic_cast<CMoxVoiceEngine*>(audio.get())->GetMoxMMEngine());
  EXPECT_EQ(owner, dynamic_cast<CMoxVideoEngine*>(video.get())->GetMoxMMEngine());
}

// The voice engine's names, codec, inert features and single subscriber.
TEST(Win32EnginesTest, VoiceEngineNamesCodecAndSubscriber) {
  CMoxVoiceEngine engine(nullptr);
  EXPECT_TRUE(engine.GetCodecs().empty());
  EXPECT_EQ(0.0f, engine.GetMicLevel()) << "before Init";
  EXPECT_TRUE(engine.Init(nullptr));
  // The codec list is empty until Init fills it, so the order of these checks matters.
  ASSERT_EQ(1u, engine.GetCodecs().size());
  EXPECT_EQ(99, engine.GetCodecs()[0].id);
  EXPECT_EQ("speex", engine.GetCodecs()[0].name);
  EXPECT_EQ(16000, engine.GetCodecs()[0].clockrate);
  EXPECT_EQ(mox::kCapDevOk, engine.SetCaptureDevice("mic"));
  EXPECT_EQ(mox::kCapDevOk, engine.SetCaptureDevice("mic")) << "no unchanged result";
  EXPECT_EQ("mic", engine.GetCaptureDevice());
  engine.SetRenderDevice("speaker");
  EXPECT_EQ("speaker", engine.GetRenderDevice());
  EXPECT_FALSE(engine.HasAEC());
  EXPECT_FALSE(engine.HasAGC());
  EXPECT_FALSE(engine.HasNS());
  EXPECT_FALSE(engine.GetChannel(0)) << "no channel made yet";
  // Another invented pointer, compared but not called through.
  mox::AudioEngineNotifications* s = reinterpret_cast<mox::AudioEngineNotifications*>(0x10);
  engine.Subscribe(s);
  EXPECT_EQ(s, engine.AudioEngineNotifications());
  // Passes a different pointer from the subscribed one; the single slot is emptied all the same.
  engine.Unsubscribe(reinterpret_cast<mox::AudioEngineNotifications*>(0x20));
  EXPECT_EQ(nullptr, engine.AudioEngineNotifications()) << "whatever the argument";
}

}  // namespace
