// Random strings and identifiers. They become session ids, connection
// credentials and ICE user names, so every value comes from the operating
// system's generator; nothing here can be predicted from earlier values.
#ifndef NET_BASE_HELPERS_H_
#define NET_BASE_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace p2p {

// Marks the generator as seeded. The kernel's generator needs no seed, so
// |data| adds nothing; the call stays for the code that makes it.
void SeedRandom(const void* data, size_t length);
// Seeds the generator from |bytes| (the IM session seeds with its full JID
// when it makes its session manager): their hash (times 5 plus each byte)
// mixed with 4 bytes of the kernel's. The kernel's generator needs no seed,
// so nothing that follows can be predicted from |bytes|.
void SeedRandomFromBytes(const std::string& bytes);
// A random value from 0 to 32767.
int NextRandom();
// |length| characters of the Base64 alphabet
// ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").
std::string CreateRandomString(size_t length);
// A random unsigned 32-bit number.
uint32_t CreateRandomId();
// Fills |length| bytes at |data| from the operating system's generator: keys,
// initialisation vectors, initial sequence numbers.
void CreateRandomBytes(void* data, size_t length);

}  // namespace p2p

#endif  // NET_BASE_HELPERS_H_
