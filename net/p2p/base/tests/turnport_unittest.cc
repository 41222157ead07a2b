#include "net/p2p/base/turnport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/md5.h"
#include "net/p2p/base/tests/p2ptestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::RawPeer;

const char kUser[] = "tovo";
const char kPassword[] = "relaysecret";
const char kRealm[] = "tovo.test";

// A TURN server played by the test: it answers each request the way
// |policy| says and keeps what it received.
class RelayPortTest : public testing::PortTestBase, public sigs::has_slots<> {
 protected:
  enum Policy {
    SILENT,
    UNAUTHORIZED_ALWAYS,  // Every request gets 401 with a fresh nonce.
    NORMAL,               // 401 to the first, then success, signed.
    WRONG_SIGNATURE,      // As NORMAL, but signed with another key.
  };

  void SetUp() override {
    server_.reset(new RawPeer(&ss_));
    server_->on_packet = [this](const std::string& bytes, const netbase::SocketAddress& from) {
      OnRequest(bytes, from, server_.get());
    };
    port_.reset(NewPort());
  }
  RelayPort* NewPort() {
    RelayPort* port = new RelayPort(&thread_, nullptr, &network_,
                                    netbase::SocketAddress(testing::kLoopback, 0), kUser,
                                    kPassword);
    port->SignalAddressReady.connect(this, &RelayPortTest::OnReady);
    port->SignalAddressError.connect(this, &RelayPortTest::OnError);
    return port;
  }
  void OnReady(Port*) { ++ready_; }
  void OnError(Port*) { ++errors_; }

  std::string Key() const { return netbase::MD5(std::string(kUser) + ":" + kRealm + ":" + kPassword); }

