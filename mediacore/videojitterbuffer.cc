/*
 * Collects RTP video packets into frames by timestamp, decides when the oldest frame may leave,
 * and feeds its packets to the decoder. Insert checks and files each packet, updates the jitter
 * and frame-time averages, and stamps a new frame with a skew-corrected time.
 * MoveVideoFrameIntoJitterBuffer2 takes the oldest frame and holds, drops or decodes it; a shown
 * picture goes to decoded_, where Pull lends it out and Release frees it. Sequence numbers and
 * skew state tie the two sides together, under one recursive lock. Any loss goes through
 * RequestIFrame, and -1 or kUnset marks state not yet known.
 */
#include "mediacore/videojitterbuffer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/platformthreadmanager.h"

namespace {
const char kSource[] = "VideoJitterBuffer";
constexpr uint64_t kUnset = UINT64_MAX;
constexpr unsigned kHeaderBytes = 12;
constexpr unsigned kSliceOffset = 14;  // RTP header, FU indicator and header.

// The steady clock does not jump when the wall clock is set, which matters because arrival
// differences feed the jitter and skew estimates.
uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Video RTP timestamps run at 90 kHz. Multiplying before dividing keeps the fraction: 3000 ticks
// give 33333333 ns, truncated.
int64_t TicksToNs(int64_t ticks) { return ticks * 1000000000ll / 90000; }

// Signed distance from b to a modulo 65536, so it holds across the wrap: a = 2 and b = 65534 give
// 4, and swapping them gives -4.
int16_t SequenceDistance(uint32_t a, uint32_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

uint32_t Read32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Out of line and unanalysed, so that the copy is the C library's: where
// it sees the length's bound (the record's size), GCC expands the copy in
// place into a string move, which on the AMD EPYC machines here copies a
// packet markedly slower than the library's vector loop.
#if defined(__clang__)
__attribute__((noinline))  // Clang has no noipa, and calls the library here.
#else
__attribute__((noipa))
#endif
void CopyPacket(uint8_t* to, const uint8_t* from, size_t length) {
  std::memcpy(to, from, length);
}
}  // namespace

// The message names the second pointer when |a| is set, since then |a| is not the empty one. The
// false result means "not before" to a less-than test.
bool VideoPacketSequenceNumberComparer::Empty(const std::shared_ptr<VideoPacket>& a) {
  MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: ("
                            << (a ? "videoPacket_1_Ptr" : "videoPacket_0_Ptr") << ")";
  return false;
}

// Frees only the spares on the list. Blocks still in use belong to their holders.
VideoPacketPool::~VideoPacketPool() {
  while (head_) {
    Spare* next = head_->next;
    ::operator delete(head_);
    head_ = next;
  }
}

// Hands out a spare only for the exact size the pool keeps; any other size goes to the heap. The
// list has no lock of its own: Insert and the erasing of frames reach it under the buffer's lock_.
void* VideoPacketPool::Take(size_t bytes) {
  if (head_ && bytes == block_bytes_) {
    Spare* block = head_;
    head_ = block->next;
    --spares_;
    return block;
  }
  return ::operator new(bytes);
}

void VideoPacketPool::Give(void* block, size_t bytes) {
  // The first block given back that can hold a Spare fixes the size the pool keeps from then on,
  // so the pool need not know the record's size in advance.
  if (block_bytes_ == 0 && bytes >= sizeof(Spare)) block_bytes_ = bytes;
  // Other sizes, and blocks beyond max_spares_, go back to the heap, which bounds the memory held
  // idle after a burst.
  if (bytes != block_bytes_ || spares_ >= max_spares_) {
    ::operator delete(block);
    return;
  }
  // The link is stored inside the idle block itself, so the list needs no memory of its own. The
  // old head is read before head_ is overwritten.
  head_ = new (block) Spare{head_};
  ++spares_;
}

// A null clock selects the steady clock, and a negative trace level means the environment decides.
// Neither channel nor decoder is owned: the destructor frees neither, so both must outlive their
// use here.
CVideoJitterBuffer::CVideoJitterBuffer(CMoxVideoChannel* channel, IVideoFrameDecoder* decoder,
                                       Clock clock, int traceLevel, const std::string& tracePath)
    : channel_(channel),
      decoder_(decoder),
      clock_(clock ? std::move(clock) : Clock(SteadyMilliseconds)),
      trace_(traceLevel < 0 ? VideoTraceLevelFromEnvironment() : traceLevel, tracePath),
      frame_wakeup_(std::make_shared<ThreadWakeup>()) {
  Init();
  rtp_jitter_buffer_reset_skew();
}

CVideoJitterBuffer::~CVideoJitterBuffer() {
  VIDEOJB_TRACE(trace_, TraceTime(NowNs()) << ",Destroy");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  last_frame_ = nullptr;
  // Frames are released here, in the body, while the pools that take back their blocks are
  // certainly still alive. last_frame_ goes first because it points into this map without owning
  // anything.
  frames_.clear();
  for (DecompressedVideoFrame* picture : decoded_) FreePicture(picture);
  decoded_.clear();
}

void CVideoJitterBuffer::Init() {
  // 200 ms. CalculateSkew starts over from the arrival time when its estimate lies further than
  // this behind it.
  m_latency_ns = 200000000;
  VIDEOJB_TRACE(trace_, TraceTime(NowNs()) << ",Init");
}

// Looks only at the first NAL unit, after a three- or four-byte start code at offset 14. It reads
// as far as packet[18] without knowing the length, so the caller must supply at least 19 bytes.
// Type 5 is an IDR slice in H.264.
bool CVideoJitterBuffer::IsIntraPacket(const uint8_t* packet) {
  const uint8_t* payload = packet + kHeaderBytes;
  if (payload[2] == 0 && payload[3] == 0 && payload[4] == 1) return (payload[5] & 0x1f) == 5;
  if (payload[2] == 0 && payload[3] == 0 && payload[4] == 0 && payload[5] == 1)
    return (payload[6] & 0x1f) == 5;
  return false;
}

bool CVideoJitterBuffer::IsIntraPacket(const uint8_t* packet, size_t length) {
  // The sender puts the parameter sets (and SEI or delimiters) in front of
  // a key frame's first slice in the same packet: the slice after them
  // decides. Every NAL unit starts with a start code (00 00 01 or 00 00 00 01).
  size_t at = 14;
  // The bound keeps the type byte at + 3 inside the packet; a start code cut off at the end is not
  // counted.
  while (at + 3 < length) {
    if (packet[at] == 0 && packet[at + 1] == 0 && packet[at + 2] == 1) {
      const int type = packet[at + 3] & 0x1f;
      if (type == 5) return true;
      // Types 6 to 9 are SEI, SPS, PPS and the access unit delimiter, which may precede a slice.
      // Any other type settles that this is not a key frame.
      if (type != 6 && type != 7 && type != 8 && type != 9) return false;
      at += 4;
      continue;
    }
    // A four-byte start code fails the test above at offset 14 but passes here; the next round
    // finds its last three bytes at offset 15. Past the first unit, the scan moves byte by byte to
    // the next start code.
    if (at == 14 && !(packet[at] == 0 && packet[at + 1] == 0 && packet[at + 2] == 0 &&
                      packet[at + 3] == 1))
      return false;  // No start code where the slice begins.
    ++at;
  }
  return false;
}

// Type 28 is H.264's FU-A fragment; the top two bits of the next byte mark the first and last
// fragment. For any other type the method returns true and leaves both flags untouched, so the
// caller must set them beforehand.
bool CVideoJitterBuffer::GetFragmentFlags(const uint8_t* packet, bool& sof, bool& eof) {
  if ((packet[12] & 0x1f) == 28) {
    sof = (packet[13] & 0x80) != 0;
    eof = (packet[13] & 0x40) != 0;
    return false;
  }
  return true;
}

size_t CVideoJitterBuffer::frame_count() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return frames_.size();
}

// Called from Insert under lock_, before ssrc_ takes the new value, so that the log can show both.
// Sequence numbers and timestamps of two senders are unrelated, so everything derived from them is
// forgotten. Pictures already decoded stay available.
void CVideoJitterBuffer::Restart(uint32_t ssrc) {
  MEDIACORE_LOG(kSource, 2) << "CVideoJitterBuffer::InsertPacket2 new sender " << ssrc
                            << " (was " << ssrc_ << "): starting over";
  counters_.restarts++;
  while (!frames_.empty()) DropOldestFrame();
  // These resets must follow the loop above: DropOldestFrame sets expected_out_seq_ from the old
  // sender's packets.
  expected_seq_ = -1;
  resync_seq_ = -1;
  m_LastOutSeqnum = -1;
  expected_out_seq_ = -1;
  last_arrival_ = kUnset;
  last_timestamp_ = kUnset;
  m_AvgRtpFrametime = 0;
  // Set directly, without RequestIFrame, so neither the request timer nor the request count
  // changes. Frames of the new sender are dropped until a key frame comes.
  m_bNeedToRequestIFrame = true;
  rtp_jitter_buffer_reset_skew();
}

// The caller must make sure the map is not empty. Moving expected_out_seq_ past the dropped
// packets keeps them from being counted again as missing: if the last one was 65535, the next
// expected is 0.
void CVideoJitterBuffer::DropOldestFrame() {
  const VideoFrame& frame = *frames_.begin()->second;
  if (frame.holdsIFrame) counters_.droppedIdr++; else counters_.dropped++;
  if (!frame.packets.empty())
    expected_out_seq_ = ((*frame.packets.rbegin())->seq + 1) & 0xffff;
  EraseOldestFrame();
}

// The single place where one frame leaves the map, so packets_held_, last_frame_ and the published
// size stay in step with it. Any reference to the oldest frame is dead afterwards.
void CVideoJitterBuffer::EraseOldestFrame() {
  packets_held_ -= frames_.begin()->second->packets.size();
  // Without this, the next packet with the same timestamp would be filed through a dangling
  // pointer.
  if (frames_.begin()->second.get() == last_frame_) last_frame_ = nullptr;
  frames_.erase(frames_.begin());
  // A figure for the statistics: no order with anything else is needed.
  frame_map_size_.store(frames_.size(), std::memory_order_relaxed);
}

// Called before a frame with a new timestamp is added. False means the timestamp is too far behind
// the newest frame, and the packet counts as late.
bool CVideoJitterBuffer::MakeRoomFor(uint32_t timestamp) {
  if (frames_.empty()) return true;
  const uint32_t newest = frames_.rbegin()->first;
  // The signed difference works across the 32-bit wrap: with newest = 4294967000 and timestamp =
  // 100 it is 396, so the frame is newer.
  if (static_cast<int32_t>(timestamp - newest) > 0) {
    // A new newest frame: the oldest go while the span is too wide, so
    // that every key stays within the span of every other.
    while (!frames_.empty() && timestamp - frames_.begin()->first > kVideoFrameMapSpanTicks) {
      DropOldestFrame();
      // Frames dropped undecoded may be references for those that follow, so decoding needs a new
      // key frame.
      RequestIFrame();
    }
  } else if (newest - timestamp > kVideoFrameMapSpanTicks) {
    return false;
  }
  // The span limit alone does not bound the number of frames, as timestamps may lie close
  // together.
  while (frames_.size() >= kVideoFrameMapFrames) {
    DropOldestFrame();
    RequestIFrame();
  }
  return true;
}

// The checks run in a fixed order: length, sender, sequence number, lateness, then storage. A
// packet refused late in this order has already updated the sender, the averages and possibly
// expected_seq_.
long CVideoJitterBuffer::Insert(const uint8_t* packet, unsigned long length) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!packet || length < kMinJitterPacketBytes) {
    counters_.undersized++;
    MEDIACORE_LOG(kSource, 3) << "CVideoJitterBuffer::InsertPacket2 packet of " << length
                              << " bytes dropped (at least " << kMinJitterPacketBytes << ")";
    return kInsertRefused;
  }
  if (length > kVideoPacketBytes) {
    counters_.oversized++;
    VIDEOJB_TRACE(trace_, "-,-,-,LARGE_PKT_RX, rtpPktSize=" << length);
    // An oversized packet is cut rather than refused: its first kVideoPacketBytes bytes go on as a
    // normal packet, and everything below uses the shortened length.
    length = kVideoPacketBytes;
  }
  const uint64_t now = NowNs();
  const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  const uint32_t timestamp = Read32(packet + 4);
  const uint32_t ssrc = Read32(packet + 8);
  // Must come before any use of seq or timestamp, since those would otherwise be compared with the
  // old sender's numbers.
  if (have_ssrc_ && ssrc != ssrc_) Restart(ssrc);
  have_ssrc_ = true;
  ssrc_ = ssrc;

  bool sof = false, eof = false;
  GetFragmentFlags(packet, sof, eof);
  const bool iframe = IsIntraPacket(packet, length);
  // Has to run before expected_seq_ is advanced below: it compares seq with the old value to tell
  // whether this packet is next in order.
  CalculateJitter_Framerate(now, timestamp, seq);
  VIDEOJB_TRACE(trace_, TraceTime(now) << ",INSERT,rtpts=" << timestamp << ",rseq=" << seq
                                       << ",expected_seq=" << static_cast<uint32_t>(expected_seq_)
                                       << ",frametime=" << m_AvgRtpFrametime / 90
                                       << (iframe ? ",I-Frame" : "")
                                       << (sof ? ",START" : eof ? ",END" : ""));

  bool accept = false;
  if (expected_seq_ == -1) {
    VIDEOJB_TRACE(trace_, "i>, First Packet!");
    m_ulBufferingStartTime = TickMs();
    accept = true;
  } else {
    // With 100 expected, 103 is a gap of 3 and is followed, while 98 is an old packet and leaves
    // the expectation alone. Beyond 3000 ahead or 100 behind, the packet counts as a jump, which
    // is followed only once the next number in sequence confirms it.
    const int gap = SequenceDistance(seq, static_cast<uint32_t>(expected_seq_));
    if (gap == 0) {
      accept = true;
    } else if (gap >= 1 && gap <= 3000) {
      VIDEOJB_TRACE(trace_, "i>, missing packets, gap=" << gap);
      accept = true;
    } else if (gap >= -100 && gap <= -1) {
      VIDEOJB_TRACE(trace_, "i>, old packet, gap=" << gap);
    } else if (resync_seq_ == seq) {
      // The second packet in sequence beyond a jump: the sender moved on.
      MEDIACORE_LOG(kSource, 1) << "CVideoJitterBuffer::InsertPacket2"
                                << " sequence jumped to " << seq << ": following it";
      accept = true;
      // Numbers before the jump say nothing about those after it. Clearing both values keeps the
      // new packets from being judged too late and makes the output side start again from a key
      // frame.
      m_LastOutSeqnum = -1;
      expected_out_seq_ = -1;
    } else {
      counters_.resets++;
      VIDEOJB_TRACE(trace_, (gap > 0 ? "i>, max dropout (reset), gap=" : "i>, max misorder (reset), gap=")
                                << gap);
      VIDEOJB_TRACE(trace_, ",TODO: NEED TO RESET JITTER BUFFER");
      MEDIACORE_LOG(kSource, 1) << "CVideoJitterBuffer::InsertPacket2"
                                << "flush and reset jitter buffer";
      // Remembers the number that would confirm the jump. If 5000 arrives while 100 is expected,
      // 5001 is noted here, and its arrival moves expected_seq_ to 5002.
      resync_seq_ = (seq + 1) & 0xffff;
    }
  }
  // |accept| decides only what number is expected next, not whether the packet is kept. Old
  // packets and first packets after a jump still go on to the lateness test and may be stored.
  if (accept) {
    expected_seq_ = (seq + 1) & 0xffff;
    resync_seq_ = -1;
  }

  if (m_LastOutSeqnum != -1) {
    const int late = SequenceDistance(seq, static_cast<uint32_t>(m_LastOutSeqnum));
    // A packet at or before the last one given to the decoder can no longer be used. After 65535,
    // packet 0 has distance 1 and passes.
    if (late <= 0) {
      counters_.late++;
      VIDEOJB_TRACE(trace_, "i>, packet too late (drop), m_LastOutSeqnum=" << m_LastOutSeqnum
                                                                            << ", gap=" << late);
      return kInsertTooLate;
    }
  }

  std::shared_ptr<VideoPacket> stored;
  // A failed allocation becomes a return code instead of an exception reaching the caller; stored
  // stays null and is tested below.
  try {
    // The record and its count in one block, a spare one when there is.
    stored = std::allocate_shared<VideoPacket>(VideoPacketAllocator<VideoPacket>(&packet_pool_));
  } catch (const std::bad_alloc&) {
  }
  if (!stored) {
    MEDIACORE_LOG(kSource, 4) << "CVideoJitterBuffer::InsertPacket2"
                              << ": Out of memory. Could not allocate VideoPacket.";
    return kInsertOutOfMemory;
  }
  stored->seq = seq;
  stored->len = static_cast<uint32_t>(length);
  stored->sof = sof;
  stored->eof = eof;
  stored->isIFrame = iframe;
  CopyPacket(stored->data, packet, length);

  VideoFrame* found = nullptr;
  // Consecutive packets often belong to one frame, so the last frame used is tried before the map
  // is searched.
  if (last_frame_ && last_frame_->rtpts == timestamp) {
    found = last_frame_;
  } else {
    auto at = frames_.find(timestamp);
    if (at != frames_.end()) found = at->second.get();
  }
  if (!found) {
    if (!MakeRoomFor(timestamp)) {
      counters_.late++;
      VIDEOJB_TRACE(trace_, "i>, packet too late (drop), m_LastOutSeqnum=" << m_LastOutSeqnum
                                                                            << ", gap=" << 0);
      return kInsertTooLate;
    }
    std::shared_ptr<VideoFrame> frame;
    try {
      frame = std::make_shared<VideoFrame>(&node_pool_);  // The frame and its count in one block.
    } catch (const std::bad_alloc&) {
    }
    if (!frame) {
      MEDIACORE_LOG(kSource, 4) << "CVideoJitterBuffer::InsertPacket2"
                                << ": Out of memory. Could not allocate VideoFrame.";
      return kInsertOutOfMemory;
    }
    frame->rtpts = timestamp;
    frame->DTS = now;
    // The pointer is taken before the shared_ptr is moved into the map, which leaves |frame|
    // empty.
    VideoFrame* made = frame.get();
    // A new frame is most often the newest.
    frames_.emplace_hint(frames_.end(), timestamp, std::move(frame));
    found = made;
    frame_map_size_.store(frames_.size(), std::memory_order_relaxed);
    // Runs once per frame, with the arrival of its first packet, so later packets do not shift the
    // frame's times. The margin is three times the average jitter: at 2 ms average, the frame is
    // due 6 ms after its skew-corrected time.
    made->PTS = CalculateSkew(timestamp, now) + 3 * m_AvgJitter;
    VIDEOJB_TRACE(trace_, "i>,skew,seq=" << seq << ",rtpts=" << timestamp << ",DTS="
                                         << TraceTime(made->DTS) << ",PTS=" << TraceTime(made->PTS)
                                         << ",PTS-DTS=" << TraceTime(made->PTS - made->DTS)
                                         << ",avgJitter=" << m_AvgJitter << ",m_skew=" << m_skew);
  }
  last_frame_ = found;
  VideoFrame& frame = *found;
  if (frame.packets.size() >= kVideoFramePackets) {
    counters_.overfull++;
    MEDIACORE_LOG(kSource, 3) << "CVideoJitterBuffer::InsertPacket2 frame " << timestamp
                              << " holds " << kVideoFramePackets << " packets: packet " << seq
                              << " dropped";
    return kInsertRefused;
  }
  // Every packet held counts: the oldest frames make room, never this one.
  while (packets_held_ >= kVideoBufferedPackets && frames_.begin()->second.get() != &frame) {
    DropOldestFrame();
    RequestIFrame();
  }
  if (packets_held_ >= kVideoBufferedPackets) {
    counters_.overfull++;
    return kInsertRefused;
  }
  // Packets come mostly in order: hinted at the end, the newest is placed
  // with one comparison (any other is placed by a full search, and one
  // whose number is there already is not added).
  auto& packets = frame.packets;
  const size_t before = packets.size();
  packets.emplace_hint(packets.end(), std::move(stored));
  // A duplicate leaves the size unchanged and its record is released, yet the result is still
  // kInsertStored. Counting it would make packets_held_ drift from what EraseOldestFrame
  // subtracts.
  if (packets.size() != before) {
    ++packets_held_;
    frame.holdsIFrame = frame.holdsIFrame || iframe;
    // The wakeup signals a complete frame only. An incomplete one is left to the fill test in
    // MoveVideoFrameIntoJitterBuffer2.
    if (IsComplete(frame)) frame_wakeup_->Raise();
  }
  return kInsertStored;
}

