// An AsyncUDPSocket sends a STUN Binding request, built here byte by byte, to
// the test bed's coturn on loopback and receives its success response, whose
// XOR-MAPPED-ADDRESS names the socket's own address.
#include <gtest/gtest.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;
const uint32_t kMagicCookie = 0x2112A442;

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v >> 16));
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
uint32_t Get32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(Get16(s, at)) << 16) | Get16(s, at + 2);
}

class Receiver : public sigs::has_slots<> {
 public:
  void OnPacket(const char* data, size_t len, const netbase::SocketAddress& from,
                netbase::AsyncPacketSocket*) {
    packets.emplace_back(data, len);
    senders.push_back(from);
  }
  std::vector<std::string> packets;
  std::vector<netbase::SocketAddress> senders;
};

TEST(StunCoturnTest, BindingRequestGetsSuccessResponse) {
  auto env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
  ASSERT_FALSE(env["COTURN_PORT"].empty()) << "run with the coturn fixture (TOVO_COTURN_ENV)";
  netbase::SocketAddress server(env["COTURN_HOST"], atoi(env["COTURN_PORT"].c_str()));

  netbase::PhysicalSocketServer ss;
  netbase::AsyncUDPSocket socket(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, socket.Bind(netbase::SocketAddress(0x7F000001, 0)));
  Receiver receiver;
  socket.SignalReadPacket.connect(&receiver, &Receiver::OnPacket);

  // Binding request: type 0x0001, no attributes, the magic cookie and a
  // random 96-bit transaction id.
  std::string transaction(12, '\0');
  ASSERT_EQ(12, getrandom(&transaction[0], 12, 0));
  std::string request;
  Put16(request, 0x0001);
  Put16(request, 0);
  Put32(request, kMagicCookie);
  request += transaction;
  ASSERT_EQ(20u, request.size());

  // UDP may lose a datagram even on loopback: send again every half second
  // until the answer is in or the deadline passes.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto next_send = Clock::now();
  while (receiver.packets.empty() && Clock::now() < deadline) {
    if (Clock::now() >= next_send) {
      ASSERT_EQ(20, socket.SendTo(request.data(), request.size(), server));
      next_send = Clock::now() + std::chrono::milliseconds(500);
    }
    ss.Wait(50, true);
  }
  ASSERT_FALSE(receiver.packets.empty()) << "no answer from coturn at " << server.ToString();

  const std::string& response = receiver.packets[0];
  EXPECT_EQ(server, receiver.senders[0]);
  ASSERT_GE(response.size(), 20u);
  EXPECT_EQ(0x0101, Get16(response, 0)) << "Binding success response";
  EXPECT_EQ(response.size() - 20, Get16(response, 2));
  EXPECT_EQ(kMagicCookie, Get32(response, 4));
  EXPECT_EQ(transaction, response.substr(8, 12));

  // Find XOR-MAPPED-ADDRESS (0x0020): family IPv4, port and address XORed
  // with the cookie.
  bool found = false;
  for (size_t at = 20; at + 4 <= response.size();) {
    uint16_t type = Get16(response, at), length = Get16(response, at + 2);
    ASSERT_LE(at + 4 + length, response.size());
    if (type == 0x0020) {
      ASSERT_EQ(8, length);
      EXPECT_EQ(0x01, static_cast<uint8_t>(response[at + 5]));
      uint16_t port = Get16(response, at + 6) ^ static_cast<uint16_t>(kMagicCookie >> 16);
      uint32_t ip = Get32(response, at + 8) ^ kMagicCookie;
      EXPECT_EQ(socket.GetLocalAddress().port(), port);
      EXPECT_EQ(0x7F000001u, ip);
      found = true;
    }
    at += 4 + ((length + 3) & ~3u);
  }
  EXPECT_TRUE(found) << "no XOR-MAPPED-ADDRESS in the response";
}

}  // namespace
