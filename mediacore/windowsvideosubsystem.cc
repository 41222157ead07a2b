/*
 * Connects the call's video channel to the camera and display graphs, with one H.264 codec shared
 * between sending and receiving. Camera copies go from a graph through a locked slot to the
 * outgoing processor, which encodes through the subsystem. Pictures from the far end go from the
 * incoming processor to a graph's push source through queues that the processor owns. Encoding and
 * decoding take turns on the codec lock, while device calls are unlocked and rely on a single
 * calling thread. Teardown order matters: queues are taken back from the graph, processor threads
 * end, and the codec goes last.
 */
#include "mediacore/windowsvideosubsystem.h"

#include <QImage>
#include <QWidget>

#include "mediacore/bitmapfile.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/sehguard.h"
#include "mediacore/videopreview.h"

namespace {

const char kSource[] = "WindowsVideoSubsystem";

// The codec the half-duplex devices are given.
mox::Codec HalfDuplexCodec() {
  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.clockrate = 90000;
  codec.bitrate = 192000;
  codec.channels = 1;
  codec.preference = 0;
  return codec;
}

// A zero handle gives null, which callers treat as "no window" rather than as an error.
QWidget* WindowOf(uintptr_t handle) {
  return handle ? VideoWindowFromHandle(static_cast<WId>(handle)) : nullptr;
}

}  // namespace

// ---- OutgoingProcessorSlot ----

OutgoingProcessorSlot::~OutgoingProcessorSlot() { Destroy(); }

// The lock is held until the pool is filled, so the capture thread cannot deliver into a processor
// that is only half set up. When a processor already exists it is kept together with its first
// owner, and |owner| is ignored.
void OutgoingProcessorSlot::Create(IVideoEncoderOwner* owner) {
  std::lock_guard<std::mutex> hold(lock_);
  if (processor_) return;
  processor_.reset(new COutgoingVideoSampleProcessor(owner));
  processor_->FillPool();
}

// Moving the pointer out under the lock waits for a delivery in progress and makes later ones
// return false. Stopping and joining then happen with the lock free, so the capture thread is not
// held up while the processor's thread ends.
void OutgoingProcessorSlot::Destroy() {
  std::unique_ptr<COutgoingVideoSampleProcessor> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gone = std::move(processor_);
  }
  if (!gone) return;
  gone->SetState(0);
  gone.reset();  // Joins the processor's thread before its queues go.
}

// Without a processor the answer is 0, the same state Destroy sets, so the graph sees "stopped"
// and "absent" alike.
int OutgoingProcessorSlot::GetState() {
  std::lock_guard<std::mutex> hold(lock_);
  return processor_ ? processor_->GetState() : 0;
}

// The lock covers only the lookup. The queue belongs to the processor, so the pointer is good only
// until Destroy.
SampleQueue* OutgoingProcessorSlot::FreePool() {
  std::lock_guard<std::mutex> hold(lock_);
  return processor_ ? processor_->FreePool() : nullptr;
}

SampleQueue* OutgoingProcessorSlot::FrameQueue() {
  std::lock_guard<std::mutex> hold(lock_);
  return processor_ ? processor_->FrameQueue() : nullptr;
}

// The lock stays held for the whole delivery, and that is what makes Destroy wait until |frame|
// has been dealt with. A frame that arrives with no processor is refused with false.
bool OutgoingProcessorSlot::Deliver(const uint8_t* frame, uint32_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  return processor_ && processor_->Deliver(frame, bytes);
}

// ---- CWindowsVideoSourceAndSink ----

CWindowsVideoSourceAndSink::CWindowsVideoSourceAndSink(CWindowsVideoSubsystem* owner)
    : owner_(owner) {}

CWindowsVideoSourceAndSink::~CWindowsVideoSourceAndSink() {
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
    if (proxy_) {
      // This calls back into the subsystem, whose destructor frees this device before its sink and
      // codec, so both can still be used here.
      if (owner_) owner_->StopVideoSink();
      proxy_->Stop(false);
    }
    // Must come before the graph is freed, because detaching reaches the push source through
    // proxy_ to take the queues back.
    DetachChannel();
    proxy_.reset();
  });
}