// Keeps running averages of the RTP ticks between frames and of how far arrival spacing departs
// from timestamp spacing. Both give the newest value a weight of 1/16.
void CVideoJitterBuffer::CalculateJitter_Framerate(uint64_t now, uint32_t timestamp,
                                                   uint16_t seq) {
  if (now == kUnset) {
    MEDIACORE_LOG(kSource, 1) << "CVideoJitterBuffer::CalculateJitter_Framerate"
                              << "no time, cannot caluclate jitter";
    return;
  }
  const int64_t dtsdiff =
      last_arrival_ == kUnset ? 0 : static_cast<int64_t>(now - last_arrival_);
  // Updated for each packet, including those that return early below, so the next frame's arrival
  // is measured from the packet just before it, not from the start of the previous frame.
  last_arrival_ = now;
  int32_t rtpdiff = 0;
  if (last_timestamp_ == kUnset) {
    last_timestamp_ = timestamp;
    m_AvgRtpFrametime = 0;
  } else {
    rtpdiff = static_cast<int32_t>(timestamp - static_cast<uint32_t>(last_timestamp_));
    last_timestamp_ = timestamp;
    // Packets of the same frame share a timestamp and say nothing about the spacing of frames.
    if (rtpdiff == 0) return;
    // The first difference is taken whole, as there is no average to blend it into; a zero or
    // negative average is replaced the same way. Later differences count only when the packet is
    // the expected one, as a gap or reordering would distort them. An average of 3000 and a
    // difference of 3600 give 3037.
    if (m_AvgRtpFrametime <= 0) {
      m_AvgRtpFrametime = rtpdiff;
    } else if (static_cast<int32_t>(seq) == expected_seq_) {
      m_AvgRtpFrametime = static_cast<int32_t>(
          (15 * static_cast<int64_t>(m_AvgRtpFrametime) + rtpdiff) / 16);
    }
  }
  const int64_t rtpdiffns = TicksToNs(std::llabs(static_cast<int64_t>(rtpdiff)));
  const uint64_t diff = static_cast<uint64_t>(std::llabs(dtsdiff - rtpdiffns));
  // Frames 3000 ticks apart that arrive 40 ms apart differ by 6666667 ns, which raises an average
  // of 0 to 416666 ns.
  m_AvgJitter = (15 * m_AvgJitter + diff) / 16;
  VIDEOJB_TRACE(trace_, TraceTime(now) << ",avgJitter=" << m_AvgJitter << ",dtsdiff=" << dtsdiff
                                       << ",rtpdiffns=" << rtpdiffns << ",diff=" << diff);
}

