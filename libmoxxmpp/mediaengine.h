// The media engines as the policy and the call library see them: one
// mox::MultimediaEngine hands out an audio engine and a video engine, each
// made and freed by the media library that implements it (or by the
// loopback engine of the policy). The media library shares this one
// definition; only the virtual interfaces cross between them.
//
// Threads: the policy starts and stops the engines on the user-interface
// thread; the engines call their subscriber from threads of their own.
#ifndef LIBMOXXMPP_MEDIAENGINE_H_
#define LIBMOXXMPP_MEDIAENGINE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace mox {

// A window the engines draw into or parent their own windows to; null for
// none. Only the media library looks inside it.
typedef void* WindowHandle;
// A bitmap or device context handed through to the media library.
typedef void* GraphicsHandle;

namespace MediaEngine {
// The start parameters of one engine. Empty here: the receiver tells the
// kind of a record by its dynamic type.
struct InitParams {
  virtual ~InitParams() {}
};
}  // namespace MediaEngine

// What SetCaptureDevice reports.
typedef int32_t MediaEngineCapDevRetCode;
const MediaEngineCapDevRetCode kCapDevOk = 0;            // The device was selected.
const MediaEngineCapDevRetCode kCapDevUnchanged = 1;     // It was selected already.
const MediaEngineCapDevRetCode kCapDevNoDefault = -2;    // An empty name found no device.
const MediaEngineCapDevRetCode kCapDevCannotStart = -3;  // The chosen device did not start.

// Implemented by whoever wants to hear of the audio engine's devices; the
// engine keeps one such subscriber (not owned).
class AudioEngineNotifications {
 public:
  virtual ~AudioEngineNotifications() {}
};

class AudioEngine {
 public:
  virtual ~AudioEngine() {}
  // True when the engine started; |params| (not owned, may be null) is the
  // engine's own record of MediaEngine::InitParams.
  virtual bool Init(const MediaEngine::InitParams* params) = 0;
  virtual void Terminate() = 0;
  // Records the device to capture from or play to; an empty name is
  // recorded like any other.
  virtual MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) = 0;
  virtual void SetRenderDevice(const std::string& name) = 0;
  // Replaces the single subscriber (not owned; may be null).
  virtual void Subscribe(AudioEngineNotifications* subscriber) = 0;
  // Clears the single subscriber, whatever |subscriber| is.
  virtual void Unsubscribe(AudioEngineNotifications* subscriber) = 0;
};

class VideoEngine {
 public:
  virtual ~VideoEngine() {}
  virtual bool Init(const MediaEngine::InitParams* params) = 0;
  virtual void Terminate() = 0;
  // An empty name selects the first camera there is.
  virtual MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) = 0;
  // Places the far end's video of |channel| in |window|.
  virtual int SetRemoteWindow(int channel, WindowHandle window, int flags, float x, float y,
                              float width, float height, WindowHandle parent) = 0;
  virtual int SetRemoteWindowPosition(WindowHandle window, float x, float y, float width,
                                      float height) = 0;
  virtual int SetRemoteWindowPosition(float x, float y, float width, float height) = 0;
  // Saves a still of the far end's video or of the local camera; both
  // texts are handed through unchanged.
  virtual int GrabRemoteVideoImage(const std::string& folder, const std::string& name) = 0;
  virtual int GrabLocalVideoImage(const std::string& folder, const std::string& name) = 0;
  virtual int RepaintRemoteVideo() = 0;
  virtual void ShowRemoteVideo(bool show) = 0;
  virtual bool SetRemoteWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, long id,
                                            int x, int y, uint32_t colourKey, int flags,
                                            float alpha) = 0;
  virtual bool SetRemoteWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, int x,
                                            int y, uint32_t colourKey, int flags,
                                            float alpha) = 0;
  virtual bool SetLocalWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, int x,
                                           int y, uint32_t colourKey, int flags, float alpha) = 0;
  virtual bool SetBitmapOverlay(GraphicsHandle window, GraphicsHandle bitmap, GraphicsHandle mask,
                                int x, int y, uint32_t colourKey, int flags, float alpha) = 0;
  virtual void SetRemoteWindowOpacity(float opacity) = 0;
};

// A video engine that shows nothing: every window operation does nothing
// and reports 0 or false. The base of engines that draw no video.
class VideoEngineWithoutWindows : public VideoEngine {
 public:
  int SetRemoteWindow(int, WindowHandle, int, float, float, float, float, WindowHandle) override {
    return 0;
  }
  int SetRemoteWindowPosition(WindowHandle, float, float, float, float) override { return 0; }
  int SetRemoteWindowPosition(float, float, float, float) override { return 0; }
  int GrabRemoteVideoImage(const std::string&, const std::string&) override { return 0; }
  int GrabLocalVideoImage(const std::string&, const std::string&) override { return 0; }
  int RepaintRemoteVideo() override { return 0; }
  void ShowRemoteVideo(bool) override {}
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, long, int, int, uint32_t, int,
                                    float) override {
    return false;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                    float) override {
    return false;
  }
  bool SetLocalWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                   float) override {
    return false;
  }
  bool SetBitmapOverlay(GraphicsHandle, GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                        float) override {
    return false;
  }
  void SetRemoteWindowOpacity(float) override {}
};

typedef std::shared_ptr<AudioEngine> AudioEnginePtr;
typedef std::shared_ptr<VideoEngine> VideoEnginePtr;

// The start parameters of a pair of engines; neither record is owned, and
// either may be null.
struct MultimediaEngineInitParams {
  const MediaEngine::InitParams* audio = nullptr;
  const MediaEngine::InitParams* video = nullptr;
};

// A pair of engines. Init and Terminate on the user-interface thread.
class MultimediaEngine {
 public:
  virtual ~MultimediaEngine() {}
  // |params| may be null. True when both engines started.
  virtual bool Init(const MultimediaEngineInitParams* params) = 0;
  virtual void Terminate() = 0;
  // Empty when the engine has none. The last holder of an engine returns
  // it to whoever made it.
  virtual AudioEnginePtr GetAudioEngine() = 0;
  virtual VideoEnginePtr GetVideoEngine() = 0;
  virtual bool HasAudioEngine() = 0;
  virtual bool HasVideoEngine() = 0;
};
typedef std::shared_ptr<MultimediaEngine> MultimediaEnginePtr;

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIAENGINE_H_
