#include "codec/nalunitsplitter.h"

namespace UMC {

namespace {

// The offset of the next start code (00 00 01) at or after |from|, or |size|.
size_t FindStartCode(const uint8_t* p, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  }
  return size;
}

// Finds the next non-empty unit after the start code at |*code| and moves
// |*code| on to the start code after it. False when there is none.
bool NextUnit(const uint8_t* p, size_t size, size_t* code, NALUnitSplitter::NalUnit* unit) {
  while (*code < size) {
    size_t begin = *code + 3;
    *code = FindStartCode(p, size, begin);
    // The unit ends before the next start code and the zero bytes before it.
    size_t end = *code;
    while (end > begin && p[end - 1] == 0) --end;
    if (begin < end) {
      *unit = NALUnitSplitter::NalUnit{begin, end - begin, p[begin] & 0x1f};
      return true;
    }
  }
  return false;
}

}  // namespace

Status NALUnitSplitter::GetNalUnits(const MediaData* data) {
  count_ = 0;
  if (!data || !data->GetBufferPointer()) return UMC_ERR_NOT_ENOUGH_DATA;
  const uint8_t* p = data->GetBufferPointer();
  const size_t size = data->GetDataSize();
  size_t code = FindStartCode(p, size, 0);
  NalUnit unit;
  while (NextUnit(p, size, &code, &unit)) {
    if (count_ == kMaxNalUnits) return UMC_ERR_INVALID_STREAM;
    units_[count_++] = unit;
  }
  return count_ > 0 ? UMC_OK : UMC_ERR_NOT_ENOUGH_DATA;
}

int NALUnitSplitter::CheckNalUnitType(const MediaData* data) const {
  if (!data || !data->GetBufferPointer()) return -1;
  const uint8_t* p = data->GetBufferPointer();
  const size_t size = data->GetDataSize();
  size_t code = FindStartCode(p, size, 0);
  NalUnit unit;
  return NextUnit(p, size, &code, &unit) ? unit.type : -1;
}

}  // namespace UMC
