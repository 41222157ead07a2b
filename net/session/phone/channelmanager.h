// The channel manager as far as the phone session client needs it so far:
// it holds the worker thread and the media engine of the client's calls.
// Voice channels are not made here yet: CreateVoiceChannel answers null.
#ifndef NET_SESSION_PHONE_CHANNELMANAGER_H_
#define NET_SESSION_PHONE_CHANNELMANAGER_H_

namespace netbase {
class Thread;
}

namespace p2p {

class MultimediaEngine;
class PhoneSessionDescription;
class Session;
class VoiceChannel;

class ChannelManager {
 public:
  // Neither is owned; |engine| may be null.
  ChannelManager(netbase::Thread* worker_thread, MultimediaEngine* engine)
      : worker_thread_(worker_thread), media_engine_(engine) {}

  netbase::Thread* worker_thread() const { return worker_thread_; }
  MultimediaEngine* media_engine() const { return media_engine_; }
  // Only replaces the pointer.
  void set_media_engine(MultimediaEngine* engine) { media_engine_ = engine; }

  VoiceChannel* CreateVoiceChannel(Session* session, const PhoneSessionDescription* description) {
    (void)session;
    (void)description;
    return nullptr;
  }

 private:
  netbase::Thread* worker_thread_;
  MultimediaEngine* media_engine_;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_CHANNELMANAGER_H_
