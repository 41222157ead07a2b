// What one side of a session offers or answers for encryption, and how offers
// are made and matched. The phone-session client keys calls with these
// (suite "AES_CBC_128"), the file-share session its transfers
// ("AES_CFB_128"). Keys travel as "inline:" followed by the Base64 text of 16
// random bytes. Key material is never logged, only suite names and lengths.
#ifndef NET_SESSION_PHONE_CRYPTOPARAMS_H_
#define NET_SESSION_PHONE_CRYPTOPARAMS_H_

#include <string>
#include <vector>

namespace p2p {

extern const char CS_AES_CBC_128[];  // "AES_CBC_128": media of calls.
extern const char CS_AES_CFB_128[];  // "AES_CFB_128": file transfers.
// Every supported suite has a 16-byte key.
const int kCryptoKeyLength = 16;
// The key method of every key parameter.
extern const char kInlineKeyMethod[];  // "inline:"

// One crypto line of a session description; a plain copyable record.
struct CryptoParams {
  CryptoParams() {}
  CryptoParams(const std::string& t, const std::string& cs, const std::string& kp,
               const std::string& sp)
      : tag(t), cipher_suite(cs), key_params(kp), session_params(sp) {}

  // Same non-empty tag and same non-empty suite; keys play no part.
  bool Matches(const CryptoParams& other) const {
    return !tag.empty() && tag == other.tag && !cipher_suite.empty() &&
           cipher_suite == other.cipher_suite;
  }

  // |suite| is non-empty and is this line's suite.
  bool HasCipherSuite(const std::string& suite) const {
    return !suite.empty() && !cipher_suite.empty() && cipher_suite == suite;
  }

  std::string tag;             // Decimal, names the line within its offer: "1".
  std::string cipher_suite;    // "AES_CBC_128" or "AES_CFB_128".
  std::string key_params;      // "inline:" + Base64 of the key.
  std::string session_params;  // Always empty here.
};

// "inline:" and the Base64 text of 16 fresh random bytes (31 characters) for
// a supported suite; an empty string, logged, for any other.
std::string GenerateCryptoKey(const std::string& cipher_suite);

// One line per supported name, in the given order, tagged "1", "2", ...
// without gaps; an unsupported name is skipped with a warning.
std::vector<CryptoParams> GenerateCryptoParams(const std::vector<std::string>& cipher_suites);

// Clears |out|, then appends, for each local suite in its order, every
// offered line of that suite in offer order. True when |out| is not empty.
bool FindMatchingCryptos(const std::vector<CryptoParams>& offered,
                         const std::vector<std::string>& local_suites,
                         std::vector<CryptoParams>* out);
// The first line FindMatchingCryptos finds, into |out|; an empty record and
// false when none matches.
bool SelectCrypto(const std::vector<CryptoParams>& offered,
                  const std::vector<std::string>& local_suites, CryptoParams* out);
// True when any offered line has one of the local suites.
bool HasCryptoSuite(const std::vector<CryptoParams>& offered,
                    const std::vector<std::string>& local_suites);

}  // namespace p2p

#endif  // NET_SESSION_PHONE_CRYPTOPARAMS_H_
