/*
 * Maps errno values and getaddrinfo results to one set of Windows-style socket error numbers, and
 * turns error numbers into text for logs. The two translators share one table: a resolver failure
 * caused by a system error goes on through the errno lookup. The text functions search label
 * tables first and fall back to the bare number, so a code without a name still prints.
 */
#include "net/base/neterrors.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace netbase {

namespace {

// Several errnos may share one socketError, as EPERM and EACCES do, so the mapping cannot be run
// backwards.
struct ErrnoMapping {
  int err;
  int socketError;
};

// One line per errno that a socket, resolver or select call can report.
const ErrnoMapping kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

}  // namespace

int TranslateErrno(int err) {
  if (err == 0) return 0;
  for (const ErrnoMapping& m : kErrnoTable) {
    if (m.err == err) return m.socketError;
  }
  return err;
}

int TranslateResolverError(int eai) {
  switch (eai) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_NONAME:
#ifdef EAI_NODATA
    // glibc exposes this code and the next only as extensions, so each label is compiled only
    // where its macro exists.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_FAMILY:
      return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
      return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
      return WSAHOST_NOT_FOUND;
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_SYSTEM:
      // EAI_SYSTEM means the cause is in errno, so call this straight after getaddrinfo, before
      // another library call can overwrite it. With errno at ECONNREFUSED the result is 10061.
      return TranslateErrno(errno);
    default:
      // A code not listed still comes back non-zero, so it cannot pass for success.
      return WSANO_RECOVERY;
  }
}

// LASTLABEL must stay last, because lookups are given the array without a length. Numbers that no
// errno maps to, such as WSAEDISCON, have names here too.
const ConstantLabel SOCKET_ERRORS[] = {
    KLABEL(WSAEINTR),
    KLABEL(WSAEBADF),
    KLABEL(WSAEACCES),
    KLABEL(WSAEFAULT),
    KLABEL(WSAEINVAL),
    KLABEL(WSAEMFILE),
    KLABEL(WSAEWOULDBLOCK),
    KLABEL(WSAEINPROGRESS),
    KLABEL(WSAEALREADY),
    KLABEL(WSAENOTSOCK),
    KLABEL(WSAEDESTADDRREQ),
    KLABEL(WSAEMSGSIZE),
    KLABEL(WSAEPROTOTYPE),
    KLABEL(WSAENOPROTOOPT),
    KLABEL(WSAEPROTONOSUPPORT),
    KLABEL(WSAESOCKTNOSUPPORT),
    KLABEL(WSAEOPNOTSUPP),
    KLABEL(WSAEPFNOSUPPORT),
    KLABEL(WSAEAFNOSUPPORT),
    KLABEL(WSAEADDRINUSE),
    KLABEL(WSAEADDRNOTAVAIL),
    KLABEL(WSAENETDOWN),
    KLABEL(WSAENETUNREACH),
    KLABEL(WSAENETRESET),
    KLABEL(WSAECONNABORTED),
    KLABEL(WSAECONNRESET),
    KLABEL(WSAENOBUFS),
    KLABEL(WSAEISCONN),
    KLABEL(WSAENOTCONN),
    KLABEL(WSAESHUTDOWN),
    KLABEL(WSAETOOMANYREFS),
    KLABEL(WSAETIMEDOUT),
    KLABEL(WSAECONNREFUSED),
    KLABEL(WSAELOOP),
    KLABEL(WSAENAMETOOLONG),
    KLABEL(WSAEHOSTDOWN),
    KLABEL(WSAEHOSTUNREACH),
    KLABEL(WSAENOTEMPTY),
    KLABEL(WSAEPROCLIM),
    KLABEL(WSAEUSERS),
    KLABEL(WSAEDQUOT),
    KLABEL(WSAESTALE),
    KLABEL(WSAEREMOTE),
    KLABEL(WSASYSNOTREADY),
    KLABEL(WSAVERNOTSUPPORTED),
    KLABEL(WSANOTINITIALISED),
    KLABEL(WSAEDISCON),
    KLABEL(WSAHOST_NOT_FOUND),
    KLABEL(WSATRY_AGAIN),
    KLABEL(WSANO_RECOVERY),
    KLABEL(WSANO_DATA),
    LASTLABEL,
};

std::string SocketErrorName(int error) {
  const char* name = error != 0 ? LookupCodeLabel(error, SOCKET_ERRORS) : nullptr;
  return name ? name : std::to_string(error);
}

// GoogleTest finds PrintTo through the namespace of the value's type, so this must stay in the
// same namespace as SocketError.
void PrintTo(SocketError error, std::ostream* os) { *os << SocketErrorName(error); }

std::string SecStatusName(int status) {
  const char* name = LookupCodeLabel(status, SECURITY_ERRORS);
  if (name) return name;
  char text[16];
  // Ten characters and the terminator fit in 16 bytes. The cast gives %x the unsigned value it
  // expects: a status of -1 prints as 0xffffffff.
  snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
  return text;
}

}  // namespace netbase
