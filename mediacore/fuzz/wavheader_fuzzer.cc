// The capture file's header checks fed any bytes: as the start of a file of
// their own length, and as the start of a longer file whose tail was not
// read. A layout that is accepted must lie within the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mediacore/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint64_t file_size : {static_cast<uint64_t>(size), static_cast<uint64_t>(size) + 100000}) {
    WavLayout layout;
    std::string error;
    if (ParseWavHeader(data, size, file_size, &layout, &error)) {
      if (layout.data_offset > file_size || layout.data_bytes > file_size - layout.data_offset ||
          layout.data_bytes % 2 != 0 || !error.empty()) {
        abort();
      }
    } else if (error.empty()) {
      abort();
    }
  }
  return 0;
}
