// What a device sees of each of its sample processors: a worker thread
// with its own queues that is started stopped (state 0), runs at state 2
// and is handed the codec state it codes with. Made and destroyed by the
// device that owns it, on the engine's control thread.
#ifndef MEDIACORE_SAMPLEPROCESSOR_H_
#define MEDIACORE_SAMPLEPROCESSOR_H_

class ISampleProcessor {
 public:
  static constexpr int kStopped = 0;
  static constexpr int kRunning = 2;

  virtual int InitializeThreadAndEvents() = 0;
  virtual int DestroyThreadAndEvents() = 0;
  virtual void* GetDevice() = 0;
  virtual void SetState(int state) = 0;
  virtual int GetState() = 0;
  virtual int SetCodecState(void* codecState) = 0;
  virtual ~ISampleProcessor() = default;
};

#endif  // MEDIACORE_SAMPLEPROCESSOR_H_
