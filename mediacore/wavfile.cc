/*
 * Reads a capture file of 16 kHz mono 16-bit PCM and writes a played file in the same format.
 * WavReader::Open gathers the file's first bytes, ParseWavHeader walks the chunks in them to find
 * the samples, and Read hands these out until left_ reaches 0. WavWriter::Open puts down a header
 * for an empty file, Write appends samples and counts their bytes in data_bytes_, and Close writes
 * the header again with the final sizes. In both classes an fd_ of -1 means closed.
 */
#include "mediacore/wavfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The header chunks must lie within the file's first bytes: a capture file
// with more before its samples is refused rather than searched.
constexpr size_t kHeaderSearchBytes = 4096;
// Bounds the walk over tiny or empty chunks, as 4096 bytes could hold about 500 heads of 8 bytes.
// A data chunk after the 32nd chunk is not found.
constexpr int kMostChunks = 32;

uint32_t Le32(const uint8_t* p) {
  // The top byte is made unsigned before its shift, since an int shifted by 24 could reach the
  // sign bit. Bytes 80 3E 00 00 give 0x3E80, which is 16000.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool Refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// |size| is the chunk's declared size; the caller has made sure that 16 bytes can be read. A
// longer chunk passes with its extra bytes unread. As only tag 1 is taken, an extensible header is
// refused even if its samples are PCM.
bool CheckFormat(const uint8_t* fmt, uint32_t size, std::string* error) {
  if (size < 16) return Refuse(error, "the fmt chunk is shorter than 16 bytes");
  const uint16_t tag = Le16(fmt);
  const uint16_t channels = Le16(fmt + 2);
  const uint32_t rate = Le32(fmt + 4);
  const uint32_t byte_rate = Le32(fmt + 8);
  const uint16_t align = Le16(fmt + 12);
  const uint16_t bits = Le16(fmt + 14);
  if (tag != 1) return Refuse(error, "not PCM (format tag " + std::to_string(tag) + ")");
  if (channels != kWavChannels) {
    return Refuse(error, "not mono (" + std::to_string(channels) + " channels)");
  }
  if (rate != kWavSampleRate) return Refuse(error, "not 16000 Hz (" + std::to_string(rate) + " Hz)");
  if (bits != kWavBitsPerSample) {
    return Refuse(error, "not 16-bit (" + std::to_string(bits) + " bits per sample)");
  }
  if (align != 2 || byte_rate != 32000) {
    return Refuse(error, "block align and byte rate do not match 16 kHz mono 16-bit");
  }
  return true;
}

void FillHeader(uint8_t* h, uint64_t dataBytes) {
  // The RIFF size counts 36 header bytes besides the data, so the data size is capped where the
  // sum reaches 0xFFFFFFFF and does not wrap. One second of sound, 32000 bytes, gives the sizes
  // 32036 and 32000.
  const uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, kWavChannels);
  PutLe32(h + 24, kWavSampleRate);
  PutLe32(h + 28, kWavSampleRate * 2);
  PutLe16(h + 32, 2);
  PutLe16(h + 34, kWavBitsPerSample);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, data);
}

}  // namespace

