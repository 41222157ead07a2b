// The codec library against the libraries it stands on, in the same run:
// the encoder's GetFrame at MTU 1400 beside libx264 called directly with the
// same settings and slice limit on the same pictures, and the decoder's
// GetFrame beside avcodec_send_packet and avcodec_receive_frame on the same
// stream. Rows count pictures per second; the library's slicing, copying
// and checks should cost little beside the coding itself.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

#include "codec/h264videodecoder.h"
#include "codec/h264videoencoder.h"
#include "codec/tests/codectestutil.h"
#include "codec/x264settings.h"
#include "tests/support/paired_bench.h"

namespace {

constexpr int kPictures = 30;  // Two seconds at 15 pictures a second.
constexpr int kMtu = 1400;

UMC::H264EncoderParams Params(int width, int height) {
  UMC::H264EncoderParams p;
  p.info.width = width;
  p.info.height = height;
  p.info.bitrate = 768000;
  p.info.framerate = 15;
  p.num_slices = 0;
  return p;
}

// Builds all the pictures up front, so that making them is not part of the measured work.
std::vector<std::vector<uint8_t>> Pictures(int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int t = 0; t < kPictures; ++t) pictures.push_back(codectest::MovingPattern(width, height, t));
  return pictures;
}

// libx264 opened as the encoder opens it: the parameter sets' size known,
// the slice limit set from the MTU.
x264_t* OpenX264(const UMC::H264EncoderParams& p, x264_param_t* x) {
  // The size of the parameter sets is known only once an encoder is open, so the first limit
  // assumes 0 bytes for them. x264 counts its rate in kilobits: 768000 becomes 768.
  UMC::FillX264Params(p, UMC::SliceLimitBytes(kMtu, 0), p.info.bitrate / 1000, x);
  x264_t* encoder = x264_encoder_open(x);
  if (!encoder) return nullptr;
  x264_nal_t* nals = nullptr;
  int count = 0;
  int bytes = 0;
  x264_encoder_headers(encoder, &nals, &count);
  for (int i = 0; i < count; ++i) {
    // Other units among the headers, such as x264's SEI text, do not count towards the limit.
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) bytes += nals[i].i_payload;
  }
  x->i_slice_max_size = UMC::SliceLimitBytes(kMtu, bytes);
  UMC::SetX264Rate(x->rc.i_bitrate, x);
  // The open encoder works on its own copy of the settings, so the new limit and rate reach it
  // only through this call.
  x264_encoder_reconfig(encoder, x);
  return encoder;
}

void BM_EncoderGetFrame(benchmark::State& state, int width, int height) {
  auto pictures = Pictures(width, height);
  UMC::H264EncoderParams p = Params(width, height);
  UMC::H264VideoEncoder encoder;
  if (encoder.Init(&p) != UMC::UMC_OK) return state.SkipWithError("Init");
  UMC::H264EncoderParams running;
  // The running settings are read back so that only the MTU changes when they are set again; the
  // direct encoder is then opened from the same set.
  encoder.GetInfo(&running);
  running.mtu_size = kMtu;
  encoder.SetParams(&running);
  UMC::MediaData out(400000);
  UMC::VideoData in;
  in.Init(width, height, UMC::YUV420);
  x264_param_t x;
  x264_t* direct = OpenX264(running, &x);  // The settings Init checked.
  if (!direct) return state.SkipWithError("x264_encoder_open");
  int ours_t = 0, reference_t = 0;
  int64_t pts = 0;
  // Each side keeps its own counter, so both walk through the same picture sequence however their
  // calls are interleaved. After picture 29 the index returns to 0.
  bool ok = tovo_test::RunPaired(
      state, 5,
      [&] {
        auto& picture = pictures[ours_t++ % kPictures];
        in.SetSurface(picture.data(), picture.size());
        out.Reset();
        return encoder.GetFrame(&in, &out) == UMC::UMC_OK;
      },
      [&] {
        uint8_t* base = pictures[reference_t++ % kPictures].data();
        x264_picture_t pic, pic_out;
        x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_I420;
        pic.img.i_plane = 3;
        // The three planes lie one after the other in one buffer. At 640 x 480, U starts at byte
        // 307200 and V at 384000, with strides of 640 and 320.
        pic.img.plane[0] = base;
        pic.img.plane[1] = base + width * height;
        pic.img.plane[2] = base + width * height * 5 / 4;
        pic.img.i_stride[0] = width;
        pic.img.i_stride[1] = pic.img.i_stride[2] = width / 2;
        // Time stamps must keep rising, so they have a counter of their own that does not wrap
        // with the picture index.
        pic.i_pts = pts++;
        x264_nal_t* nals = nullptr;
        int count = 0;
        // The result is the number of bytes coded. Zero means the encoder held the picture back,
        // which counts as a failure here, so these settings must give output for each picture at
        // once.
        return x264_encoder_encode(direct, &nals, &count, &pic, &pic_out) > 0;
      });
  x264_encoder_close(direct);
  if (!ok) state.SkipWithError("a picture failed");
}
BENCHMARK_CAPTURE(BM_EncoderGetFrame, 640x480, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncoderGetFrame, 1280x720, 1280, 720)->Unit(benchmark::kMillisecond);

