// Static start-up of the networking runtime: before main runs, the process-
// wide objects are built here in a fixed order, and exit destroys them in the
// reverse order. Each object is a function-local static reached through its
// accessor, so a user in another translation unit that runs earlier during
// start-up still finds it built; the start-up below only fixes the order.
//
// What the design also starts here and this system does not need: the socket
// library start-up (Linux sockets need none). The XMPP and Jingle constants
// are built by their own libraries.
#include "net/base/proxyinfo.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/base/winfirewall.h"

// The linker keeps this object file in every program that links netbase
// (net/base/CMakeLists.txt asks for this symbol), so the start-up runs even
// in a program that names none of the objects below.
extern "C" {
int tovo_netbase_static_startup = 0;
}

namespace netbase {

const ProxyInfo& EmptyProxyInfo() {
  static const ProxyInfo empty;
  return empty;
}

WindowsFirewall& TcpPortFirewall() {
  static WindowsFirewall firewall;
  return firewall;
}

namespace {

struct RuntimeStartup {
  RuntimeStartup() {
    // The thread manager with its "Main" wrapper of the thread running start-up.
    ThreadManager::Instance();
    // The first read fixes the program's start tick.
    StartTime();
    EmptyProxyInfo();
    TcpPortFirewall();
    tovo_netbase_static_startup = 1;
  }
};

const RuntimeStartup g_runtime_startup;

}  // namespace
}  // namespace netbase