HRESULT CWindowsVideoSourceAndSink::Initialize(const std::string& entry, const mox::Codec&) {
  MEDIACORE_LOG(kSource, 2)
      << "CWindowsVideoSourceAndSink::Initialize creating filter graphs, CapDevice: " << entry;
  if (!owner_) return E_FAIL;
  // Frees the old graph before the new one is constructed. The next line alone would build the new
  // graph first, and two would exist for a moment.
  proxy_.reset();
  // The graph gets the slot's address, not a processor, so it can be built before a channel is
  // attached and survives the processor being freed and made again.
  proxy_.reset(new CDirectShowFullDuplexProxy(&outgoing_, PreferredCaptureFormats()));
  // Has to precede the proxy's Initialize, which is given the camera to open.
  if (opener_) proxy_->set_device_opener(opener_);
  return proxy_->Initialize(entry);
}

// Attaching again without a detach only swaps the channel pointer, since both processors are kept.
// The pointer is stored before the incoming processor exists, so its thread finds the new channel
// from the start.
HRESULT CWindowsVideoSourceAndSink::AttachChannel(CMoxVideoChannel* channel) {
  channel_ = channel;
  outgoing_.Create(owner_);
  if (!incoming_) {
    incoming_.reset(new CIncomingVideoSampleProcessor(this));
    incoming_->FillPool();
    // Applies a size that SetPushSampleSize was given before there was a processor to take it.
    if (push_sample_size_) incoming_->SetFrameSize(static_cast<uint32_t>(push_sample_size_));
  }
  return S_OK;
}

// Can be called with nothing attached, as the destructor may do: every step copes with a processor
// that is already gone.
HRESULT CWindowsVideoSourceAndSink::DetachChannel() {
  // The push source lets go of the processor's queues before they go; the
  // incoming thread reaches the channel: it ends before the channel goes.
  DetachIncomingFeed();
  incoming_.reset();
  channel_ = nullptr;
  outgoing_.Destroy();
  return S_OK;
}

// Without an incoming processor this still answers S_OK though nothing starts; IsReceiving tells
// the two cases apart. The order is stop, hand over the queues, then run, so the push source gets
// its queues while the processor is idle.
HRESULT CWindowsVideoSourceAndSink::StartReceiving() {
  if (!incoming_) return S_OK;
  if (proxy_) {
    incoming_->SetState(0);  // Flushed: what was filled goes back.
    const VideoSampleQueues queues = incoming_->Queues();
    proxy_->AttachIncomingQueues(&queues);
  }
  incoming_->SetState(2);
  return S_OK;
}

HRESULT CWindowsVideoSourceAndSink::StopReceiving() {
  DetachIncomingFeed();
  return S_OK;
}

// Only stops the processor and keeps it, so StartReceiving can hand the same queues over again.
// The has_queues test keeps a second call from detaching twice.
void CWindowsVideoSourceAndSink::DetachIncomingFeed() {
  if (!incoming_) return;
  if (proxy_ && proxy_->feed()->pin()->has_queues()) proxy_->DetachIncomingQueues();
  if (incoming_->GetState() != 0) incoming_->SetState(0);
}

bool CWindowsVideoSourceAndSink::IsReceiving() {
  return incoming_ && incoming_->GetState() == 2;
}

// The size is remembered even without a processor, and AttachChannel passes it on later. A 640 x
// 480 YUY2 picture, for example, is 640 * 480 * 2 = 614400 bytes.
void CWindowsVideoSourceAndSink::SetPushSampleSize(size_t bytes) {
  push_sample_size_ = bytes;
  if (incoming_) incoming_->SetFrameSize(static_cast<uint32_t>(bytes));
}

// Runs on the processor's thread. The channel is loaded once into a local, so the null test and
// the call use the same pointer even if channel_ is cleared in between. The channel itself must
// outlive the call, which is why devices end that thread before they let go of it.
IVideoPlayout* ChannelIncomingOwner::ReceivingPlayout() {
  CMoxVideoChannel* channel = channel_.load();
  IVideoJitterBuffer* jitter = channel ? channel->JitterBuffer() : nullptr;
  return jitter ? jitter->Playout() : nullptr;
}

mox::VideoChannelNotifications* ChannelIncomingOwner::ReceivingListener() {
  CMoxVideoChannel* channel = channel_.load();
  return channel ? channel->VideoEventsNotifier() : nullptr;
}

