#include "net/p2p/base/transportchannel.h"

#include <atomic>

namespace p2p {

namespace {

std::atomic<VersionProbe> g_version_probe{&GetWindowsVersion};

}  // namespace

int GetWindowsVersion(int* code) {
  // No version code describes this platform: leave the caller's preset, so
  // that the type of service is always tried.
  (void)code;
  return 0;
}

void SetVersionProbeForTesting(VersionProbe probe) {
  g_version_probe = probe ? probe : &GetWindowsVersion;
}

int TransportChannel::SetOption(int opt, int value) {
  return SetOption(opt, reinterpret_cast<const char*>(&value), sizeof(value));
}

bool TransportChannel::SetTypeOfService(bool low_delay, bool high_throughput,
                                        bool high_reliability, unsigned precedence) {
  int version = -1;
  g_version_probe.load()(&version);
  if (version >= 5) return false;
  int flags = (low_delay ? 0x10 : 0) | (high_throughput ? 0x08 : 0) |
              (high_reliability ? 0x04 : 0);
  if (precedence > 7) precedence = 7;
  int tos = static_cast<int>(precedence << 5) | (flags & 0x1E);
  return SetOption(OPT_TOS, tos) == 0;
}

std::string TransportChannel::ToString() const {
  std::string text = "Channel[" + name_ + "|";
  text += readable_ ? 'R' : '_';
  text += writable_ ? 'W' : '_';
  text += "]";
  return text;
}

void TransportChannel::set_readable(bool readable) {
  if (readable_ == readable) return;
  readable_ = readable;
  SignalReadableState(this);
}

void TransportChannel::set_writable(bool writable) {
  if (writable_ == writable) return;
  writable_ = writable;
  SignalWritableState(this);
}

}  // namespace p2p
