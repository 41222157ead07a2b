/*
 * Runs a thread that reads 20 ms microphone frames from a PCM device, passes them through the echo
 * canceller and queues them to the outgoing processor. Setup starts the device before the thread;
 * each device wake-up then runs CapturePass, which first lets Recover deal with stream errors and
 * then calls CaptureFrame per whole frame. The ends' lock is taken anew for each frame and for the
 * final signal, and is not held while the device is read. flowing_ and last_playout_ carry over
 * from frame to frame and decide when to flush and when to switch the mode.
 */
#include "mediacore/vistaaeccapture.h"

#include <exception>

#include "mediacore/echocanceller.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/threadname.h"

#define AECLOG(level) MEDIACORE_LOG("VistaAECCapture", (level))

namespace {

// The longest sleep on the device before the thread looks at its flags.
constexpr int kWaitMs = 1000;

// Eight periods of buffer, a wake-up per period: the thread sleeps until a
// whole frame is there.
PcmConfig CaptureConfig() { return PcmConfig(); }

}  // namespace

CVistaAECCapture::CVistaAECCapture(AecCaptureEnd* source, AecCaptureEnd* sink, EchoCanceller* canceller,
                                   std::mutex* endsLock)
    : source_(source), sink_(sink), canceller_(canceller), ends_lock_(endsLock) {}

CVistaAECCapture::~CVistaAECCapture() {
  try {
    {
      // This lock must be let go before the thread is joined: CaptureFrame takes it too, so
      // joining while holding it could deadlock. A frame that gets the lock afterwards finds no
      // source and returns.
      std::lock_guard<std::mutex> guard(*ends_lock_);
      source_ = nullptr;
      sink_ = nullptr;
    }
    DestroyThreadAndEvents();
    if (device_) device_->Drop();
  } catch (const std::exception& e) {
    AECLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    AECLOG(4) << "threw unknown exception";
  }
}

HRESULT CVistaAECCapture::Setup(const std::string& captureDeviceId, const std::string&) {
  // A device that is already there is kept, so a second Setup, even after a failed start, uses the
  // same device and ignores the new id.
  if (!device_) {
    std::string error;
    device_ = OpenPcmDevice(captureDeviceId, AudioDirection::kCapture, CaptureConfig(), &error);
    if (!device_) {
      AECLOG(4) << "The capture device \"" << captureDeviceId << "\" could not be opened: " << error;
      return E_FAIL;
    }
  }
  SetSystemMode(kModeNoiseSuppression);
  int rc = device_->Prepare();
  if (rc >= 0) rc = device_->Start();
  if (rc < 0) {
    AECLOG(4) << "The capture device \"" << device_->id() << "\" did not start: error " << rc;
    device_->Drop();
    return E_FAIL;
  }
  const HRESULT hr = InitializeThreadAndEvents();
  if (FAILED(hr)) device_->Drop();
  return hr;
}

HRESULT CVistaAECCapture::InitializeThreadAndEvents() {
  {
    // Checks the ends at this moment only; CaptureFrame looks at them again for each frame.
    std::lock_guard<std::mutex> guard(*ends_lock_);
    if (!source_ || !sink_) return E_FAIL;
  }
  if (!device_) return E_FAIL;
  // Comes before the thread starts, because the loop tests the stop request on its first turn.
  wait_.Reset();
  if (!thread_.Start(&CVistaAECCapture::StaticProcessorThreadProc, this)) {
    AECLOG(4) << "The echo-cancelled capture thread did not start";
    return E_FAIL;
  }
  return S_OK;
}

void CVistaAECCapture::DestroyThreadAndEvents() {
  // Taken before the stop, so that a thread that was not running is not logged as timed out.
  const bool had_thread = thread_.running();
  wait_.RequestStop();
  if (had_thread && !thread_.StopWithTimeout(kStopWaitMs)) {
    AECLOG(4) << " VISTA_AEC_CAPTURE Thread: " << thread_.thread_id() << " timed out!";
  }
  // The device and the frame are the thread's until it has ended.
  thread_.Stop();
}

// Called on the control thread by Setup and on the capture thread by CaptureFrame, while
// system_mode() may read from elsewhere; hence the atomic. For the canceller, a mode other than 0
// means noise suppression.
void CVistaAECCapture::SetSystemMode(int mode) {
  mode_.store(mode, std::memory_order_release);
  if (canceller_) {
    canceller_->SetMode(mode == kModeEchoCancellation ? EchoCanceller::Mode::kEchoCancellation
                                                      : EchoCanceller::Mode::kNoiseSuppression);
  }
  AECLOG(2) << "VISTA_AEC_CAPTURE system mode " << mode
            << (mode == kModeEchoCancellation ? " (echo cancellation)" : " (noise suppression)");
}

int CVistaAECCapture::StaticProcessorThreadProc(void* self) {
  try {
    return static_cast<CVistaAECCapture*>(self)->ProcessorThreadProc();
  } catch (const std::exception& e) {
    AECLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    AECLOG(4) << "threw unknown exception";
  }
  return -1;
}

