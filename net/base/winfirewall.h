// The question the TCP port asks before it listens: is a host firewall on,
// and is this program allowed through it? The design asked the Windows
// Firewall; on Linux no firewall keeps a list of authorised programs (packet
// filters work by port and address, and need root to read), so this layer
// reports that nothing needs authorising: Open finds no firewall to ask, and
// the caller's own fall-back makes the port listen.
//
// One process-wide instance, used from one thread at a time; no lock.
#ifndef NET_BASE_WINFIREWALL_H_
#define NET_BASE_WINFIREWALL_H_

namespace netbase {

class WindowsFirewall {
 public:
  WindowsFirewall();
  ~WindowsFirewall();
  WindowsFirewall(const WindowsFirewall&) = delete;
  WindowsFirewall& operator=(const WindowsFirewall&) = delete;

  // True when a firewall profile could be obtained; always false here.
  bool Open();
  // Forgets what Open obtained; the destructor calls it.
  void Release();
  // True when the firewall is switched on; false without a profile.
  bool IsEnabled();
  // True when |filename| is on the authorised list with its entry enabled;
  // |known|, when given, receives whether it is listed at all.
  bool IsAuthorized(const char* filename, bool* known = nullptr);

 private:
  bool opened_ = false;   // Open was called and found a firewall to ask.
  bool profile_ = false;  // A current profile is held; never, on Linux.
};

// The process-wide instance the TCP port asks; built at static start-up.
WindowsFirewall& TcpPortFirewall();

}  // namespace netbase

#endif  // NET_BASE_WINFIREWALL_H_