bool ParseWavHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, WavLayout* layout,
                    std::string* error) {
  if (!bytes || !layout) return Refuse(error, "no header");
  if (size > fileSize) size = static_cast<size_t>(fileSize);
  if (size < 12) return Refuse(error, "shorter than a RIFF header");
  if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return Refuse(error, "not a RIFF WAVE file");
  }
  // The stored size leaves out the 8 bytes of its own head: 32036 means an end at 32044. The sum
  // is made in 64 bits so that a size near 4 GiB cannot wrap and pass the check.
  const uint64_t riff_end = static_cast<uint64_t>(Le32(bytes + 4)) + 8;
  if (riff_end > fileSize) return Refuse(error, "the RIFF size runs past the end of the file");
  bool have_format = false;
  uint64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    if (at + 8 > riff_end) break;
    if (at + 8 > size) return Refuse(error, "the header chunks run past the first 4096 bytes");
    const uint8_t* head = bytes + at;
    const uint64_t chunk_size = Le32(head + 4);
    const uint64_t body = at + 8;
    // Holds for the data chunk too, so the range stored in |layout| lies inside the file.
    if (body + chunk_size > riff_end) {
      return Refuse(error, "a chunk's size runs past the end of the RIFF data");
    }
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (have_format) return Refuse(error, "two fmt chunks");
      if (body + 16 > size) return Refuse(error, "the fmt chunk runs past the first 4096 bytes");
      if (!CheckFormat(bytes + body, static_cast<uint32_t>(chunk_size), error)) return false;
      have_format = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_format) return Refuse(error, "the data chunk comes before the fmt chunk");
      layout->data_offset = body;
      // An odd size loses its last byte: 5 becomes 4, two whole samples.
      layout->data_bytes = chunk_size & ~1ull;
      return true;
    }
    at = body + chunk_size + (chunk_size & 1);  // Chunks are padded to even sizes.
  }
  return Refuse(error, have_format ? "no data chunk" : "no fmt chunk");
}

WavReader::~WavReader() {
  if (fd_ >= 0) close(fd_);
}

bool WavReader::Open(const std::string& path, std::string* error) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Refuse(error, std::string("cannot be opened: ") + strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    return Refuse(error, "not a regular file");
  }
  uint8_t head[kHeaderSearchBytes];
  size_t got = 0;
  while (got < sizeof(head)) {
    const ssize_t n = pread(fd_, head + got, sizeof(head) - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  WavLayout layout;
  // Read uses the descriptor's own position, which pread left alone, so it is moved to the first
  // sample here.
  if (!ParseWavHeader(head, got, static_cast<uint64_t>(st.st_size), &layout, error) ||
      lseek(fd_, static_cast<off_t>(layout.data_offset), SEEK_SET) < 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  left_ = layout.data_bytes;
  return true;
}

size_t WavReader::Read(int16_t* samples, size_t frames) {
  if (fd_ < 0 || left_ == 0) return 0;
  size_t want = frames * 2;
  // Chunks that follow the data chunk must not come out as sound, so the request is cut to what is
  // left of the data.
  if (want > left_) want = static_cast<size_t>(left_);
  uint8_t* out = reinterpret_cast<uint8_t*>(samples);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd_, out + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      left_ = 0;  // The file shrank under us: the data ends here.
      break;
    }
    got += static_cast<size_t>(n);
  }
  // A read cut short may end in the middle of a sample; that half is dropped. When the loop has
  // set left_ to 0, the test below keeps the subtraction from wrapping.
  got &= ~static_cast<size_t>(1);
  if (left_ >= got) left_ -= got;
  return got / 2;
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, std::string* error) {
  Close();
  unlink(path.c_str());  // Never follows a link; the new file is made, not opened.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return Refuse(error, std::string("cannot be created: ") + strerror(errno));
  uint8_t header[kWavHeaderBytes];
  FillHeader(header, 0);
  // Set before the write, because Close on the failure path puts this count into the header.
  data_bytes_ = 0;
  if (write(fd_, header, sizeof(header)) != static_cast<ssize_t>(sizeof(header))) {
    Close();
    return Refuse(error, "the header could not be written");
  }
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames) {
  if (fd_ < 0) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples);
  size_t left = frames * 2;
  while (left > 0) {
    const ssize_t n = write(fd_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    left -= static_cast<size_t>(n);
    // Counted piece by piece, so that after a failed write the header can still tell how much got
    // into the file.
    data_bytes_ += static_cast<uint64_t>(n);
  }
  return true;
}

void WavWriter::Close() {
  // A second call, such as the destructor's after an explicit Close, ends here.
  if (fd_ < 0) return;
  uint8_t header[kWavHeaderBytes];
  FillHeader(header, data_bytes_);
  if (pwrite(fd_, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
    // The samples stay; only the header's sizes are stale.
  }
  close(fd_);
  fd_ = -1;
}
