/*
 * Moves microphone audio from a PCM device to the outgoing processor in fixed blocks. Start
 * readies the device and then the thread, which sleeps in wait_ and makes one CapturePass each
 * time the device wakes it; ReadBlock runs a block through the echo canceller, if there is one,
 * and queues it. Two flags steer the thread: running_ lets it touch the device, and the stop
 * request in wait_ ends its loop.
 */
#include "mediacore/directsoundcapture.h"

#include <exception>

#include "mediacore/echocanceller.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/threadname.h"

#define CAPTURELOG(level) MEDIACORE_LOG("DirectSoundCapture", (level))

namespace {

// A thread that does not end within this is logged, then waited for.
constexpr uint32_t kStopWaitMs = 250;
// The longest wait on the device before the thread looks at its flags again.
constexpr int kWaitMs = 1000;

}  // namespace

CDirectSoundCapture::CDirectSoundCapture(AudioDeviceOwner* owner) : owner_(owner) {}

// A destructor must not let an exception out, as that would end the program, so failures are
// logged here. The thread has to end before the members it uses are destroyed.
CDirectSoundCapture::~CDirectSoundCapture() {
  try {
    running_.store(false, std::memory_order_release);
    DestroyThreadData();
  } catch (const std::exception& e) {
    CAPTURELOG(4) << "threw exception: " << e.what();
  } catch (...) {
    CAPTURELOG(4) << "threw unknown exception";
  }
}

HRESULT CDirectSoundCapture::AttachCaptureBuffer(PcmDevice* device, EchoCanceller* canceller) {
  if (device_ || !device) return E_FAIL;
  adopted_ = true;
  device_ = device;
  canceller_ = canceller;
  if (canceller_) canceller_->SetEnabled(true);
  return S_OK;
}

HRESULT CDirectSoundCapture::CreateCaptureDevice(const std::string& deviceId) {
  if (device_) return E_FAIL;
  std::string error;
  own_device_ = OpenPcmDevice(deviceId, AudioDirection::kCapture, DeviceConfig(), &error);
  if (!own_device_) {
    CAPTURELOG(4) << "The capture device \"" << deviceId << "\" could not be opened: " << error;
    return E_FAIL;
  }
  adopted_ = false;
  // device_ only points at the device; own_device_ keeps it alive. An adopted device leaves
  // own_device_ empty.
  device_ = own_device_.get();
  return S_OK;
}

HRESULT CDirectSoundCapture::Start() {
  if (!device_) {
    CAPTURELOG(4) << "Start without a capture device";
    return E_FAIL;
  }
  if (running()) return S_FALSE;
  // A failed Prepare skips the device's Start, and either failure ends in Drop below.
  int rc = device_->Prepare();
  if (rc >= 0) rc = device_->Start();
  if (rc < 0) {
    CAPTURELOG(4) << "The capture device \"" << device_->id() << "\" did not start: error " << rc;
    device_->Drop();
    return E_FAIL;
  }
  if (canceller_) canceller_->SetEnabled(true);
  // Must come before the thread starts: an earlier Stop left a stop request, and the loop ends on
  // one.
  wait_.Reset();
  running_.store(true, std::memory_order_release);
  if (!thread_.Start(&CDirectSoundCapture::StaticProcessorThreadProc, this)) {
    running_.store(false, std::memory_order_release);
    device_->Drop();
    CAPTURELOG(4) << "The capture thread did not start";
    return E_FAIL;
  }
  return S_OK;
}

// The order matters: the flag keeps the thread from beginning another pass, then the thread ends,
// and only then is the device dropped and the queues drained, so no late block lands in a drained
// queue. The result is that of Drop alone; without a device it is S_OK.
HRESULT CDirectSoundCapture::Stop() {
  running_.store(false, std::memory_order_release);
  DestroyThreadData();
  const int rc = device_ ? device_->Drop() : 0;
  if (owner_) {
    if (AudioProcessorQueues* out = owner_->GetOutgoingSampleProcessor()) out->DrainQueues();
    if (AudioProcessorQueues* in = owner_->GetIncomingSampleProcessor()) in->DrainQueues();
  }
  if (canceller_) canceller_->SetEnabled(false);  // Until the next Start.
  return rc < 0 ? E_FAIL : S_OK;
}