// Handles at most the oldest frame per call. It keeps that frame and returns kMoveBuffering, or
// removes it from the map as dropped or decoded. readyInTimeMs is written only in the buffering
// case.
int CVideoJitterBuffer::MoveVideoFrameIntoJitterBuffer2(long& readyInTimeMs) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (frames_.empty()) return kMoveNoFrame;
  const VideoFrame& frame = *frames_.begin()->second;
  const uint64_t now = NowNs();
  const uint16_t firstSeq = (*frame.packets.begin())->seq;
  const uint16_t lastSeq = (*frame.packets.rbegin())->seq;
  const bool isComplete = IsComplete(frame);
  const uint32_t jitterDepth =
      frames_.size() < 2 ? 0 : frames_.rbegin()->first - frames_.begin()->first;
  // Positive once the frames held span more than one average frame time. At 3000 ticks per frame,
  // two frames give 0 and still wait; a third gives 33333333 ns and releases the oldest.
  const int64_t fillPoint = TicksToNs(jitterDepth) - TicksToNs(m_AvgRtpFrametime);
  bool iframe = false;
  for (const auto& p : frame.packets) iframe = iframe || IsIntraPacket(p->data, p->len);
  // Nothing that may still come can change a complete frame that follows
  // the last one decoded (or, to start with, a key frame): holding it would
  // only add latency, two frame intervals at the sender's pace. Only the
  // others wait for late and reordered packets.
  const bool decodable = isComplete && (!m_bNeedToRequestIFrame || iframe) &&
                         (expected_out_seq_ == -1 ? iframe : expected_out_seq_ == firstSeq);
  // Without a measured jitter or frame time the fill point means little, so an undecodable frame
  // waits then too.
  if (!decodable && (m_AvgJitter == 0 || m_AvgRtpFrametime <= 0 || fillPoint <= 0)) {
    // With a single frame held and an average of 3000 ticks, the fill point is -33333333 ns and
    // the caller gets 33.
    readyInTimeMs = static_cast<long>(std::llabs(fillPoint / 1000000));
    VIDEOJB_TRACE(trace_, TraceTime(now) << ",MOVE_2,rtpts=" << frame.rtpts << ",_seq=-,DTS="
                                         << TraceTime(frame.DTS) << ",PTS=" << TraceTime(frame.PTS)
                                         << ",pkts=" << frame.packets.size()
                                         << ",readyInTimeMs=" << readyInTimeMs
                                         << ",m_ulBufferingStartTime=" << m_ulBufferingStartTime
                                         << ",frameMapSize=" << frames_.size()
                                         << ",m_AvgJitter=" << m_AvgJitter
                                         << ",m_AvgRtpFrametime=" << m_AvgRtpFrametime
                                         << ",jitterDepth=" << jitterDepth
                                         << ",fillPoint=" << fillPoint);
    return kMoveBuffering;
  }

  // The frame has had its time to wait. An incomplete frame is given up, and so is a whole one
  // that is no key frame while a key frame is awaited.
  if (!isComplete || (m_bNeedToRequestIFrame && !iframe)) {
    // Moves past this frame so that the next one is not reported as following a gap.
    expected_out_seq_ = (lastSeq + 1) & 0xffff;
    VIDEOJB_TRACE(trace_, TraceTime(now) << ",MOVE_0,rtpts=" << frame.rtpts << ",sseq=" << firstSeq
                                         << ",DTS=" << TraceTime(frame.DTS) << ",PTS="
                                         << TraceTime(frame.PTS) << ",pkts=" << frame.packets.size()
                                         << ",isComplete=" << isComplete << ",iframe=" << iframe
                                         << ",m_bNeedToRequestIFrame=" << m_bNeedToRequestIFrame
                                         << ",readyInTimeMs=" << readyInTimeMs
                                         << ",m_AvgJitter=" << m_AvgJitter
                                         << ",m_AvgRtpFrametime=" << m_AvgRtpFrametime);
    RequestIFrame();
    if (isComplete) {
      if (iframe) counters_.droppedIdr++; else counters_.dropped++;
    } else {
      if (iframe) counters_.incompleteIdr++; else counters_.incomplete++;
    }
    EraseOldestFrame();
    // RequestIFrame may leave the flag as it was when a request was made recently, so the flag's
    // value here picks the result.
    return m_bNeedToRequestIFrame ? kMoveDroppedAwaitingIFrame : kMoveDropped;
  }

  if (expected_out_seq_ != -1 && expected_out_seq_ != firstSeq) {
    const int gap = SequenceDistance(firstSeq, static_cast<uint32_t>(expected_out_seq_));
    // If 50 was expected and the frame starts at 53, three packets are missing. Distances outside
    // this range are jumps or reordering and are not counted as loss.
    if (gap >= 1 && gap <= 3000) counters_.missing += static_cast<uint32_t>(gap);
    RequestIFrame();
    VIDEOJB_TRACE(trace_, "-,-,-,DECODE_GAP,rtpts=" << frame.rtpts << ",seq=" << firstSeq
                                                    << ",expected_seq=" << expected_out_seq_
                                                    << ",gap=" << gap);
    // The loss is counted once: the next frame is measured from this one.
    expected_out_seq_ = (lastSeq + 1) & 0xffff;
    // A frame that is not a key frame may refer to what was lost, so it is dropped instead of
    // decoded.
    if (!iframe) {
      counters_.dropped++;
      EraseOldestFrame();
      return kMoveDroppedAwaitingIFrame;
    }
    // A whole key frame needs nothing lost before it: it is decoded.
  }

  const uint64_t t0 = NowNs();
  bool queued = false;
  const int status = DecodeVideoFrame(frame, iframe, &queued);
  const uint64_t decodeTime = NowNs() - t0;
  // m_LastOutSeqnum was advanced by DecodeVideoFrame packet by packet. The mask turns 65535 + 1
  // into 0.
  expected_out_seq_ = (m_LastOutSeqnum + 1) & 0xffff;
  VIDEOJB_TRACE(trace_, TraceTime(now) << ",MOVE_1,rtpts=" << frame.rtpts << ",sseq=" << firstSeq
                                       << ",DTS=" << TraceTime(frame.DTS) << ",PTS="
                                       << TraceTime(frame.PTS) << ",pkts=" << frame.packets.size()
                                       << ",DECODE=1" << ",isComplete=" << isComplete
                                       << ",iframe=" << iframe << ",readyInTimeMs=" << readyInTimeMs
                                       << ",decodeTime=" << decodeTime << ",decodeStatus=" << status
                                       << ",m_AvgJitter=" << m_AvgJitter
                                       << ",m_AvgRtpFrametime=" << m_AvgRtpFrametime
                                       << ",jitterDepth=" << jitterDepth << ",fillPoint=" << fillPoint);
  // |frame| refers into the map, so the trace row above has to be written first and nothing below
  // may use it.
  EraseOldestFrame();
  if (!queued) {
    // Nothing to show came of it: not reported as a decoded frame.
    return m_bNeedToRequestIFrame ? kMoveDroppedAwaitingIFrame : kMoveDropped;
  }
  if (channel_) channel_->UpdateReceiverReport(0, 1);
  return kMoveDecoded;
}