  // Our reader refuses REQUESTED-TRANSPORT (no peer ever sends it to a
  // client), so the server reads a copy where it is marked optional, and
  // checks MESSAGE-INTEGRITY over the bytes as they came.
  static std::string Readable(const std::string& bytes, size_t* mi_offset) {
    std::string copy = bytes;
    *mi_offset = 0;
    for (size_t at = kStunHeaderSize; at + 4 <= copy.size();) {
      uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(copy[at]) << 8 |
                                            static_cast<uint8_t>(copy[at + 1]));
      uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(copy[at + 2]) << 8 |
                                              static_cast<uint8_t>(copy[at + 3]));
      if (type == STUN_ATTR_REQUESTED_TRANSPORT) copy[at] = static_cast<char>(0x80);
      if (type == STUN_ATTR_MESSAGE_INTEGRITY && !*mi_offset) *mi_offset = at;
      at += 4 + ((length + 3) & ~3u);
    }
    return copy;
  }

  // |server| is the one it came to and answers through.
  void OnRequest(const std::string& bytes, const netbase::SocketAddress& from, RawPeer* server) {
    size_t mi_offset = 0;
    std::string readable = Readable(bytes, &mi_offset);
    StunMessage request;
    netbase::ByteBuffer buf(readable.data(), readable.size());
    if (!request.Read(&buf)) return;
    requests_.push_back(request.type());
    times_.push_back(clock_.now);
    if (request.type() == STUN_REFRESH_REQUEST) {
      const StunUInt32Attribute* lifetime = request.GetUInt32(STUN_ATTR_LIFETIME);
      refresh_lifetimes_.push_back(lifetime ? lifetime->value() : 9999);
    }
    if (policy_ == SILENT || request.type() == STUN_SEND_INDICATION || server == dead_) return;
    // A client that refreshes on every answer would keep this thread busy
    // for ever; past 20 the server falls silent.
    if (request.type() == STUN_REFRESH_REQUEST && Count(STUN_REFRESH_REQUEST) > 20) return;
    StunMessage response;
    response.SetTransactionID(request.transaction_id());
    const bool signed_request = request.GetByteString(STUN_ATTR_MESSAGE_INTEGRITY) != nullptr;
    if (policy_ == UNAUTHORIZED_ALWAYS || !signed_request) {
      response.SetType(static_cast<uint16_t>(GetStunErrorResponseType(request.type())));
      StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
      error->SetErrorCode(401);
      error->SetReason("Unauthorized");
      response.AddAttribute(error);
      StunByteStringAttribute* nonce = StunAttribute::CreateByteString(STUN_ATTR_NONCE);
      std::string n = "nonce" + std::to_string(requests_.size());
      nonce->CopyBytes(n.data(), static_cast<uint16_t>(n.size()));
      response.AddAttribute(nonce);
      StunByteStringAttribute* realm = StunAttribute::CreateByteString(STUN_ATTR_REALM);
      realm->CopyBytes(kRealm);
      response.AddAttribute(realm);
      server->Send(response, from);
      return;
    }
    // A signed request must be signed with the long-term key.
    EXPECT_EQ(bytes.substr(mi_offset + 4, 20),
              ComputeStunIntegrity(bytes.data(), mi_offset, KeyBytes()))
        << "request signed with the wrong key";
    response.SetType(static_cast<uint16_t>(GetStunResponseType(request.type())));
    if (request.type() == STUN_ALLOCATE_REQUEST) {
      StunAddressAttribute* relayed = StunAttribute::CreateAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
      relayed->SetFamily(1);
      relayed->SetIP(testing::kLoopback);
      relayed->SetPort(server == server_.get() ? 49152 : 49153);
      response.AddAttribute(relayed);
    }
    if (request.type() == STUN_ALLOCATE_REQUEST || request.type() == STUN_REFRESH_REQUEST) {
      StunUInt32Attribute* lifetime = StunAttribute::CreateUInt32(STUN_ATTR_LIFETIME);
      lifetime->SetValue(granted_lifetime_);
      response.AddAttribute(lifetime);
    }
    AddMessageIntegrity(&response);
    response.SetIntegrityKey(policy_ == WRONG_SIGNATURE ? netbase::MD5("other") : Key());
    server->Send(response, from);
  }
  std::string KeyBytes() const {
    StunMessage m;
    m.SetIntegrityKey(Key());
    return m.integrity_key();
  }
  void Start(const std::vector<netbase::SocketAddress>& servers) {
    for (const netbase::SocketAddress& s : servers) port_->AddServerAddress(ProtocolAddress(s, PROTO_UDP));
    port_->PrepareAddress();
  }
  int Count(uint16_t type) const {
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), type));
  }

  Policy policy_ = NORMAL;
  uint32_t granted_lifetime_ = 600;
  std::unique_ptr<RawPeer> server_;
  RawPeer* dead_ = nullptr;  // A server that has stopped answering.
  std::unique_ptr<RelayPort> port_;
  std::vector<uint16_t> requests_;
  std::vector<uint32_t> times_;
  std::vector<uint32_t> refresh_lifetimes_;
  int ready_ = 0;
  int errors_ = 0;
};

TEST_F(RelayPortTest, AllocatesAfterTheFirst401) {
  Start({server_->address()});
  Run(50);
  EXPECT_EQ(2, Count(STUN_ALLOCATE_REQUEST));
  EXPECT_EQ(1, ready_);
  ASSERT_EQ(1u, port_->candidates().size());
  EXPECT_EQ("relay", port_->candidates()[0].type());
  EXPECT_EQ(netbase::SocketAddress(testing::kLoopback, 49152), port_->candidates()[0].address());
  EXPECT_EQ("nonce1", port_->entry()->nonce());
}

TEST_F(RelayPortTest, WrongPasswordDoesNotLoop) {
  LogCapture log;
  policy_ = UNAUTHORIZED_ALWAYS;
  Start({server_->address()});
  Run(10000, 50);
  EXPECT_EQ(2, Count(STUN_ALLOCATE_REQUEST)) << "one credentialed retry, then the next server";
  EXPECT_TRUE(log.Has("refused the credentials again"));
  EXPECT_TRUE(log.Has("No more relays to try"));
  EXPECT_EQ(1, errors_);
  EXPECT_EQ(0, ready_);
  // The key and password never reach the log.
  EXPECT_FALSE(log.Has(kPassword));
  EXPECT_FALSE(log.Has(Key()));
}

