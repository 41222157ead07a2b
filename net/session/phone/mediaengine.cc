/*
 * Tests whether an engine's codec meets a requested one, and routes a content type name to the
 * audio or the video half of an engine pair.
 */
#include "net/session/phone/mediaengine.h"

#include <strings.h>

namespace p2p {

bool MediaEngineBase::CodecMatches(const Codec& engine_codec, const Codec& sought) {
  bool same = sought.id > 96
                  ? strcasecmp(engine_codec.name.c_str(), sought.name.c_str()) == 0
                  : engine_codec.id == sought.id;
  // The clock rate is held more strictly than the rest: a stated one must equal the engine's, even
  // an engine value of 0, while a bit rate or channel count left unstated on either side passes.
  return same && (sought.clockrate < 1 || sought.clockrate == engine_codec.clockrate) &&
         (sought.bitrate < 1 || engine_codec.bitrate < 1 ||
          sought.bitrate == engine_codec.bitrate) &&
         (sought.channels < 1 || engine_codec.channels < 1 ||
          sought.channels == engine_codec.channels);
}

MediaEngine* MultimediaEngine::GetEngine(const std::string& content_type) {
  if (content_type.empty() || content_type == "audio") return GetAudioEngine();
  if (content_type == "video") return GetVideoEngine();
  return nullptr;
}

bool MultimediaEngine::HasEngine(const std::string& content_type) {
  if (content_type.empty() || content_type == "audio") return HasAudioEngine();
  if (content_type == "video") return HasVideoEngine();
  return false;
}

}  // namespace p2p