// The packet set is ordered and holds no number twice, so when its size equals the span from first
// to last there is no hole. Packets 65534 to 1 span (1 - 65534 + 1) & 0xffff = 4. A frame in one
// packet needs both flags on it.
bool CVideoJitterBuffer::IsComplete(const VideoFrame& frame) {
  if (frame.packets.empty()) return false;
  const VideoPacket& first = **frame.packets.begin();
  const VideoPacket& last = **frame.packets.rbegin();
  return first.sof && last.eof && ((last.seq - first.seq + 1) & 0xffff) == frame.packets.size();
}

// Feeds the packets to the decoder in order, all into one picture buffer. |queued| tells whether a
// picture reached decoded_; the return value is the decoder's status for the last packet only, so
// it cannot stand in for |queued|.
int CVideoJitterBuffer::DecodeVideoFrame(const VideoFrame& frame, bool isIntraFrame,
                                         bool* queued) {
  *queued = false;
  DecompressedVideoFrame* picture = new (std::nothrow) DecompressedVideoFrame;
  if (picture) picture->buffer = new (std::nothrow) uint8_t[kVideoPictureBytes];
  if (!picture || !picture->buffer) {
    MEDIACORE_LOG(kSource, 4)
        << "--> Out-of-memory.  Unable to allocate buffer to decode video frame.";
    // Either the picture or its buffer is missing here, so there is no buffer to free, and
    // deleting a null picture does nothing.
    delete picture;
    return kInsertOutOfMemory;
  }
  bool shown = false, error = false;
  int status = kDecodeNoOutput;
  for (const auto& p : frame.packets) {
    bool isKey = false;
    // The RTP header and the two fragment bytes are skipped. len is unsigned, so it must be at
    // least 14; Insert's minimum length is the check that stands before this.
    status = decoder_ ? decoder_->DecodeFrame(picture->buffer, p->data + kSliceOffset,
                                              p->len - kSliceOffset, kVideoPictureBytes, &isKey)
                      : kDecodeNoOutput;
    if (status == 0) {
      int width = 0, height = 0;
      // A picture larger than the limits is treated as a decode error and does not mark the frame
      // as shown. The loop goes on, so the decoder still sees the remaining packets.
      if (decoder_->GetDecoderSize(&width, &height) &&
          (width > kVideoPictureMaxWidth || height > kVideoPictureMaxHeight)) {
        MEDIACORE_LOG(kSource, 4) << "CVideoJitterBuffer::DecodeVideoFrame: picture of " << width
                                  << " x " << height << " refused (at most "
                                  << kVideoPictureMaxWidth << " x " << kVideoPictureMaxHeight
                                  << ")";
        counters_.decodeErrors++;
        error = true;
      } else {
        if (shown) {
          MEDIACORE_LOG(kSource, 4) << "CVideoJitterBuffer::DecodeVideoFrame"
                                    << ": Uncompressed frame clobbered! rtpts=" << frame.rtpts
                                    << ", seqnum=" << p->seq;
          VIDEOJB_TRACE(trace_, "-,-,-,DEOCDE_,CLOBBER");
        }
        shown = true;
      }
    } else if (status != kDecodeNeedsData && status != kDecodeNoOutput &&
               status != kDecodeSizeChanged) {
      counters_.decodeErrors++;
      error = true;
    }
    VIDEOJB_TRACE(trace_, "-,-,-,DECODE_,rtpts=" << frame.rtpts << ",seq=" << p->seq << ",DTS="
                                                 << TraceTime(frame.DTS) << ",PTS="
                                                 << TraceTime(frame.PTS) << ",isIntraFrame="
                                                 << isIntraFrame << ",isIFrame=" << isKey
                                                 << ",sof=" << p->sof << ",eof=" << p->eof
                                                 << ",pktLen=" << p->len - kSliceOffset
                                                 << ",decStatus=" << status);
    // Set after each packet whatever its status, so Insert turns away any packet that arrives
    // later with this number or an earlier one.
    m_LastOutSeqnum = p->seq;
  }
  picture->rtpts = frame.rtpts;
  picture->DTS = frame.DTS;
  picture->PTS = frame.PTS;
  if (shown) {
    picture->isIFrame = isIntraFrame;
    // Bounds the memory held when pictures are not collected; the newest are kept.
    while (decoded_.size() >= kVideoDecodedPictures) {
      // Nobody took the older pictures: the oldest goes.
      FreePicture(decoded_.front());
      decoded_.pop_front();
      counters_.dropped++;
    }
    // decoded_ owns the picture from here on; a picture that is not shown is freed below instead.
    decoded_.push_back(picture);
    decoded_count_ = decoded_.size();
    *queued = true;
    if (isIntraFrame) {
      // Cleared only when a key frame gave a picture; a key frame without output leaves the wait
      // in force.
      m_bNeedToRequestIFrame = false;
      MEDIACORE_LOG(kSource, 1) << "DecodeVideoFrame - Decoded an I-Frame.";
    }
  } else {
    FreePicture(picture);
  }
  // Comes after the flag is cleared above, so a key frame with a damaged slice can still raise it
  // again.
  if (error) RequestIFrame();
  return status;
}

