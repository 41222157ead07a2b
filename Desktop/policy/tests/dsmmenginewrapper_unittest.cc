#include "Desktop/policy/dsmmenginewrapper.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Desktop/policy/tests/fakeengines.h"
#include "mediacore/win32engines.h"

namespace {

using fakeengines::Calls;
using fakeengines::Record;

class DSMMEngineWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { fakeengines::current() = &rec_; }
  void TearDown() override { fakeengines::current() = nullptr; }
  // The calls after construction.
  std::vector<std::string> CallsSince(size_t from) {
    return std::vector<std::string>(rec_.calls.begin() + from, rec_.calls.end());
  }
  Record rec_;
};

TEST_F(DSMMEngineWrapperTest, MakesBothEnginesAndReturnsThemVideoFirst) {
  {
    DSMMEngineWrapper wrapper(fakeengines::Library());
    EXPECT_EQ(&wrapper, rec_.owner);
    EXPECT_TRUE(wrapper.HasAudioEngine());
    EXPECT_TRUE(wrapper.HasVideoEngine());
    EXPECT_FALSE(wrapper.IsInitialized());
  }
  EXPECT_EQ((Calls{"audio Create true true", "video Create", "video Destroy", "audio Destroy"}),
            rec_.calls);
}

TEST_F(DSMMEngineWrapperTest, AVideoEngineThatCannotBeMadeReturnsTheAudioEngine) {
  rec_.videoCreateThrows = true;
  EXPECT_THROW(DSMMEngineWrapper wrapper(fakeengines::Library()), std::runtime_error);
  EXPECT_EQ((Calls{"audio Create true true", "video Create", "audio Destroy"}), rec_.calls);
}

TEST_F(DSMMEngineWrapperTest, ParameterBlocks) {
  DSMMEngineWrapper::AudioInitParams audio;
  audio.window = reinterpret_cast<mox::WindowHandle>(0x4711);
  DSMMEngineWrapper::VideoInitParams video;
  video.first = 3;
  video.second = 4;
  // Records of another kind count as absent.
  Win32AudioEngine::InitParams foreignAudio;
  foreignAudio.window = reinterpret_cast<mox::WindowHandle>(0x99);
  Win32VideoEngine::InitParams foreignVideo;
  foreignVideo.first = 7;
  mox::MultimediaEngineInitParams ours{&audio, &video};
  mox::MultimediaEngineInitParams foreign{&foreignAudio, &foreignVideo};
  mox::MultimediaEngineInitParams empty{nullptr, nullptr};
  struct Case {
    const char* name;
    const mox::MultimediaEngineInitParams* block;
    mox::WindowHandle window;
    uint32_t first, second;
  } kCases[] = {
      {"null block", nullptr, nullptr, 0, 0},
      {"block of null records", &empty, nullptr, 0, 0},
      {"records of other types", &foreign, nullptr, 0, 0},
      {"our records are copied", &ours, audio.window, 3, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Record fresh;
    rec_ = fresh;
    DSMMEngineWrapper wrapper(fakeengines::Library());
    size_t made = rec_.calls.size();
    EXPECT_TRUE(wrapper.Init(c.block));
    EXPECT_TRUE(wrapper.IsInitialized());
    EXPECT_TRUE(rec_.audioParamsOfLibrary);
    EXPECT_TRUE(rec_.videoParamsOfLibrary);
    EXPECT_EQ(c.window, rec_.window);
    EXPECT_EQ(c.first, rec_.first);
    EXPECT_EQ(c.second, rec_.second);
    EXPECT_EQ((Calls{"audio Init", "audio render ''", "audio capture ''", "video Init"}),
              CallsSince(made));
  }
}

TEST_F(DSMMEngineWrapperTest, StartFailures) {
  struct Case {
    const char* name;
    bool audioStarts, videoStarts;
    Calls expected;  // From Init to the end of a Terminate.
  } kCases[] = {
      {"audio fails: video never starts", false, true, {"audio Init"}},
      // The audio engine is stopped again: nothing stays running that
      // Terminate would not stop.
      {"video fails: audio is stopped again",
       true,
       false,
       {"audio Init", "audio render ''", "audio capture ''", "video Init", "audio Terminate"}},
      {"both start: Terminate stops both",
       true,
       true,
       {"audio Init", "audio render ''", "audio capture ''", "video Init", "audio Terminate",
        "video Terminate"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Record fresh;
    rec_ = fresh;
    rec_.audioStarts = c.audioStarts;
    rec_.videoStarts = c.videoStarts;
    DSMMEngineWrapper wrapper(fakeengines::Library());
    size_t made = rec_.calls.size();
    bool ok = c.audioStarts && c.videoStarts;
    EXPECT_EQ(ok, wrapper.Init(nullptr));
    EXPECT_EQ(ok, wrapper.IsInitialized());
    wrapper.Terminate();
    EXPECT_FALSE(wrapper.IsInitialized());
    EXPECT_EQ(c.expected, CallsSince(made));
  }
}

TEST_F(DSMMEngineWrapperTest, ASecondInitTouchesNothing) {
  DSMMEngineWrapper wrapper(fakeengines::Library());
  ASSERT_TRUE(wrapper.Init(nullptr));
  size_t before = rec_.calls.size();
  EXPECT_TRUE(wrapper.Init(nullptr));
  EXPECT_EQ(before, rec_.calls.size());
  wrapper.Terminate();
  size_t after = rec_.calls.size();
  wrapper.Terminate();  // Not initialised: nothing happens.
  EXPECT_EQ(after, rec_.calls.size());
  // Init after Terminate starts again.
  EXPECT_TRUE(wrapper.Init(nullptr));
  EXPECT_TRUE(wrapper.IsInitialized());
}

TEST_F(DSMMEngineWrapperTest, AHolderKeepsAnEngineAfterTheWrapper) {
  mox::AudioEnginePtr audio;
  {
    DSMMEngineWrapper wrapper(fakeengines::Library());
    audio = wrapper.GetAudioEngine();
  }
  EXPECT_EQ((Calls{"audio Create true true", "video Create", "video Destroy"}), rec_.calls);
  audio.reset();
  EXPECT_EQ("audio Destroy", rec_.calls.back());
}

TEST(DSMMEngineWrapperMediacoreTest, StartsAndStopsTheLibrarysEngines) {
  DSMMEngineWrapper wrapper;
  ASSERT_TRUE(wrapper.Init(nullptr));
  EXPECT_TRUE(wrapper.IsInitialized());
  mox::VideoEnginePtr video = wrapper.GetVideoEngine();
  // The library's engine lists its test-pattern camera first; an empty
  // name takes that camera's path, which is then the current device.
  const std::vector<std::string> cameras = video->GetAvailableCaptureDevices();
  ASSERT_FALSE(cameras.empty());
  const std::string path = cameras[0].substr(cameras[0].find('~') + 1);
  EXPECT_EQ(mox::kCapDevOk, video->SetCaptureDevice(""));
  EXPECT_EQ(path, video->GetCaptureDevice());
  EXPECT_EQ(mox::kCapDevUnchanged, video->SetCaptureDevice(path));
  EXPECT_EQ(2u, video->GetCodecs().size());
  wrapper.Terminate();
  EXPECT_FALSE(wrapper.IsInitialized());
}

}  // namespace
