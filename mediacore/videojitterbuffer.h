// The receive half of the video path. CVideoJitterBuffer takes every RTP
// video packet the channel receives (InsertPacket2), groups the packets
// into frames by RTP timestamp, orders each frame's packets by sequence
// number and measures the arrival jitter and the frame interval. The
// incoming video thread polls it one step at a time
// (MoveVideoFrameIntoJitterBuffer2): the oldest frame is decoded slice by
// slice, or dropped when it is incomplete, follows a loss, or is no key
// frame while one is awaited. A frame that can be decoded (complete, its
// first packet the one after the last decoded, or a key frame to start
// with) goes at once; any other is held until the buffered timestamps span
// more than one frame interval, which is the time a late or reordered
// packet has to come. A packet that completes a frame raises FrameWakeup. Losses and decoder errors raise a key-frame
// request, at most one per 750 ms.
//
// For every new frame a presentation time comes from a clock-skew estimate
// (CalculateSkew): the sender's timeline mapped onto the local clock,
// corrected for the drift between the two over a 512-entry window of
// delay differences. It travels with the frame and is traced; play-out
// does not wait on it.
//
// The peer fills this buffer, so everything is bounded: packets shorter
// than 19 bytes are counted and dropped unread, packets are kept to 2048
// bytes, a frame to 512 packets and all frames to 2048, the frame map to
// 2 s of timestamps and 64 frames, the decoded list
// to 8 pictures (the oldest go first, counted as dropped), and a picture
// the decoder reports above 640 x 480 is refused. Of the packet records
// (and set nodes) released, at most 256 are kept for the next packets. Frames are ordered by
// timestamp distance, so the 32-bit wrap passes unnoticed; a new SSRC
// starts the buffer over, and a sequence jump beyond +3000 or -100 is
// followed at the next packet in sequence with it.
//
// Threads: InsertPacket2 on the network thread; the play-out operations on
// the incoming video thread; each holds the buffer's recursive lock for its
// whole run, decoding included. NeedsIFrame and the statistics are
// single-word reads without the lock.
#ifndef MEDIACORE_VIDEOJITTERBUFFER_H_
#define MEDIACORE_VIDEOJITTERBUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mediacore/mediacoreexport.h"
#include "mediacore/videodevice.h"
#include "mediacore/videojbtrace.h"

class CMoxVideoChannel;
class ThreadWakeup;

// What the buffer needs of the video subsystem: its H.264 decoder.
class IVideoFrameDecoder {
 public:
  virtual ~IVideoFrameDecoder() = default;
  // Decodes |inputLength| bytes of one slice into |output| (|outputCapacity|
  // bytes): 0 when a picture was written; -996 or -999 when the decoder
  // needs more data; -882 when it took a new picture size and has nothing
  // to show; anything else is an error.
  virtual int DecodeFrame(uint8_t* output, const uint8_t* input, size_t inputLength,
                          size_t outputCapacity, bool* isKeyFrame) = 0;
  // The decoder's picture size; false without a decoder.
  virtual bool GetDecoderSize(int* width, int* height) = 0;
};

constexpr unsigned kVideoPacketBytes = 2048;   // A packet is kept to this.
constexpr unsigned kVideoPictureBytes = 614400;  // 640 x 480, two bytes a pixel.
constexpr int kVideoPictureMaxWidth = 640, kVideoPictureMaxHeight = 480;
constexpr uint32_t kVideoFrameMapSpanTicks = 180000;  // 2 s of 90 kHz timestamps.
constexpr size_t kVideoFrameMapFrames = 64;
constexpr size_t kVideoFramePackets = 512;       // Packets of one frame.
constexpr size_t kVideoBufferedPackets = 2048;   // Packets of all frames (4 MiB).
constexpr size_t kVideoDecodedPictures = 8;
constexpr size_t kVideoPacketSpares = 256;        // Records kept for reuse (512 KiB).
constexpr uint32_t kVideoIFrameRequestMs = 750;
constexpr int kVideoSkewWindow = 512;

// InsertPacket2's results.
constexpr long kInsertStored = 0, kInsertTooLate = 10, kInsertRefused = 13,
               kInsertOutOfMemory = -6000;
// MoveVideoFrameIntoJitterBuffer2's results.
constexpr int kMoveDecoded = 0, kMoveDropped = 11, kMoveDroppedAwaitingIFrame = 12,
              kMoveBuffering = 15, kMoveNoFrame = -5000;
