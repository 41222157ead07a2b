/*
 * Checks that the socket error layer uses Windows numbers on a POSIX system. Constants are pinned
 * to literal values, numbers are turned into names, and errno and getaddrinfo codes go through
 * their translators. One test provokes real errors from the kernel, so the translation is also
 * checked against what system calls leave in errno.
 */
#include "net/base/neterrors.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/base/secstatus.h"

namespace netbase {
namespace {

TEST(NetErrorsTest, NumbersAreTheWindowsSocketNumbers) {
  struct Case {
    const char* name;
    int value;
    int expected;
  };
  // The expected numbers are written out as literals, so a constant that is renumbered fails here.
  const Case kCases[] = {
      {"would block", WSAEWOULDBLOCK, 10035}, {"in progress", WSAEINPROGRESS, 10036},
      {"access", WSAEACCES, 10013},           {"message size", WSAEMSGSIZE, 10040},
      {"aborted", WSAECONNABORTED, 10053},    {"reset", WSAECONNRESET, 10054},
      {"not connected", WSAENOTCONN, 10057},  {"timed out", WSAETIMEDOUT, 10060},
      {"refused", WSAECONNREFUSED, 10061},    {"host unreachable", WSAEHOSTUNREACH, 10065},
      {"host not found", WSAHOST_NOT_FOUND, 11001},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, c.value) << c.name;
}

// Programs and test failures print names; numbers without one stay numbers.
TEST(NetErrorsTest, NamesSocketErrorsAndSecurityStatuses) {
  EXPECT_EQ("WSAECONNRESET", SocketErrorName(10054));
  EXPECT_EQ("WSAHOST_NOT_FOUND", SocketErrorName(11001));
  EXPECT_EQ("0", SocketErrorName(0));
  EXPECT_EQ("4242", SocketErrorName(4242));
  // A plain int would print as "10060"; the name appears only because the constant has a type of
  // its own with its own printing.
  EXPECT_EQ("WSAETIMEDOUT", ::testing::PrintToString(WSAETIMEDOUT));
  EXPECT_EQ("SEC_E_WRONG_PRINCIPAL", SecStatusName(SEC_E_WRONG_PRINCIPAL));
  EXPECT_EQ("SEC_I_INCOMPLETE_CREDENTIALS", SecStatusName(SEC_I_INCOMPLETE_CREDENTIALS));
  // The literal is too large for a positive int, hence the cast. A status without a name comes
  // back in hex, unlike the decimal "4242" above.
  EXPECT_EQ("0x80091234", SecStatusName(static_cast<int>(0x80091234u)));
}

TEST(NetErrorsTest, TranslatesErrno) {
  struct Case {
    const char* name;
    int err;
    int expected;
  };
  // Several errno values share one result: EINPROGRESS becomes WSAEWOULDBLOCK, not WSAEINPROGRESS,
  // so a pending non-blocking connect reads like any other would-block, and EPIPE counts as a
  // reset. ENOENT has no counterpart and comes back unchanged.
  const Case kCases[] = {
      {"none", 0, 0},
      {"EAGAIN", EAGAIN, WSAEWOULDBLOCK},
      {"EWOULDBLOCK", EWOULDBLOCK, WSAEWOULDBLOCK},
      {"EINPROGRESS", EINPROGRESS, WSAEWOULDBLOCK},
      {"EMSGSIZE", EMSGSIZE, WSAEMSGSIZE},
      {"ECONNRESET", ECONNRESET, WSAECONNRESET},
      {"EPIPE", EPIPE, WSAECONNRESET},
      {"ECONNREFUSED", ECONNREFUSED, WSAECONNREFUSED},
      {"ETIMEDOUT", ETIMEDOUT, WSAETIMEDOUT},
      {"ENOTCONN", ENOTCONN, WSAENOTCONN},
      {"EADDRINUSE", EADDRINUSE, WSAEADDRINUSE},
      {"EHOSTUNREACH", EHOSTUNREACH, WSAEHOSTUNREACH},
      {"EACCES", EACCES, WSAEACCES},
      {"unknown passes", ENOENT, ENOENT},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, TranslateErrno(c.err)) << c.name;
}

TEST(NetErrorsTest, RealSocketErrorsTranslate) {
  // A connect to a loopback port nobody listens on is refused.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroing leaves the port at 0, which makes bind pick a free one.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  // Overwrites addr with the port that bind chose; the connect below needs it.
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  close(listener);  // Bound, never listened: the port now refuses.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(-1, connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // errno has to be read before close, which may change it.
  EXPECT_EQ(WSAECONNREFUSED, TranslateErrno(errno));
  close(s);

  // A read from an empty non-blocking UDP socket would block.
  int u = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(u, 0);
  char b;
  // Without SOCK_NONBLOCK this call would wait forever, since nothing is sent to the socket.
  ASSERT_EQ(-1, recv(u, &b, 1, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, TranslateErrno(errno));
  close(u);
}

TEST(NetErrorsTest, ResolverErrorsAndNames) {
  EXPECT_EQ(0, TranslateResolverError(0));
  EXPECT_EQ(WSAHOST_NOT_FOUND, TranslateResolverError(EAI_NONAME));
  EXPECT_EQ(WSATRY_AGAIN, TranslateResolverError(EAI_AGAIN));
  EXPECT_EQ("WSAEWOULDBLOCK", DescribeErrorCode(10035, SOCKET_ERRORS));
  EXPECT_EQ("WSAECONNRESET", DescribeErrorCode(10054, SOCKET_ERRORS));
  // Zero is described in words here, while SocketErrorName(0) gives "0".
  EXPECT_EQ("No error", DescribeErrorCode(0, SOCKET_ERRORS));
}

}  // namespace
}  // namespace netbase
