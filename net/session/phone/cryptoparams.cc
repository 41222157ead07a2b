/*
 * Makes crypto lines with fresh random keys for the supported suites, and matches a peer's offered
 * lines against the local suites. Matching follows the local order of preference, and SelectCrypto
 * simply takes the first result of FindMatchingCryptos.
 */
#include "net/session/phone/cryptoparams.h"

#include "net/base/base64.h"
#include "net/base/buffer.h"
#include "net/base/helpers.h"
#include "net/base/logging.h"

namespace p2p {

const char CS_AES_CBC_128[] = "AES_CBC_128";
const char CS_AES_CFB_128[] = "AES_CFB_128";
const char kInlineKeyMethod[] = "inline:";

namespace {

// Both generators depend on this exact, case-sensitive test; a new suite must be added here before
// keys are made for it.
bool IsSupportedSuite(const std::string& cipher_suite) {
  return cipher_suite == CS_AES_CBC_128 || cipher_suite == CS_AES_CFB_128;
}

}  // namespace

std::string GenerateCryptoKey(const std::string& cipher_suite) {
  if (!IsSupportedSuite(cipher_suite)) {
    LOG(LS_ERROR) << "Unsupported cipher " << cipher_suite;
    return std::string();
  }
  uint8_t key[kCryptoKeyLength];
  CreateRandomBytes(key, sizeof(key));
  // The 16 bytes become 24 Base64 characters, padding included, which with the 7 of the prefix
  // makes 31.
  std::string text = kInlineKeyMethod + netbase::Base64::Encode(key, sizeof(key));
  netbase::SecureZero(key, sizeof(key));
  return text;
}

std::vector<CryptoParams> GenerateCryptoParams(const std::vector<std::string>& cipher_suites) {
  std::vector<CryptoParams> params;
  int tag = 0;
  for (const std::string& suite : cipher_suites) {
    if (!IsSupportedSuite(suite)) {
      LOG(LS_WARNING) << "Unsupported cipher " << suite;
      continue;
    }
    // The tag advances only for a supported suite: a list of AES_CBC_128, an unknown name and
    // AES_CFB_128 yields tags 1 and 2.
    params.push_back(CryptoParams(std::to_string(++tag), suite, GenerateCryptoKey(suite), ""));
  }
  return params;
}

bool FindMatchingCryptos(const std::vector<CryptoParams>& offered,
                         const std::vector<std::string>& local_suites,
                         std::vector<CryptoParams>* out) {
  // Clearing comes first, so |out| must not be the same vector as |offered|.
  out->clear();
  for (const std::string& suite : local_suites) {
    for (const CryptoParams& line : offered) {
      if (!line.cipher_suite.empty() && line.cipher_suite == suite) out->push_back(line);
    }
  }
  return !out->empty();
}

bool SelectCrypto(const std::vector<CryptoParams>& offered,
                  const std::vector<std::string>& local_suites, CryptoParams* out) {
  std::vector<CryptoParams> matches;
  if (!FindMatchingCryptos(offered, local_suites, &matches)) {
    *out = CryptoParams();
    return false;
  }
  *out = matches.front();
  return true;
}

bool HasCryptoSuite(const std::vector<CryptoParams>& offered,
                    const std::vector<std::string>& local_suites) {
  // Stops at the first hit and copies no line; an empty list on either side gives false.
  for (const std::string& suite : local_suites) {
    for (const CryptoParams& line : offered) {
      if (line.cipher_suite == suite) return true;
    }
  }
  return false;
}

}  // namespace p2p
