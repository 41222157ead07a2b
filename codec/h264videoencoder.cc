/*
 * Codes pictures with libx264 into size-limited slices and gives the caller the bytes together
 * with a record of where each slice lies. Init settles the parameters, and Core::Open starts
 * libx264 and saves the parameter sets. GetFrame converts YUY2 input, runs Core::Encode, whose
 * FillSlices loads the slice buffers, and packs these into the output; Get264Slices then returns
 * the records. The force_key flag links the calls: Init, Reset, SetIsKeyFrame and failed coding
 * set it, and the next picture coded uses it up.
 */
#include "codec/h264videoencoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

#include "codec/x264settings.h"

namespace UMC {

namespace {

// The frame sizes and macroblock rates of the H.264 levels, lowest first.
struct LevelLimit {
  int level;
  int64_t max_frame_mbs;
  int64_t max_mbs_per_second;
};
// LevelForSize takes the first row that fits, so the order matters. Levels 20 and 41 repeat the
// limits of the row before them and are therefore used only when the caller names them.
constexpr LevelLimit kLevels[] = {
    {10, 99, 1485},      {11, 396, 3000},      {12, 396, 6000},      {13, 396, 11880},
    {20, 396, 11880},    {21, 792, 19800},     {22, 1620, 20250},    {30, 1620, 40500},
    {31, 3600, 108000},  {32, 5120, 216000},   {40, 8192, 245760},   {41, 8192, 245760},
    {42, 8704, 522240},  {50, 22080, 589824},  {51, 36864, 983040},
};

// Zero counts as known and stands for a level still to be derived from the picture size.
bool IsKnownLevel(int level) {
  if (level == 0) return true;
  for (const LevelLimit& limit : kLevels) {
    if (limit.level == level) return true;
  }
  return false;
}

// Sizes are rounded up to whole 16 x 16 macroblocks. For 1280 x 720 at 30 pictures per second that
// is 80 x 45 = 3600 macroblocks and 108000 per second, which gives level 31. Anything beyond the
// table gets 51.
int LevelForSize(int width, int height, double framerate) {
  int64_t mbs = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
  int64_t rate = static_cast<int64_t>(std::ceil(mbs * framerate));
  for (const LevelLimit& limit : kLevels) {
    if (mbs <= limit.max_frame_mbs && rate <= limit.max_mbs_per_second) return limit.level;
  }
  return 51;
}

// Points |pic| at the I420 picture at |base|.
void PointAtPlanes(uint8_t* base, int width, int height, x264_picture_t* pic) {
  // Resets every field, including type and quantiser, so it must come before the settings. The
  // planes stay the property of whoever owns |base|; x264_picture_clean must not be called on this
  // picture.
  x264_picture_init(pic);
  pic->img.i_csp = X264_CSP_I420;
  pic->img.i_plane = 3;
  pic->img.plane[0] = base;
  pic->img.plane[1] = base + width * height;
  pic->img.plane[2] = base + width * height + width * height / 4;
  pic->img.i_stride[0] = width;
  pic->img.i_stride[1] = pic->img.i_stride[2] = width / 2;
}

bool IsSliceNal(int type) { return type == NAL_SLICE || type == NAL_SLICE_IDR; }

}  // namespace

struct H264VideoEncoder::Core {
  ~Core() {
    // Init can drop a Core before libx264 was opened, so the handle may still be null here; the
    // other release calls accept null.
    if (encoder) x264_encoder_close(encoder);
    sws_freeContext(yuy2_to_i420);
    std::free(slice_block);
    std::free(planar);
  }

  // Opens libx264 with the slice limit that keeps the parameter sets room in
  // the first slice's record, and keeps a copy of those sets.
  Status Open();
  // Sets the slice limit for |params.mtu_size| from the next picture on.
  void ApplyMtu();
  // Copies the slice NAL units of |nals| into the slice buffers, the
  // parameter sets before the first one when |key|. Returns the slice count,
  // -1 for too many slices, -2 for a slice beyond its buffer.
  int FillSlices(const x264_nal_t* nals, int count, bool key);
  Status Encode(x264_picture_t* in, bool* key);

