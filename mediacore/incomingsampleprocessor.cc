/*
 * Turns elapsed time into decoded voice: the thread sleeps, measures how long the sleep took, has
 * StepFor convert that into frames due and a next wait, and RunCycle decodes those frames or
 * resets the ring. The state is set from another thread, so the loop checks it again after each
 * sleep.
 */
#include "mediacore/incomingsampleprocessor.h"

#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"
#include "mediacore/sehguard.h"
#include "mediacore/threadname.h"

#define INLOG(level) MEDIACORE_LOG("IncomingSampleProcessor", (level))

// At 50 ms this gives 2 frames and a wait of 10 ms, which puts the next wake on the 60 ms mark; at
// exactly 40 ms it gives 2 frames and a full 20 ms.
CIncomingSampleProcessor::Step CIncomingSampleProcessor::StepFor(uint32_t elapsedMs) {
  if (elapsedMs <= kFrameMs) return {1, kFrameMs};
  return {elapsedMs / kFrameMs, kFrameMs - elapsedMs % kFrameMs};
}

CIncomingSampleProcessor::CIncomingSampleProcessor(void* device, std::function<uint32_t()> clock)
    : CAudioSampleProcessor(device, "IncomingSampleProcessor", " INCOMINGSAMPLEPROCESSOR"),
      clock_(clock ? std::move(clock) : std::function<uint32_t()>(MillisecondTick)),
      jitter_(clock_) {
  queues_.jitter = &jitter_;
  jitter_.Initialize();
  // Comes last because the new thread uses clock_ and jitter_.
  InitializeThreadAndEvents();
}

CIncomingSampleProcessor::~CIncomingSampleProcessor() {
  RunGuarded("IncomingSampleProcessor", __LINE__, "CIncomingSampleProcessor::~CIncomingSampleProcessor", [this] {
    DestroyThreadAndEvents();
    queues_.DrainQueues();
  });
  // The thread has to end in this body: jitter_ and clock_ are destroyed before the base class and
  // its thread_.
  thread_.Stop();
}

void CIncomingSampleProcessor::SetState(int state) {
  if (state == kStopped) queues_.DrainQueues();  // The packets to the pool, the ring reset.
  StoreState(state);
}

void CIncomingSampleProcessor::RunCycle(uint32_t nowMs, uint32_t frames) {
  const uint32_t last = jitter_.LastArrival();
  if (last == 0) return;
  // The signed difference keeps a packet stamped just after nowMs was read recent: 1000 - 1003 is
  // -3, not a huge unsigned age. An age of 1500 still plays, 1501 resets.
  if (static_cast<int32_t>(nowMs - last) <= static_cast<int32_t>(kSilenceResetMs)) {
    SpeexCodecState* codec = this->codec();
    if (!codec) return;
    CAudioJitter::SpeexDecoder decoder(codec);
    for (uint32_t i = 0; i < frames; ++i) jitter_.GetJBAudioForTheSampleFifo(decoder);
  } else {
    jitter_.Flush();
    resets_.fetch_add(1, std::memory_order_acq_rel);
  }
}

int CIncomingSampleProcessor::ProcessorThreadProc() {
  const uint32_t id = CurrentSystemThreadId();
  SetCurrentThreadName("Incoming Audio Processor", id);
  SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
  uint32_t wait = kFrameMs;
  while (thread_.running()) {
    const uint32_t start = clock_();
    if (!PlatformThreadManager::Sleep(wait) || !thread_.running() || GetState() != kRunning) continue;
    RunGuarded("IncomingSampleProcessor", __LINE__, "CIncomingSampleProcessor::ProcessorThreadProc", [&] {
      const uint32_t now = clock_();
      const Step step = StepFor(now - start);
      wait = step.wait_ms;
      RunCycle(now, step.frames);
    });
  }
  INLOG(1) << "  INCOMINGSAMPLEPROCESSOR thread[" << id << "] is exiting";
  return 0;
}
