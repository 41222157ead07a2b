// The socket error numbers of the networking layers. Sockets, adapters,
// streams and the HTTP and XMPP code compare errors as the Windows socket
// library numbers them (10035 would block, 10040 message too long, 10054
// connection reset ...), so that every layer and every log line speaks one
// vocabulary. The socket layer turns each errno into one of these numbers
// with TranslateErrno; nothing above it sees errno.
#ifndef NET_BASE_NETERRORS_H_
#define NET_BASE_NETERRORS_H_

#include <iosfwd>
#include <string>

#include "net/base/logging.h"

namespace netbase {

enum SocketError {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
  // Name resolution.
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// The socket error number for an errno value. EAGAIN, EWOULDBLOCK and
// EINPROGRESS (a non-blocking connect under way) become WSAEWOULDBLOCK,
// EMSGSIZE becomes WSAEMSGSIZE; 0 stays 0. A value the table does not know is
// returned unchanged (and is then below 10000, so it is never mistaken for a
// socket error number).
int TranslateErrno(int err);

// The socket error number for a getaddrinfo result (EAI_*); 0 stays 0.
int TranslateResolverError(int eai);

// The names of the socket error numbers, for DescribeErrorCode in log lines:
// DescribeErrorCode(err, SOCKET_ERRORS) gives "WSAECONNRESET".
extern const ConstantLabel SOCKET_ERRORS[];

// For our own output and test failures: "WSAECONNRESET" for 10054, the
// number itself for a value without a name, "0" for 0.
std::string SocketErrorName(int error);
void PrintTo(SocketError error, std::ostream* os);

// "SEC_E_WRONG_PRINCIPAL" for that status, "0x%08x" for one without a name.
std::string SecStatusName(int status);

}  // namespace netbase

#endif  // NET_BASE_NETERRORS_H_