void ChannelIncomingOwner::GenerateFastUpdateRequest() {
  if (CMoxVideoChannel* channel = channel_.load()) channel->GenerateFastUpdateRequest();
}

End2EndIncomingStats* ChannelIncomingOwner::ReceivingStats() {
  CMoxVideoChannel* channel = channel_.load();
  return channel ? channel->IncomingStats() : nullptr;
}

// get() takes no lock, so this relies on AttachChannel and DetachChannel being called from the
// same thread. S_OK is also the answer when there is no processor to start.
HRESULT CWindowsVideoSourceAndSink::StartSending() {
  if (COutgoingVideoSampleProcessor* p = outgoing_.get()) p->SetState(2);
  return S_OK;
}

HRESULT CWindowsVideoSourceAndSink::StopSending() {
  if (COutgoingVideoSampleProcessor* p = outgoing_.get()) p->SetState(0);
  return S_OK;
}

// The processor answers 0 for success, turned into true here. Before AttachChannel the result is
// false and the value is not kept, so the caller has to set it again once a channel is attached.
bool CWindowsVideoSourceAndSink::SetMTU(unsigned mtu) {
  COutgoingVideoSampleProcessor* p = outgoing_.get();
  return p && p->SetMTU(mtu) == 0;
}

bool CWindowsVideoSourceAndSink::GetMTU(unsigned* mtu) {
  COutgoingVideoSampleProcessor* p = outgoing_.get();
  return p && mtu && p->GetMTU(mtu) == 0;
}

bool CWindowsVideoSourceAndSink::SetRateControlInfo(unsigned bitrate, unsigned second) {
  COutgoingVideoSampleProcessor* p = outgoing_.get();
  return p && p->SetRateControlInfo(bitrate, second) == 0;
}

// True means only that a processor took the request, not that a key frame has been encoded.
bool CWindowsVideoSourceAndSink::ForceKeyFrame() {
  COutgoingVideoSampleProcessor* p = outgoing_.get();
  if (!p) return false;
  p->ForceKeyFrame();
  return true;
}

// A window is given to the graph, which then runs at once. A handle that yields no widget takes
// the same path as null and shuts the picture down.
HRESULT CWindowsVideoSourceAndSink::SetVideoWindow(void* window) {
  if (!proxy_) return E_FAIL;
  QWidget* widget = WindowOf(reinterpret_cast<uintptr_t>(window));
  if (widget) {
    const HRESULT hr = proxy_->SetVideoWindow("", widget, false);
    return FAILED(hr) ? hr : Run();
  }
  // The feed lets go of the incoming queues before the window may go.
  if (proxy_->feed()->pin()->has_queues()) proxy_->DetachIncomingQueues();
  // The queues are already released at this point, so this call only has the processor left to
  // stop.
  DetachIncomingFeed();
  // Stop does this too, but only after resetting the decoder; here delivery ends before that
  // reset.
  StopIncomingDelivery();
  return Stop();
}

HRESULT CWindowsVideoSourceAndSink::SetLocalWindowPosition(float x, float y, float width,
                                                           float height) {
  return proxy_ ? proxy_->SetLocalOutputRect(x, y, width, height) : E_FAIL;
}

HRESULT CWindowsVideoSourceAndSink::SetLocalWindowBitmapOverlay(void* bitmap, void*, int, int,
                                                                uint32_t, int, float) {
  if (proxy_) proxy_->SetLocalWindowOverlayBits(static_cast<const QImage*>(bitmap));
  return E_FAIL;
}

HRESULT CWindowsVideoSourceAndSink::SetRemoteWindowPosition(float x, float y, float width,
                                                            float height) {
  // The remote rectangle is passed as edges, while the local one is passed as position and size.
  // With x = 0.25 and width = 0.5 the graph gets left 0.25 and right 0.75.
  return proxy_ ? proxy_->SetRemoteOutputRect(x, y, x + width, y + height) : E_FAIL;
}