// Raises m_bNeedToRequestIFrame and counts a request at most once per kVideoIFrameRequestMs, so a
// run of losses does not become a run of requests. A call inside that interval changes nothing.
void CVideoJitterBuffer::RequestIFrame() {
  const uint32_t tick = TickMs();
  bool sent = false;
  // requested_ lets the first request through, when last_request_ holds no real time yet. The
  // unsigned subtraction survives the tick's wrap: from 4294967290 to 10 is 16 ms.
  if (!requested_ || tick - last_request_ > kVideoIFrameRequestMs) {
    m_bNeedToRequestIFrame = true;
    requested_ = true;
    last_request_ = tick;
    counters_.requests++;
    sent = true;
  }
  VIDEOJB_TRACE(trace_, "-,-,-,IFRAMEREQ,send=" << (sent ? 1 : 0));
}

// Lends out the oldest decoded picture without removing it, so a second call returns the same one
// while it is at the front. |count| is set even when there is no picture or |frame| is null.
int CVideoJitterBuffer::PullVideoFrameFromJitterBuffer(DecompressedVideoFrame** frame,
                                                       unsigned short& count) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  count = static_cast<unsigned short>(decoded_.size());
  if (decoded_.empty() || !frame) return kMoveNoFrame;
  DecompressedVideoFrame* first = decoded_.front();
  VIDEOJB_TRACE(trace_, TraceTime(NowNs()) << ",PULL_1,rtpts=" << first->rtpts << ",sseq=-,DTS="
                                           << TraceTime(first->DTS) << ",PTS="
                                           << TraceTime(first->PTS) << ",iframe=" << first->isIFrame);
  *frame = first;
  return 0;
}

