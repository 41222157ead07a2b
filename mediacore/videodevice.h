// What the video engine and its channel reach of the video subsystem: the
// subsystem itself, its full-duplex device (camera, windows and the two
// video processors behind one graph) and the jitter buffer it makes for a
// channel. The video subsystem implements these; until it is built the
// engine has none, and every forward to it is a guarded no-op.
//
// Threads: the engine's operations come from the program's policy and UI
// threads; InsertPacket2 from the network thread.
#ifndef MEDIACORE_VIDEODEVICE_H_
#define MEDIACORE_VIDEODEVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "libmoxxmpp/codec.h"
#include "mediacore/hresult.h"

class CMoxVideoChannel;
class CMoxVideoEngine;
class IVideoPlayout;

// The received-packet side of the incoming video path.
class IVideoJitterBuffer {
 public:
  virtual ~IVideoJitterBuffer() = default;
  // One RTP packet of at least kMinJitterPacketBytes (not owned; copied if
  // kept).
  virtual void InsertPacket2(const uint8_t* packet, unsigned length) = 0;
  virtual void SetAllowVideoErrors(bool allow) = 0;
  // Appends its named statistics.
  virtual void AppendStats(std::map<std::string, std::string>* stats) = 0;
  // Its play-out face for the incoming video thread; null when it has none.
  virtual IVideoPlayout* Playout() { return nullptr; }
};

// The jitter buffer reads this much of every packet (the RTP header and
// the first bytes of the slice).
constexpr unsigned kMinJitterPacketBytes = 19;

// The full-duplex device: its device, network and video-engine faces.
class IFullDuplexVideoDevice {
 public:
  virtual ~IFullDuplexVideoDevice() = default;
  // Builds the capture and render graphs for the camera |entry|; negative
  // when the camera did not start.
  virtual HRESULT Initialize(const std::string& entry, const mox::Codec& codec) = 0;

  // The channel's connection: both processors are made by the first
  // AttachChannel and go with DetachChannel.
  virtual HRESULT AttachChannel(CMoxVideoChannel* channel) = 0;
  virtual HRESULT DetachChannel() = 0;
  virtual HRESULT StartSending() = 0;
  virtual HRESULT StopSending() = 0;
  virtual HRESULT StartReceiving() = 0;
  virtual HRESULT StopReceiving() = 0;
  // True while the incoming video processor runs (state 2).
  virtual bool IsReceiving() = 0;
  // The outgoing video processor's settings; false when there is none.
  virtual bool SetMTU(unsigned mtu) = 0;
  virtual bool GetMTU(unsigned* mtu) = 0;
  virtual bool SetRateControlInfo(unsigned bitrate, unsigned second) = 0;
  virtual bool ForceKeyFrame() = 0;

  // The video-engine face.
  virtual HRESULT SetVideoWindow(void* window) = 0;
  virtual HRESULT ShowLocalVideo(bool show) = 0;
  virtual HRESULT ShowRemoteVideo(bool show) = 0;
  virtual HRESULT SetLocalWindowPosition(float x, float y, float width, float height) = 0;
  virtual HRESULT SetLocalWindowBitmapOverlay(void* bitmap, void* mask, int x, int y,
                                              uint32_t colourKey, int flags, float alpha) = 0;
  virtual HRESULT SetRemoteWindowPosition(float x, float y, float width, float height) = 0;
  virtual HRESULT SetRemoteWindowBitmapOverlay(void* bitmap, void* mask, int x, int y,
                                               uint32_t colourKey, int flags, float alpha) = 0;
  virtual HRESULT GrabLocalVideoImage(std::string file, std::string second) = 0;
  virtual HRESULT GrabRemoteVideoImage(std::string file, std::string second) = 0;

  // The graph's own operations; false when there is no graph.
  virtual bool SetGraphRemoteOverlay(void* bitmap, long id, int x, int y, uint32_t colourKey,
                                     float alpha) = 0;
  virtual bool SetGraphLocalOpacity(float opacity) = 0;
  virtual bool SetGraphRemoteOpacity(float opacity) = 0;
  virtual HRESULT RepaintRemote() = 0;  // E_FAIL without a graph.

  // The channel connected by AttachChannel (not owned), or null: where the
  // outgoing video processor sends.
  virtual CMoxVideoChannel* GetAttachedChannel() { return nullptr; }
};

class IVideoHardwareSubsystem {
 public:
  virtual ~IVideoHardwareSubsystem() = default;
  // Null when it has none.
  virtual IFullDuplexVideoDevice* GetFullDuplexDevice() = 0;
  // Through the capture-only source's graph; E_FAIL without one.
  virtual HRESULT RepaintLocalVideo() = 0;
  // The decoder's current picture size; false without a decoder.
  virtual bool GetDecoderSize(int* width, int* height) = 0;
  // The jitter buffer of a new channel (owned by the channel); may be null.
  virtual std::unique_ptr<IVideoJitterBuffer> CreateJitterBuffer(CMoxVideoChannel* channel) = 0;
};

// Makes the engine's subsystem at its first Init with the video window of
// its start record and the small and large codecs; null when there is none.
typedef std::unique_ptr<IVideoHardwareSubsystem> (*VideoSubsystemFactory)(
    CMoxVideoEngine* engine, uint32_t window, const mox::Codec& small, const mox::Codec& large);

#endif  // MEDIACORE_VIDEODEVICE_H_
