// What the video benchmarks share: pictures of the test-pattern camera and
// the parameter record the codec controller makes its encoder with.
#ifndef MEDIACORE_BENCH_VIDEOBENCH_H_
#define MEDIACORE_BENCH_VIDEOBENCH_H_

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/h264encoderparams.h"
#include "mediacore/modulepath.h"
#include "mediacore/videocapture.h"

// |count| YUY2 pictures of |width| x |height| from the test-pattern camera
// |name|; fewer when the camera fails.
inline std::vector<std::vector<uint8_t>> CameraPictures(const std::string& name, int width,
                                                        int height, int count) {
  std::vector<std::vector<uint8_t>> pictures;
  std::unique_ptr<VideoDeviceIo> camera = CreateTestPatternCamera(name, 30);
  CaptureSize size;
  size.width = static_cast<uint32_t>(width);
  size.height = static_cast<uint32_t>(height);
  uint32_t bytes = 0;
  if (camera->Open() != 0 || camera->SetFormat(V4L2_PIX_FMT_YUYV, &size, &bytes) != 0 ||
      camera->StartStreaming() != 0)
    return pictures;
  while (static_cast<int>(pictures.size()) < count) {
    const uint8_t* data = nullptr;
    uint32_t used = 0, index = 0;
    if (camera->Dequeue(1000, &data, &used, &index) != 0) break;
    pictures.emplace_back(data, data + used);
    camera->Requeue(index);
  }
  camera->StopStreaming();
  camera->Close();
  return pictures;
}

// The controller's record for a |width| x |height| encoder: the shipped
// parameter file with its key-frame and refresh settings.
inline UMC::H264EncoderParams ControllerEncoderParams(int width, int height) {
  UMC::H264EncoderParams params;
  params.ReadParamFile((MediacoreModuleDirectory() + "/h264.txt").c_str());
  params.key_frame_controls.method = 1;
  params.key_frame_controls.idr_interval = 1;
  params.intra_refresh_level = 1;
  params.info.width = width;
  params.info.height = height;
  params.info.framerate = 15.0;
  params.use_access_unit_delimiters = false;
  return params;
}

#endif  // MEDIACORE_BENCH_VIDEOBENCH_H_