int CVistaAECCapture::ProcessorThreadProc() {
  const uint32_t id = CurrentSystemThreadId();
  SetCurrentThreadName("Vista AEC Capture Thread", id);
  SetCurrentThreadPriority(ThreadPriority::kHighest);
  AECLOG(1) << "Creating Thread VISTA AEC ID: " << id;
  // Matches the noise suppression mode Setup chose. If both processors already run at the first
  // frame there is no flush: the playout goes from 0 to 2 and the mode switches to echo
  // cancellation.
  last_playout_ = 0;
  flowing_ = true;
  while (thread_.running() && !wait_.stop_requested()) {
    const DeviceThreadWait::Result woke = wait_.Wait(device_.get(), kWaitMs);
    if (woke == DeviceThreadWait::kStop) {
      AECLOG(1) << "  VISTA_AEC_CAPTURE thread[" << id << "] recvd KILL EVENT";
      continue;
    }
    if (woke != DeviceThreadWait::kDevice) continue;
    // Caught per pass, so that one failing pass does not end the capture thread.
    try {
      CapturePass();
    } catch (const std::exception& e) {
      AECLOG(4) << "threw exception: " << e.what();
    } catch (...) {
      AECLOG(4) << "threw unknown exception";
    }
  }
  AECLOG(1) << "  VISTA_AEC_CAPTURE thread[" << id << "] is exiting";
  return 0;
}

// Returns true when the pass must end. An error other than the two handled here ends it with the
// device left alone; zero or more lets it go on.
bool CVistaAECCapture::Recover(long avail) {
  if (avail == -EPIPE) {
    // Nobody read in time: what the device held is lost.
    overruns_.fetch_add(1, std::memory_order_acq_rel);
    AECLOG(2) << "The capture device \"" << device_->id() << "\" overran; it is started again";
    if (device_->Prepare() >= 0) device_->Start();
    return true;
  }
  if (avail == -ESTRPIPE) {
    // ALSA's code for a suspended stream. If Resume does not give 0, nothing more is tried until a
    // later pass sees the error again.
    if (device_->Resume() == 0 && device_->Prepare() >= 0) device_->Start();
    return true;
  }
  return avail < 0;
}

void CVistaAECCapture::CapturePass() {
  const long avail = device_->Avail();
  if (Recover(avail)) return;
  bool queued = false;
  // Only whole frames are read: with 1000 samples available, 1000 / 320 gives 3 reads, and the
  // other 40 stay for a later pass.
  for (long frames = avail / static_cast<long>(kFrameSamples); frames > 0; --frames) queued |= CaptureFrame();
  if (!queued) return;
  // One wake-up of the outgoing processor per pass, under the lock: its
  // queues are there until the lock is let go.
  std::lock_guard<std::mutex> guard(*ends_lock_);
  bool running = false;
  // The queues are asked for again because a pointer got in CaptureFrame is good only while that
  // call holds the lock.
  if (AudioProcessorQueues* outgoing = source_ ? source_->AecQueues(&running) : nullptr) outgoing->Signal();
}

bool CVistaAECCapture::CaptureFrame() {
  // Read before any check, so that the device is emptied even when the frame is then dropped; left
  // unread it would overrun.
  const long got = device_->Read(frame_, kFrameSamples);
  std::lock_guard<std::mutex> guard(*ends_lock_);
  if (!thread_.running() || !source_ || !sink_) return false;
  bool out_running = false, in_running = false;
  AudioProcessorQueues* outgoing = source_->AecQueues(&out_running);
  AudioProcessorQueues* incoming = sink_->AecQueues(&in_running);
  if (!outgoing) return false;
  // A sink without a processor plays nothing: there is no echo to cancel.
  if (!incoming) in_running = false;
  const bool both = out_running && in_running;
  if (!both && flowing_) {
    // Once per stop: the far end's pending work goes, and the canceller
    // forgets what it learnt.
    if (incoming) incoming->DrainQueues();
    // Must go back to 0 together with the mode. If it stayed at 2, the next time both run the
    // playout would equal it and the mode would stay at noise suppression.
    last_playout_ = 0;
    SetSystemMode(kModeNoiseSuppression);
    if (canceller_) canceller_->Flush();
    flushes_.fetch_add(1, std::memory_order_acq_rel);
    AECLOG(2) << "VISTA_AEC_CAPTURE flushed";
  }
  flowing_ = both;
  // Tested after the flush above, so that a stop of the outgoing processor still resets the
  // canceller.
  if (!out_running) {
    idle_.fetch_add(1, std::memory_order_acq_rel);
    return false;
  }
  if (got != static_cast<long>(kFrameSamples)) {
    short_.fetch_add(1, std::memory_order_acq_rel);
    return false;
  }
  // Works in place: the cleaned samples overwrite frame_, which is queued below.
  if (canceller_) canceller_->Process(frame_, frame_, device_->Delay(), EchoCanceller::NowUs());
  const int playout = in_running ? 2 : 0;
  if (playout != last_playout_) {
    SetSystemMode(playout == 2 ? kModeEchoCancellation : kModeNoiseSuppression);
    last_playout_ = playout;
  }
  if (outgoing->QueueBlock(reinterpret_cast<const uint8_t*>(frame_), kFrameBytes)) {
    delivered_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  no_node_.fetch_add(1, std::memory_order_acq_rel);
  return false;
}
