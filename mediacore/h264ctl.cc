/*
 * Drives one encoder and one decoder: captured pictures become lists of packets, received slices
 * become pictures, and a new incoming size is passed to the render device, graph and channel. The
 * two public calls run their workers inside RunGuarded and return the worker's code. Encoding goes
 * from a settings check through one library call to a loop that builds the packets. Decoding makes
 * one library call and, when the size differs or was not yet told, ends in ReportSize, which also
 * prepares the output picture for what follows. The ready flags decide whether a worker may use
 * its codec.
 */
#include "mediacore/h264ctl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "codec/nalunitsplitter.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/modulepath.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/sehguard.h"
#include "mediacore/windowsvideosubsystem.h"

namespace {

const char kSource[] = "h264Ctl";

// The coded picture the encoder writes into before it is cut into packets.
constexpr size_t kEncoderOutputBytes = 100000;
// The decoder's output before the far end's size is known.
constexpr int kDefaultOutputWidth = 640, kDefaultOutputHeight = 480;

}  // namespace

// The bounds are strict, so 79999 gives 10 while 80000 gives 7, and 256000 or more gives 1. A
// lower rate yields a higher level.
int IntraRefreshLevelForBitrate(uint32_t bitrate) {
  if (bitrate < 80000) return 10;
  if (bitrate < 160000) return 7;
  if (bitrate < 256000) return 4;
  return 1;
}

// Neither half's failure stops construction or the other half; it shows in encoder_ready() and
// decoder_ready().
h264Ctl::h264Ctl(CWindowsVideoSubsystem* owner, const mox::Codec& sending,
                 const mox::Codec& receiving, const std::string& paramFile)
    : owner_(owner), encoder_codec_(sending), decoder_codec_(receiving) {
  CreateEncoder(paramFile.empty() ? MediacoreModuleDirectory() + "/h264.txt" : paramFile);
  CreateDecoder();
}

h264Ctl::~h264Ctl() {
  ShutDownDecoder();
  input_picture_.Close();
  encoder_.reset();
}

// An unreadable parameter file is logged but not fatal: setup goes on with params as they stand.
// An early return leaves encoder_ready_ false and encoder_output_ null, which is why EncodeOne
// tests the flag before it dereferences the buffer.
void h264Ctl::CreateEncoder(const std::string& paramFile) {
  UMC::H264EncoderParams params;
  if (params.ReadParamFile(paramFile.c_str()) != UMC::UMC_OK) {
    // A library shows no dialog: the text goes to the log.
    MEDIACORE_LOG(kSource, 4) << "Cannot load file:\n '" << paramFile << "'\n h.264 param file!";
  }
  // Set after the file is read, so these values win over whatever the file says about them.
  params.key_frame_controls.method = 1;
  params.key_frame_controls.idr_interval = 1;
  params.intra_refresh_level = 1;
  params.info.width = encoder_codec_.width();
  params.info.height = encoder_codec_.height();
  params.info.framerate = 15.0;
  params.use_access_unit_delimiters = false;
  intra_refresh_level_ = params.intra_refresh_level;

  encoder_.reset(new UMC::H264VideoEncoder());
  // A failed encoder is said once here; every encode then answers -998.
  UMC::Status status = encoder_->Init(&params);
  if (status != UMC::UMC_OK) {
    MEDIACORE_LOG(kSource, 4) << "H.264 encoder Init() returned error: " << status << " (W: "
                              << params.info.width << " H: " << params.info.height << ")";
    return;
  }
  status = input_picture_.Init(params.info.width, params.info.height, UMC::YUY2, 8);
  if (status != UMC::UMC_OK) {
    MEDIACORE_LOG(kSource, 4) << "H.264 encoder input picture Init() returned error: " << status;
    return;
  }
  encoder_output_.reset(new UMC::MediaData(kEncoderOutputBytes));
  // Set last, once the encoder, the input picture and the output buffer exist.
  encoder_ready_ = true;
}

void h264Ctl::CreateDecoder() {
  decoder_.reset(new UMC::H264VideoDecoder());
  UMC::H264VideoDecoderParams params;
  const UMC::Status status = decoder_->Init(&params);
  if (status != UMC::UMC_OK) {
    MEDIACORE_LOG(kSource, 4) << "H.264 decoder Init() returned error: " << status;
    return;
  }
  InitOutputPicture(kDefaultOutputWidth, kDefaultOutputHeight);
  decoder_ready_ = true;
  size_reported_ = false;
}

