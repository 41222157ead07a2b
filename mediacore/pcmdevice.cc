/*
 * Chooses the PCM backend by identifier: the two paced names open the timer-driven device, and any
 * other string goes to ALSA.
 */
#include "mediacore/pcmdevice.h"

#include "mediacore/pacedfiledevice.h"

std::unique_ptr<PcmDevice> OpenPcmDevice(const std::string& id, AudioDirection direction,
                                         const PcmConfig& config, std::string* error) {
  if (id == kPacedNullDevice || id == kPacedWavDevice) {
    return PacedFileDevice::Open(id, direction, config, error);
  }
  return OpenAlsaPcmDevice(id, direction, config, error);
}
