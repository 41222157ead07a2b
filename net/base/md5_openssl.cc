// MD5 over OpenSSL's libcrypto; the only place the runtime's digest touches it.
#include <openssl/evp.h>

#include "net/base/logging.h"
#include "net/base/md5.h"
#include "net/base/stringencode.h"

namespace netbase {

std::string MD5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
      length != 16) {
    // Only a libcrypto without MD5 (a FIPS-only provider) gets here.
    LOG(LS_ERROR) << "netbase::MD5: digest unavailable";
    return std::string();
  }
  std::string hex;
  hex.reserve(32);
  for (unsigned int i = 0; i < length; ++i) {
    hex += HexDigit(digest[i] >> 4);
    hex += HexDigit(digest[i] & 15);
  }
  return hex;
}

}  // namespace netbase
