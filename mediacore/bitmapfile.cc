#include "mediacore/bitmapfile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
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
    const ssize_t n = writev(fd, parts, count);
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

PackedDib PackDib(const QImage& image, int bitCount) {
  PackedDib dib;
  dib.header.biWidth = 0;
  if (image.isNull() || (bitCount != 24 && bitCount != 32)) return dib;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width(), h = rgb.height();
  const size_t row = RowBytes(bitCount, w);
  dib.header.biWidth = w;
  dib.header.biHeight = h;
  dib.header.biBitCount = static_cast<uint16_t>(bitCount);
  dib.header.biCompression = kCompressionRgb;
  dib.header.biSizeImage = static_cast<uint32_t>(row * h);
  dib.bits.assign(row * h, 0);
  for (int y = 0; y < h; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    uint8_t* out = &dib.bits[row * static_cast<size_t>(h - 1 - y)];
    if (bitCount == 32) {
      // RGB32 in memory is blue, green, red, 0xFF on this little-endian
      // machine: the DIB's order, with the unused byte cleared.
      memcpy(out, in, static_cast<size_t>(w) * 4);
      for (int x = 0; x < w; ++x) out[x * 4 + 3] = 0;
    } else {
      for (int x = 0; x < w; ++x, out += 3) {
        out[0] = static_cast<uint8_t>(qBlue(in[x]));
        out[1] = static_cast<uint8_t>(qGreen(in[x]));
        out[2] = static_cast<uint8_t>(qRed(in[x]));
      }
    }
  }
  return dib;
}

size_t BitmapFileBytes(const PackedDib& dib) {
  return kFileHeaderBytes + kInfoHeaderBytes + 4 * static_cast<size_t>(dib.header.biClrUsed) +
         dib.bits.size();
}

HRESULT WriteBitmapFile(const std::string& path, const PackedDib& dib) {
  const BitmapInfoHeader& h = dib.header;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biWidth <= 0 || height == 0 || h.biClrUsed != 0 ||
      dib.bits.size() != RowBytes(h.biBitCount, h.biWidth) * height) {
    return E_INVALIDARG;
  }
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
      .U32(static_cast<uint32_t>(dib.bits.size()))
      .U32(static_cast<uint32_t>(h.biXPelsPerMeter))
      .U32(static_cast<uint32_t>(h.biYPelsPerMeter))
      .U32(0)
      .U32(0);
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    MEDIACORE_LOG(kSource, 4) << "Cannot write the snapshot \"" << path << "\": "
                              << strerror(errno);
    return E_FAIL;
  }
  iovec parts[2] = {{head, sizeof head},
                    {const_cast<uint8_t*>(dib.bits.data()), dib.bits.size()}};
  int error = WriteAll(fd, parts, 2) ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    MEDIACORE_LOG(kSource, 4) << "Cannot write the snapshot \"" << path << "\": "
                              << strerror(error);
    return E_FAIL;
  }
  return S_OK;
}
