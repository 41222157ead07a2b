// Test support: a video subsystem and full-duplex device of the test's own
// behind the engine's interfaces, writing every call they get into one
// record, and a jitter buffer that keeps the packets it is given.
#ifndef MEDIACORE_TESTS_FAKEVIDEODEVICE_H_
#define MEDIACORE_TESTS_FAKEVIDEODEVICE_H_

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mediacore/moxvideoengine.h"
#include "mediacore/videodevice.h"

namespace fakevideo {

// The meeting point of a test and the fakes. The test sets failingStarts and the decoder size
// beforehand to steer the answers, and reads calls, packets, window and subsystemsMade afterwards.
// Calls are kept in the order they came, as text with some of their arguments.
struct Record {
  std::mutex mutex;  // Guards everything below.
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> packets;  // What the jitter buffer got.
  int failingStarts = 0;  // Initialize fails this many times, then succeeds.
  bool receiving = false;
  int decoderWidth = 0, decoderHeight = 0;
  uint32_t window = 0;  // The start record's value the factory got.
  int subsystemsMade = 0;

  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // Returns a copy made under the lock, so a test can go through it while other threads still add
  // calls.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// One pointer for the whole test program, since a static local of an inline function is shared by
// the files that include it. It is null outside a Scope, and the fakes use it without a check, so
// a Scope must be alive whenever one of them is called.
inline Record*& current() {
  static Record* record = nullptr;
  return record;
}

class FakeJitter : public IVideoJitterBuffer {
 public:
  // Copies the bytes, so the caller's buffer may be reused at once. It takes the lock itself and
  // must not call Add while holding it, as the mutex is not recursive.
  void InsertPacket2(const uint8_t* packet, unsigned length) override {
    std::lock_guard<std::mutex> lock(current()->mutex);
    current()->packets.emplace_back(packet, packet + length);
  }
  void SetAllowVideoErrors(bool allow) override {
    current()->Add(std::string("SetAllowVideoErrors ") + (allow ? "1" : "0"));
  }
  void AppendStats(std::map<std::string, std::string>* stats) override {
    (*stats)["jitter"] = "fake";
  }
};

class FakeDevice : public IFullDuplexVideoDevice {
 public:
  // The call is recorded before its result is chosen, so failed attempts show up too. With
  // failingStarts at 2, three calls give E_FAIL, E_FAIL, S_OK and leave three "Initialize"
  // entries.
  HRESULT Initialize(const std::string& entry, const mox::Codec& codec) override {
    Record* r = current();
    r->Add("Initialize " + entry + " " + std::to_string(codec.width()) + "x" +
           std::to_string(codec.height()));
    if (r->failingStarts > 0) {
      --r->failingStarts;
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT AttachChannel(CMoxVideoChannel*) override { return Note("AttachChannel"); }
  HRESULT DetachChannel() override { return Note("DetachChannel"); }
  HRESULT StartSending() override { return Note("StartSending"); }
  HRESULT StopSending() override { return Note("StopSending"); }
  // The flag lives in the record rather than in the device, so a test can read or preset what
  // IsReceiving answers.
  HRESULT StartReceiving() override {
    current()->receiving = true;
    return Note("StartReceiving");
  }
  HRESULT StopReceiving() override {
    current()->receiving = false;
    return Note("StopReceiving");
  }
  bool IsReceiving() override { return current()->receiving; }
  bool SetMTU(unsigned mtu) override { return Note("SetMTU " + std::to_string(mtu)) == S_OK; }
  // Answers 1200 whatever SetMTU was given, and leaves no entry in the record.
  bool GetMTU(unsigned* mtu) override {
    *mtu = 1200;
    return true;
  }
  bool SetRateControlInfo(unsigned bitrate, unsigned second) override {
    return Note("SetRateControlInfo " + std::to_string(bitrate) + " " + std::to_string(second)) ==
           S_OK;
  }
  bool ForceKeyFrame() override { return Note("ForceKeyFrame") == S_OK; }
  HRESULT SetVideoWindow(void*) override { return Note("SetVideoWindow"); }
  // This call and the other window layout calls below are recorded but answer with a failure code,
  // so a caller under test sees them refused.
  HRESULT ShowLocalVideo(bool) override { return Note("ShowLocalVideo", E_NOTIMPL); }
  HRESULT ShowRemoteVideo(bool) override { return Note("ShowRemoteVideo", E_NOTIMPL); }
  HRESULT SetLocalWindowPosition(float, float, float, float) override {
    return Note("SetLocalWindowPosition", E_FAIL);
  }
  HRESULT SetLocalWindowBitmapOverlay(void*, void*, int, int, uint32_t, int, float) override {
    return Note("SetLocalWindowBitmapOverlay", E_FAIL);
  }
  HRESULT SetRemoteWindowPosition(float, float, float, float) override {
    return Note("SetRemoteWindowPosition", E_FAIL);
  }
  HRESULT SetRemoteWindowBitmapOverlay(void*, void*, int, int, uint32_t, int, float) override {
    return Note("SetRemoteWindowBitmapOverlay", E_FAIL);
  }
  HRESULT GrabLocalVideoImage(std::string file, std::string) override {
    return Note("GrabLocalVideoImage " + file);
  }
  HRESULT GrabRemoteVideoImage(std::string file, std::string) override {
    return Note("GrabRemoteVideoImage " + file);
  }
  bool SetGraphRemoteOverlay(void*, long id, int, int, uint32_t, float) override {
    return Note("SetGraphRemoteOverlay " + std::to_string(id)) == S_OK;
  }
  bool SetGraphLocalOpacity(float) override { return Note("SetGraphLocalOpacity") == S_OK; }
  bool SetGraphRemoteOpacity(float) override { return Note("SetGraphRemoteOpacity") == S_OK; }
  HRESULT RepaintRemote() override { return Note("RepaintRemote"); }

 private:
  // Records the call and hands back the answer. With the default S_OK, the methods that compare
  // the result with S_OK return true.
  static HRESULT Note(const std::string& call, HRESULT result = S_OK) {
    current()->Add(call);
    return result;
  }
};

class FakeSubsystem : public IVideoHardwareSubsystem {
 public:
  IFullDuplexVideoDevice* GetFullDuplexDevice() override { return &device_; }
  HRESULT RepaintLocalVideo() override {
    current()->Add("RepaintLocalVideo");
    return S_OK;
  }
  // Succeeds even at the record's initial 0 x 0; a test that needs a real size sets it in the
  // record first.
  bool GetDecoderSize(int* width, int* height) override {
    *width = current()->decoderWidth;
    *height = current()->decoderHeight;
    return true;
  }
  // Each call makes a new buffer owned by the caller, but they all file into the one record, so
  // packets of several buffers end up in a single list.
  std::unique_ptr<IVideoJitterBuffer> CreateJitterBuffer(CMoxVideoChannel*) override {
    return std::unique_ptr<IVideoJitterBuffer>(new FakeJitter());
  }

 private:
  FakeDevice device_;
};

// Has the shape of a subsystem factory. The engine and both codecs are ignored; the window value
// and the number of subsystems made are kept for the test.
inline std::unique_ptr<IVideoHardwareSubsystem> MakeSubsystem(CMoxVideoEngine*, uint32_t window,
                                                              const mox::Codec&,
                                                              const mox::Codec&) {
  current()->window = window;
  ++current()->subsystemsMade;
  return std::unique_ptr<IVideoHardwareSubsystem>(new FakeSubsystem());
}

// Sets the record the fakes write to for the scope's lifetime.
class Scope {
 public:
  Scope() { current() = &record; }
  // Sets the pointer to null instead of restoring an earlier one, so scopes must not be nested,
  // and the fakes must not be called after this.
  ~Scope() { current() = nullptr; }
  Record record;
};

}  // namespace fakevideo

#endif  // MEDIACORE_TESTS_FAKEVIDEODEVICE_H_
