// One media stream of a call (its "audio" or its "video" content) over the
// session's "rtp" transport channel, with the media channel that the
// channel manager made for it. Made, used and deleted on the channel
// manager's worker thread (the transport channel is taken and given back
// on the session's signalling thread); the manager owns it and deletes its
// media channel after it.
#ifndef NET_SESSION_PHONE_VOICECHANNEL_H_
#define NET_SESSION_PHONE_VOICECHANNEL_H_

#include <string>

namespace netbase {
class Thread;
}

namespace p2p {

class ChannelManager;
class MediaChannel;
class Session;
class TransportChannel;

class VoiceChannel {
 public:
  // Takes the session's "rtp" channel of |description_id|. |manager|,
  // |session| (may be null: then no transport channel) and |media_channel|
  // are not owned. Worker thread.
  VoiceChannel(ChannelManager* manager, Session* session, MediaChannel* media_channel,
               int description_id, int media_type, const std::string& content_name);
  // Detaches from the media channel and gives the transport channel back.
  virtual ~VoiceChannel();

  Session* session() const { return session_; }
  MediaChannel* media_channel() const { return media_channel_; }
  netbase::Thread* worker_thread() const;
  TransportChannel* transport_channel() const { return transport_channel_; }
  int media_type() const { return media_type_; }
  int description_id() const { return description_id_; }
  const std::string& content_name() const { return content_name_; }
  bool paused() const { return paused_; }

  // The capture level of the engine that serves this content type (0
  // without one) and the playout level of the media channel. Worker thread.
  int GetInputLevel_w();
  int GetOutputLevel_w();

  // Holds the media while the sound devices change. Worker thread.
  void PauseMedia_w();
  void UnpauseMedia_w();

 private:
  ChannelManager* const manager_;        // Not owned.
  Session* const session_;               // Not owned.
  MediaChannel* const media_channel_;    // Not owned; the manager deletes it after us.
  TransportChannel* transport_channel_;  // The session's; given back at destruction.
  const int description_id_;
  const int media_type_;
  const std::string content_name_;
  bool paused_ = false;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_VOICECHANNEL_H_