  H264EncoderParams params;
  // The settings in force. Each reconfiguration passes the whole record, so a change made here
  // goes along with the next one.
  x264_param_t x264{};
  x264_t* encoder = nullptr;
  int slice_states = 0;             // Slice buffers made at Init, at most 128.
  uint8_t* slice_block = nullptr;   // slice_states x 1750 bytes.
  uint16_t slice_sizes[kMaxSlicesPerPicture] = {};
  int slice_count = 0;              // Slices of the last picture in the buffers.
  UMC_H264_ENCODER::CLIENT_SLICE_DATA records[kMaxSlicesPerPicture] = {};
  // Zero from the start of GetFrame until the whole picture has been packed.
  int record_count = 0;
  uint8_t parameter_sets[256] = {};  // SPS and PPS with their start codes.
  int parameter_set_bytes = 0;
  uint8_t* planar = nullptr;        // I420 picture of a YUY2 input.
  SwsContext* yuy2_to_i420 = nullptr;
  double x264_framerate = 30.0;     // The rate libx264 was opened with.
  bool force_key = true;
  int64_t pts = 0;
  // The key frame itself counts as 1.
  int pictures_since_key = 0;
};

Status H264VideoEncoder::Core::Open() {
  int x264_kbps = static_cast<int>(params.info.bitrate / 1000);
  // The size of the parameter sets is unknown until libx264 is open, so the first limit assumes 0
  // bytes and ApplyMtu sets the real one below.
  if (!FillX264Params(params, SliceLimitBytes(params.mtu_size, 0), x264_kbps, &x264))
    return UMC_ERR_ALLOC;
  encoder = x264_encoder_open(&x264);
  if (!encoder) return UMC_ERR_ALLOC;
  x264_framerate = params.info.framerate > 0 ? params.info.framerate : 30.0;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder, &nals, &count) < 0) return UMC_ERR_ALLOC;
  parameter_set_bytes = 0;
  for (int i = 0; i < count; ++i) {
    // Other header units, such as SEI, are not kept.
    if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
    if (parameter_set_bytes + nals[i].i_payload > static_cast<int>(sizeof(parameter_sets)))
      return UMC_ERR_ALLOC;
    // Copied because the NAL memory belongs to libx264 and lasts only until the next call into it.
    std::memcpy(parameter_sets + parameter_set_bytes, nals[i].p_payload, nals[i].i_payload);
    parameter_set_bytes += nals[i].i_payload;
  }
  ApplyMtu();
  return UMC_OK;
}

void H264VideoEncoder::Core::ApplyMtu() {
  // libx264 has one slice limit for all slices, so the room for the parameter sets is taken off
  // every slice, not only the first of a key frame.
  x264.i_slice_max_size = SliceLimitBytes(params.mtu_size, parameter_set_bytes);
  SetX264Rate(x264.rc.i_bitrate, &x264);
  x264_encoder_reconfig(encoder, &x264);
}

int H264VideoEncoder::Core::FillSlices(const x264_nal_t* nals, int count, bool key) {
  slice_count = 0;
  bool overflow = false;
  for (int i = 0; i < count; ++i) {
    // Parameter sets and SEI units among the output are passed over; a key frame gets the copy
    // saved by Open instead.
    if (!IsSliceNal(nals[i].i_type)) continue;
    if (slice_count >= slice_states) return -1;
    int prefix = (slice_count == 0 && key) ? parameter_set_bytes : 0;
    int size = prefix + nals[i].i_payload;
    if (size > kSliceBufferSize) {
      // The loop goes on after an overflow, so running out of buffers (-1) takes precedence over
      // it. With 40 bytes of parameter sets, a first slice of 1720 bytes makes 1760 and overflows
      // the 1750-byte buffer.
      overflow = true;
      size = 0;
    } else {
      uint8_t* slot = slice_block + static_cast<size_t>(slice_count) * kSliceBufferSize;
      std::memcpy(slot, parameter_sets, prefix);
      std::memcpy(slot + prefix, nals[i].p_payload, nals[i].i_payload);
    }
    slice_sizes[slice_count++] = static_cast<uint16_t>(size);
  }
  return overflow ? -2 : slice_count;
}

