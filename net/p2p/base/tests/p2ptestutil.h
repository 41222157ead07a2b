// Test support of the port tests: a thread on a real socket server whose
// clock the test moves, a way to turn its loop, and a raw UDP peer that
// sends hand-made packets and keeps what it receives.
#ifndef NET_P2P_BASE_TESTS_P2PTESTUTIL_H_
#define NET_P2P_BASE_TESTS_P2PTESTUTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base/asyncudpsocket.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/stun.h"

namespace p2p {
namespace testing {

const uint32_t kLoopback = 0x7F000001;

class FakeClock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 100000;
};

// A thread that is never started: the test turns its loop, on its own clock.
class PortTestBase : public ::testing::Test {
 protected:
  PortTestBase() : thread_(&ss_), network_("lo", kLoopback) { thread_.set_clock(&clock_); }

  // Delivers what is due and what the sockets have, without moving the clock.
  void Pump() {
    for (int i = 0; i < 20; ++i) {
      netbase::Message msg;
      bool any = false;
      while (thread_.Get(&msg, 0)) {
        thread_.Dispatch(&msg);
        any = true;
      }
      if (!any && i > 2) break;
    }
  }
  // Moves the clock by |ms| in steps of |step|, delivering on the way.
  void Run(uint32_t ms, uint32_t step = 10) {
    for (uint32_t t = 0; t < ms; t += step) {
      Pump();
      clock_.now += step;
    }
    Pump();
  }
  // Moves the clock until |done| holds or |limit| ms have passed.
  bool RunUntil(const std::function<bool()>& done, uint32_t limit, uint32_t step = 10) {
    for (uint32_t t = 0; t <= limit; t += step) {
      Pump();
      if (done()) return true;
      clock_.now += step;
    }
    return done();
  }

  FakeClock clock_;
  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_;
  netbase::Network network_;
};

// A UDP socket on loopback that the test speaks through by hand.
class RawPeer : public sigs::has_slots<> {
 public:
  // |ip|: another address of the loopback network (127.0.0.2) stands for
  // another host.
  explicit RawPeer(netbase::SocketServer* ss, uint32_t ip = kLoopback)
      : socket_(ss->CreateAsyncSocket(SOCK_DGRAM)) {
    socket_.Bind(netbase::SocketAddress(ip, 0));
    socket_.SignalReadPacket.connect(this, &RawPeer::OnPacket);
  }
  netbase::SocketAddress address() const { return socket_.GetLocalAddress(); }
  void Send(const std::string& bytes, const netbase::SocketAddress& to) {
    socket_.SendTo(bytes.data(), bytes.size(), to);
  }
  void Send(const StunMessage& msg, const netbase::SocketAddress& to) {
    netbase::ByteBuffer buf;
    msg.Write(&buf);
    Send(std::string(buf.Data(), buf.Length()), to);
  }
  // The received packets parsed as STUN (null where one did not parse).
  std::unique_ptr<StunMessage> Parse(size_t index) const {
    std::unique_ptr<StunMessage> msg(new StunMessage);
    netbase::ByteBuffer buf(received[index].data(), received[index].size());
    if (!msg->Read(&buf)) msg.reset();
    return msg;
  }
  std::vector<std::string> received;
  std::vector<netbase::SocketAddress> senders;
  std::function<void(const std::string&, const netbase::SocketAddress&)> on_packet;

 private:
  void OnPacket(const char* data, size_t size, const netbase::SocketAddress& from,
                netbase::AsyncPacketSocket*) {
    received.emplace_back(data, size);
    senders.push_back(from);
    if (on_packet) on_packet(received.back(), from);
  }
  netbase::AsyncUDPSocket socket_;
};

// A message with a USERNAME (and MESSAGE-INTEGRITY under |key| when given).
// |extra| (owned), when given, goes after USERNAME and before
// MESSAGE-INTEGRITY, which covers it.
inline StunMessage* MakeStun(uint16_t type, const std::string& id, const std::string& username,
                             const std::string& key = std::string(),
                             StunAttribute* extra = nullptr) {
  StunMessage* msg = new StunMessage;
  msg->SetType(type);
  msg->SetTransactionID(id);
  if (!username.empty()) {
    StunByteStringAttribute* attr = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    attr->CopyBytes(username.data(), static_cast<uint16_t>(username.size()));
    msg->AddAttribute(attr);
  }
  if (extra) msg->AddAttribute(extra);
  if (!key.empty()) {
    AddMessageIntegrity(msg);
    msg->SetIntegrityKeyBytes(key);
  }
  return msg;
}

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_P2PTESTUTIL_H_