// Codes the 30 pictures once, outside the measured part, then gives the same coded pictures to
// both decoders. The stream is replayed in a loop, so its first picture must be decodable right
// after the last.
void BM_DecoderGetFrame(benchmark::State& state) {
  const int width = 640, height = 480;
  auto pictures = Pictures(width, height);
  UMC::H264EncoderParams p = Params(width, height);
  UMC::H264VideoEncoder encoder;
  encoder.Init(&p);
  UMC::H264EncoderParams running;
  encoder.GetInfo(&running);
  running.mtu_size = kMtu;
  encoder.SetParams(&running);
  std::vector<std::vector<uint8_t>> stream;
  UMC::MediaData coded(400000);
  for (auto& picture : pictures) {
    UMC::VideoData in;
    in.Init(width, height, UMC::YUV420);
    in.SetSurface(picture.data(), picture.size());
    coded.Reset();
    if (encoder.GetFrame(&in, &coded) != UMC::UMC_OK) return state.SkipWithError("encode");
    // The bytes are copied out because the next round resets and refills the same buffer.
    stream.emplace_back(coded.GetBufferPointer(), coded.GetBufferPointer() + coded.GetDataSize());
  }

  UMC::H264VideoDecoder decoder;
  if (decoder.Init(nullptr) != UMC::UMC_OK) return state.SkipWithError("Init");
  // Room for one 4:2:0 picture: 640 * 480 * 3 / 2 = 460800 bytes, overwritten by each decoded
  // picture.
  std::vector<uint8_t> surface(width * height * 3 / 2);
  UMC::VideoData out;
  out.Init(width, height, UMC::YUV420);
  out.SetSurface(surface.data(), surface.size());

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // Frame threading would delay the output by some pictures. One thread and the low-delay flag let
  // a frame come out right after its packet, as the reference side below expects.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // libavcodec may read beyond the end of a packet, so the packet points into a buffer with the
  // padding it asks for, not into the stream's own vectors.
  std::vector<uint8_t> padded(UMC::kMaxCodedPictureBytes + AV_INPUT_BUFFER_PADDING_SIZE);

  int ours_t = 0, reference_t = 0;
  bool ok = tovo_test::RunPaired(
      state, 5,
      [&] {
        auto& picture = stream[ours_t++ % kPictures];
        UMC::MediaData in;
        in.SetBufferPointer(picture.data(), picture.size());
        in.SetDataSize(picture.size());
        return decoder.GetFrame(&in, &out) == UMC::UMC_OK;
      },
      [&] {
        auto& picture = stream[reference_t++ % kPictures];
        // This copy is part of the reference side's work in each round.
        std::memcpy(padded.data(), picture.data(), picture.size());
        packet->data = padded.data();
        packet->size = static_cast<int>(picture.size());
        if (avcodec_send_packet(context, packet) < 0) return false;
        // A decoder that still wants more input returns an error code here, so a packet without
        // its frame fails the run.
        bool got = avcodec_receive_frame(context, frame) == 0;
        av_frame_unref(frame);
        return got;
      });
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  if (!ok) state.SkipWithError("a picture failed");
}
BENCHMARK(BM_DecoderGetFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