TEST_F(RelayPortTest, WrongSignatureIsIgnoredAndTheServerGivenUp) {
  policy_ = WRONG_SIGNATURE;
  RawPeer second(&ss_);
  Start({server_->address(), second.address()});
  Run(3300, 50);
  EXPECT_EQ(0, ready_) << "an allocation signed with another key is not used";
  EXPECT_FALSE(second.received.empty()) << "timed out: the next server is tried";
}

TEST_F(RelayPortTest, ScheduleAndFailover) {
  policy_ = SILENT;
  RawPeer second(&ss_);
  Start({server_->address(), second.address()});
  Run(3190, 10);
  const uint32_t start = times_[0];
  std::vector<uint32_t> offsets;
  for (uint32_t t : times_) offsets.push_back(t - start);
  EXPECT_EQ((std::vector<uint32_t>{0, 200, 400, 800, 1600}), offsets);
  EXPECT_TRUE(second.received.empty());
  Run(20, 10);
  EXPECT_EQ(1u, second.received.size()) << "the time-out at 3200 ms moves to the next server";
  Run(3300, 50);
  EXPECT_EQ(1, errors_) << "no server left";
}

TEST_F(RelayPortTest, OnlyUdpServers) {
  LogCapture log;
  port_->AddServerAddress(ProtocolAddress(server_->address(), PROTO_TCP));
  port_->AddServerAddress(ProtocolAddress(server_->address(), PROTO_SSLTCP));
  port_->PrepareAddress();
  Run(100);
  EXPECT_EQ(2, log.Count("New RelayEntry only supports UDP"));
  EXPECT_TRUE(log.Has("No more relays to try"));
  EXPECT_EQ(0, ready_);
  EXPECT_TRUE(requests_.empty());
}

TEST_F(RelayPortTest, RefreshAheadOfExpiryAndReleaseAtTeardown) {
  struct Case {
    const char* name;
    uint32_t lifetime;
    uint32_t refresh_after;
  } const kCases[] = {
      {"600 s: 60 s ahead", 600, 540000},
      {"120 s: 60 s ahead", 120, 60000},
      {"119 s: at half", 119, 59500},
      {"60 s: at half", 60, 30000},
      {"8 s: not sooner than 5 s", 8, 5000},
      {"0 s: not sooner than 5 s", 0, 5000},
      // More than we asked for is taken as what we asked for; the product
      // in milliseconds wraps 32 bits above 4294967 s (and turns negative
      // as a signed tick difference above 2147483 s).
      {"2147484 s: as the 1800 s asked", 2147484, 1740000},
      {"4294968 s: as the 1800 s asked", 4294968, 1740000},
  };
  for (const Case& c : kCases) {
    SetUp();
    requests_.clear();
    times_.clear();
    refresh_lifetimes_.clear();
    granted_lifetime_ = c.lifetime;
    Start({server_->address()});
    Run(50);
    ASSERT_EQ(1u, port_->candidates().size()) << c.name;
    // The answer to the second Allocate came at once.
    const uint32_t allocated =
        times_[std::find(requests_.rbegin(), requests_.rend(), STUN_ALLOCATE_REQUEST).base() - 1 -
               requests_.begin()];
    ASSERT_TRUE(RunUntil([&] { return Count(STUN_REFRESH_REQUEST) > 0; }, c.refresh_after + 1000,
                         c.refresh_after > 10000 ? 500 : 10))
        << c.name;
    auto it = std::find(requests_.begin(), requests_.end(), STUN_REFRESH_REQUEST);
    uint32_t at = times_[it - requests_.begin()] - allocated;
    EXPECT_LE(at, c.refresh_after + 1000) << c.name;
    EXPECT_GE(at + 1000, c.refresh_after) << c.name;
    EXPECT_EQ(1800u, refresh_lifetimes_[0]) << c.name;
    if (c.lifetime == 600) {
      // Teardown: one refresh with lifetime 0, not retransmitted.
      const size_t before = refresh_lifetimes_.size();
      port_.reset();
      Run(5000, 100);
      ASSERT_EQ(before + 1, refresh_lifetimes_.size()) << c.name;
      EXPECT_EQ(0u, refresh_lifetimes_.back()) << c.name;
    }
  }
}

