/*
 * Decodes one coded H.264 picture per call through libavcodec and copies the result into a surface
 * that the caller owns. Init builds a Core with the libavcodec objects, and decoding, preview and
 * size queries return an error until it exists. GetFrame moves the coded bytes into a padded
 * buffer, sends them, receives a frame, checks its size and lets CopyOut write the planes. The
 * picture's size is stored before that copy, so GetInfo can report it even when the surface was
 * refused.
 */
#include "codec/h264videodecoder.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace UMC {

struct H264VideoDecoder::Core {
  ~Core() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_buffer_unref(&input);
    sws_freeContext(convert);
  }
  // Copies |frame| into |out| when its surface holds it.
  Status CopyOut(VideoData* out);

  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;      // The last decoded picture.
  AVBufferRef* input = nullptr;  // kMaxCodedPictureBytes plus libavcodec's padding.
  SwsContext* convert = nullptr; // For pictures that are not planar 4:2:0.
  bool have_frame = false;
  int width = 0;
  int height = 0;
};

Status H264VideoDecoder::Core::CopyOut(VideoData* out) {
  // The surface must match the picture exactly; nothing is scaled or cropped. The test comes
  // before the first write, so a refused surface is left untouched.
  if (!out || out->GetWidth() != width || out->GetHeight() != height ||
      out->GetColorFormat() != YUV420 || !out->GetBufferPointer() ||
      out->GetBufferSize() < out->GetMappingSize())
    return UMC_ERR_NOT_ENOUGH_BUFFER;
  uint8_t* y = out->GetBufferPointer();
  // The planes lie back to back: at 640 x 480, Y starts at 0, U at 307200 and V at 384000, and the
  // picture ends at 460800, which is GetMappingSize.
  uint8_t* planes[3] = {y, y + width * height, y + width * height + width * height / 4};
  int strides[3] = {width, width / 2, width / 2};
  AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
  // YUVJ420P has the same plane layout with full-range samples; they are copied as they are, with
  // no range conversion.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    for (int p = 0; p < 3; ++p) {
      int rows = p == 0 ? height : height / 2;
      // Rows are copied one at a time because libavcodec's linesize can be larger than the visible
      // width.
      for (int r = 0; r < rows; ++r)
        std::memcpy(planes[p] + r * strides[p], frame->data[p] + r * frame->linesize[p], strides[p]);
    }
  } else {
    // The call returns the old context when size and format are unchanged and otherwise frees it,
    // so its result must replace the stored pointer.
    convert = sws_getCachedContext(convert, width, height, format, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!convert) return UMC_ERR_INVALID_STREAM;
    sws_scale(convert, frame->data, frame->linesize, 0, height, planes, strides);
  }
  out->SetDataSize(out->GetMappingSize());
  out->SetFrameType(frame->pict_type == AV_PICTURE_TYPE_I ? I_PICTURE : P_PICTURE);
  return UMC_OK;
}

H264VideoDecoder::H264VideoDecoder() = default;
H264VideoDecoder::~H264VideoDecoder() = default;

Status H264VideoDecoder::Init(BaseCodecParams* params) {
  Close();
  // Built aside and moved into core_ at the end: an early return then frees whatever was made, and
  // core_ stays null.
  auto core = std::unique_ptr<Core>(new (std::nothrow) Core);
  if (!core) return UMC_ERR_ALLOC;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return UMC_ERR_ALLOC;
  core->context = avcodec_alloc_context3(codec);
  core->packet = av_packet_alloc();
  core->frame = av_frame_alloc();
  core->input = av_buffer_allocz(kMaxCodedPictureBytes + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!core->context || !core->packet || !core->frame || !core->input) return UMC_ERR_ALLOC;
  // One thread and no delay: the picture comes out of the call that brought it.
  core->context->thread_count = 1;
  core->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A stream that announces a larger picture is refused before libavcodec
  // makes room for it.
  core->context->max_pixels = int64_t{kMaxFrameWidth} * kMaxFrameHeight;
  if (avcodec_open2(core->context, codec, nullptr) < 0) return UMC_ERR_ALLOC;
  core_ = std::move(core);
  return UMC_OK;
}

Status H264VideoDecoder::GetFrame(MediaData* in, MediaData* out) {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  Core& c = *core_;
  if (!in || !in->GetBufferPointer() || in->GetDataSize() == 0) return UMC_ERR_NOT_ENOUGH_DATA;
  size_t size = in->GetDataSize();
  // Bounds the copy below: the input buffer holds 224000 bytes plus the padding.
  if (size > kMaxCodedPictureBytes) return UMC_ERR_INVALID_STREAM;
  std::memcpy(c.input->data, in->GetBufferPointer(), size);
  // libavcodec may read past the end of the data, and a longer earlier picture may have left its
  // bytes there.
  std::memset(c.input->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet borrows the input buffer; libavcodec takes its own reference.
  c.packet->buf = c.input;
  c.packet->data = c.input->data;
  c.packet->size = static_cast<int>(size);
  int sent = avcodec_send_packet(c.context, c.packet);
  // Core releases the buffer through input; a pointer left in the packet would make av_packet_free
  // release it a second time.
  c.packet->buf = nullptr;
  c.packet->data = nullptr;
  c.packet->size = 0;
  if (sent < 0 && sent != AVERROR(EAGAIN)) return UMC_ERR_INVALID_STREAM;
  int received = avcodec_receive_frame(c.context, c.frame);
  if (received == AVERROR(EAGAIN)) return UMC_ERR_NOT_ENOUGH_DATA;
  if (received < 0) return UMC_ERR_INVALID_STREAM;
  // Odd sizes are refused because CopyOut halves both dimensions for the chroma planes.
  if (c.frame->width <= 0 || c.frame->height <= 0 || c.frame->width > kMaxFrameWidth ||
      c.frame->height > kMaxFrameHeight || (c.frame->width & 1) || (c.frame->height & 1)) {
    av_frame_unref(c.frame);
    c.have_frame = false;
    return UMC_ERR_INVALID_STREAM;
  }
  c.have_frame = true;
  c.width = c.frame->width;
  c.height = c.frame->height;
  // An |out| that is not a VideoData becomes null here, and CopyOut refuses it.
  return c.CopyOut(dynamic_cast<VideoData*>(out));
}

Status H264VideoDecoder::PreviewLastFrame(VideoData* out) {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  if (!core_->have_frame) return UMC_ERR_NOT_ENOUGH_DATA;
  return core_->CopyOut(out);
}

Status H264VideoDecoder::GetInfo(BaseCodecParams* info) {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  auto* video = dynamic_cast<VideoDecoderParams*>(info);
  if (!video) return UMC_ERR_NULL_PTR;
  // Reset leaves the stored size alone, so these are zero only until the first picture after Init.
  video->info.width = core_->width;
  video->info.height = core_->height;
  return UMC_OK;
}

Status H264VideoDecoder::SetParams(BaseCodecParams* params) {
  return core_ ? UMC_OK : UMC_ERR_NOT_INITIALIZED;
}

Status H264VideoDecoder::Close() {
  core_.reset();
  return UMC_OK;
}

Status H264VideoDecoder::Reset() {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  avcodec_flush_buffers(core_->context);
  av_frame_unref(core_->frame);
  core_->have_frame = false;
  return UMC_OK;
}

Status H264VideoDecoder::GetUserData(MediaData* data) { return UMC_ERR_NOT_ENOUGH_DATA; }

}  // namespace UMC
