#include "mediacore/bitmapfile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "mediacore/mediacorelog.h"

namespace {

const char kSource[] = "BitmapFile";
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

class LittleEndian {
 public:
  explicit LittleEndian(uint8_t* out) : out_(out) {}
  LittleEndian& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) *out_++ = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  LittleEndian& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }

 private:
  uint8_t* out_;
};

size_t RowBytes(int bitCount, int width) {
  return ((static_cast<size_t>(bitCount) * width + 31) / 32) * 4;
}

// Writes all of |parts| to |fd|, resuming after short writes.
bool WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, parts, std::min(count, IOV_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

size_t PackedDib::row_bytes() const { return RowBytes(header.biBitCount, header.biWidth); }

const uint8_t* PackedDib::row(int n) const {
  if (header.biBitCount == 32) return rows32.constScanLine(header.biHeight - 1 - n);
  return &bits[row_bytes() * static_cast<size_t>(n)];
}

PackedDib PackDib(const QImage& image, int bitCount) {
  PackedDib dib;
  dib.header.biWidth = 0;
  if (image.isNull() || (bitCount != 24 && bitCount != 32)) return dib;
  // RGB32 in memory is blue, green, red, 0xFF on this little-endian
  // machine: a 32-bit DIB row as it stands.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width(), h = rgb.height();
  dib.header.biWidth = w;
  dib.header.biHeight = h;
  dib.header.biBitCount = static_cast<uint16_t>(bitCount);
  dib.header.biCompression = kCompressionRgb;
  dib.header.biSizeImage = static_cast<uint32_t>(dib.pixel_bytes());
  if (bitCount == 32) {
    dib.rows32 = rgb;
    return dib;
  }
  const size_t row = dib.row_bytes();
  dib.bits.assign(row * h, 0);
  for (int y = 0; y < h; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    uint8_t* out = &dib.bits[row * static_cast<size_t>(h - 1 - y)];
    for (int x = 0; x < w; ++x, out += 3) {
      out[0] = static_cast<uint8_t>(qBlue(in[x]));
      out[1] = static_cast<uint8_t>(qGreen(in[x]));
      out[2] = static_cast<uint8_t>(qRed(in[x]));
    }
  }
  return dib;
}

size_t BitmapFileBytes(const PackedDib& dib) {
  return kFileHeaderBytes + kInfoHeaderBytes + 4 * static_cast<size_t>(dib.header.biClrUsed) +
         dib.pixel_bytes();
}

HRESULT WriteBitmapFile(const std::string& path, const PackedDib& dib) {
  const BitmapInfoHeader& h = dib.header;
  const bool whole = h.biBitCount == 32
                         ? dib.rows32.format() == QImage::Format_RGB32 &&
                               dib.rows32.width() == h.biWidth && dib.rows32.height() == h.biHeight
                         : h.biBitCount == 24 && dib.bits.size() == dib.pixel_bytes();
  if (h.biWidth <= 0 || h.biHeight <= 0 || h.biClrUsed != 0 || !whole) return E_INVALIDARG;
  uint8_t head[kFileHeaderBytes + kInfoHeaderBytes];
  LittleEndian(head)
      .U16(0x4D42)  // "BM"
      .U32(static_cast<uint32_t>(BitmapFileBytes(dib)))
      .U16(0)
      .U16(0)
      .U32(kFileHeaderBytes + kInfoHeaderBytes)
      .U32(kInfoHeaderBytes)
      .U32(static_cast<uint32_t>(h.biWidth))
      .U32(static_cast<uint32_t>(h.biHeight))
      .U16(1)
      .U16(h.biBitCount)
      .U32(h.biCompression)
      .U32(static_cast<uint32_t>(dib.pixel_bytes()))
      .U32(static_cast<uint32_t>(h.biXPelsPerMeter))
      .U32(static_cast<uint32_t>(h.biYPelsPerMeter))
      .U32(0)
      .U32(0);
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    MEDIACORE_LOG(kSource, 4) << "Cannot write the snapshot \"" << path
                              << "\": " << strerror(errno);
    return E_FAIL;
  }
  // The header, then every row straight from where it lies.
  std::vector<iovec> parts;
  parts.reserve(static_cast<size_t>(h.biHeight) + 1);
  parts.push_back({head, sizeof head});
  for (int n = 0; n < h.biHeight; ++n) {
    parts.push_back({const_cast<uint8_t*>(dib.row(n)), dib.row_bytes()});
  }
  int error = WriteAll(fd, parts.data(), static_cast<int>(parts.size())) ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    MEDIACORE_LOG(kSource, 4) << "Cannot write the snapshot \"" << path
                              << "\": " << strerror(error);
    return E_FAIL;
  }
  return S_OK;
}
