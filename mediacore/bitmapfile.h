// Snapshots as bitmap files: a picture packed as a device-independent
// bitmap (the 40-byte header, then rows bottom-up, each padded to 4 bytes),
// written as a BMP file whose 14-byte header puts the pixels at
// 14 + header size + 4 x palette entries.
//
// The file is written whole to a temporary file beside the target and then
// renamed over it, so a reader never meets half a picture and a failed
// write leaves the old file as it was.
#ifndef MEDIACORE_BITMAPFILE_H_
#define MEDIACORE_BITMAPFILE_H_

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "mediacore/hresult.h"
#include "mediacore/videoformat.h"

// The pixel rows are ((bitCount x width + 31) / 32) x 4 bytes each, the
// bottom row first. 32-bit rows are the picture's own (blue, green, red,
// unused), shared with it; 24-bit rows are packed into |bits|.
struct PackedDib {
  BitmapInfoHeader header;    // biHeight > 0: bottom-up rows.
  QImage rows32;              // 32 bits: the picture, RGB32, top row first.
  std::vector<uint8_t> bits;  // 24 bits: the packed rows, bottom row first.
  size_t row_bytes() const;
  size_t pixel_bytes() const { return row_bytes() * static_cast<size_t>(header.biHeight); }
  // The |n|th row of the file (0: the bottom one).
  const uint8_t* row(int n) const;
};

// |image| as 24- or 32-bit pixels; any other |bitCount| or a null image
// gives an empty DIB (biWidth 0).
PackedDib PackDib(const QImage& image, int bitCount);

// The bytes of the BMP file of |dib|.
size_t BitmapFileBytes(const PackedDib& dib);

// Writes |dib| to |path|. E_INVALIDARG for an empty DIB; E_FAIL, logged
// with the reason, when the file cannot be written or renamed.
HRESULT WriteBitmapFile(const std::string& path, const PackedDib& dib);

#endif  // MEDIACORE_BITMAPFILE_H_