void CDirectSoundCapture::DestroyThreadData() {
  // Read before the stop request, since the thread may end at once after it. A timeout is only
  // logged; the last Stop below still waits.
  const bool had_thread = thread_.running();
  wait_.RequestStop();
  if (had_thread && !thread_.StopWithTimeout(kStopWaitMs)) {
    CAPTURELOG(4) << " DIRECTSOUNDCAPTURE Thread: " << thread_.thread_id() << " timed out!";
  }
  // The device and the queues are the thread's until it has ended.
  thread_.Stop();
}

int CDirectSoundCapture::StaticProcessorThreadProc(void* self) {
  return static_cast<CDirectSoundCapture*>(self)->ProcessorThreadProc();
}

int CDirectSoundCapture::ProcessorThreadProc() {
  const uint32_t id = CurrentSystemThreadId();
  SetCurrentThreadName("SoundCapture ThreadProc", id);
  SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
  while (thread_.running() && !wait_.stop_requested()) {
    const DeviceThreadWait::Result woke = wait_.Wait(device_, kWaitMs);
    if (woke == DeviceThreadWait::kStop) {
      CAPTURELOG(1) << "  DIRECTSOUNDCAPTURE thread[" << id << "] recvd KILL EVENT";
      continue;
    }
    // A wake-up for any other reason just goes back to test the loop's flags. An exception in a
    // pass costs the rest of that pass, not the thread.
    if (woke != DeviceThreadWait::kDevice || !running()) continue;
    try {
      CapturePass();
    } catch (const std::exception& e) {
      CAPTURELOG(4) << "threw exception: " << e.what();
    } catch (...) {
      CAPTURELOG(4) << "threw unknown exception";
    }
  }
  CAPTURELOG(1) << "  DIRECTSOUNDCAPTURE thread[" << id << "] is exiting";
  return 0;
}

void CDirectSoundCapture::CapturePass() {
  const long avail = device_->Avail();
  if (avail == -EPIPE) {
    // Nobody read in time: the device is prepared and started again; what
    // it held is lost.
    overruns_.fetch_add(1, std::memory_order_acq_rel);
    CAPTURELOG(2) << "The capture device \"" << device_->id() << "\" overran; it is started again";
    if (device_->Prepare() >= 0) device_->Start();
    return;
  }
  if (avail == -ESTRPIPE) {
    // Suspended by the system: once it gives the device back, capture
    // starts again; until then the thread looks every 10 ms.
    if (device_->Resume() == 0) {
      if (device_->Prepare() >= 0) device_->Start();
    } else {
      PlatformThreadManager::Sleep(10);
    }
    return;
  }
  // avail counts frames of 2 bytes: 700 frames are 1400 bytes, so two 640-byte blocks are read and
  // 60 frames stay in the device. With 319 frames nothing is read.
  if (avail <= 0) return;
  // Whole blocks only: what is left waits for the next pass.
  const long blocks = avail * 2 / static_cast<long>(kBlockBytes);
  AudioProcessorQueues* processor = owner_ ? owner_->GetOutgoingSampleProcessor() : nullptr;
  for (long i = 0; i < blocks; ++i) ReadBlock(processor);
}

void CDirectSoundCapture::ReadBlock(AudioProcessorQueues* processor) {
  // A short read or an error gives up this block without counting it as queued or dropped.
  if (device_->Read(block_, kBlockFrames) != static_cast<long>(kBlockFrames)) return;
  // The canceller works in place, so the block queued below is the processed one.
  if (canceller_) canceller_->Process(block_, block_, device_->Delay(), EchoCanceller::NowUs());
  if (!processor) return;
  if (processor->QueueBlock(reinterpret_cast<const uint8_t*>(block_), kBlockBytes)) {
    queued_.fetch_add(1, std::memory_order_acq_rel);
  } else {
    dropped_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Signalled after a dropped block too, so a processor with a full queue is still told there is
  // work.
  processor->Signal();
}
