// The encoder's parameter records. VideoEncoderParams carries what any video
// encoder needs (frame size, bitrate, frame rate); H264EncoderParams adds the
// H.264 settings that the parameter file "h264.txt" holds, the path MTU that
// sizes the slices, and the intra-refresh level. Plain values, copyable.
#ifndef CODEC_H264ENCODERPARAMS_H_
#define CODEC_H264ENCODERPARAMS_H_

#include <cstdint>

#include "codec/umcstructures.h"

namespace UMC {

class BaseCodecParams {
 public:
  virtual ~BaseCodecParams() = default;
};

class VideoEncoderParams : public BaseCodecParams {
 public:
  struct Info {
    int width = 0;              // Pixels.
    int height = 0;             // Pixels.
    uint32_t bitrate = 2222222; // Bits per second.
    double framerate = 30.0;    // Pictures per second.
  };
  Info info;
  int num_threads = 1;
};

class H264EncoderParams : public VideoEncoderParams {
 public:
  H264EncoderParams();

  // Reads the 23 lines of the parameter file at |path| into this record:
  // UMC_OK; UMC_ERR_OPEN_FAILED when the file cannot be opened;
  // UMC_ERR_INVALID_PARAMS when a line does not start with the integers it
  // must hold, a value overflows 32 bits or the file ends early. Fields read
  // before the failing line keep their new values.
  Status ReadParamFile(const char* path);

  struct KeyFrameControls {
    int32_t method = 1;        // 1: a key frame every |interval| pictures.
    int32_t interval = 100;    // Pictures between key frames.
    int32_t idr_interval = 0;  // Counted in key frames.
  };
  struct RateControls {
    int32_t method = 2;   // 0: constant quantiser; 1 and 2: rate control.
    int8_t quantI = 20;
    int8_t quantP = 20;
    int8_t quantB = 20;
  };

  int32_t num_frames_to_encode = 0;  // Line 3: stored, not used.
  KeyFrameControls key_frame_controls;
  int32_t B_frame_rate = 0;
  int32_t treat_B_as_reference = 0;
  int32_t num_ref_frames = 1;
  int32_t num_ref_to_start_code_B_slice = 1;
  int16_t num_slices = 1;
  int32_t profile_idc = 77;
  uint8_t level_idc = 0;
  int32_t chroma_format_idc = 1;
  int32_t bit_depth_luma = 8;
  int32_t bit_depth_chroma = 8;
  int32_t aux_format_idc = 0;
  int32_t bit_depth_aux = 8;
  int32_t alpha_incr_flag = 0;
  int32_t alpha_opaque_value = 0;
  int32_t alpha_transparent_value = 0;
  RateControls rate_controls;
  int32_t mv_search_method = 2;
  int32_t me_split_mode = 0;
  int32_t me_search_x = 8;
  int32_t me_search_y = 8;
  int32_t use_weighted_pred = 0;
  int32_t use_weighted_bipred = 0;
  int32_t use_implicit_weighted_bipred = 0;
  uint8_t direct_pred_mode = 0;
  int32_t use_direct_inference = 1;
  uint8_t deblocking_filter_idc = 0;
  int32_t deblocking_filter_alpha = 2;  // Even.
  int32_t deblocking_filter_beta = 2;   // Even.
  int32_t use_transform_for_intra_decision = 0;
  int32_t transform_8x8_mode_flag = 0;
  int32_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t entropy_coding_mode = 1;  // 0: CAVLC; 1: CABAC.
  uint8_t cabac_init_idc = 1;
  int32_t coding_type = 0;  // 0: frames; 1: fields; 2 or more: adaptive.
  int32_t m_QualitySpeed = 0;
  bool use_access_unit_delimiters = false;

  // Path MTU in bytes that every slice must fit. Init sets 1340; SetParams
  // copies it in; the file does not hold it.
  int32_t mtu_size = 0;
  // 0: no forced intra refresh; 1..10: refresh strength. Read at Init only.
  int32_t intra_refresh_level = 0;
};

}  // namespace UMC

#endif  // CODEC_H264ENCODERPARAMS_H_
