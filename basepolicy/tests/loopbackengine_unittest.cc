#include "basepolicy/loopbackengine.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopbackEngineTest, StartsTwoIdleEnginesWithOrWithoutParameters) {
  mox::LoopbackEngine engine;
  EXPECT_TRUE(engine.HasAudioEngine());
  EXPECT_TRUE(engine.HasVideoEngine());
  EXPECT_TRUE(engine.Init(nullptr));
  mox::MultimediaEngineInitParams block;
  EXPECT_TRUE(engine.Init(&block));
  EXPECT_EQ(mox::kCapDevOk, engine.GetVideoEngine()->SetCaptureDevice(""));
  engine.Terminate();
  EXPECT_TRUE(engine.GetAudioEngine() != nullptr);
}

}  // namespace
