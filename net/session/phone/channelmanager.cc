/*
 * Requests from other threads are packed into a message and sent to the worker thread, where
 * OnMessage unpacks them and calls the matching _w method; Send blocks, so a create request can
 * leave its answer on the requester's stack. Two locks split the shared state: engine_crit_ covers
 * the engine pointer, crit_ the channel list. Each is held just long enough to copy or change what
 * it guards, and engine calls and channel deletions run outside them. Destruction takes the
 * channels down first and the engine after them.
 */
#include "net/session/phone/channelmanager.h"

#include <algorithm>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/session/phone/mediachannel.h"
#include "net/session/phone/mediaengine.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/voicechannel.h"

namespace p2p {

ChannelManager::ChannelManager(netbase::Thread* worker_thread,
                               std::shared_ptr<MultimediaEngine> engine)
    : worker_thread_(worker_thread), initialized_(false), engine_(std::move(engine)) {
  if (engine_) initialized_ = engine_->Init();
}

ChannelManager::~ChannelManager() {
  if (worker_thread_) {
    // Like all channel work, on the worker thread; a stopped worker runs
    // nothing, and what it left is deleted here so that nothing leaks.
    worker_thread_->Send(this, MSG_DESTROYALL);
  }
  if (!channels().empty()) {
    LOG(LS_WARNING) << "Worker thread gone; deleting the remaining channels here";
    DestroyAllChannels_w();
  }
  // The engine made the media channels, so it is terminated only after they are deleted. A failed
  // Init leaves initialized_ false, and then Terminate is skipped.
  std::shared_ptr<MultimediaEngine> engine = media_engine();
  if (initialized_ && engine) engine->Terminate();
  // A message still queued for us must not reach a dead handler.
  if (worker_thread_) worker_thread_->Clear(this);
}

std::shared_ptr<MultimediaEngine> ChannelManager::media_engine() const {
  netbase::CritScope cs(&engine_crit_);
  return engine_;
}

void ChannelManager::set_media_engine(std::shared_ptr<MultimediaEngine> engine) {
  std::shared_ptr<MultimediaEngine> old;
  {
    netbase::CritScope cs(&engine_crit_);
    old = std::move(engine_);
    engine_ = std::move(engine);
  }
  // |old| goes here, outside the lock, when this was its last holder.
}

std::vector<VoiceChannel*> ChannelManager::channels() const {
  netbase::CritScope cs(&crit_);
  // The copy is made under the lock, so callers can walk it without holding crit_; the pointers in
  // it stay valid only until the worker deletes those channels.
  return channels_;
}

VoiceChannel* ChannelManager::CreateVoiceChannel(Session* session,
                                                 const PhoneSessionDescription* description) {
  if (!worker_thread_) return nullptr;
  // The worker writes its answer into this stack record through a pointer, which works only
  // because Send waits. The channel starts out null, so a request that is never run reads as a
  // failure.
  CreateParams params{session, description, nullptr};
  worker_thread_->Send(this, MSG_CREATEVOICECHANNEL,
                       new netbase::TypedMessageData<CreateParams*>(&params));
  return params.channel;
}

void ChannelManager::DestroyVoiceChannel(VoiceChannel* channel) {
  if (!worker_thread_) return;
  worker_thread_->Send(this, MSG_DESTROYVOICECHANNEL,
                       new netbase::TypedMessageData<VoiceChannel*>(channel));
}

void ChannelManager::SetAudioOptions(bool auto_gain_control, int input_device,
                                     int output_device) {
  if (!worker_thread_) return;
  AudioOptions options{auto_gain_control, input_device, output_device};
  worker_thread_->Send(this, MSG_SETAUDIOOPTIONS,
                       new netbase::TypedMessageData<AudioOptions>(options));
}

VoiceChannel* ChannelManager::CreateVoiceChannel_w(Session* session,
                                                   const PhoneSessionDescription* description) {
  ASSERT(initialized_);
  if (!description) return nullptr;
  // The engine stays alive in |engine| whatever set_media_engine does
  // meanwhile; no lock of ours is held while the engine works.
  std::shared_ptr<MultimediaEngine> engine = media_engine();
  if (!engine) return nullptr;
  MediaEngine* media = nullptr;
  switch (description->type()) {
    // An untyped description is served by the audio engine, just like an audio one.
    case MEDIA_TYPE_NONE:
    case MEDIA_TYPE_AUDIO:
      media = engine->GetAudioEngine();
      break;
    case MEDIA_TYPE_VIDEO:
      media = engine->GetVideoEngine();
      break;
    default:
      return nullptr;
  }
  if (!media) return nullptr;
  MediaChannel* media_channel = media->CreateChannel();
  if (!media_channel) return nullptr;
  VoiceChannel* channel = new VoiceChannel(this, session, media_channel, description->id(),
                                           description->type(), description->name());
  // The lock is taken only now, after the engine's work, and the channel is listed once it is
  // fully built, so a snapshot from another thread never shows a half-made one.
  netbase::CritScope cs(&crit_);
  channels_.push_back(channel);
  return channel;
}

void ChannelManager::DestroyVoiceChannel_w(VoiceChannel* channel) {
  ASSERT(initialized_);
  {
    netbase::CritScope cs(&crit_);
    // The pointer is only compared, not followed, until it is found in the list; one that is not
    // listed returns before the deletion below. Unlisting comes first so that later snapshots no
    // longer include a channel about to be deleted.
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    ASSERT(it != channels_.end());
    if (it == channels_.end()) return;
    channels_.erase(it);
  }
  DeleteChannel(channel);
}

void ChannelManager::SetAudioOptions_w(bool auto_gain_control, int input_device,
                                       int output_device) {
  ASSERT(worker_thread_ == netbase::Thread::Current());
  std::shared_ptr<MultimediaEngine> engine = media_engine();
  MediaEngine* audio = engine ? engine->GetAudioEngine() : nullptr;
  if (audio) audio->ApplyAudioOptions(auto_gain_control ? 2 : 0);
  // Channels come and go only on this thread, so the snapshot stays true
  // while the devices change.
  const std::vector<VoiceChannel*> list = channels();
  // Every channel is paused before the devices switch and resumed after, both loops using the same
  // list so that each pause gets its matching unpause. This happens even when there is no audio
  // engine.
  for (VoiceChannel* channel : list) channel->PauseMedia_w();
  if (audio) audio->SelectSoundDevices(input_device, output_device);
  for (VoiceChannel* channel : list) channel->UnpauseMedia_w();
}

void ChannelManager::DestroyAllChannels_w() {
  // Each round unlists one channel under the lock and deletes it after the lock is released. With
  // A and B listed, A is unlisted and deleted, then B, and the third round finds the list empty
  // and returns.
  for (;;) {
    VoiceChannel* channel = nullptr;
    {
      netbase::CritScope cs(&crit_);
      if (channels_.empty()) return;
      channel = channels_.front();
      channels_.erase(channels_.begin());
    }
    DeleteChannel(channel);
  }
}

void ChannelManager::DeleteChannel(VoiceChannel* channel) {
  // The media channel is fetched first because the pointer is out of reach once its channel is
  // gone. The voice channel was built on it and so goes before it.
  MediaChannel* media_channel = channel->media_channel();
  delete channel;
  delete media_channel;
}

void ChannelManager::OnMessage(netbase::Message* message) {
  switch (message->message_id) {
    case MSG_CREATEVOICECHANNEL: {
      auto* data = static_cast<netbase::TypedMessageData<CreateParams*>*>(message->pdata);
      CreateParams* params = data->data();
      params->channel = CreateVoiceChannel_w(params->session, params->description);
      // This frees only the message wrapper; the CreateParams it points to belongs to the waiting
      // caller.
      delete data;
      break;
    }
    case MSG_DESTROYVOICECHANNEL: {
      auto* data = static_cast<netbase::TypedMessageData<VoiceChannel*>*>(message->pdata);
      DestroyVoiceChannel_w(data->data());
      delete data;
      break;
    }
    case MSG_SETAUDIOOPTIONS: {
      auto* data = static_cast<netbase::TypedMessageData<AudioOptions>*>(message->pdata);
      // The reference points into the wrapper, so the wrapper may be deleted only after the
      // options have been applied.
      const AudioOptions& o = data->data();
      SetAudioOptions_w(o.auto_gain_control, o.input_device, o.output_device);
      delete data;
      break;
    }
    case MSG_DESTROYALL:
      DestroyAllChannels_w();
      break;
    default:
      // An unknown message still has its payload freed, so that it does not leak.
      delete message->pdata;
      break;
  }
}

}  // namespace p2p