// Decoder statuses that are no error.
constexpr int kDecodeNeedsData = -996, kDecodeNoOutput = -999, kDecodeSizeChanged = -882;

struct VideoPacket {
  VideoPacket() {}  // data is filled by its maker: not zeroed first.
  uint16_t seq = 0;
  uint32_t len = 0;
  bool sof = false, eof = false, isIFrame = false;
  // Aligned, so that the copy of each packet runs in whole words.
  alignas(16) uint8_t data[kVideoPacketBytes];
};

// Spare packet records for the next packets: a stream makes and releases
// one 2-KiB record per packet, which the general heap serves slowly. At most
// |spares| are kept; beyond them a record goes back to the heap. Not
// thread-safe: the buffer makes and releases every packet under its lock.
class MEDIACORE_HIDDEN VideoPacketPool {
 public:
  explicit VideoPacketPool(size_t spares) : max_spares_(spares) {}
  ~VideoPacketPool();
  VideoPacketPool(const VideoPacketPool&) = delete;
  VideoPacketPool& operator=(const VideoPacketPool&) = delete;

  // A block of |bytes|: a spare when one of that size is kept, else from
  // the heap (std::bad_alloc when there is none).
  void* Take(size_t bytes);
  void Give(void* block, size_t bytes);
  size_t spares() const { return spares_; }

 private:
  struct Spare {
    Spare* next;
  };
  const size_t max_spares_;
  size_t block_bytes_ = 0;  // The size of the blocks kept; 0 before the first.
  size_t spares_ = 0;
  Spare* head_ = nullptr;
};

