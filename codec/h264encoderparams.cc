#include "codec/h264encoderparams.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace UMC {

namespace {

// A line of the file holds at most this many characters; a longer one is
// cut here and its rest is read as the next line.
constexpr int kMaxLineLength = 253;

// Reads the next line of |file| into |line| (without line feed or a carriage
// return before it). False at the end of the file.
bool ReadLine(FILE* file, char (&line)[kMaxLineLength + 2]) {
  if (!std::fgets(line, kMaxLineLength + 1, file)) return false;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else if (length == kMaxLineLength) {
    // A line of exactly the longest length still ends here.
    int next = std::fgetc(file);
    if (next == '\r') {
      int after = std::fgetc(file);
      // A lone carriage return after the cut is dropped with it.
      if (after != '\n' && after != EOF) std::ungetc(after, file);
    } else if (next != '\n' && next != EOF) {
      std::ungetc(next, file);
    }
  }
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
  return true;
}

// Parses |count| decimal 32-bit integers at the start of |line|, separated by
// white space; whatever follows them is a comment.
bool ParseIntegers(const char* line, int count, int32_t* out) {
  const char* p = line;
  for (int i = 0; i < count; ++i) {
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    // The integers must be separated: "12x" is not a number.
    if (i + 1 < count && *p != ' ' && *p != '\t' && *p != '\v' && *p != '\f') return false;
    out[i] = static_cast<int32_t>(value);
  }
  return true;
}

double FrameRateFromCode(int32_t code) {
  switch (code) {
    case 1: return 15.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 6: return 50.0;
    case 7:
    case 8: return 60.0;
    default: return 30.0;
  }
}

// Rounds a deblocking offset down to an even number (3 -> 2, -3 -> -4).
int32_t EvenDown(int32_t value) { return value - (value & 1); }

}  // namespace

H264EncoderParams::H264EncoderParams() = default;

Status H264EncoderParams::ReadParamFile(const char* path) {
  if (!path) return UMC_ERR_OPEN_FAILED;
  FILE* file = std::fopen(path, "r");
  if (!file) return UMC_ERR_OPEN_FAILED;
  // Integers per line, lines 1 to 23.
  static const int kCounts[23] = {0, 0, 1, 3, 2, 3, 2, 1, 1, 1, 3, 5,
                                  5, 4, 3, 2, 3, 3, 1, 1, 2, 1, 1};
  char line[kMaxLineLength + 2];
  int32_t v[5] = {};
  Status status = UMC_OK;
  for (int number = 1; number <= 23; ++number) {
    if (!ReadLine(file, line) || !ParseIntegers(line, kCounts[number - 1], v)) {
      status = UMC_ERR_INVALID_PARAMS;
      break;
    }
    switch (number) {
      case 3: num_frames_to_encode = v[0]; break;
      case 4:
        key_frame_controls.method = v[0];
        key_frame_controls.interval = v[1];
        key_frame_controls.idr_interval = v[2];
        break;
      case 5: B_frame_rate = v[0]; treat_B_as_reference = v[1]; break;
      case 6:
        num_ref_frames = v[0];
        num_ref_to_start_code_B_slice = v[1];
        num_slices = static_cast<int16_t>(v[2]);
        break;
      case 7: profile_idc = v[0]; level_idc = static_cast<uint8_t>(v[1]); break;
      case 8: info.width = v[0]; break;
      case 9: info.height = v[0]; break;
      case 10: info.framerate = FrameRateFromCode(v[0]); break;
      case 11: chroma_format_idc = v[0]; bit_depth_luma = v[1]; bit_depth_chroma = v[2]; break;
      case 12:
        aux_format_idc = v[0];
        bit_depth_aux = v[1];
        alpha_incr_flag = v[2];
        alpha_opaque_value = v[3];
        alpha_transparent_value = v[4];
        break;
      case 13:
        rate_controls.method = v[0];
        rate_controls.quantI = static_cast<int8_t>(v[1]);
        rate_controls.quantP = static_cast<int8_t>(v[2]);
        rate_controls.quantB = static_cast<int8_t>(v[3]);
        info.bitrate = static_cast<uint32_t>(v[4]);
        break;
      case 14:
        mv_search_method = v[0];
        me_split_mode = v[1];
        me_search_x = v[2];
        me_search_y = v[3];
        break;
      case 15:
        use_weighted_pred = v[0];
        use_weighted_bipred = v[1];
        use_implicit_weighted_bipred = v[2];
        break;
      case 16: direct_pred_mode = static_cast<uint8_t>(v[0]); use_direct_inference = v[1]; break;
      case 17:
        deblocking_filter_idc = static_cast<uint8_t>(v[0]);
        deblocking_filter_alpha = EvenDown(v[1]);
        deblocking_filter_beta = EvenDown(v[2]);
        break;
      case 18:
        use_transform_for_intra_decision = v[0];
        transform_8x8_mode_flag = v[1];
        qpprime_y_zero_transform_bypass_flag = v[2];
        break;
      case 21:
        entropy_coding_mode = static_cast<uint8_t>(v[0]);
        cabac_init_idc = static_cast<uint8_t>(v[1]);
        break;
      case 22: coding_type = v[0]; break;
      case 23: m_QualitySpeed = v[0]; break;
      default: break;  // Lines 1, 2, 19 and 20 carry nothing.
    }
  }
  std::fclose(file);
  return status;
}

}  // namespace UMC
