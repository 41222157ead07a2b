// The channel manager: makes and ends the voice channels of the calls, with
// the media channels under them, all on one worker thread. Callers on any
// thread hand each request to that thread with a blocking Send and get the
// answer back. It also hands channels their worker thread and the media
// engine, and passes audio options to the audio engine.
//
// Lives as long as its phone session client, which owns it. Its channels
// (and their media channels) are its own until DestroyVoiceChannel or its
// destruction; both delete them on the worker thread.
#ifndef NET_SESSION_PHONE_CHANNELMANAGER_H_
#define NET_SESSION_PHONE_CHANNELMANAGER_H_

#include <memory>
#include <vector>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"

namespace netbase {
class Thread;
}

namespace p2p {

class MultimediaEngine;
class PhoneSessionDescription;
class Session;
class VoiceChannel;

// What a create request carries to the worker thread and back.
struct CreateParams {
  Session* session;                              // Not owned.
  const PhoneSessionDescription* description;  // Not owned.
  VoiceChannel* channel;                         // The worker's answer; null on failure.
};

class ChannelManager : public netbase::MessageHandler {
 public:
  enum {
    MSG_CREATEVOICECHANNEL = 1,   // TypedMessageData<CreateParams*>.
    MSG_DESTROYVOICECHANNEL = 2,  // TypedMessageData<VoiceChannel*>.
    MSG_SETAUDIOOPTIONS = 3,      // TypedMessageData<AudioOptions>.
  };

  struct AudioOptions {
    bool auto_gain_control;
    int input_device;
    int output_device;
  };

  // |worker_thread| is not owned and outlives the manager (null: no channel
  // is ever made). The manager shares |engine| (may be null) and asks it to
  // initialise once, here; without an engine it is not initialised.
  ChannelManager(netbase::Thread* worker_thread, std::shared_ptr<MultimediaEngine> engine);
  // Deletes the channels still listed on the worker thread, then asks the
  // engine to terminate when it was initialised.
  ~ChannelManager() override;

  netbase::Thread* worker_thread() const { return worker_thread_; }
  bool initialized() const { return initialized_; }
  // The engine now in use (any thread). A create under way keeps the one
  // it took alive, so replacing or clearing it frees nothing in use.
  std::shared_ptr<MultimediaEngine> media_engine() const;
  // Replaces the engine without initialising it again; null clears it.
  void set_media_engine(std::shared_ptr<MultimediaEngine> engine);

  // Any thread; each waits for the worker thread. Null when there is no
  // engine for the description's media type, the engine makes no media
  // channel, or the worker thread no longer serves.
  VoiceChannel* CreateVoiceChannel(Session* session, const PhoneSessionDescription* description);
  // An unknown channel is logged and left alone.
  void DestroyVoiceChannel(VoiceChannel* channel);
  void SetAudioOptions(bool auto_gain_control, int input_device, int output_device);

  // The work itself, on the worker thread.
  virtual VoiceChannel* CreateVoiceChannel_w(Session* session,
                                             const PhoneSessionDescription* description);
  void DestroyVoiceChannel_w(VoiceChannel* channel);
  void SetAudioOptions_w(bool auto_gain_control, int input_device, int output_device);

  void OnMessage(netbase::Message* message) override;

  // A snapshot of the listed channels, in creation order (any thread).
  std::vector<VoiceChannel*> channels() const;

 private:
  // Deletes every listed channel, first to last, with its media channel.
  enum { MSG_DESTROYALL = 4 };
  void DestroyAllChannels_w();
  // Deletes |channel| and then its media channel; no lock held.
  static void DeleteChannel(VoiceChannel* channel);

  netbase::Thread* const worker_thread_;  // Not owned.
  bool initialized_;
  mutable netbase::CriticalSection engine_crit_;  // Guards engine_ only.
  std::shared_ptr<MultimediaEngine> engine_;
  mutable netbase::CriticalSection crit_;  // Guards channels_.
  std::vector<VoiceChannel*> channels_;    // Owned, with their media channels.
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_CHANNELMANAGER_H_
