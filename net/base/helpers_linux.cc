// Randomness from the kernel (getrandom); the only place the runtime asks the
// operating system for random bytes.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "logger/logmessage.h"
#include "net/base/helpers.h"
#include "net/base/logging.h"

namespace p2p {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::atomic<bool> s_initrandom{false};

// Fills |data| from the kernel's generator. It blocks only until the kernel
// pool is first initialised at boot; a failure other than an interrupted
// call leaves no safe source, so the process stops rather than hand out
// guessable credentials.
void RandomBytes(void* data, size_t length) {
  unsigned char* p = static_cast<unsigned char*>(data);
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG(LS_ERROR) << "p2p::RandomBytes: getrandom failed, errno " << errno;
      std::abort();
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void SeedRandom(const void* data, size_t length) { s_initrandom = true; }

void SeedRandomFromBytes(const std::string& bytes) {
  uint32_t hash = 0;
  for (unsigned char c : bytes) hash = hash * 5 + c;
  uint32_t mix;
  RandomBytes(&mix, sizeof(mix));
  const uint32_t seed = hash ^ mix;
  SeedRandom(&seed, sizeof(seed));
}

int NextRandom() {
  uint16_t v;
  RandomBytes(&v, sizeof(v));
  return v & 0x7FFF;
}

std::string CreateRandomString(size_t length) {
  if (!s_initrandom.exchange(true)) {
    // The line the original runtime wrote when nobody had seeded it.
    if (mox::logger::get().IsLevelEnabled(netbase::LS_ERROR)) {
      mox::logger::LogMessage(".\\base\\helpers", 120, "p2p::CreateRandomString",
                              netbase::LS_ERROR, netbase::kNetStackCategory)
              .stream()
          << "ASSERTION FAILED!: (s_initrandom)";
    }
  }
  std::string out(length, '\0');
  if (length == 0) return out;
  std::string bytes(length, '\0');
  RandomBytes(&bytes[0], length);
  // 256 is a multiple of 64: every character is equally likely.
  for (size_t i = 0; i < length; ++i) out[i] = kAlphabet[static_cast<unsigned char>(bytes[i]) & 63];
  return out;
}

uint32_t CreateRandomId() {
  uint32_t id;
  RandomBytes(&id, sizeof(id));
  return id;
}

void CreateRandomBytes(void* data, size_t length) { RandomBytes(data, length); }

}  // namespace p2p
