/*
 * Holds the fixed codec list of the loopback mode, the rule by which a codec is looked up in it,
 * and the echo path that returns a received datagram through the channel's send transport. The
 * audio and video engines are created together, and each fills its own copy of the list on Init.
 */
#include "basepolicy/loopbackengine.h"

namespace mox {

namespace {

Codec MakeCodec(int id, const char* name, int clockrate, int bitrate, int preference) {
  Codec c;
  c.id = id;
  c.name = name;
  c.clockrate = clockrate;
  c.bitrate = bitrate;
  c.channels = 1;
  c.preference = preference;
  return c;
}

}  // namespace

std::vector<Codec> LoopbackCodecs() {
  return {
      MakeCodec(99, "speex", 16000, 22000, 6),
      MakeCodec(99, "speex", 8000, 11000, 4),
      MakeCodec(0, "PCMU", 8000, 64000, 2),
      MakeCodec(8, "PCMA", 8000, 64000, 2),
      MakeCodec(13, "CN", 8000, 0, -1),
      MakeCodec(-1, "red", 8000, 0, -1),
      MakeCodec(11, "L16", 16000, 256000, 5),
      MakeCodec(11, "L16", 8000, 128000, 5),
      MakeCodec(106, "telephone-event", 8000, 0, -1),
      MakeCodec(96, "H.264", 90000, 0, 6),
  };
}

// Dynamic payload ids may differ between the two ends, so the name decides there: a sought
// telephone-event with id 101 at 8000 finds the listed 106. The clock rate tells the two speex
// entries apart, which share id 99.
bool LoopbackCodecEquals(const Codec& listed, const Codec& sought) {
  const bool same = sought.id >= 96 ? listed.name == sought.name : listed.id == sought.id;
  return same && listed.clockrate == sought.clockrate && listed.channels == sought.channels;
}

void LoopbackAudioChannel::ReceivePacket(const void* packet, unsigned length) {
  if (!playout_.load() || !send_.load()) return;
  // The mutex is not recursive: a transport must not call back into SetSendTransport or
  // ReceivePacket of this channel from SendPacket.
  std::lock_guard<std::mutex> hold(transport_lock_);
  if (transport_) transport_->SendPacket(packet, static_cast<int>(length));
}

void LoopbackAudioChannel::SetSendTransport(SendTransport* transport) {
  std::lock_guard<std::mutex> hold(transport_lock_);
  transport_ = transport;
}

LoopbackEngine::LoopbackEngine()
    : audio_(std::make_shared<LoopbackAudioEngine>()),
      video_(std::make_shared<LoopbackVideoEngine>()) {}

bool LoopbackEngine::Init(const MultimediaEngineInitParams*) {
  return audio_->Init(nullptr) && video_->Init(nullptr);
}

}  // namespace mox
