// Pictures of the test-pattern camera for the video benchmarks.
#ifndef MEDIACORE_BENCH_CAMERAPICTURES_H_
#define MEDIACORE_BENCH_CAMERAPICTURES_H_

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

#endif  // MEDIACORE_BENCH_CAMERAPICTURES_H_
