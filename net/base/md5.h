// MD5 (RFC 1321) as lowercase hex text, for HTTP digest authentication, the
// file-sharing session and the TURN port's long-term credentials.
#ifndef NET_BASE_MD5_H_
#define NET_BASE_MD5_H_

#include <string>

namespace netbase {

// The 32 lowercase hex characters of the digest of |text|'s bytes.
std::string MD5(const std::string& text);

}  // namespace netbase

#endif  // NET_BASE_MD5_H_