HRESULT CWindowsVideoSourceAndSink::SetRemoteWindowBitmapOverlay(void* bitmap, void*, int, int,
                                                                 uint32_t colourKey, int,
                                                                 float alpha) {
  // Tested before the copy is made, because without a graph nobody would take ownership of it and
  // free it.
  if (!proxy_) return E_FAIL;
  // The graph takes and frees what it is given; the caller keeps its own.
  QImage* copy = bitmap ? new QImage(*static_cast<const QImage*>(bitmap)) : nullptr;
  // Only the bitmap, colour key and alpha reach the graph; the mask, position and flags are
  // replaced by nulls and zeros.
  return proxy_->SetBitmapOverlay(nullptr, nullptr, copy, 0, 0, colourKey, 0, alpha);
}

// The file is not touched unless the mixer has a picture for the stream. The conversion to RGB32
// matches the 32 bits per pixel that PackDib is asked for.
HRESULT CWindowsVideoSourceAndSink::SaveStream(int stream, const std::string& file) {
  if (!proxy_ || !proxy_->mixer()) return E_FAIL;
  const QImage picture = proxy_->mixer()->picture(stream);
  if (picture.isNull()) return E_FAIL;
  return WriteBitmapFile(file, PackDib(picture.convertToFormat(QImage::Format_RGB32), 32));
}

HRESULT CWindowsVideoSourceAndSink::GrabLocalVideoImage(std::string file, std::string) {
  return SaveStream(VideoMixer::kLocalStream, file);
}

HRESULT CWindowsVideoSourceAndSink::GrabRemoteVideoImage(std::string file, std::string) {
  return SaveStream(VideoMixer::kRemoteStream, file);
}

bool CWindowsVideoSourceAndSink::SetGraphRemoteOverlay(void* bitmap, long, int x, int y,
                                                       uint32_t colourKey, float alpha) {
  return proxy_ && SUCCEEDED(SetRemoteWindowBitmapOverlay(bitmap, nullptr, x, y, colourKey, 0, alpha));
}

bool CWindowsVideoSourceAndSink::SetGraphLocalOpacity(float opacity) {
  return proxy_ && SUCCEEDED(proxy_->SetLocalOpacity(opacity));
}

bool CWindowsVideoSourceAndSink::SetGraphRemoteOpacity(float opacity) {
  return proxy_ && SUCCEEDED(proxy_->SetRemoteOpacity(opacity));
}

HRESULT CWindowsVideoSourceAndSink::RepaintRemote() { return proxy_ ? proxy_->Repaint() : E_FAIL; }

// kNoVideoGraph is 1, and FAILED holds only for negative codes, so a caller testing with FAILED
// does not see a missing graph as an error.
HRESULT CWindowsVideoSourceAndSink::Run() { return proxy_ ? proxy_->Run() : kNoVideoGraph; }

HRESULT CWindowsVideoSourceAndSink::Pause() { return proxy_ ? proxy_->Pause() : kNoVideoGraph; }

// Goes through the subsystem first, which also stops the half-duplex sink if there is one. That
// happens even when this device has no graph of its own.
HRESULT CWindowsVideoSourceAndSink::Stop() {
  if (owner_) owner_->StopVideoSink();
  StopIncomingDelivery();
  return proxy_ ? proxy_->Stop(false) : kNoVideoGraph;
}

// Ends delivery only: the push source keeps its queues and the processor its state, unlike in
// DetachIncomingFeed.
void CWindowsVideoSourceAndSink::StopIncomingDelivery() {
  if (proxy_) proxy_->push_pin()->SetDelivering(false);
}

// ---- CWindowsVideoSource ----

CWindowsVideoSource::~CWindowsVideoSource() {
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
    // The graph stops before the processor behind the slot is freed, and is itself freed last.
    if (graph_) graph_->Stop();
    DetachChannel();
    graph_.reset();
  });
}

HRESULT CWindowsVideoSource::Initialize(const std::string& name, CWindowsVideoSubsystem* owner,
                                        const mox::Codec&) {
  owner_ = owner;
  name_ = name;
  // A second call keeps the existing graph, but the new owner and name are already stored and
  // SetPreviewWindow will use that name.
  if (graph_) return S_OK;
  QWidget* window = owner ? WindowOf(owner->video_window()) : nullptr;
  QRect area;
  if (window) area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
  // QRect's right() and bottom() name the last pixel inside, so 1 is added to get the outer edge.
  // A 640 x 480 window at (100, 50) has right() 739 and bottom() 529, passed as 740 and 530.
  // Without a window the empty rectangle has right() and bottom() at -1, and all four values
  // become 0.
  graph_.reset(new CDirectShowCapture(&outgoing_, PreferredCaptureFormats(), area.left(),
                                      area.top(), area.right() + 1, area.bottom() + 1));
  return window ? graph_->SetVideoWindow(name, window, true, false)
                : graph_->BuildGraph(name, true, true, false);
}