Status H264VideoEncoder::Core::Encode(x264_picture_t* in, bool* key) {
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  // Timestamps must rise with every picture handed to libx264, so a substitute picture takes a new
  // one as well.
  in->i_pts = pts++;
  if (x264_encoder_encode(encoder, &nals, &count, in, &out) < 0) return UMC_ERR_NOT_ENOUGH_DATA;
  *key = out.i_type == X264_TYPE_IDR;
  // Only an IDR picture counts as key; an intra picture of another type gets no parameter sets.
  int slices = FillSlices(nals, count, *key);
  if (slices == -1) {
    std::printf("Ran out of slices! (%d)\n", slice_states + 1);
    return UMC_ERR_SLICES_EXHAUSTED;
  }
  if (slices == -2) return UMC_ERR_NOT_ENOUGH_BUFFER;
  return slices == 0 ? UMC_ERR_NOT_ENOUGH_DATA : UMC_OK;
}

H264VideoEncoder::H264VideoEncoder() = default;
H264VideoEncoder::~H264VideoEncoder() = default;

Status H264VideoEncoder::Init(BaseCodecParams* given) {
  Close();
  std::printf("at CoreEncoder Init\n");
  H264EncoderParams params;
  // H264EncoderParams is also a VideoEncoderParams, so it must be tested first or its extra
  // settings would be ignored. A null pointer fails both casts.
  if (auto* h264 = dynamic_cast<H264EncoderParams*>(given)) {
    std::printf("info is not Null, so we use the existing parameters\n");
    params = *h264;
  } else if (auto* video = dynamic_cast<VideoEncoderParams*>(given)) {
    std::printf("info is equal to NULL, so we can set stuff up in here\n");
    params.info = video->info;
    params.num_threads = video->num_threads;
  } else {
    return UMC_ERR_INVALID_FRAME_SIZE;
  }
  // Replaces any value in the caller's record; another MTU takes effect only through SetParams
  // after Init.
  params.mtu_size = 1340;
  if (params.info.width <= 0 || params.info.height <= 0 || params.info.width > kMaxFrameWidth ||
      params.info.height > kMaxFrameHeight || (params.info.width & 1) || (params.info.height & 1))
    return UMC_ERR_INVALID_FRAME_SIZE;
  // This is the number of slice buffers, not a target: with 1, a picture that is cut into two
  // slices fails with UMC_ERR_SLICES_EXHAUSTED. Zero or less asks for all 128.
  if (params.num_slices < 1) params.num_slices = kMaxSlicesPerPicture;
  if (params.key_frame_controls.interval < 0) params.key_frame_controls.interval = 250;
  if (params.key_frame_controls.idr_interval < 0) params.key_frame_controls.idr_interval = 4;
  // When every picture is a key frame, nothing refers to other pictures.
  if (params.key_frame_controls.interval == 1) {
    params.B_frame_rate = 0;
    params.num_ref_frames = 1;
  }
  if (params.B_frame_rate < 0) params.B_frame_rate = 0;
  if (params.num_ref_frames < 0 || params.num_ref_frames > 16) params.num_ref_frames = 2;
  // An unlisted level is treated like 0, and the next step derives one from size and frame rate.
  if (!IsKnownLevel(params.level_idc)) params.level_idc = 0;
  if (params.level_idc == 0)
    params.level_idc = static_cast<uint8_t>(
        LevelForSize(params.info.width, params.info.height, params.info.framerate));

  std::printf("Allocate %d slices\n", params.num_slices);
  auto core = std::unique_ptr<Core>(new (std::nothrow) Core);
  if (!core) return UMC_ERR_ALLOC;
  core->params = params;
  // Frame pictures only: the slice states are num_slices, and no picture
  // may use more than 128 of them.
  core->slice_states = params.num_slices < kMaxSlicesPerPicture ? params.num_slices
                                                                 : kMaxSlicesPerPicture;
  std::printf("Allocate %d bitstream objects\n", core->slice_states);
  std::printf("MTU size = %d\n", params.mtu_size);
  core->slice_block =
      static_cast<uint8_t*>(std::malloc(static_cast<size_t>(core->slice_states) * kSliceBufferSize));
  size_t pixels = static_cast<size_t>(params.info.width) * params.info.height;
  // Made for YUV420 callers too, since the colour format is known only when a picture arrives.
  core->planar = static_cast<uint8_t*>(std::malloc(pixels * 3 / 2));
  core->yuy2_to_i420 =
      sws_getContext(params.info.width, params.info.height, AV_PIX_FMT_YUYV422, params.info.width,
                     params.info.height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (!core->slice_block || !core->planar || !core->yuy2_to_i420) return UMC_ERR_ALLOC;
  Status status = core->Open();
  if (status != UMC_OK) return status;
  core->force_key = true;
  // Reached only when everything was made; on an earlier return the local Core cleans up after
  // itself.
  core_ = std::move(core);
  return UMC_OK;
}

Status H264VideoEncoder::GetFrame(MediaData* in, MediaData* out) {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  Core& c = *core_;
  // Cleared before the checks, so Get264Slices returns 0 after a failed call and not the previous
  // picture's records.
  c.record_count = 0;
  auto* picture = dynamic_cast<VideoData*>(in);
  const int width = c.params.info.width, height = c.params.info.height;
  // The data size has to be set, not just the buffer; SetSurface sets both.
  if (!picture || !out || !picture->GetBufferPointer() || picture->GetWidth() != width ||
      picture->GetHeight() != height || picture->GetDataSize() < picture->GetMappingSize())
    return UMC_ERR_INVALID_PARAMS;

  uint8_t* base = picture->GetBufferPointer();
  if (picture->GetColorFormat() == YUY2) {
    const uint8_t* src[1] = {base};
    // YUY2 packs two bytes per pixel into a single plane.
    int src_stride[1] = {width * 2};
    uint8_t* dst[3] = {c.planar, c.planar + width * height,
                       c.planar + width * height + width * height / 4};
    int dst_stride[3] = {width, width / 2, width / 2};
    sws_scale(c.yuy2_to_i420, src, src_stride, 0, height, dst, dst_stride);
    base = c.planar;
  }
  x264_picture_t pic;
  PointAtPlanes(base, width, height, &pic);

  // libx264's own key frames are recovery points while it refreshes; the
  // fixed interval then comes from here.
  const H264EncoderParams::KeyFrameControls& keys = c.params.key_frame_controls;
  // With an interval of 100, the count reaches 100 after the key frame and 99 more pictures, so
  // pictures 0, 100 and 200 are key frames.
  if (c.x264.b_intra_refresh && keys.method == 1 && keys.interval > 0 &&
      c.pictures_since_key >= keys.interval)
    c.force_key = true;
  pic.i_type = c.force_key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  // The request is used up here; the failure paths below set it again.
  c.force_key = false;

  bool key = false;
  Status status = c.Encode(&pic, &key);
  if (status == UMC_ERR_NOT_ENOUGH_BUFFER) {
    std::printf("Slice Buffer overlow (larger than MTU?)\n");
    // The substitute: the same picture as an IDR picture at the coarsest
    // quantiser, which decodes on its own.
    PointAtPlanes(base, width, height, &pic);
    pic.i_type = X264_TYPE_IDR;
    // The field holds the quantiser plus one, so 52 means 51, the highest for 8-bit video.
    pic.i_qpplus1 = 52;
    // Its slices fit their buffers whatever the MTU allows.
    int limit = c.x264.i_slice_max_size;
    // Leaves room for the prefix: with 40 bytes of parameter sets the limit is at most 1710, and
    // both together fill 1750 at most.
    c.x264.i_slice_max_size = std::min(limit, kSliceBufferSize - c.parameter_set_bytes);
    x264_encoder_reconfig(c.encoder, &c.x264);
    status = c.Encode(&pic, &key);
    // The MTU limit must be back in force before the next picture.
    c.x264.i_slice_max_size = limit;
    x264_encoder_reconfig(c.encoder, &c.x264);
    // Toward the caller, UMC_ERR_NOT_ENOUGH_BUFFER means that |out| is too small, so an overflow
    // of the internal buffers gets another code.
    if (status == UMC_ERR_NOT_ENOUGH_BUFFER) status = UMC_ERR_NOT_ENOUGH_DATA;
    c.force_key = true;
  }
  if (status != UMC_OK) {
    // libx264 may already use the lost picture as a reference that the receiver never gets; an IDR
    // picture ends that dependence.
    c.force_key = true;
    return status;
  }
  c.pictures_since_key = key ? 1 : c.pictures_since_key + 1;

  uint8_t* dst = out->GetBufferPointer();
  size_t capacity = out->GetBufferSize(), written = 0;
  for (int i = 0; i < c.slice_count; ++i) {
    size_t size = c.slice_sizes[i];
    // Five spare bytes must remain beyond each slice: one of 1000 bytes needs 1005 free.
    if (!dst || written + size + 5 > capacity) {
      c.force_key = true;
      return UMC_ERR_NOT_ENOUGH_BUFFER;
    }
    std::memcpy(dst + written, c.slice_block + static_cast<size_t>(i) * kSliceBufferSize, size);
    // The records point into the caller's buffer, not into slice_block.
    c.records[i].slice_address = dst + written;
    c.records[i].slice_size = static_cast<uint16_t>(size);
    written += size;
  }
  // Set only after every slice was packed, so a picture that ran out of room reports no records.
  c.record_count = c.slice_count;
  out->SetDataSize(written);
  out->SetFrameType(key ? I_PICTURE : P_PICTURE);
  return UMC_OK;
}

Status H264VideoEncoder::GetInfo(BaseCodecParams* info) {
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  if (auto* h264 = dynamic_cast<H264EncoderParams*>(info)) {
    *h264 = core_->params;
    return UMC_OK;
  }
  if (auto* video = dynamic_cast<VideoEncoderParams*>(info)) {
    // A plain VideoEncoderParams gets size and rates only; its num_threads is left as it was.
    video->info = core_->params.info;
    return UMC_OK;
  }
  return UMC_ERR_NULL_PTR;
}

Status H264VideoEncoder::SetParams(BaseCodecParams* given) {
  auto* video = dynamic_cast<VideoEncoderParams*>(given);
  if (!video) return UMC_ERR_NULL_PTR;
  if (!core_) return UMC_ERR_NOT_INITIALIZED;
  Core& c = *core_;
  if (auto* h264 = dynamic_cast<H264EncoderParams*>(video)) {
    // The MTU is applied before the rates are compared, so UMC_ERR_NOTHING_CHANGED can be returned
    // although the slice limit was renewed.
    c.params.mtu_size = h264->mtu_size;
    c.ApplyMtu();
  }
  if (video->info.bitrate == c.params.info.bitrate && video->info.framerate == c.params.info.framerate)
    return UMC_ERR_NOTHING_CHANGED;
  // Stored even when rate control is off, so GetInfo reports the requested rates.
  c.params.info.bitrate = video->info.bitrate;
  c.params.info.framerate = video->info.framerate;
  if (c.params.rate_controls.method != 1 && c.params.rate_controls.method != 2)
    return UMC_ERR_NOTHING_CHANGED;
  // libx264 keeps the frame rate it was opened with: the bits per picture
  // that the new rates give are asked of it at that rate.
  double rate = c.params.info.framerate > 0 ? c.params.info.framerate : c.x264_framerate;
  // Opened at 30 pictures per second and asked for 1500000 bits at 15, this gives 3000 kbit/s: 100
  // kbit per picture, as 1500 / 15 does. A frame rate of 0 or less leaves the bitrate unscaled.
  double kbps = c.params.info.bitrate / 1000.0 * c.x264_framerate / rate;
  // Keeps the result between 1 and 1000000 before the conversion to int.
  int x264_kbps = kbps < 1 ? 1 : kbps > 1e6 ? 1000000 : static_cast<int>(kbps);
  SetX264Rate(x264_kbps, &c.x264);
  return x264_encoder_reconfig(c.encoder, &c.x264) < 0 ? UMC_ERR_INVALID_PARAMS : UMC_OK;
}

Status H264VideoEncoder::Close() {
  core_.reset();
  return UMC_OK;
}

Status H264VideoEncoder::Reset() {
  // The encoder and its settings stay as they are; without a Core this does nothing and still
  // returns UMC_OK.
  if (core_) core_->force_key = true;
  return UMC_OK;
}

uint8_t H264VideoEncoder::Get264Slices(UMC_H264_ENCODER::CLIENT_SLICE_DATA* records) {
  if (!core_ || !records) return 0;
  for (int i = 0; i < core_->record_count; ++i) records[i] = core_->records[i];
  // The count never exceeds 128, so it fits in a uint8_t.
  return static_cast<uint8_t>(core_->record_count);
}

void H264VideoEncoder::SetIsKeyFrame() {
  if (core_) core_->force_key = true;
}

}  // namespace UMC
