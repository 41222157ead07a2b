// Finds the NAL units of coded H.264 data by their start codes (00 00 01,
// with or without a leading zero byte). Reads only within the data it is
// given; holds no buffer of its own beyond its fixed list.
#ifndef CODEC_NALUNITSPLITTER_H_
#define CODEC_NALUNITSPLITTER_H_

#include <cstddef>
#include <cstdint>

#include "codec/mediadata.h"
#include "codec/umcstructures.h"

namespace UMC {

class NALUnitSplitter {
 public:
  // The most NAL units one call lists: a picture's 128 slices with the
  // parameter sets and a few more.
  static constexpr int kMaxNalUnits = 256;

  struct NalUnit {
    size_t offset;  // Of the NAL header byte, after the start code.
    size_t size;    // Up to the next start code or the end of the data.
    int type;       // nal_unit_type, 0..31.
  };

  NALUnitSplitter() = default;
  ~NALUnitSplitter() = default;

  Status Init() { return Reset(); }
  Status Reset() {
    count_ = 0;
    return UMC_OK;
  }
  Status Release() { return Reset(); }
  // Lists the NAL units of |data|; units() then holds count() of them.
  // UMC_ERR_NOT_ENOUGH_DATA when it has none; UMC_ERR_INVALID_STREAM when it
  // has more than kMaxNalUnits (the first kMaxNalUnits are listed).
  Status GetNalUnits(const MediaData* data);
  // The type of the first NAL unit in |data|, -1 when it has none.
  int CheckNalUnitType(const MediaData* data) const;

  int count() const { return count_; }
  const NalUnit* units() const { return units_; }

 private:
  NalUnit units_[kMaxNalUnits] = {};
  int count_ = 0;
};

}  // namespace UMC

#endif  // CODEC_NALUNITSPLITTER_H_
