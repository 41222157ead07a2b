// Splits fuzzed bytes into NAL units and checks that every unit lies within
// the data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/nalunitsplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  UMC::MediaData in;
  in.SetBufferPointer(copy.data(), copy.size());
  in.SetDataSize(copy.size());
  UMC::NALUnitSplitter splitter;
  splitter.Init();
  int first = splitter.CheckNalUnitType(&in);
  splitter.GetNalUnits(&in);
  for (int i = 0; i < splitter.count(); ++i) {
    const auto& unit = splitter.units()[i];
    if (unit.size == 0 || unit.offset + unit.size > size) std::abort();
  }
  if (splitter.count() > 0 && first != splitter.units()[0].type) std::abort();
  return 0;
}
