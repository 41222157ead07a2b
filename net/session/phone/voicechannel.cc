#include "net/session/phone/voicechannel.h"

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/mediachannel.h"
#include "net/session/phone/mediaengine.h"
#include "net/session/phone/phonesessiondescription.h"

namespace p2p {

namespace {

const char kRtpChannelName[] = "rtp";

// Runs |work| on the session's signalling thread, where its channels are
// made and given back, and waits for it (the signalling thread may itself
// be waiting for this worker: a Send between the two serves both ways).
template <class Work>
void OnSignalingThread(Session* session, Work work) {
  struct Runner : public netbase::MessageHandler {
    explicit Runner(Work& w) : work(w) {}
    void OnMessage(netbase::Message*) override { work(); }
    Work& work;
  } runner(work);
  session->session_manager()->signaling_thread()->Send(&runner);
}

}  // namespace

VoiceChannel::VoiceChannel(ChannelManager* manager, Session* session,
                           MediaChannel* media_channel, int description_id, int media_type,
                           const std::string& content_name)
    : manager_(manager),
      session_(session),
      media_channel_(media_channel),
      transport_channel_(nullptr),
      description_id_(description_id),
      media_type_(media_type),
      content_name_(content_name) {
  ASSERT(netbase::Thread::Current() == worker_thread());
  if (session_) {
    OnSignalingThread(session_, [this] {
      transport_channel_ = session_->CreateChannel(kRtpChannelName, description_id_);
    });
  }
}

VoiceChannel::~VoiceChannel() {
  ASSERT(netbase::Thread::Current() == worker_thread());
  if (media_channel_) media_channel_->SetInterface(nullptr);
  if (session_ && transport_channel_) {
    OnSignalingThread(session_, [this] { session_->DestroyChannel(transport_channel_); });
  }
  transport_channel_ = nullptr;
}

netbase::Thread* VoiceChannel::worker_thread() const { return manager_->worker_thread(); }

int VoiceChannel::GetInputLevel_w() {
  std::shared_ptr<MultimediaEngine> engine = manager_->media_engine();
  if (!engine) return 0;
  MediaEngine* media =
      media_type_ == MEDIA_TYPE_VIDEO ? engine->GetVideoEngine() : engine->GetAudioEngine();
  return media ? media->QueryInputLevel() : 0;
}

int VoiceChannel::GetOutputLevel_w() {
  return media_channel_ ? media_channel_->QueryOutputLevel() : 0;
}

void VoiceChannel::PauseMedia_w() {
  ASSERT(netbase::Thread::Current() == worker_thread());
  paused_ = true;
}

void VoiceChannel::UnpauseMedia_w() {
  ASSERT(netbase::Thread::Current() == worker_thread());
  paused_ = false;
}

}  // namespace p2p
