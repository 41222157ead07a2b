// The H.264 codec controller: the only code of Mediacore that touches
// Mox264Codec. It owns one encoder and one decoder; it turns a captured
// YUY2 picture into one ready-to-send packet per slice and one received
// picture's coded slices into a planar 4:2:0 picture, telling the render
// graph and the video channel's notifications when the far end's picture
// size changes.
//
// Made and owned by CWindowsVideoSubsystem, which serialises the calls:
// encoding runs on the outgoing video thread, decoding on the incoming one
// (the encoder and decoder halves share no state).
#ifndef MEDIACORE_H264CTL_H_
#define MEDIACORE_H264CTL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/h264encoderparams.h"
#include "codec/h264videodecoder.h"
#include "codec/h264videoencoder.h"
#include "codec/mediadata.h"
#include "libmoxxmpp/codec.h"
#include "mediacore/mediacoreexport.h"

class CWindowsVideoSubsystem;

// One slice as it goes on the wire: 12 bytes of room for the RTP header
// (zero until the sender writes it), 0x1C, the first/last/NAL-type byte,
// then the slice. The packet owns its bytes; the caller gets it whole.
struct H264Packet {
  std::unique_ptr<uint8_t[]> bytes;
  int length = 0;
};
typedef std::vector<H264Packet> H264PacketList;

// Offsets and marks of a packet.
constexpr int kH264PacketHeaderBytes = 14;
constexpr int kH264RtpRoomBytes = 12;
constexpr uint8_t kH264PayloadMark = 0x1C;
constexpr uint8_t kH264FirstSlice = 0x80;
constexpr uint8_t kH264LastSlice = 0x40;

// Results of the controller besides the codec library's own codes.
constexpr int kH264NoCoder = -998;         // The encoder or decoder is not ready.
constexpr int kH264SizeChanged = -882;     // The far end's picture size was reported; not delivered.
constexpr int kH264Exception = -1;         // The call threw; logged.

// The refresh level the encoder would take for |bitrate| bits per second.
MEDIACORE_HIDDEN int IntraRefreshLevelForBitrate(uint32_t bitrate);

class MEDIACORE_HIDDEN h264Ctl {
 public:
  // Copies both codec records and makes the encoder (at the sending codec's
  // "width" and "height") and the decoder. |owner| (not owned, may be null)
  // gives the render device and the engine for size reports. |paramFile|
  // empty: "h264.txt" beside the loaded Mediacore.
  h264Ctl(CWindowsVideoSubsystem* owner, const mox::Codec& sending, const mox::Codec& receiving,
          const std::string& paramFile = std::string());
  ~h264Ctl();
  h264Ctl(const h264Ctl&) = delete;
  h264Ctl& operator=(const h264Ctl&) = delete;

  // Codes the YUY2 picture of |pictureSize| bytes at |picture| (not kept)
  // and appends one packet per slice to |packets|, each at most |mtu| + 14
  // bytes. |mtu| 0 keeps the encoder's MTU. 0 on success; -998 without an
  // encoder; the library's code when the picture could not be coded; -1
  // when something threw.
  int h264_EncodeFrames(unsigned mtu, H264PacketList* packets, const uint8_t* picture,
                        size_t pictureSize, bool forceKeyFrame, uint32_t bitrate,
                        bool* isKeyFrame);

  // Decodes one picture's slices (|codedLength| bytes at |coded|, packet
  // headers removed) into the planar 4:2:0 picture at |destination|
  // (|destinationSize| bytes; written only when it holds the picture).
  // 0 when a picture was written; -882 when the far end's size was reported
  // (the first picture of a call and each new size; nothing delivered);
  // -998 without a decoder; the library's code otherwise (input above
  // 128 x 1750 bytes is refused with -897); -1 when something threw.
  int h264_DecodeFrames(size_t codedLength, uint8_t* destination, const uint8_t* coded,
                        size_t destinationSize, bool* isKeyFrame);

  // A new call: the decoder forgets its pictures and the output returns to
  // 640 x 480, so that the first picture is reported again.
  void ResetDecoder();

  const mox::Codec& decoder_codec() const { return decoder_codec_; }
  bool encoder_ready() const { return encoder_ready_; }
  bool decoder_ready() const { return decoder_ready_; }
  // The size the output picture is set up for.
  int output_width() const { return output_width_; }
  int output_height() const { return output_height_; }

 private:
  void CreateEncoder(const std::string& paramFile);
  void CreateDecoder();
  void ShutDownDecoder();
  void InitOutputPicture(int width, int height);
  int EncodeOne(unsigned mtu, H264PacketList* packets, const uint8_t* picture, size_t pictureSize,
                bool forceKeyFrame, uint32_t bitrate, bool* isKeyFrame);
  int DecodeOne(size_t codedLength, uint8_t* destination, const uint8_t* coded,
                size_t destinationSize, bool* isKeyFrame);
  int ReportSize(int width, int height, bool keyFrame);

  CWindowsVideoSubsystem* owner_;  // Not owned; may be null.
  mox::Codec encoder_codec_;
  mox::Codec decoder_codec_;

  std::unique_ptr<UMC::H264VideoEncoder> encoder_;
  bool encoder_ready_ = false;
  UMC::VideoData input_picture_;
  std::unique_ptr<UMC::MediaData> encoder_output_;  // Made with the encoder.
  int intra_refresh_level_ = 1;  // The level the running encoder was made with.

  std::unique_ptr<UMC::H264VideoDecoder> decoder_;
  bool decoder_ready_ = false;
  UMC::VideoData output_picture_;
  int output_width_ = 0, output_height_ = 0;
  bool size_reported_ = false;
  UMC::SysInfo system_info_;
};

#endif  // MEDIACORE_H264CTL_H_