// The null test makes a second call, or one without a decoder, harmless.
void h264Ctl::ShutDownDecoder() {
  if (!decoder_) return;
  decoder_->Reset();
  output_picture_.Close();
  size_reported_ = false;
  decoder_->Reset();
  decoder_->Close();
  decoder_.reset();
  decoder_ready_ = false;
}

// Records the size that DecodeOne later compares with the decoder's, so the picture and the two
// numbers must change together.
void h264Ctl::InitOutputPicture(int width, int height) {
  output_picture_.Close();
  output_picture_.Init(width, height, UMC::YUV420, 8);
  output_width_ = width;
  output_height_ = height;
}

void h264Ctl::ResetDecoder() {
  if (!decoder_ready_) return;
  decoder_->Reset();
  InitOutputPicture(kDefaultOutputWidth, kDefaultOutputHeight);
  // Without this, a new call whose pictures are also 640 x 480 would match the default size and
  // not be reported.
  size_reported_ = false;
}

int h264Ctl::h264_EncodeFrames(unsigned mtu, H264PacketList* packets, const uint8_t* picture,
                               size_t pictureSize, bool forceKeyFrame, uint32_t bitrate,
                               bool* isKeyFrame) {
  // Stays the answer if EncodeOne throws before it returns a value.
  int result = kH264Exception;
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [&] {
    result = EncodeOne(mtu, packets, picture, pictureSize, forceKeyFrame, bitrate, isKeyFrame);
  });
  return result;
}

