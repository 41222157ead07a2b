/*
 * Sets up a Speex encoder and decoder as a pair and passes one frame per call through either. Init
 * must succeed before the coding wrappers run, and must not run again before a release, since it
 * overwrites both pointers. A null encoder or decoder pointer marks a half with nothing to free,
 * which is what release goes by.
 */
#include "mediacore/speexcodec.h"

#include <exception>

#include "mediacore/mediacorelog.h"

#define SPEEXLOG(level) MEDIACORE_LOG("MoxSpeexCodec", (level))

namespace {

// The largest frame the encoder wrapper converts: wide band is 320 samples,
// ultra-wide band 640.
constexpr int kMaxFrameSamples = 640;

}  // namespace

bool SpeexCodecStateInit(SpeexCodecState* state) {
  state->sample_rate = 16000;
  state->bitrate = 32000;
  state->quality = 5;
  state->enhancement = 0;
  state->flags[0] = 1;
  state->flags[1] = 1;
  state->flags[2] = 0;
  if (!state->mode) state->mode = speex_lib_get_mode(SPEEX_MODEID_WB);

  state->encoder = speex_encoder_init(state->mode);
  if (!state->encoder) return false;
  speex_encoder_ctl(state->encoder, SPEEX_GET_FRAME_SIZE, &state->frame_size);
  speex_bits_init(&state->encoder_bits);  // Speex's default buffer: 2000 bytes.
  speex_encoder_ctl(state->encoder, SPEEX_SET_BITRATE, &state->bitrate);
  int complexity = 2;
  speex_encoder_ctl(state->encoder, SPEEX_SET_COMPLEXITY, &complexity);
  // Bitrate and quality both choose the encoder's submode, so the one set last decides; swapping
  // the calls could change the size of the coded frames.
  speex_encoder_ctl(state->encoder, SPEEX_SET_QUALITY, &state->quality);

  state->decoder = speex_decoder_init(state->mode);
  if (!state->decoder) {
    // The encoder half is complete by now and is undone here; nulling its pointer keeps a later
    // release from freeing it twice.
    speex_bits_destroy(&state->encoder_bits);
    speex_encoder_destroy(state->encoder);
    state->encoder = nullptr;
    return false;
  }
  speex_bits_init(&state->decoder_bits);
  speex_decoder_ctl(state->decoder, SPEEX_SET_ENH, &state->enhancement);
  speex_decoder_ctl(state->decoder, SPEEX_SET_ENH, &state->enhancement);
  return true;
}

void SpeexCodecStateRelease(SpeexCodecState* state) {
  if (state->encoder) {
    speex_bits_destroy(&state->encoder_bits);
    speex_encoder_destroy(state->encoder);
    state->encoder = nullptr;
  }
  if (state->decoder) {
    speex_bits_destroy(&state->decoder_bits);
    speex_decoder_destroy(state->decoder);
    state->decoder = nullptr;
  }
}

int Speex_EncodeFrames(SpeexCodecState* state, uint8_t* out, const int16_t* in, int capacity) {
  try {
    // Without the reset, the bits of the previous frame would be written out again ahead of this
    // one.
    speex_bits_reset(&state->encoder_bits);
    int frame_size = 0;
    speex_encoder_ctl(state->encoder, SPEEX_GET_FRAME_SIZE, &frame_size);
    // The size is checked before it bounds the loop over the stack array: 320 and 640 pass, 641
    // returns 0.
    if (frame_size <= 0 || frame_size > kMaxFrameSamples || capacity <= 0) return 0;
    float samples[kMaxFrameSamples];
    // Speex's float input keeps the 16-bit scale, so a sample of 1000 becomes 1000.0 and is not
    // normalised to 1.
    for (int i = 0; i < frame_size; ++i) samples[i] = in[i];
    speex_encode(state->encoder, samples, &state->encoder_bits);
    return speex_bits_write(&state->encoder_bits, reinterpret_cast<char*>(out), capacity);
  } catch (const std::exception& e) {
    SPEEXLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    SPEEXLOG(4) << "threw unknown exception";
  }
  return 0;
}

int Speex_DecodeFrames(SpeexCodecState* state, int16_t* out, const uint8_t* in, int length) {
  // A length of 2000 still passes; 2001 or a negative one returns before the decoder's bits are
  // touched.
  if (length < 0 || length > kSpeexBitBufferBytes) {
    // Speex would grow its buffer for it: a peer's payload never does that.
    SPEEXLOG(4) << "Refusing a payload of " << length << " bytes (the bit buffer holds "
                << kSpeexBitBufferBytes << ")";
    return -1;
  }
  speex_bits_read_from(&state->decoder_bits, reinterpret_cast<const char*>(in), length);
  try {
    return speex_decode_int(state->decoder, &state->decoder_bits, out);
  } catch (const std::exception& e) {
    SPEEXLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    SPEEXLOG(4) << "threw unknown exception";
  }
  // After an exception the caller gets the same -1 that Speex returns at the end of a stream.
  return -1;
}