void CVideoJitterBuffer::ReleaseDecompressedVideoFrame(DecompressedVideoFrame* frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!frame) return;
  // The pointer is compared, not followed, until it is found in the queue. A picture released
  // twice, or already dropped because the queue was full, is simply ignored.
  for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
    if (*it == frame) {
      decoded_.erase(it);
      decoded_count_ = decoded_.size();
      FreePicture(frame);
      return;
    }
  }
}

// The picture's struct does not free its buffer here, so the buffer goes first, while the pointer
// to it can still be read.
void CVideoJitterBuffer::FreePicture(DecompressedVideoFrame* picture) {
  delete[] picture->buffer;
  delete picture;
}

// Adds or overwrites its own keys and leaves other entries in the map alone. With no lock taken,
// the figures may come from slightly different moments.
void CVideoJitterBuffer::AppendJitterStatistics(std::map<std::string, std::string>* stats) {
  if (!stats) return;
  auto& s = *stats;
  s["Jitter/decodedVideoFrameContainerSize"] = std::to_string(decoded_count_.load());
  // Single-word reads: the channel's caller takes no buffer lock.
  s["Jitter/FrameMap Size"] = std::to_string(frame_map_size_.load());
  // Nanoseconds to whole milliseconds, cut off: 2500000 is shown as 2.
  s["Jitter/Jitter (ms)"] = std::to_string(m_AvgJitter / 1000000);
  s["Jitter/Stats Decode Errors"] = std::to_string(counters_.decodeErrors.load());
  s["Jitter/Stats Dropped Frames"] = std::to_string(counters_.dropped.load());
  s["Jitter/Stats Dropped IDR's"] = std::to_string(counters_.droppedIdr.load());
  s["Jitter/Stats Incomplete Frames"] = std::to_string(counters_.incomplete.load());
  s["Jitter/Stats Incomplete IDR's"] = std::to_string(counters_.incompleteIdr.load());
  s["Jitter/Stats Late Packets"] = std::to_string(counters_.late.load());
  s["Jitter/Stats Missing Packets"] = std::to_string(counters_.missing.load());
  s["Jitter/Stats Oversided Packets"] = std::to_string(counters_.oversized.load());
}

