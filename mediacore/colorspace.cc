/*
 * Turns each camera frame into one YUY2 picture in output_, which goes first to the consumer's
 * queue and then to the preview. OnFrame follows changes of the camera's format through
 * SetMediaType and passes the bytes to Receive; that runs Transform, which calls Duplicate once
 * the scaling has worked. The conversion reads only the stored input format, so that format has to
 * be set before frames are handed to Receive directly.
 */
#include "mediacore/colorspace.h"

#include "mediacore/mediacorelog.h"

namespace {
const char kSource[] = "MoxColorSpace";
}  // namespace

// output_ gets its full size here and is not resized later, so the pointer given to the scaler,
// the consumer and the preview has kOutputFrameBytes behind it.
CMoxColorSpace::CMoxColorSpace(VideoFrameConsumer* consumer)
    : consumer_(consumer), output_(kOutputFrameBytes, 0) {}

CMoxColorSpace::~CMoxColorSpace() = default;

// Takes the lock that Receive holds across ShowFrame, so once this returns the previous preview is
// no longer in use and may be deleted. It must not be called from inside ShowFrame, because the
// mutex is not recursive.
void CMoxColorSpace::SetPreview(FramePreview* preview) {
  std::lock_guard<std::mutex> lock(preview_lock_);
  preview_ = preview;
}

HRESULT CMoxColorSpace::CheckTransform(VideoMediaType* input, const VideoMediaType& output) {
  if (!input || !input->has_video_info || !output.has_video_info ||
      input->majortype != output.majortype) {
    MEDIACORE_LOG(kSource, 2) << "CMoxColorSpace::CheckTransform is rejecting this option.";
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Frame times count units of 100 ns, so 666666 is about 15 frames a second. The caller's type is
  // changed too, not just the stored copy.
  input->format.AvgTimePerFrame = 666666;
  input_format_ = input->format;
  input_subtype_ = input->subtype;
  output_format_ = output.format;
  return S_OK;
}

HRESULT CMoxColorSpace::GetMediaType(int position, VideoMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // A success code, which FAILED() does not catch: a caller stepping through the positions can
  // tell the end of the list from a bad argument.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!type) return E_POINTER;
  if (!input_connected_) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: (" << "m_pInput->IsConnected()" << ")";
  }
  *type = VideoMediaType();
  type->majortype = kMajorTypeVideo;
  type->subtype = kPixelYuyv;
  type->sample_size = kOutputFrameBytes;
  VideoInfoHeader& f = type->format;
  f.AvgTimePerFrame = 333333;
  f.bmiHeader.biWidth = kOutputWidth;
  f.bmiHeader.biHeight = kOutputHeight;
  f.bmiHeader.biCompression = kCompressionYuy2;
  // Both values come from the stored input format, so the input type has to be set before this one
  // is asked for.
  f.bmiHeader.biBitCount = input_format_.bmiHeader.biBitCount;
  f.bmiHeader.biSizeImage = input_format_.bmiHeader.biSizeImage;
  return S_OK;
}

HRESULT CMoxColorSpace::SetMediaType(PinDirection direction, const VideoMediaType& type) {
  if (!type.has_video_info) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: (" << "pmt->formattype == FORMAT_VideoInfo"
                              << ")";
  }
  if (direction == PinDirection::kInput) {
    if (type.has_video_info) {
      input_format_ = type.format;
      input_subtype_ = type.subtype;
    }
    input_connected_ = true;
  } else if (direction != PinDirection::kOutput) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: (" << "direction == PINDIR_OUTPUT" << ")";
  }
  return S_OK;
}