// The allocator of the packets' shared records (the packet and its count
// in one block), drawing on a pool that outlives every packet.
template <typename T>
struct MEDIACORE_HIDDEN VideoPacketAllocator {
  typedef T value_type;
  explicit VideoPacketAllocator(VideoPacketPool* p) : pool(p) {}
  template <typename U>
  VideoPacketAllocator(const VideoPacketAllocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) { return static_cast<T*>(pool->Take(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { pool->Give(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const VideoPacketAllocator<U>& other) const { return pool == other.pool; }
  template <typename U>
  bool operator!=(const VideoPacketAllocator<U>& other) const { return pool != other.pool; }
  VideoPacketPool* pool;
};

// a before b when the 16-bit difference a.seq - b.seq, read as signed, is
// negative.
struct VideoPacketSequenceNumberComparer {
  bool operator()(const std::shared_ptr<VideoPacket>& a,
                  const std::shared_ptr<VideoPacket>& b) const {
    // Inline: every insertion compares. An empty pointer is logged.
    if (!a || !b) return Empty(a);
    return static_cast<int16_t>(static_cast<uint16_t>(a->seq - b->seq)) < 0;
  }
  static bool Empty(const std::shared_ptr<VideoPacket>& a);
};


struct DecompressedVideoFrame {
  uint8_t* buffer = nullptr;  // kVideoPictureBytes, array-allocated.
  uint32_t word = 0;
  uint64_t DTS = UINT64_MAX, PTS = UINT64_MAX;
  uint32_t rtpts = 0;
  bool isIFrame = false;
};

struct MEDIACORE_HIDDEN VideoFrame {
  // |nodes| gives the packet set its nodes; it outlives the frame.
  explicit VideoFrame(VideoPacketPool* nodes)
      : packets(VideoPacketSequenceNumberComparer(),
                VideoPacketAllocator<std::shared_ptr<VideoPacket>>(nodes)) {}
  uint32_t rtpts = 0;
  uint64_t DTS = UINT64_MAX, PTS = UINT64_MAX;
  // One of the packets is a key frame's: kept as they are added (none
  // leaves before the frame does), so a drop need not walk them.
  bool holdsIFrame = false;
  std::set<std::shared_ptr<VideoPacket>, VideoPacketSequenceNumberComparer,
           VideoPacketAllocator<std::shared_ptr<VideoPacket>>>
      packets;
};

// Timestamps by their distance: a before b when b is ahead of a by less
// than half the 32-bit range. A strict order over keys that lie within
// kVideoFrameMapSpanTicks of each other, as the frame map keeps them.
struct RtpTimestampDistanceLess {
  bool operator()(uint32_t a, uint32_t b) const {
    return static_cast<int32_t>(a - b) < 0;
  }
};

// What the incoming video thread calls.
class IVideoPlayout {
 public:
  virtual ~IVideoPlayout() = default;
  virtual int MoveVideoFrameIntoJitterBuffer2(long& readyInTimeMs) = 0;
  virtual int PullVideoFrameFromJitterBuffer(DecompressedVideoFrame** frame,
                                             unsigned short& count) = 0;
  virtual void ReleaseDecompressedVideoFrame(DecompressedVideoFrame* frame) = 0;
  virtual bool NeedsIFrame() const = 0;  // m_bNeedToRequestIFrame
  // Raised when a packet completes a frame, so the thread need not wait
  // out its tick to play it; null when the buffer raises none.
  virtual std::shared_ptr<ThreadWakeup> FrameWakeup() { return nullptr; }
};

class MEDIACORE_HIDDEN CVideoJitterBuffer : public IVideoJitterBuffer, public IVideoPlayout {
 public:
  typedef std::function<uint64_t()> Clock;  // Milliseconds since start.

  struct Counters {
    std::atomic<uint32_t> oversized{0}, late{0}, missing{0}, resets{0}, incomplete{0},
        incompleteIdr{0}, dropped{0}, droppedIdr{0}, decodeErrors{0};
    std::atomic<uint32_t> undersized{0};  // Refused before a field was read.
    std::atomic<uint32_t> restarts{0};    // A new SSRC started the buffer over.
    std::atomic<uint32_t> overfull{0};    // Refused: a frame or the buffer was full.
    std::atomic<uint32_t> requests{0};    // Key-frame requests that set the flag.
  };

  // |channel| and |decoder| are not owned and may be null. |traceLevel| -1:
  // from the environment. |clock| defaults to the monotonic tick.
  CVideoJitterBuffer(CMoxVideoChannel* channel, IVideoFrameDecoder* decoder,
                     Clock clock = nullptr, int traceLevel = -1,
                     const std::string& tracePath = std::string());
  ~CVideoJitterBuffer() override;
  CVideoJitterBuffer(const CVideoJitterBuffer&) = delete;
  CVideoJitterBuffer& operator=(const CVideoJitterBuffer&) = delete;

  // Payload bytes 2-4 (or 2-5) a start code and an IDR slice after it.
  virtual bool IsIntraPacket(const uint8_t* packet);
  // The same within |length| bytes, looking past parameter sets, SEI and
  // delimiters in front of the slice: what insertion and play-out use.
  bool IsIntraPacket(const uint8_t* packet, size_t length);
  virtual bool GetFragmentFlags(const uint8_t* packet, bool& sof, bool& eof);

  // 0 stored; 10 too late; 13 refused (shorter than 19 bytes); -6000 out
  // of memory.
  long Insert(const uint8_t* packet, unsigned long length);
  // IVideoJitterBuffer.
  void InsertPacket2(const uint8_t* packet, unsigned length) override { Insert(packet, length); }
  void SetAllowVideoErrors(bool allow) override { allow_errors_ = allow; }
  void AppendStats(std::map<std::string, std::string>* stats) override {
    AppendJitterStatistics(stats);
  }
  IVideoPlayout* Playout() override { return this; }

  // IVideoPlayout.
  int MoveVideoFrameIntoJitterBuffer2(long& readyInTimeMs) override;
  int PullVideoFrameFromJitterBuffer(DecompressedVideoFrame** frame,
                                     unsigned short& count) override;
  void ReleaseDecompressedVideoFrame(DecompressedVideoFrame* frame) override;
  bool NeedsIFrame() const override { return m_bNeedToRequestIFrame.load(); }
  std::shared_ptr<ThreadWakeup> FrameWakeup() override { return frame_wakeup_; }

  void AppendJitterStatistics(std::map<std::string, std::string>* stats);
  void RequestIFrame();

  // The clock-skew estimate, under the lock.
  uint64_t CalculateSkew(uint32_t rtptime, uint64_t time);
  void rtp_jitter_buffer_reset_skew();
  void rtp_jitter_buffer_resync(uint64_t time, uint64_t rtpns, uint64_t ext, bool resetWindow);

  // Tests and statistics.
  const Counters& counters() const { return counters_; }
  size_t frame_count();
  size_t packets_held() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return packets_held_;
  }
  size_t decoded_count() const { return decoded_count_.load(); }
  size_t packet_spares() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return packet_pool_.spares();
  }
  int64_t skew() const { return m_skew; }
  int64_t window_min() const { return m_window_min; }
  bool window_filling() const { return m_window_filling; }
  uint32_t window_size() const { return m_window_size; }
  uint64_t base_time() const { return m_base_time; }
  uint64_t avg_jitter() const { return m_AvgJitter; }
  int32_t avg_frametime() const { return m_AvgRtpFrametime; }
  int32_t expected_seq() const { return expected_seq_; }
  int32_t last_out_seq() const { return m_LastOutSeqnum; }
  const VideoJitterTrace& trace() const { return trace_; }
  // For the skew tables.
  void set_skew_for_test(int64_t skew) { m_skew = skew; }

 private:
  void Init();
  uint64_t NowNs() { return clock_() * 1000000ull; }
  uint32_t TickMs() { return static_cast<uint32_t>(clock_()); }
  void CalculateJitter_Framerate(uint64_t now, uint32_t timestamp, uint16_t seq);
  int DecodeVideoFrame(const VideoFrame& frame, bool isIntraFrame, bool* queued);
  // A new SSRC: sequence, late check, frames and estimates start over.
  void Restart(uint32_t ssrc);
  // Makes room for a frame of |timestamp|; false when it lies more than
  // the map's span behind the frames held (the packet is then dropped).
  bool MakeRoomFor(uint32_t timestamp);
  void DropOldestFrame();
  void EraseOldestFrame();  // Without counting it.
  // All its packets from the first (start flag) to the last (end flag),
  // none missing between.
  static bool IsComplete(const VideoFrame& frame);
  void FreePicture(DecompressedVideoFrame* picture);
  uint64_t ExtendTimestamp(uint32_t timestamp);

  std::atomic<size_t> decoded_count_{0};
  std::atomic<size_t> frame_map_size_{0};
  CMoxVideoChannel* channel_;
  IVideoFrameDecoder* decoder_;
  Clock clock_;
  // Before the frames: it outlives every packet they hold.
  VideoPacketPool packet_pool_{kVideoPacketSpares};
  VideoPacketPool node_pool_{kVideoPacketSpares};  // The packet sets' nodes.
  std::map<uint32_t, std::shared_ptr<VideoFrame>, RtpTimestampDistanceLess> frames_;
  // The frame the last packet went to (the packets of a frame come one
  // after another), or none; forgotten whenever a frame leaves the map.
  VideoFrame* last_frame_ = nullptr;
  std::list<DecompressedVideoFrame*> decoded_;
  size_t packets_held_ = 0;  // In all frames of the map.
  std::recursive_mutex lock_;
  std::atomic<bool> m_bNeedToRequestIFrame{true};
  bool requested_ = false;  // A request set the flag once; last_request_ is valid.
  uint32_t last_request_ = 0;
  Counters counters_;
  bool allow_errors_ = false;

  uint64_t m_latency_ns = 200000000;
  uint32_t m_ulBufferingStartTime = UINT32_MAX;
  int32_t expected_seq_ = -1;
  int32_t resync_seq_ = -1;  // After a jump: the packet that would confirm it.
  bool have_ssrc_ = false;
  uint32_t ssrc_ = 0;
  uint64_t last_arrival_ = UINT64_MAX;
  uint64_t last_timestamp_ = UINT64_MAX;
  uint64_t m_AvgJitter = 0;
  int32_t m_AvgRtpFrametime = 0;
  int32_t m_LastOutSeqnum = -1;
  int32_t expected_out_seq_ = -1;

  // The skew estimate.
  bool m_need_resync = true;
  uint64_t m_base_time = UINT64_MAX;
  uint64_t m_base_rtptime = UINT64_MAX;
  uint64_t base_ext_ = UINT64_MAX;
  uint64_t prev_out_time_ = UINT64_MAX;
  uint64_t ext_tracker_ = UINT64_MAX;
  uint64_t last_ext_ = UINT64_MAX;
  int64_t window_[kVideoSkewWindow] = {};
  uint32_t window_pos_ = 0;
  uint32_t m_window_size = 0;
  bool m_window_filling = true;
  int64_t m_window_min = 0;
  int64_t m_skew = 0;
  int64_t prev_send_diff_ = -1;

  VideoJitterTrace trace_;
  const std::shared_ptr<ThreadWakeup> frame_wakeup_;
};

#endif  // MEDIACORE_VIDEOJITTERBUFFER_H_
