// Who holds the other end of a loopback TCP connection, asked of the
// kernel's socket table (sock_diag over netlink, the inet_diag lookup of
// the one socket with the connection's two ports reversed). The automation
// server keeps a client only when that end belongs to this program's own
// user: every local program can reach the loopback port, but only the
// user's own may drive the robot.
//
// Any thread; one short netlink exchange per call.
#ifndef DESKTOP_APP_SOCKETOWNER_H_
#define DESKTOP_APP_SOCKETOWNER_H_

#include <string>
#include <sys/types.h>

// The owner of the far end of the connected IPv4 TCP socket |fd| when that
// end is a socket of this host's loopback; false with |why| set when it is
// not (another address, the end has gone, the table could not be read).
bool LoopbackPeerOwner(int fd, uid_t* owner, std::string* why);

#endif  // DESKTOP_APP_SOCKETOWNER_H_