HRESULT CWindowsVideoSource::SetPreviewWindow(QWidget* window) {
  if (!graph_) {
    graph_.reset(new CDirectShowCapture(&outgoing_, PreferredCaptureFormats()));
  }
  if (!window) {
    // The result of this call is dropped; the answer comes from building the graph without a view,
    // with the same flags as Initialize uses when it has no window.
    graph_->SetVideoWindow(name_, nullptr, true, false);
    return graph_->BuildGraph(name_, true, true, false);
  }
  return graph_->SetVideoWindow(name_, window, true, false);
}

// The graph needs no change here: it holds the slot's address and finds the new processor on its
// next delivery.
HRESULT CWindowsVideoSource::AttachChannel(CMoxVideoChannel* channel) {
  channel_ = channel;
  outgoing_.Create(owner_);
  return outgoing_.get() ? S_OK : E_FAIL;
}

HRESULT CWindowsVideoSource::StartStreaming() {
  if (COutgoingVideoSampleProcessor* p = outgoing_.get()) p->SetState(2);
  return S_OK;
}

// The processor stays in the slot, so StartStreaming can resume it; only DetachChannel frees it.
HRESULT CWindowsVideoSource::StopStreaming() {
  if (COutgoingVideoSampleProcessor* p = outgoing_.get()) p->SetState(0);
  return S_OK;
}

HRESULT CWindowsVideoSource::DetachChannel() {
  // Can be cleared before the thread ends, because the processor was given the subsystem and not
  // this pointer.
  channel_ = nullptr;
  outgoing_.Destroy();
  return S_OK;
}

HRESULT CWindowsVideoSource::Run() { return graph_ ? graph_->Run() : kNoVideoGraph; }

HRESULT CWindowsVideoSource::Pause() { return graph_ ? graph_->Run() : kNoVideoGraph; }

HRESULT CWindowsVideoSource::Stop() { return graph_ ? graph_->Stop() : kNoVideoGraph; }

HRESULT CWindowsVideoSource::GetFrameRate(int* rate) {
  return graph_ ? graph_->GetFrameRate(rate) : E_POINTER;
}

HRESULT CWindowsVideoSource::SetVideoPosition(int left, int top, int right, int bottom) {
  return graph_ ? graph_->SetVideoPosition(left, top, right, bottom) : E_POINTER;
}

HRESULT CWindowsVideoSource::Repaint() {
  if (!graph_ || !graph_->preview()) return E_FAIL;
  graph_->preview()->repaint();
  return S_OK;
}

// ---- CWindowsVideoSink ----

CWindowsVideoSink::~CWindowsVideoSink() {
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
    if (graph_) graph_->Stop();
    // Needs graph_ still in place, since the push source has to give the queues back before the
    // processor that owns them is freed.
    DetachChannel();
    graph_.reset();
  });
}

HRESULT CWindowsVideoSink::OpenPlayback(const std::string&, QWidget* window,
                                        CWindowsVideoSubsystem* owner, const mox::Codec&) {
  // Updated even when a graph exists, in which case |window| is ignored and the old graph stays.
  owner_ = owner;
  if (graph_) return S_OK;
  QRect area;
  if (window) area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
  // The sink passes itself as the consumer, through which the graph can ask for the incoming
  // processor; that is null until AttachChannel.
  graph_.reset(new CDirectShowRender(area.left(), area.top(), area.right() + 1, area.bottom() + 1,
                                     this));
  const HRESULT hr = graph_->BuildGraph();
  if (FAILED(hr) || !window) return hr;
  return graph_->SetVideoWindow(window, false);
}

// OpenPlayback has to come first, because the queues go straight to the graph. The processor is
// left unstarted until StartStreaming. With a processor already there, only the channel pointer
// changes.
HRESULT CWindowsVideoSink::AttachChannel(CMoxVideoChannel* channel) {
  channel_ = channel;
  if (incoming_) return S_OK;
  if (!graph_) return E_FAIL;
  incoming_.reset(new CIncomingVideoSampleProcessor(this));
  incoming_->FillPool();
  const VideoSampleQueues queues = incoming_->Queues();
  graph_->AttachIncomingQueues(&queues);
  return S_OK;
}

