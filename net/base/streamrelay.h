// Two small stream utilities of the file share. StreamRelay joins two streams
// and copies bytes both ways, each direction through a buffer of its own,
// driven by the streams' events (the session's proxy joins a local socket to
// a tunnel channel with it). StreamCounter wraps a stream and announces the
// running byte total after every read and write (transfer progress). Both
// live on the thread that owns their streams and take no lock.
#ifndef NET_BASE_STREAMRELAY_H_
#define NET_BASE_STREAMRELAY_H_

#include <cstddef>
#include <cstdint>

#include "net/base/sigslot.h"
#include "net/base/stream.h"

class StreamRelay : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  // Takes ownership of both streams (s1 is side 0, s2 side 1) and gives each
  // direction a buffer of |buffer_size| bytes. No data moves yet.
  StreamRelay(netbase::StreamInterface* s1, netbase::StreamInterface* s2, uint32_t buffer_size);
  // Deletes both streams without closing them first; emits nothing.
  ~StreamRelay() override;
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // The owner's first kick, after connecting SignalRelayClosed: pumps both
  // directions; a failure closes the relay and emits SignalRelayClosed.
  void PumpAll();
  // Disconnects from and closes both streams; emits nothing, deletes nothing.
  void Close();

  // (relay, error): the relay has closed both streams. Emitted once; the
  // owner must not delete the relay inside the slot (MessageQueue::Dispose).
  sigs::signal2<StreamRelay*, int, sigs::multi_threaded_local> SignalRelayClosed;

 private:
  struct RelaySide {
    netbase::StreamInterface* stream = nullptr;  // Owned.
    char* buffer = nullptr;                       // Owned; bytes read from stream.
    uint32_t data_len = 0;                        // Bytes held at buffer's front.
  };

  void OnEvent(netbase::StreamInterface* stream, int events, int error);
  // One pumping pass from side |reader| to the other side; false when a read
  // or write failed (the stream's code in |*error|).
  bool Flow(int reader, int* error);
  // After a close: true once the closing side's bytes for the other side are
  // out or can no longer go out.
  bool TailDelivered() const;
  void Finish(int error);
  int Index(netbase::StreamInterface* stream) const { return stream == sides_[1].stream ? 1 : 0; }
  static int Complement(int side) { return 1 - side; }

  RelaySide sides_[2];
  uint32_t buffer_size_;
  // The side whose close arrived while it still had bytes buffered for the
  // other side; -1 while none. The relay closes when they are written.
  int closing_side_ = -1;
  bool closed_ = false;
};

class StreamCounter : public netbase::StreamAdapterInterface {
 public:
  explicit StreamCounter(netbase::StreamInterface* stream);  // Takes ownership.
  ~StreamCounter() override;

  netbase::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  netbase::StreamResult Write(const void* data, size_t data_len, size_t* written,
                              int* error) override;

  // Bytes read plus bytes written so far.
  uint64_t ByteTotal() const { return total_; }

  // The running total, after every read and write (also one that moved
  // nothing), emitted inside Read or Write.
  sigs::signal1<uint64_t, sigs::multi_threaded_local> SignalBytesCounted;

 private:
  uint64_t total_ = 0;
};

#endif  // NET_BASE_STREAMRELAY_H_