// A server that grants 60 s gets a refresh every 30 s, each answered at
// once: two a minute, not one per round trip.
TEST_F(RelayPortTest, AShortAllocationIsRefreshedTwiceAMinute) {
  granted_lifetime_ = 60;
  Start({server_->address()});
  Run(50);
  ASSERT_EQ(1, ready_);
  Run(125000, 100);
  EXPECT_EQ(4, Count(STUN_REFRESH_REQUEST)) << "at 30, 60, 90 and 120 s";
}

// The permissions belong to the server that granted them: after a failover
// the next server is asked again before any packet goes to it. Two peers:
// the renewal that times out first gives its own peer up, the other's
// permission is the one that must not outlive its server.
TEST_F(RelayPortTest, AFailoverAsksThePermissionsAgainOnTheNextServer) {
  RawPeer second(&ss_);
  std::vector<std::pair<uint16_t, netbase::SocketAddress>> at_second;  // Type, peer.
  second.on_packet = [&](const std::string& bytes, const netbase::SocketAddress& from) {
    size_t mi_offset = 0;
    std::string readable = Readable(bytes, &mi_offset);
    StunMessage m;
    netbase::ByteBuffer buf(readable.data(), readable.size());
    if (m.Read(&buf)) {
      const StunAddressAttribute* p = m.GetAddress(STUN_ATTR_XOR_PEER_ADDRESS);
      at_second.emplace_back(m.type(), p ? netbase::SocketAddress(p->ip(), p->port())
                                         : netbase::SocketAddress());
    }
    OnRequest(bytes, from, &second);
  };
  Start({server_->address(), second.address()});
  Run(50);
  ASSERT_EQ(1, ready_);
  const netbase::SocketAddress first_peer(0x0A000009, 5000), peer(0x0A00000A, 5000);
  const std::string packet(100, '\x80');
  for (const netbase::SocketAddress& p : {first_peer, peer}) {
    port_->SendTo(packet.data(), packet.size(), p, true);
    Run(50);
    ASSERT_TRUE(port_->entry()->permitted(p));
  }
  ASSERT_EQ(100, port_->SendTo(packet.data(), packet.size(), peer, true));

  // The first server dies; the renewals time out, the first one first.
  dead_ = server_.get();
  ASSERT_TRUE(RunUntil([&] { return port_->entry()->server_index() == 1; }, 125000, 100));
  Run(50);
  ASSERT_EQ(2u, port_->candidates().size()) << "allocated on the second server";
  EXPECT_FALSE(port_->entry()->permitted(peer)) << "the second server has granted nothing";
  EXPECT_EQ(-1, port_->SendTo(packet.data(), packet.size(), peer, true));
  Run(50);
  EXPECT_TRUE(port_->entry()->permitted(peer));
  EXPECT_EQ(100, port_->SendTo(packet.data(), packet.size(), peer, true));
  Run(20);
  auto first_of = [&](uint16_t type) {
    for (size_t i = 0; i < at_second.size(); ++i) {
      if (at_second[i].first == type && at_second[i].second == peer) return i;
    }
    return at_second.size();
  };
  ASSERT_LT(first_of(STUN_CREATE_PERMISSION_REQUEST), at_second.size())
      << "the permission was not asked of the second server";
  ASSERT_LT(first_of(STUN_SEND_INDICATION), at_second.size());
  EXPECT_LT(first_of(STUN_CREATE_PERMISSION_REQUEST), first_of(STUN_SEND_INDICATION));
}

TEST_F(RelayPortTest, TeardownBeforeAnyNonceSendsNothing) {
  policy_ = SILENT;
  Start({server_->address()});
  Run(10);
  const size_t before = server_->received.size();
  port_.reset();
  Run(100);
  EXPECT_EQ(before, server_->received.size());
}

