// The voice codec of a call: one Speex wideband encoder and decoder with
// their bit buffers, and the two wrappers that code one 20 ms frame (320
// samples at 16 kHz) at a time. A state is used by one thread at a time; the
// audio subsystem owns it and sets it up when it is made.
#ifndef MEDIACORE_SPEEXCODEC_H_
#define MEDIACORE_SPEEXCODEC_H_

#include <cstdint>

#include <speex/speex.h>
#include <speex/speex_bits.h>

struct SpeexCodecState {
  const SpeexMode* mode = nullptr;  // Wide band unless set before Init.
  void* encoder = nullptr;          // Owned; freed by SpeexCodecStateRelease.
  SpeexBits encoder_bits = {};
  void* decoder = nullptr;          // Owned, as above.
  SpeexBits decoder_bits = {};
  int frame_size = 0;               // The encoder's samples per frame.
  int sample_rate = 0;
  int bitrate = 0;
  int quality = 0;
  int flags[3] = {0, 0, 0};         // Kept for the encode and decode calls.
  int enhancement = 0;              // The decoder's perceptual enhancement.
};

// The bytes each bit buffer holds; a payload longer than this is refused.
constexpr int kSpeexBitBufferBytes = 2000;

// Sets up |state|: 16000 samples/s, bitrate 32000, quality 5, enhancement
// off; the encoder (bitrate 32000, complexity 2, quality 5, in that order)
// and the decoder (enhancement off) for the mode, each with a 2000-byte bit
// buffer. False, with nothing left to release, when Speex made no encoder or
// decoder.
bool SpeexCodecStateInit(SpeexCodecState* state);
// Frees what Init made; a state never set up is left as it is.
void SpeexCodecStateRelease(SpeexCodecState* state);

// Encodes one frame of |in| (the encoder's frame size, 320 samples for wide
// band) into |out|, at most |capacity| bytes; returns the bytes written, 0
// on failure.
int Speex_EncodeFrames(SpeexCodecState* state, uint8_t* out, const int16_t* in, int capacity);

// Decodes one frame from |length| bytes of |in| into |out| (the decoder's
// frame size); returns Speex's result: 0 a frame was decoded, negative at
// the end of the stream, for corrupt data and for a payload longer than the
// bit buffer (which is refused with a log line).
int Speex_DecodeFrames(SpeexCodecState* state, int16_t* out, const uint8_t* in, int length);

#endif  // MEDIACORE_SPEEXCODEC_H_
