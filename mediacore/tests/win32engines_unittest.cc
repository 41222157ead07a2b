#include "mediacore/win32engines.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct CaptureCase {
  const char* name;
  const char* first;   // Selected before, when not null.
  const char* device;  // Then asked for.
  mox::MediaEngineCapDevRetCode expected;
};

TEST(Win32VideoEngineTest, CaptureDeviceChoices) {
  const CaptureCase kCases[] = {
      {"empty name takes the test pattern", nullptr, "", mox::kCapDevOk},
      {"test pattern by name", nullptr, kTestPatternCamera, mox::kCapDevOk},
      {"same device again is unchanged", kTestPatternCamera, kTestPatternCamera,
       mox::kCapDevUnchanged},
      {"empty name after the default is unchanged", "", "", mox::kCapDevUnchanged},
      {"unknown camera cannot start", nullptr, "/dev/video9", mox::kCapDevCannotStart},
  };
  for (const CaptureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<mox::VideoEngine, void (*)(mox::VideoEngine*)> engine(
        Win32VideoEngine::Create(true, true, nullptr), &Win32VideoEngine::Destroy);
    ASSERT_TRUE(engine->Init(nullptr));
    if (c.first) engine->SetCaptureDevice(c.first);
    EXPECT_EQ(c.expected, engine->SetCaptureDevice(c.device));
    engine->Terminate();
  }
}

TEST(Win32EnginesTest, DestroyIgnoresNull) {
  Win32AudioEngine::Destroy(nullptr);
  Win32VideoEngine::Destroy(nullptr);
}

}  // namespace
