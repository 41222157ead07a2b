// The probes' only contact with the operating system's sockets: blocking
// IPv4 TCP and UDP sockets, host lookup to the first IPv4 address, and
// waits with a time limit (poll). The socket library needs no start-up on
// this system; StartSocketLibrary stays as the step that always succeeds.
// Every call blocks its caller's thread for at most the time it is given.
#ifndef DESKTOP_DIAG_PROBESOCKET_H_
#define DESKTOP_DIAG_PROBESOCKET_H_

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace probesocket {

typedef std::chrono::steady_clock Clock;

bool StartSocketLibrary();
void StopSocketLibrary();

// A blocking IPv4 socket (SOCK_STREAM or SOCK_DGRAM), or -1.
int MakeSocket(int type);
void CloseSocket(int fd);

// The first IPv4 address of |host| with |port|; false when it does not resolve.
bool ResolveFirstIpv4(const std::string& host, uint16_t port, sockaddr_in* address);

// Connects |fd| to |address| within |timeout_ms|; the socket stays blocking.
bool ConnectWithin(int fd, const sockaddr_in& address, int timeout_ms);

enum class Wait {
  kReady,    // The socket has something to read (or an error or end to report).
  kTimeout,  // Nothing came within the time.
  kError,    // The wait itself failed.
};
Wait WaitReadable(int fd, int timeout_ms);
Wait WaitWritable(int fd, int timeout_ms);

// Milliseconds from now to |deadline|, at least 0.
int MillisecondsUntil(Clock::time_point deadline);

// The fixed pause the XMPP and HTTPS probes give a server to send its whole
// first answer before they read it once.
void Pause(int milliseconds);

}  // namespace probesocket

#endif  // DESKTOP_DIAG_PROBESOCKET_H_