TEST_F(RelayPortTest, PermissionThenSendAndDataIndications) {
  Start({server_->address()});
  Run(50);
  ASSERT_EQ(1, ready_);
  const netbase::SocketAddress peer(0x0A000009, 5000);
  std::string packet(100, '\x80');
  EXPECT_EQ(-1, port_->SendTo(packet.data(), packet.size(), peer, true)) << "no permission yet";
  Run(50);
  EXPECT_EQ(1, Count(STUN_CREATE_PERMISSION_REQUEST));
  EXPECT_TRUE(port_->entry()->permitted(peer));
  EXPECT_EQ(100, port_->SendTo(packet.data(), packet.size(), peer, true));
  Run(20);
  EXPECT_EQ(1, Count(STUN_SEND_INDICATION));
  // Renewed every 120 s.
  Run(120000, 1000);
  EXPECT_EQ(2, Count(STUN_CREATE_PERMISSION_REQUEST));

  // A Data indication from the relay reaches the port; one from anyone else
  // does not.
  struct Slot : public sigs::has_slots<> {
    void On(Port*, const netbase::SocketAddress& from, StunMessage* m, const std::string&) {
      ++count;
      delete m;
    }
    int count = 0;
  } unknown;
  port_->SignalUnknownAddress.connect(&unknown, &Slot::On);
  LogCapture log;
  StunMessage check;
  check.SetType(STUN_BINDING_REQUEST);
  StunByteStringAttribute* user = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  std::string name = port_->username_fragment() + "peer";
  user->CopyBytes(name.data(), static_cast<uint16_t>(name.size()));
  check.AddAttribute(user);
  netbase::ByteBuffer inner;
  check.Write(&inner);
  StunMessage data;
  data.SetType(STUN_DATA_INDICATION);
  StunAddressAttribute* from = StunAttribute::CreateAddress(STUN_ATTR_XOR_PEER_ADDRESS);
  from->SetFamily(1);
  from->SetIP(peer.ip());
  from->SetPort(peer.port());
  data.AddAttribute(from);
  StunByteStringAttribute* payload = StunAttribute::CreateByteString(STUN_ATTR_DATA);
  payload->CopyBytes(inner.Data(), static_cast<uint16_t>(inner.Length()));
  data.AddAttribute(payload);
  const netbase::SocketAddress relay_socket = port_->entry()->socket()->GetLocalAddress();
  RawPeer stranger(&ss_);
  stranger.Send(data, relay_socket);
  Run(20);
  EXPECT_EQ(0, unknown.count);
  EXPECT_TRUE(log.Has("not the relay; dropped"));
  server_->Send(data, relay_socket);
  Run(20);
  EXPECT_EQ(1, unknown.count);
}

// The permission table has a bound: sending to ever new peers (as a
// hostile remote side could make us do by signalling candidates) stops
// asking once it is full.
TEST_F(RelayPortTest, PermissionsAreBounded) {
  LogCapture log;
  Start({server_->address()});
  Run(50);
  ASSERT_EQ(1, ready_);
  std::string packet(10, '\x80');
  for (uint32_t i = 0; i < RelayEntry::kMaxPermissions + 44; ++i) {
    port_->SendTo(packet.data(), packet.size(), netbase::SocketAddress(0x0A000000 + i, 5000),
                  true);
    Pump();
  }
  Run(50);
  EXPECT_EQ(static_cast<int>(RelayEntry::kMaxPermissions), Count(STUN_CREATE_PERMISSION_REQUEST));
  EXPECT_TRUE(log.Has("peers have permissions already"));
}

// DATA's length is 16 bits: a bigger packet is refused, not cut down to the
// low 16 bits of its size and sent as if whole.
TEST_F(RelayPortTest, PacketTooBigForDataIsRefused) {
  Start({server_->address()});
  Run(50);
  ASSERT_EQ(1, ready_);
  const netbase::SocketAddress peer(0x0A000009, 5000);
  std::string packet(100, '\x80');
  port_->SendTo(packet.data(), packet.size(), peer, true);
  Run(50);
  ASSERT_TRUE(port_->entry()->permitted(peer));
  const std::string big(65536 + 100, '\x80');
  EXPECT_GT(0, port_->SendTo(big.data(), big.size(), peer, true));
  const std::string biggest(kStunMaxDataLength + 1, '\x80');
  EXPECT_GT(0, port_->SendTo(biggest.data(), biggest.size(), peer, true));
  Run(20);
  EXPECT_EQ(0, Count(STUN_SEND_INDICATION));
}

}  // namespace
}  // namespace p2p
