// The program's view of Mediacore: only the four exported functions and the
// mox interfaces, across the shared library's boundary (everything else in
// it is hidden).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "mediacore/win32engines.h"

namespace {

TEST(MediacoreBoundaryTest, MakesAndDestroysBothEngines) {
  mox::AudioEngine* audio = Win32AudioEngine::Create(true, true, nullptr);
  mox::VideoEngine* video = Win32VideoEngine::Create(true, true, nullptr);
  ASSERT_NE(nullptr, audio);
  ASSERT_NE(nullptr, video);

  // Before Init: two default codecs.
  std::vector<mox::Codec> codecs = video->GetCodecs();
  ASSERT_EQ(2u, codecs.size());
  EXPECT_EQ(-1, codecs[0].id);
  EXPECT_EQ(-1, codecs[1].id);

  // The library's own start records pass its run-time type test.
  Win32AudioEngine::InitParams audioParams;
  Win32VideoEngine::InitParams videoParams;
  EXPECT_TRUE(audio->Init(&audioParams));
  EXPECT_TRUE(video->Init(&videoParams));
  codecs = video->GetCodecs();
  ASSERT_EQ(2u, codecs.size());
  EXPECT_EQ(96, codecs[0].id);
  EXPECT_EQ(640, codecs[0].width());
  EXPECT_EQ(480, codecs[0].height());
  EXPECT_EQ(96, codecs[1].id);
  EXPECT_EQ(320, codecs[1].width());
  EXPECT_EQ(240, codecs[1].height());
  EXPECT_EQ(768000, codecs[0].bitrate);

  // A channel crosses as an interface and is deleted by the program.
  mox::MediaChannel* channel = video->CreateChannel();
  ASSERT_NE(nullptr, channel);
  EXPECT_NE(nullptr, dynamic_cast<mox::VideoChannel*>(channel));
  EXPECT_EQ(channel, video->GetChannel(0));
  delete channel;
  EXPECT_EQ(nullptr, video->GetChannel(0));

  audio->Terminate();
  video->Terminate();
  Win32VideoEngine::Destroy(video);
  Win32AudioEngine::Destroy(audio);
}

TEST(MediacoreBoundaryTest, DestroyIgnoresNull) {
  Win32AudioEngine::Destroy(nullptr);
  Win32VideoEngine::Destroy(nullptr);
}

TEST(MediacoreBoundaryTest, OnlyTheEngineEntryIsExported) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(nullptr, self);
  // An exported function is found, a hidden helper of the library is not.
  EXPECT_NE(nullptr, dlsym(self, "_ZN16Win32VideoEngine6CreateEbbPN3mox16MultimediaEngineE"));
  EXPECT_EQ(nullptr, dlsym(self, "_Z14AcquireRtpSsrcv"));
  EXPECT_EQ(nullptr, dlsym(self, "_Z16ListVideoDevicesv"));
  dlclose(self);
}

}  // namespace
