// One named path for datagrams between the local client and a session's
// peer: the base of the channel implementations that transports create and
// of the proxies that sessions hand to their clients. A channel lives on the
// worker thread and raises its signals there; it takes no lock of its own.
#ifndef NET_P2P_BASE_TRANSPORTCHANNEL_H_
#define NET_P2P_BASE_TRANSPORTCHANNEL_H_

#include <cstddef>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"

namespace p2p {

// Socket option numbers the socket layer understands.
enum TransportChannelOption {
  OPT_DONTFRAGMENT = 0,  // Any non-zero value sets it.
  OPT_RCVBUF = 1,        // Receive buffer size.
  OPT_SNDBUF = 2,        // Send buffer size.
  OPT_TOS = 3,           // The IP type-of-service byte, as an int.
};

// The operating-system version probe that decides whether the type of
// service is set. It writes a version code into |code| (left as preset when
// the version is unknown) and returns 0. Codes of 5 and more mean a system
// on which the type of service is not set.
typedef int (*VersionProbe)(int* code);
// The probe of this platform: the version is never known here, so the code
// stays as preset and the type of service is always tried.
int GetWindowsVersion(int* code);
// Replaces the probe (null restores GetWindowsVersion); for tests.
void SetVersionProbeForTesting(VersionProbe probe);

class TransportChannel : public sigs::has_slots<> {
 public:
  TransportChannel(const std::string& name, const std::string& session_type)
      : name_(name), session_type_(session_type), readable_(false), writable_(false) {}
  ~TransportChannel() override {}

  // Negative on failure, with the reason from GetError.
  virtual int SendPacket(const char* data, size_t len) = 0;
  // 0 on success.
  virtual int SetOption(int opt, const char* value, int length) = 0;
  virtual int SetOption(int opt, int value);
  // Sets the type-of-service byte from the flags and the precedence (7 at
  // most); false, with nothing set, where the version probe says no or the
  // option fails.
  virtual bool SetTypeOfService(bool low_delay, bool high_throughput, bool high_reliability,
                                unsigned precedence);
  virtual int GetError() = 0;

  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }

  // "Channel[name|RW]", with "_" for a flag that is off.
  std::string ToString() const;

  sigs::signal1<TransportChannel*> SignalReadableState;
  sigs::signal1<TransportChannel*> SignalWritableState;
  // The data belong to the emitter and are valid during the emission only.
  sigs::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;
  sigs::signal2<TransportChannel*, const netbase::SocketAddress&> SignalRouteChange;
  // Just before the channel is deleted.
  sigs::signal1<TransportChannel*> SignalDestroyed;

 protected:
  // Each emits its signal once per real change.
  void set_readable(bool readable);
  void set_writable(bool writable);

 private:
  std::string name_;
  std::string session_type_;
  bool readable_;
  bool writable_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TRANSPORTCHANNEL_H_
