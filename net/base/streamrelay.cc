#include "net/base/streamrelay.h"

#include <cstring>

#include "net/base/logging.h"

using netbase::SR_BLOCK;
using netbase::SR_EOS;
using netbase::SR_ERROR;
using netbase::SR_SUCCESS;
using netbase::SS_OPEN;
using netbase::StreamInterface;
using netbase::StreamResult;

///////////////////////////////////////////////////////////////////////////////
// StreamRelay
///////////////////////////////////////////////////////////////////////////////

StreamRelay::StreamRelay(StreamInterface* s1, StreamInterface* s2, uint32_t buffer_size)
    : buffer_size_(buffer_size) {
  ASSERT(s1->GetState() != netbase::SS_CLOSED);
  ASSERT(s2->GetState() != netbase::SS_CLOSED);
  sides_[0].stream = s1;
  sides_[1].stream = s2;
  for (RelaySide& side : sides_) {
    side.stream->SignalEvent.connect(this, &StreamRelay::OnEvent);
    side.buffer = new char[buffer_size_];
    side.data_len = 0;
  }
}

StreamRelay::~StreamRelay() {
  for (RelaySide& side : sides_) {
    side.stream->SignalEvent.disconnect(this);
    delete side.stream;
    side.stream = nullptr;
    delete[] side.buffer;
    side.buffer = nullptr;
  }
}

void StreamRelay::PumpAll() {
  int error = 0;
  if (!Flow(0, &error) || !Flow(1, &error)) Finish(error);
}

void StreamRelay::Close() {
  for (RelaySide& side : sides_) {
    side.stream->SignalEvent.disconnect(this);
    side.stream->Close();
  }
}

void StreamRelay::Finish(int error) {
  if (closed_) return;
  closed_ = true;
  Close();
  SignalRelayClosed.emit(this, error);
}

bool StreamRelay::TailDelivered() const {
  const RelaySide& closing = sides_[closing_side_];
  const RelaySide& other = sides_[Complement(closing_side_)];
  return closing.data_len == 0 || other.stream->GetState() != SS_OPEN;
}

void StreamRelay::OnEvent(StreamInterface* stream, int events, int error) {
  if (closed_) return;
  const int side = Index(stream);
  if (!Flow(side, &error)) {
    Finish(error);
    return;
  }
  if (!Flow(Complement(side), &error)) {
    Finish(error);
    return;
  }
  // A close leaves the relay up until the closing side's buffered bytes have
  // reached the other side (a proxied response must not lose its tail); the
  // other side's SE_WRITE events then drive the rest out.
  if ((events & netbase::SE_CLOSE) && closing_side_ < 0) closing_side_ = side;
  if (closing_side_ >= 0 && TailDelivered()) Finish(error);
}

bool StreamRelay::Flow(int reader_side, int* error) {
  RelaySide& reader = sides_[reader_side];
  RelaySide& writer = sides_[Complement(reader_side)];
  bool progress = true;
  while (progress) {
    progress = false;
    while (reader.stream->GetState() == SS_OPEN) {
      const size_t available = buffer_size_ - reader.data_len;
      if (available == 0) break;
      *error = 0;
      size_t read = 0;
      const StreamResult result =
          reader.stream->Read(reader.buffer + reader.data_len, available, &read, error);
      if (result == SR_BLOCK || result == SR_EOS) break;
      if (result == SR_ERROR) return false;
      progress = true;
      ASSERT((read > 0) && (read <= available));
      if (read > available) read = available;  // Never past the buffer's end.
      reader.data_len += static_cast<uint32_t>(read);
      if (read == 0) break;  // Success with no byte: nothing more to read now.
    }
    size_t written_so_far = 0;
    while (writer.stream->GetState() == SS_OPEN) {
      const size_t available = reader.data_len - written_so_far;
      if (available == 0) break;
      *error = 0;
      size_t written = 0;
      const StreamResult result =
          writer.stream->Write(reader.buffer + written_so_far, available, &written, error);
      if (result == SR_BLOCK || result == SR_EOS) break;
      if (result == SR_ERROR) return false;
      progress = true;
      ASSERT((written > 0) && (written <= available));
      if (written > available) written = available;
      written_so_far += written;
      if (written == 0) break;
    }
    reader.data_len -= static_cast<uint32_t>(written_so_far);
    if (reader.data_len > 0 && written_so_far > 0)
      memmove(reader.buffer, reader.buffer + written_so_far, reader.data_len);
  }
  return true;
}

///////////////////////////////////////////////////////////////////////////////
// StreamCounter
///////////////////////////////////////////////////////////////////////////////

StreamCounter::StreamCounter(StreamInterface* stream) : netbase::StreamAdapterInterface(stream) {}

StreamCounter::~StreamCounter() { SignalBytesCounted.disconnect_all(); }

StreamResult StreamCounter::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t local_read = 0;
  if (!read) read = &local_read;
  const StreamResult result = StreamAdapterInterface::Read(buffer, buffer_len, read, error);
  if (result == SR_SUCCESS) total_ += *read;
  SignalBytesCounted.emit(total_);
  return result;
}

StreamResult StreamCounter::Write(const void* data, size_t data_len, size_t* written, int* error) {
  size_t local_written = 0;
  if (!written) written = &local_written;
  const StreamResult result = StreamAdapterInterface::Write(data, data_len, written, error);
  if (result == SR_SUCCESS) total_ += *written;
  SignalBytesCounted.emit(total_);
  return result;
}