HRESULT CWindowsVideoSink::StartStreaming() {
  if (incoming_) incoming_->SetState(2);
  return E_FAIL;
}

HRESULT CWindowsVideoSink::StopStreaming() {
  if (incoming_) incoming_->SetState(0);
  return E_FAIL;
}

HRESULT CWindowsVideoSink::DetachChannel() {
  // The push source lets go of the queues before they go with the
  // processor, whose thread reaches the channel: it ends first.
  if (incoming_) {
    if (graph_ && graph_->feed()->pin()->has_queues()) graph_->DetachIncomingQueues();
    incoming_->SetState(0);
    incoming_.reset();
  }
  // Cleared last, because the processor's thread reads it until the reset above has ended that
  // thread.
  channel_ = nullptr;
  return S_OK;
}

HRESULT CWindowsVideoSink::SetFrameSize(int width, int height) {
  // A width or height of zero or less leaves the processor's size alone but is still passed to the
  // graph. For 320 x 240 the processor gets 153600 bytes.
  if (incoming_ && width > 0 && height > 0)
    incoming_->SetFrameSize(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2);
  return graph_ ? graph_->SetFrameSize(width, height) : E_FAIL;
}

HRESULT CWindowsVideoSink::Run() { return graph_ ? graph_->Run() : kNoVideoGraph; }

HRESULT CWindowsVideoSink::Pause() { return graph_ ? graph_->Pause() : kNoVideoGraph; }

HRESULT CWindowsVideoSink::Stop() { return graph_ ? graph_->Stop() : kNoVideoGraph; }

// ---- CWindowsVideoSubsystem ----

CWindowsVideoSubsystem::CWindowsVideoSubsystem(CMoxVideoEngine* engine, uintptr_t window,
                                               const mox::Codec& sending,
                                               const mox::Codec& receiving,
                                               const std::string& paramFile)
    : window_(window),
      engine_(engine),
      sending_(sending),
      receiving_(receiving),
      param_file_(paramFile) {
  {
    std::lock_guard<std::mutex> hold(codec_lock_);
    // If the codec cannot be made now, codec_ stays empty and the next EncodeFrame or DecodeFrame
    // tries again.
    CodecLocked();
  }
  device_.reset(new CWindowsVideoSourceAndSink(this));
}

CWindowsVideoSubsystem::~CWindowsVideoSubsystem() {
  // The devices go first: their processors' threads end before the codec
  // they encode with.
  device_.reset();
  if (source_) source_->Stop();
  source_.reset();
  if (sink_) sink_->Stop();
  sink_.reset();
  // Taken only now, not for the whole destructor. Freeing the device calls StopVideoSink, which
  // takes this same non-recursive mutex, and joins a thread that may be waiting for it in
  // EncodeFrame; holding it earlier would deadlock.
  std::lock_guard<std::mutex> hold(codec_lock_);
  codec_.reset();
}

void CWindowsVideoSubsystem::set_device_opener(CDirectShowFullDuplexProxy::DeviceOpener opener) {
  // Takes effect at the device's next Initialize; a graph that already exists keeps the opener it
  // was made with.
  opener_ = opener;
  if (device_) device_->set_device_opener(std::move(opener));
}

// The caller must hold codec_lock_, since this both tests and fills codec_. The pointer may be
// null and must not be used after the lock is released.
h264Ctl* CWindowsVideoSubsystem::CodecLocked() {
  if (!codec_) {
    RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
      codec_.reset(new h264Ctl(this, sending_, receiving_, param_file_));
    });
  }
  return codec_.get();
}

HRESULT CWindowsVideoSubsystem::CreateVideoSink(int, const std::string& name) {
  if (sink_) {
    // A sink without a graph answers kNoVideoGraph, which is not a failure, so it is still
    // replaced.
    const HRESULT hr = sink_->Stop();
    if (FAILED(hr)) return hr;
    sink_.reset();
  }
  sink_.reset(new CWindowsVideoSink());
  // The new sink stays in place even if this fails; the caller gets the failure and can still
  // reach the sink.
  return sink_->OpenPlayback(name, WindowOf(window_), this, HalfDuplexCodec());
}

