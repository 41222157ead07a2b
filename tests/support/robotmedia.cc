/*
 * Starts the media engines with a WAV file as microphone and a test pattern as camera, and writes
 * a single test-pattern picture to a PNG. The two jobs share no state: the picture comes from a
 * camera object of its own, so it needs no running engine. An engine that was started is handed to
 * the caller, who ends it with StopRobotMedia.
 */
#include "tests/support/robotmedia.h"

#include <linux/videodev2.h>
#include <unistd.h>

#include <QImage>

#include <cstdlib>
#include <memory>

#include "Desktop/policy/dsmmenginewrapper.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/videocapture.h"
#include "mediacore/win32engines.h"

namespace tovo_test {

mox::MultimediaEnginePtr StartRobotMedia(const std::string& tone, std::string* why) {
  // The device would capture silence from a file it cannot read.
  if (access(tone.c_str(), R_OK) != 0) {
    *why = tone + " is not a readable file";
    return nullptr;
  }
  // The final 1 replaces any earlier value, and the variable stays set even when a later step
  // fails.
  setenv("TOVO_WAV_CAPTURE", tone.c_str(), 1);
  auto engine = std::make_shared<DSMMEngineWrapper>();
  // No window is handed down: the robot shows nothing of what it gets.
  DSMMEngineWrapper::AudioInitParams audio;
  DSMMEngineWrapper::VideoInitParams video;
  mox::MultimediaEngineInitParams block;
  block.audio = &audio;
  block.video = &video;
  if (!engine->Init(&block)) {
    *why = "the media engines did not start";
    return nullptr;
  }
  engine->GetAudioEngine()->SetRenderDevice(kPacedNullDevice);
  const mox::MediaEngineCapDevRetCode microphone = engine->GetAudioEngine()->SetCaptureDevice(kPacedWavDevice);
  const mox::MediaEngineCapDevRetCode camera = engine->GetVideoEngine()->SetCaptureDevice(kTestPatternCameraPath);
  // A negative code from either device fails the start: codes 0 and -1 end the engine, and the
  // message ends in "(0, -1)".
  if (microphone < 0 || camera < 0) {
    engine->Terminate();
    *why = "the engines took neither \"tovo-wav\" nor the test-pattern camera (" + std::to_string(microphone) +
           ", " + std::to_string(camera) + ")";
    return nullptr;
  }
  return engine;
}

void StopRobotMedia(const mox::MultimediaEnginePtr& engine) {
  if (engine) engine->Terminate();
}

bool WritePatternPicture(const std::string& path, std::string* why) {
  // A name of its own: the engine's camera may be open at the same time.
  std::unique_ptr<VideoDeviceIo> camera = CreateTestPatternCamera("robot snapshot", 15);
  CaptureSize size;
  size.width = 640;
  size.height = 480;
  uint32_t bytes = 0;
  const uint8_t* data = nullptr;
  uint32_t used = 0, index = 0;
  // The steps run in order and stop at the first failure. A 640 x 480 frame needs 640 * 480 * 3 =
  // 921600 bytes; a shorter one is refused, since QImage would read past its end.
  if (camera->Open() != 0 || camera->SetFormat(V4L2_PIX_FMT_RGB24, &size, &bytes) != 0 ||
      camera->StartStreaming() != 0 || camera->Dequeue(2000, &data, &used, &index) != 0 ||
      used < size.width * size.height * 3) {
    camera->Close();
    *why = "the test-pattern camera gave no picture";
    return false;
  }
  // QImage only wraps the camera's buffer here, so the picture must be saved before Requeue gives
  // that buffer back.
  const QImage picture(data, static_cast<int>(size.width), static_cast<int>(size.height),
                       static_cast<int>(size.width * 3), QImage::Format_RGB888);
  const bool saved = picture.copy().save(QString::fromStdString(path), "PNG");
  camera->Requeue(index);
  camera->StopStreaming();
  camera->Close();
  if (!saved) *why = path + " was not written";
  return saved;
}

}  // namespace tovo_test