HRESULT CMoxColorSpace::DecideBufferSize(const AllocatorProperties* input,
                                         AllocatorProperties* request,
                                         const AllocatorProperties& actual) {
  if (!input) return E_UNEXPECTED;
  if (!request) return E_POINTER;
  if (request->cbAlign == 0) request->cbAlign = 1;
  request->cBuffers = 1;
  // The request may grow to the input's buffer size but does not shrink. The result depends on the
  // grant alone: an input of 460800 bytes and a grant of 153600 give E_FAIL.
  request->cbBuffer = std::max(request->cbBuffer, input->cbBuffer);
  return actual.cbBuffer < input->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CMoxColorSpace::Receive(const VideoMediaType* announced, const uint8_t* data,
                                size_t bytes) {
  if (announced && announced->has_video_info) {
    MEDIACORE_LOG(kSource, 2) << "FRAME SIZE CHANGED! input frame size is W: "
                              << announced->format.bmiHeader.biWidth
                              << " H: " << announced->format.bmiHeader.biHeight;
  }
  if (bytes == 0) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: (" << "m_SampleProps.cbData != 0" << ")";
  }
  const HRESULT hr = Transform(data, bytes);
  if (hr != S_OK) return hr;
  std::lock_guard<std::mutex> lock(preview_lock_);
  if (preview_) preview_->ShowFrame(output_.data());
  return S_OK;
}

void CMoxColorSpace::OnFrame(const VideoMediaType& format, const uint8_t* data, size_t bytes) {
  // The sign of biHeight takes part in the comparison, as it should: for RGB it tells which row
  // comes first.
  if (!input_connected_ || format.subtype != input_subtype_ ||
      format.format.bmiHeader.biWidth != input_format_.bmiHeader.biWidth ||
      format.format.bmiHeader.biHeight != input_format_.bmiHeader.biHeight) {
    SetMediaType(PinDirection::kInput, format);
  }
  Receive(nullptr, data, bytes);
}

HRESULT CMoxColorSpace::Transform(const uint8_t* data, size_t bytes) {
  const BitmapInfoHeader& h = input_format_.bmiHeader;
  // Compression 0 with an RGB subtype keeps its byte order; a bare RGB
  // header is blue, green, red.
  uint32_t subtype = input_subtype_;
  if (h.biCompression == kCompressionYuy2) {
    subtype = kPixelYuyv;
  } else if (h.biCompression == kCompressionI420) {
    subtype = kPixelI420;
  } else if (h.biCompression == kCompressionRgb) {
    if (subtype != kPixelRgb24) subtype = kPixelBgr24;
  } else {
    return S_OK;  // Unknown compression: nothing converted or queued.
  }
  // A height of -480 means 480 rows, top row first. With RGB, +480 means bottom row first; for the
  // YUV formats the sign makes no difference.
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool bottomUp = h.biCompression == kCompressionRgb && h.biHeight > 0;
  if (!scaler_.Scale(subtype, h.biWidth, height, bottomUp, data, bytes, output_.data())) {
    MEDIACORE_LOG(kSource, 2) << "CMoxColorSpace::Transform FAILED?";
    return E_FAIL;
  }
  Duplicate();
  return S_OK;
}

// Between the pop and the push this call alone holds the element, so each way out after the pop
// has to push it to one of the two queues, or the pool would be an element short from then on.
bool VideoFrameConsumer::Deliver(const uint8_t* frame, uint32_t bytes) {
  if (GetState() != 2) return false;
  QueueElement* element = nullptr;
  if (!SampleQueuePop(FreePool(), &element, true) || !element) return false;
  if (QueueElementFill(element, bytes, frame) != 0) {
    MEDIACORE_LOG(kSource, 2) << "Failed to get buffer from QueueElement";
    SampleQueuePush(FreePool(), element);
    return false;
  }
  while (!SampleQueuePush(FrameQueue(), element)) {
  }
  return true;
}

void CMoxColorSpace::Duplicate() {
  // Counts only the copies the consumer took. A refused copy is not an error, so the preview goes
  // on while nothing is being encoded.
  if (consumer_ && consumer_->Deliver(output_.data(), kOutputFrameBytes)) ++queued_;
}
