#include "mediacore/audiosampleprocessor.h"

#include "mediacore/mediacorelog.h"

namespace {
constexpr uint32_t kStopWaitMs = 250;
}  // namespace

CAudioSampleProcessor::CAudioSampleProcessor(void* device, const char* source, const char* name)
    : device_(device), source_(source), name_(name) {}

CAudioSampleProcessor::~CAudioSampleProcessor() {
  // The thread has ended before anything of the processor goes (the
  // wrapper waits for one that outlived the timed stop).
  thread_.Stop();
}

int CAudioSampleProcessor::InitializeThreadAndEvents() {
  if (!thread_.running()) thread_.Start(&CAudioSampleProcessor::StaticProcessorThreadProc, this);
  return 0;
}

int CAudioSampleProcessor::DestroyThreadAndEvents() {
  if (thread_.running() && !thread_.StopWithTimeout(kStopWaitMs)) {
    MEDIACORE_LOG(source_, 4) << name_ << " Thread: " << thread_.thread_id() << " timed out!";
  }
  return 0;
}

int CAudioSampleProcessor::SetCodecState(void* codecState) {
  codec_.store(static_cast<SpeexCodecState*>(codecState), std::memory_order_release);
  return 0;
}

int CAudioSampleProcessor::StaticProcessorThreadProc(void* self) {
  return static_cast<CAudioSampleProcessor*>(self)->ProcessorThreadProc();
}