// --- The clock-skew estimate ---

uint64_t CVideoJitterBuffer::ExtendTimestamp(uint32_t timestamp) {
  // Extends the 32-bit timestamp to 64 bits by borrowing the upper half of the last result, then
  // corrects by one wrap if that lands more than half the range away.
  uint64_t result = timestamp;
  if (ext_tracker_ != kUnset) {
    result = timestamp + (ext_tracker_ & ~0xffffffffull);
    const int64_t distance = static_cast<int64_t>(result - ext_tracker_);
    // After 4294967000, timestamp 100 lands far behind and becomes 4294967396. A late 4294967000
    // then lands far ahead and is brought back to 4294967000. In the first 2^32 there is nothing
    // to take off.
    if (std::llabs(distance) > 2147483647ll) {
      // Forward across the wrap adds 2^32; a late packet from before the
      // wrap takes it back off.
      if (distance < 0) result += 1ull << 32;
      else if (result >= (1ull << 32)) result -= 1ull << 32;
    }
  }
  ext_tracker_ = result;
  return result;
}

// Forgets the timing of the stream completely, including the wrap count in ext_tracker_.
// m_need_resync makes the next frame with a valid arrival time the new base.
void CVideoJitterBuffer::rtp_jitter_buffer_reset_skew() {
  m_need_resync = true;
  m_base_time = kUnset;
  m_base_rtptime = kUnset;
  base_ext_ = kUnset;
  prev_out_time_ = kUnset;
  ext_tracker_ = kUnset;
  last_ext_ = kUnset;
  window_pos_ = 0;
  m_window_filling = true;
  m_window_min = 0;
  m_skew = 0;
  prev_send_diff_ = -1;
  VIDEOJB_TRACE(trace_, "-,-,-,_SkewBufReset");
}

// Makes the given arrival time and RTP time the new common origin but, unlike the full reset,
// keeps ext_tracker_, so the wrap count carries on.
void CVideoJitterBuffer::rtp_jitter_buffer_resync(uint64_t time, uint64_t rtpns, uint64_t ext,
                                                  bool resetWindow) {
  m_base_time = time;
  m_base_rtptime = rtpns;
  base_ext_ = ext;
  // Output before and after a new origin cannot be compared, so clearing these two turns off the
  // ordering test in CalculateSkew for this frame.
  prev_out_time_ = kUnset;
  prev_send_diff_ = -1;
  // Without this, the skew learned so far is kept and only the origin moves. It is cleared where
  // that skew no longer fits the arrivals.
  if (resetWindow) {
    m_window_filling = true;
    window_pos_ = 0;
    m_window_min = 0;
    m_window_size = 0;
    m_skew = 0;
  }
  m_need_resync = false;
  VIDEOJB_TRACE(trace_, "-,-,-,_SkewBufResync,m_base_time=" << m_base_time
                                                          << ",m_base_rtptime=" << m_base_rtptime);
}