int h264Ctl::EncodeOne(unsigned mtu, H264PacketList* packets, const uint8_t* picture,
                       size_t pictureSize, bool forceKeyFrame, uint32_t bitrate,
                       bool* isKeyFrame) {
  if (!encoder_ready_) return kH264NoCoder;
  if (!packets || !picture) return UMC::UMC_ERR_NULL_PTR;

  UMC::H264EncoderParams params;
  UMC::Status status = encoder_->GetInfo(&params);
  if (status != UMC::UMC_OK) {
    // Not fatal: the picture is still coded, with the settings already in force.
    MEDIACORE_LOG(kSource, 4) << " GetInfo() returned error: " << status;
  } else {
    bool mtu_changed = false, bitrate_changed = false;
    // Clamped before the cast, so an mtu above INT32_MAX becomes INT32_MAX and not a negative
    // number. The test below for at least 1 is what lets 0 mean no change.
    const int32_t given_mtu = static_cast<int32_t>(std::min<unsigned>(mtu, INT32_MAX));
    if (given_mtu >= 1 && given_mtu != params.mtu_size) {
      params.mtu_size = given_mtu;
      mtu_changed = true;
      MEDIACORE_LOG(kSource, 2) << "H.264 ENC -> MTU: " << given_mtu;
    }
    if (bitrate != params.info.bitrate) {
      const uint32_t old_bitrate = params.info.bitrate;
      const int level = IntraRefreshLevelForBitrate(bitrate);
      params.info.bitrate = bitrate;
      params.intra_refresh_level = level;
      bitrate_changed = true;
      // The running encoder keeps the refresh level it was made with: the
      // line says so beside the level the bitrate asks for.
      MEDIACORE_LOG(kSource, 2) << "H.264 ENC -> BR: " << bitrate
                                << " params.info.bitrate: " << old_bitrate << " IFR: " << level
                                << " (in force: " << intra_refresh_level_ << ")";
    }
    if (mtu_changed || bitrate_changed) {
      // Both changes go in one call. A failure is logged and the picture is coded anyway; params
      // are fetched afresh for the next picture, so a setting that still differs is tried again.
      status = encoder_->SetParams(&params);
      if (status == UMC::UMC_ERR_NOTHING_CHANGED && !bitrate_changed) {
        // The encoder takes an MTU alone but reports no rate change.
        MEDIACORE_LOG(kSource, 1) << "SetParams() returned error: " << status;
      } else if (status != UMC::UMC_OK) {
        MEDIACORE_LOG(kSource, 4) << "SetParams() returned error: " << status;
      }
    }
  }

  UMC::MediaData& output = *encoder_output_;
  // The buffer is reused between pictures. Its frame type is cleared too, so that an I_PICTURE
  // mark from the previous picture cannot be taken for this one's.
  output.Reset();
  output.SetFrameType(UMC::NONE_PICTURE);
  input_picture_.SetFrameType(UMC::NONE_PICTURE);
  if (forceKeyFrame) {
    encoder_->SetIsKeyFrame();
    input_picture_.SetFrameType(UMC::I_PICTURE);
    output.SetFrameType(UMC::I_PICTURE);
  }
  // The encoder only reads the picture.
  input_picture_.SetSurface(const_cast<uint8_t*>(picture), pictureSize);
  status = encoder_->GetFrame(&input_picture_, &output);
  // The caller's memory is lent for the one call; it is detached before the status test so that a
  // failed encode does not keep the pointer either.
  input_picture_.SetSurface(nullptr, 0);
  if (status != UMC::UMC_OK) {
    MEDIACORE_LOG(kSource, 4) << "  COMPRESSOR FAILED: " << status;
    return status;
  }
  // Written on success alone; after an error the caller's flag is as it was.
  if (isKeyFrame) *isKeyFrame = output.GetFrameType() == UMC::I_PICTURE;

  UMC_H264_ENCODER::CLIENT_SLICE_DATA slices[UMC::kMaxSlicesPerPicture] = {};
  // Capped to the array's size. With a count of 0 the loop does not run and the call returns 0
  // with no packet added.
  const int count = std::min<int>(encoder_->Get264Slices(slices), UMC::kMaxSlicesPerPicture);
  for (int i = 0; i < count; ++i) {
    const UMC_H264_ENCODER::CLIENT_SLICE_DATA& slice = slices[i];
    UMC::NALUnitSplitter splitter;
    splitter.Init();
    UMC::MediaData data;
    data.SetBufferPointer(slice.slice_address, slice.slice_size);
    data.SetDataSize(slice.slice_size);
    // A negative answer becomes type 0. Masked as it stands, -1 & 0x1F would put 31 into the
    // header byte.
    const int type = std::max(splitter.CheckNalUnitType(&data), 0);

    H264Packet packet;
    // A slice of 1000 bytes makes a packet of 1014: 12 zero bytes, the mark at offset 12, the
    // flags at 13 and the slice from 14.
    packet.length = slice.slice_size + kH264PacketHeaderBytes;
    // Zeroed: the RTP header's room holds nothing until the sender writes it.
    packet.bytes.reset(new uint8_t[packet.length]());
    packet.bytes[kH264RtpRoomBytes] = kH264PayloadMark;
    // A lone slice of type 5 is both first and last: 0x80 | 0x40 | 5 = 0xC5. Three slices of type
    // 1 give 0x81, 0x01 and 0x41.
    packet.bytes[kH264RtpRoomBytes + 1] =
        static_cast<uint8_t>((i == 0 ? kH264FirstSlice : 0) |
                             (i == count - 1 ? kH264LastSlice : 0) | (type & 0x1F));
    std::memcpy(packet.bytes.get() + kH264PacketHeaderBytes, slice.slice_address,
                slice.slice_size);
    // Packets are appended in slice order, and the list is not cleared first.
    packets->push_back(std::move(packet));
  }
  return 0;
}

int h264Ctl::h264_DecodeFrames(size_t codedLength, uint8_t* destination, const uint8_t* coded,
                               size_t destinationSize, bool* isKeyFrame) {
  int result = kH264Exception;
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [&] {
    result = DecodeOne(codedLength, destination, coded, destinationSize, isKeyFrame);
  });
  return result;
}

