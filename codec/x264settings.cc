#include "codec/x264settings.h"

#include "codec/h264videoencoder.h"

#include <algorithm>
#include <cmath>

namespace UMC {

int SliceLimitBytes(int32_t mtu_size, int parameter_set_bytes) {
  int64_t budget = (static_cast<int64_t>(mtu_size) * 8 - kSliceReserveBits) / 8;
  return static_cast<int>(std::max<int64_t>(1, budget - parameter_set_bytes));
}

int IntraRefreshPeriod(int32_t level) {
  if (level <= 0) return 0;
  int strength = std::min<int32_t>(level, 10);
  // A still macroblock's counter grows by 5 a picture and refreshes past
  // (11 - level)^2 x 20: one sweep every (11 - level)^2 x 4 pictures.
  return std::max(2, (11 - strength) * (11 - strength) * 4);
}

void SetX264Rate(int kbps, x264_param_t* x) {
  if (x->rc.i_rc_method != X264_RC_ABR) return;
  kbps = std::max(1, kbps);
  x->rc.i_bitrate = kbps;
  x->rc.i_vbv_max_bitrate = kbps;
  // A quarter of a second, and never more than three quarters of what 128
  // slices hold: the buffer bounds the largest picture the rate control
  // makes, and a new rate holds within a few pictures.
  int64_t slices_kbit = int64_t{kMaxSlicesPerPicture} * x->i_slice_max_size * 8 * 3 / 4 / 1000;
  x->rc.i_vbv_buffer_size = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(kbps / 4, slices_kbit)));
}

bool FillX264Params(const H264EncoderParams& p, int slice_bytes, int x264_bitrate_kbps,
                    x264_param_t* x) {
  if (x264_param_default_preset(x, "veryfast", "zerolatency") < 0) return false;
  x->i_log_level = X264_LOG_NONE;
  // One thread and no look-ahead: each picture comes out of the call that
  // took it in, and the slices are cut by size alone.
  x->i_threads = 1;
  x->i_lookahead_threads = 1;
  x->b_sliced_threads = 0;
  x->i_sync_lookahead = 0;
  x->rc.i_lookahead = 0;
  x->i_bframe = 0;
  x->i_width = p.info.width;
  x->i_height = p.info.height;
  x->i_csp = X264_CSP_I420;
  double rate = p.info.framerate > 0 ? p.info.framerate : 30.0;
  x->i_fps_num = static_cast<uint32_t>(std::lround(rate * 1000));
  x->i_fps_den = 1000;
  x->i_timebase_num = x->i_fps_den;
  x->i_timebase_den = x->i_fps_num;
  x->b_vfr_input = 0;
  x->b_annexb = 1;
  x->b_repeat_headers = 0;  // The encoder puts its own parameter sets before key frames.
  x->b_aud = p.use_access_unit_delimiters ? 1 : 0;
  x->i_frame_reference = std::max<int32_t>(1, std::min<int32_t>(p.num_ref_frames, 16));
  x->i_level_idc = p.level_idc;
  x->i_scenecut_threshold = 0;  // Key frames come on the interval or on request.
  int refresh = IntraRefreshPeriod(p.intra_refresh_level);
  if (refresh > 0) {
    x->b_intra_refresh = 1;
    x->i_keyint_max = refresh;
  } else {
    x->i_keyint_max = p.key_frame_controls.interval > 0 ? p.key_frame_controls.interval
                                                          : X264_KEYINT_MAX_INFINITE;
  }
  x->i_keyint_min = std::min(x->i_keyint_max, 1);
  if (p.rate_controls.method == 0) {
    x->rc.i_rc_method = X264_RC_CQP;
    x->rc.i_qp_constant = std::max<int>(0, std::min<int>(p.rate_controls.quantP, 51));
  } else {
    x->rc.i_rc_method = X264_RC_ABR;
  }
  x->i_slice_max_size = slice_bytes;
  SetX264Rate(x264_bitrate_kbps, x);
  x->b_deblocking_filter = p.deblocking_filter_idc != 1;
  x->i_deblocking_filter_alphac0 = std::max(-6, std::min(6, p.deblocking_filter_alpha / 2));
  x->i_deblocking_filter_beta = std::max(-6, std::min(6, p.deblocking_filter_beta / 2));
  x->b_cabac = p.entropy_coding_mode == 1;
  const char* profile = p.profile_idc == 66 ? "baseline" : p.profile_idc == 100 ? "high" : "main";
  return x264_param_apply_profile(x, profile) == 0;
}

}  // namespace UMC