// Estimates when a frame should have arrived, on the local clock: the base time, plus the sender's
// elapsed time, plus a slowly moving skew. The skew follows the smallest delay in a window, as
// queuing in the network can only add delay, while clock drift moves the minimum too.
uint64_t CVideoJitterBuffer::CalculateSkew(uint32_t rtptime, uint64_t time) {
  const uint64_t ext = ExtendTimestamp(rtptime);
  // A repeated timestamp gets the same answer and does not enter the window a second time.
  if (last_ext_ != kUnset && last_ext_ == ext) return prev_out_time_;
  const uint64_t rtpns = static_cast<uint64_t>(TicksToNs(static_cast<int64_t>(ext)));
  last_ext_ = ext;

  int64_t send_diff = 0;
  if (m_base_rtptime != kUnset) {
    if (rtpns >= m_base_rtptime) {
      send_diff = static_cast<int64_t>(rtpns - m_base_rtptime);
    } else {
      MEDIACORE_LOG(kSource, 3) << "backward timestamps at server, schedule resync";
      // The frame lies before the base, so no elapsed time can be computed; the base moves to this
      // frame below.
      m_need_resync = true;
    }
  }
  VIDEOJB_TRACE(trace_, "-,-,-,_calcSkewSend,ext_rtptime=" << TraceTime(ext) << ",sysrtptime="
                                                          << TraceTime(rtpns) << ",m_base_rtptime="
                                                          << TraceTime(m_base_rtptime)
                                                          << ",send_diff="
                                                          << TraceTime(static_cast<uint64_t>(send_diff))
                                                          << ",m_need_resync=" << m_need_resync
                                                          << ",time=" << TraceTime(time));
  if (m_need_resync && time != kUnset) {
    rtp_jitter_buffer_resync(time, rtpns, ext, false);
    send_diff = 0;
  }

  if (time != kUnset && m_base_time != kUnset) {
    const int64_t recv_diff = static_cast<int64_t>(time - m_base_time);
    // How much later the frame came than the sender's clock says. With 1010 ms received and 1000
    // ms sent since the base, it is 10 ms.
    int64_t delta = recv_diff - send_diff;
    // Goes into the trace only. It is scaled by 8, so 8 means that both clocks advance at the same
    // rate.
    const uint64_t slope =
        recv_diff > 0 ? static_cast<uint64_t>(send_diff) * 8 / static_cast<uint64_t>(recv_diff) : 8;
    // A departure of more than one second from the current skew is taken as a break in the stream
    // rather than drift, and the estimate starts over with an empty window.
    m_need_resync = std::llabs(delta - m_skew) > 1000000000ll;
    VIDEOJB_TRACE(trace_, "-,-,-,_calcSkewRecv,time=" << TraceTime(time) << ",m_base_time="
                                                     << TraceTime(m_base_time) << ",recv_diff="
                                                     << TraceTime(static_cast<uint64_t>(recv_diff))
                                                     << ",send_diff="
                                                     << TraceTime(static_cast<uint64_t>(send_diff))
                                                     << ",m_need_resync=" << m_need_resync
                                                     << ",delta=" << TraceSignedTime(delta)
                                                     << ",delta=" << delta << ",m_skew=" << m_skew
                                                     << ",delta-m_skew=" << delta - m_skew
                                                     << ",slope=" << slope);
    if (m_need_resync) {
      rtp_jitter_buffer_resync(time, rtpns, ext, true);
      send_diff = 0;
      delta = 0;
    }
    uint32_t pos = window_pos_;
    // While the window fills there are too few samples to trust, so the skew is eased towards the
    // minimum. Filling ends after two seconds of sender time or a full window, whichever comes
    // first.
    if (m_window_filling) {
      window_[pos] = delta;
      ++pos;
      if (pos == 1 || delta < m_window_min) m_window_min = delta;
      if (send_diff >= 2000000000ll || pos >= static_cast<uint32_t>(kVideoSkewWindow)) {
        m_window_size = pos;
        m_skew = m_window_min;
        m_window_filling = false;
        VIDEOJB_TRACE(trace_, "-,-,-,_calcSkewWindowFilling,m_window_filling=now false,m_window_min="
                                  << TraceSignedTime(m_window_min) << ",m_window_size=" << m_window_size);
      } else {
        // The further of the two progress figures counts, and it is squared so that early samples
        // weigh little. After 0.5 s it is at least 25, and 25 squared gives the minimum a weight
        // of 625 in 10000.
        const uint64_t perc_time = static_cast<uint64_t>(send_diff) * 100 / 2000000000ull;
        const uint64_t perc_window = pos * 100 / kVideoSkewWindow;
        uint64_t perc = perc_time > perc_window ? perc_time : perc_window;
        perc = perc * perc;
        m_skew = (static_cast<int64_t>(perc) * m_window_min +
                  (10000 - static_cast<int64_t>(perc)) * m_skew) / 10000;
        // One more than pos, so the wrap test below does not send the position back to 0 while
        // filling. When filling ends, the size equals pos and the position does wrap.
        m_window_size = pos + 1;
        VIDEOJB_TRACE(trace_, "-,-,-,_calcSkewWindowFilling,m_window_filling=true,m_window_min="
                                  << TraceSignedTime(m_window_min) << ",m_window_size=" << m_window_size
                                  << ",perc_time=" << perc_time << ",perc_window=" << perc_window
                                  << ",perc=" << perc << ",m_skew=" << m_skew);
      }
    } else {
      // The oldest sample is read before it is overwritten, since the minimum may have left the
      // window with it.
      const int64_t old = window_[pos];
      window_[pos] = delta;
      ++pos;
      if (delta <= m_window_min) {
        m_window_min = delta;
      } else if (old == m_window_min) {
        int64_t minimum = INT64_MAX;
        // A full scan is needed only when the minimum was the sample just replaced, and it stops
        // early if an equal one is still there. m_window_size limits it to the slots filled.
        for (uint32_t i = 0; i < m_window_size; ++i) {
          if (window_[i] == old) {
            minimum = old;
            break;
          }
          if (window_[i] < minimum) minimum = window_[i];
        }
        m_window_min = minimum;
      }
      // Moves the skew by 1/125 of its distance to the minimum, so a single odd sample hardly
      // shows. From 0 with a minimum of -1250000 ns it becomes -10000 ns.
      m_skew = (m_window_min + 124 * m_skew) / 125;
      VIDEOJB_TRACE(trace_, "-,-,-,_calcSkewRunning,averaging,m_window_min="
                                << TraceSignedTime(m_window_min) << ",pos=" << m_window_size
                                << ",delta=" << TraceSignedTime(delta) << ",m_skew=" << m_skew);
    }
    if (pos >= m_window_size) pos = 0;
    window_pos_ = pos;
  }

  uint64_t out = kUnset;
  if (m_base_time != kUnset) {
    out = m_base_time + static_cast<uint64_t>(send_diff);
    // A negative skew larger than the time itself would wrap the unsigned value, so the result
    // stops at 0. Otherwise adding the converted skew subtracts correctly modulo 2^64.
    if (m_skew < 0 && out < static_cast<uint64_t>(-m_skew)) out = 0;
    else out += static_cast<uint64_t>(m_skew);
    // A change in skew must not reverse the order of frames: the output has to move in the same
    // direction as the sender's time, or the previous output is used again. Right after a resync
    // there is nothing to compare with.
    if (prev_out_time_ != kUnset && prev_send_diff_ != -1 &&
        ((send_diff > prev_send_diff_ && out < prev_out_time_) ||
         (send_diff < prev_send_diff_ && out > prev_out_time_) || send_diff == prev_send_diff_)) {
      MEDIACORE_LOG(kSource, 6) << "backwards timestamps, using previous time";
      out = prev_out_time_;
    }
    // An estimate more than the latency behind the arrival is of no use. An output of 1.000 s for
    // a frame that came at 1.250 s is past the 200 ms, so the arrival becomes both the new base
    // and the result.
    if (time != kUnset && out + m_latency_ns < time) {
      VIDEOJB_TRACE(trace_, "-,-,-,_calcSkew,resync,out_time=" << TraceTime(out) << ",m_latency_ns="
                                                              << TraceTime(m_latency_ns)
                                                              << ",time=" << time);
      rtp_jitter_buffer_resync(time, rtpns, ext, true);
      out = time;
      send_diff = 0;
    }
  }
  // Stored after any resync above, which clears both, so the next frame is compared with what was
  // actually returned.
  prev_out_time_ = out;
  prev_send_diff_ = send_diff;
  return out;
}