int h264Ctl::DecodeOne(size_t codedLength, uint8_t* destination, const uint8_t* coded,
                       size_t destinationSize, bool* isKeyFrame) {
  // Cleared before the first return, so an error cannot leave an old true behind.
  if (isKeyFrame) *isKeyFrame = false;
  if (!decoder_ready_) return kH264NoCoder;
  if (codedLength > UMC::kMaxCodedPictureBytes) {
    MEDIACORE_LOG(kSource, 4) << "h264_DecodeFrames - coded picture of " << codedLength
                              << " bytes refused (at most " << UMC::kMaxCodedPictureBytes << ")";
    return UMC::UMC_ERR_INVALID_STREAM;
  }
  if (!coded || codedLength == 0) return UMC::UMC_ERR_NOT_ENOUGH_DATA;

  UMC::MediaData input;
  // The decoder copies the coded bytes before it reads them.
  input.SetBufferPointer(const_cast<uint8_t*>(coded), codedLength);
  input.SetDataSize(codedLength);
  // A null destination gets capacity 0 whatever destinationSize says.
  output_picture_.SetSurface(destination, destination ? destinationSize : 0);
  output_picture_.SetFrameType(UMC::NONE_PICTURE);
  const UMC::Status status = decoder_->GetFrame(&input, &output_picture_);
  output_picture_.SetSurface(nullptr, 0);

  // Starts from the size in force, so after a successful decode only size_reported_ can still lead
  // to ReportSize.
  int width = output_width_, height = output_height_;
  bool key = false;
  if (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER) {
    // The library copies out only into a surface of the picture's size: a
    // picture of a new size is reported here; one of the same size did not
    // fit the caller's buffer.
    UMC::VideoDecoderParams info;
    decoder_->GetInfo(&info);
    if (info.info.width == output_width_ && info.info.height == output_height_) return status;
    width = info.info.width;
    height = info.info.height;
  } else if (status != UMC::UMC_OK) {
    return status;
  } else {
    key = output_picture_.GetFrameType() == UMC::I_PICTURE;
    if (key) {
      MEDIACORE_LOG(kSource, 1) << "h264_DecodeFrames - Decoded an IFrame.";
      if (isKeyFrame) *isKeyFrame = true;
    }
  }
  // A first picture of exactly 640 x 480 may decode without error and still end here: the caller
  // gets kH264SizeChanged instead of 0, possibly with isKeyFrame true.
  if (width != output_width_ || height != output_height_ || !size_reported_)
    return ReportSize(width, height, key);
  return 0;
}

// Works with whatever exists: a missing owner, device, graph, engine or channel skips its own
// step, and the output picture is still set up.
int h264Ctl::ReportSize(int width, int height, bool keyFrame) {
  MEDIACORE_LOG(kSource, 2) << "Notify DirectShow that the image size changed, Decoded W: " << width
                            << " Initialized W: " << output_width_
                            << " IFrame: " << (keyFrame ? "true" : "false");
  CWindowsVideoSourceAndSink* device = owner_ ? owner_->GetVideoSourceAndSink() : nullptr;
  if (device) {
    CDirectShowFullDuplexProxy* graph = device->proxy();
    if (graph) {
      // Delivery and graph are stopped before the sizes change, and the device runs again once
      // both are set.
      device->StopIncomingDelivery();
      graph->Stop(false);
    }
    MEDIACORE_LOG(kSource, 2) << "Changing VideoRender size to w: " << width << " h: " << height;
    // Two bytes per pixel: 1280 x 720 gives 1843200. The cast comes first so that the product is
    // computed in size_t.
    device->SetPushSampleSize(static_cast<size_t>(width) * height * 2);
    if (graph) graph->SetFrameSize(width, height);
    device->Run();
  }
  // Reported to whatever shows the pictures: without a full-duplex device
  // the pictures of this size go out from the next one on.
  size_reported_ = true;

  // Updated before CodecChanged, so a handler that reads decoder_codec() finds the new size;
  // output_width() and output_height() still give the old one until InitOutputPicture below.
  decoder_codec_.set_width(width);
  decoder_codec_.set_height(height);
  CMoxVideoEngine* engine = owner_ ? owner_->GetEngine() : nullptr;
  auto* channel = engine ? dynamic_cast<CMoxVideoChannel*>(engine->GetChannel(0)) : nullptr;
  mox::VideoChannelNotifications* notifications = channel ? channel->VideoEventsNotifier() : nullptr;
  if (notifications) {
    // An exception let through here would skip InitOutputPicture and replace the kH264SizeChanged
    // result.
    try {
      notifications->CodecChanged(channel->GetChannelId());
    } catch (const std::exception& e) {
      MEDIACORE_LOG(kSource, 4) << "h264Ctl::h264_DecodeFrames threw exception: " << e.what();
    } catch (...) {
      MEDIACORE_LOG(kSource, 4) << "h264Ctl::h264_DecodeFrames threw unknown exception";
    }
  }
  // From here the next picture of this size matches the surface and can be delivered with 0.
  InitOutputPicture(width, height);
  return kH264SizeChanged;
}