HRESULT CWindowsVideoSubsystem::CreateVideoSource(int, const std::string& name) {
  if (source_) {
    const HRESULT hr = source_->Stop();
    if (FAILED(hr)) return hr;
    source_.reset();
  }
  source_.reset(new CWindowsVideoSource());
  // Unlike the sink, the source is not handed a window: it looks up the subsystem's own through
  // |this|.
  return source_->Initialize(name, this, HalfDuplexCodec());
}

HRESULT CWindowsVideoSubsystem::SourceRun() { return source_ ? source_->Run() : kNoVideoGraph; }
HRESULT CWindowsVideoSubsystem::SourcePause() { return source_ ? source_->Pause() : kNoVideoGraph; }
HRESULT CWindowsVideoSubsystem::SourceStop() { return source_ ? source_->Stop() : kNoVideoGraph; }
HRESULT CWindowsVideoSubsystem::SinkRun() { return sink_ ? sink_->Run() : kNoVideoGraph; }
HRESULT CWindowsVideoSubsystem::SinkPause() { return sink_ ? sink_->Pause() : kNoVideoGraph; }

// The sink is stopped before the codec lock is taken, so the lock is held only for the decoder
// reset, which waits for a frame being encoded or decoded. Once there is a codec the sink's own
// result is dropped, even a failure.
HRESULT CWindowsVideoSubsystem::StopVideoSink() {
  const HRESULT sink = sink_ ? sink_->Stop() : kNoVideoGraph;
  std::lock_guard<std::mutex> hold(codec_lock_);
  if (!codec_) return sink;
  codec_->ResetDecoder();
  return S_OK;
}

HRESULT CWindowsVideoSubsystem::RepaintLocalVideo() {
  return source_ ? source_->Repaint() : E_FAIL;
}

// Both sizes are read under one hold of the lock, so they belong together. On false the outputs
// are left untouched.
bool CWindowsVideoSubsystem::GetDecoderSize(int* width, int* height) {
  std::lock_guard<std::mutex> hold(codec_lock_);
  if (!codec_ || !codec_->decoder_ready() || !width || !height) return false;
  *width = codec_->output_width();
  *height = codec_->output_height();
  return true;
}

int CWindowsVideoSubsystem::EncodeFrame(H264PacketList* packets, const uint8_t* frame,
                                        size_t length, unsigned mtu, bool keyFrame,
                                        uint32_t bitrate, bool* isKeyFrame) {
  // Held for the whole encode, so a decode on the incoming thread waits for it, and the other way
  // round.
  std::lock_guard<std::mutex> hold(codec_lock_);
  h264Ctl* codec = CodecLocked();
  if (!codec) return E_FAIL;
  return codec->h264_EncodeFrames(mtu, packets, frame, length, keyFrame, bitrate, isKeyFrame);
}

int CWindowsVideoSubsystem::DecodeFrame(uint8_t* output, const uint8_t* input, size_t inputLength,
                                        size_t outputCapacity, bool* isKeyFrame) {
  std::lock_guard<std::mutex> hold(codec_lock_);
  h264Ctl* codec = CodecLocked();
  if (!codec) return E_FAIL;
  // The controller takes the input length first and the output before the input, an order that
  // differs from this method's.
  return codec->h264_DecodeFrames(inputLength, output, input, outputCapacity, isKeyFrame);
}

std::unique_ptr<IVideoJitterBuffer> CWindowsVideoSubsystem::CreateJitterBuffer(
    CMoxVideoChannel* channel) {
  // The buffer gets a plain pointer to this subsystem as its decoder, so it must not decode once
  // the subsystem is gone.
  return std::unique_ptr<IVideoJitterBuffer>(new CVideoJitterBuffer(channel, this));
}

std::unique_ptr<IVideoHardwareSubsystem> CreateWindowsVideoSubsystem(CMoxVideoEngine* engine,
                                                                     uint32_t window,
                                                                     const mox::Codec& small,
                                                                     const mox::Codec& large) {
  // |small| becomes the sending codec and |large| the receiving one; swapping them would compile,
  // as both have the same type.
  return std::unique_ptr<IVideoHardwareSubsystem>(
      new CWindowsVideoSubsystem(engine, window, small, large));
}
