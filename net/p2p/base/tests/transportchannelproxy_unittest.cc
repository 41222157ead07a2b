#include "net/p2p/base/transportchannelproxy.h"

#include <cstring>
#include <string>
#include <vector>

#include "net/p2p/base/tests/sessiontestutil.h"

namespace p2p {
namespace testing {
namespace {

struct Counter : sigs::has_slots<> {
  void OnState(TransportChannel* c) { channels.push_back(c); }
  void OnPacket(TransportChannel* c, const char* data, size_t len) {
    channels.push_back(c);
    packets.emplace_back(data, len);
  }
  std::vector<TransportChannel*> channels;
  std::vector<std::string> packets;
};

int VersionSix(int* code) {
  *code = 5;  // Windows major version 6.
  return 0;
}
int VersionFive(int* code) {
  *code = 4;  // Windows 5.1.
  return 0;
}

class VersionProbeGuard {
 public:
  explicit VersionProbeGuard(VersionProbe probe) { SetVersionProbeForTesting(probe); }
  ~VersionProbeGuard() { SetVersionProbeForTesting(nullptr); }
};

TEST(TransportChannelTest, FlagsSignalOncePerRealChangeAndShowInTheTextForm) {
  TestTransport transport;
  TestChannel channel(&transport, "rtp", "s");
  Counter counter;
  channel.SignalReadableState.connect(&counter, &Counter::OnState);
  channel.SignalWritableState.connect(&counter, &Counter::OnState);
  EXPECT_EQ("Channel[rtp|__]", channel.ToString());
  channel.SetReadable(false);
  EXPECT_TRUE(counter.channels.empty());
  channel.SetReadable(true);
  channel.SetReadable(true);
  EXPECT_EQ(1u, counter.channels.size());
  EXPECT_EQ("Channel[rtp|R_]", channel.ToString());
  channel.SetWritable(true);
  EXPECT_EQ("Channel[rtp|RW]", channel.ToString());
  EXPECT_EQ(2u, counter.channels.size());
}

TEST(TransportChannelTest, TypeOfServiceFollowsTheVersionProbe) {
  struct Case {
    const char* name;
    VersionProbe probe;  // Null: this platform's probe, which knows no version.
    bool low_delay, high_throughput, high_reliability;
    unsigned precedence;
    bool result;
    int tos;  // -1: nothing set.
  };
  const Case kCases[] = {
      {"unknown version, voice channel", nullptr, true, true, false, 5, true, 0xB8},
      {"unknown version, precedence above 7", nullptr, false, false, false, 9, true, 0xE0},
      {"version 5.1", &VersionFive, false, false, false, 9, true, 0xE0},
      {"version 6 never sets it", &VersionSix, true, true, false, 5, false, -1},
      {"all flags", nullptr, true, true, true, 0, true, 0x1C},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VersionProbeGuard guard(c.probe);
    TestTransport transport;
    TestChannel channel(&transport, "rtp", "s");
    EXPECT_EQ(c.result, channel.SetTypeOfService(c.low_delay, c.high_throughput,
                                                 c.high_reliability, c.precedence));
    if (c.tos < 0) {
      EXPECT_TRUE(channel.options.empty());
    } else {
      ASSERT_EQ(1u, channel.options.size());
      EXPECT_EQ(OPT_TOS, channel.options[0].first);
      int value = 0;
      ASSERT_EQ(sizeof(value), channel.options[0].second.size());
      memcpy(&value, channel.options[0].second.data(), sizeof(value));
      EXPECT_EQ(c.tos, value);
    }
  }
}

TEST(TransportChannelTest, TypeOfServiceFailsWhenTheOptionFails) {
  TestTransport transport;
  TestChannel channel(&transport, "rtp", "s");
  channel.option_result = -1;
  EXPECT_FALSE(channel.SetTypeOfService(true, true, false, 5));
}

TEST(TransportChannelProxyTest, OptionsSetBeforeAttachmentArriveInOrder) {
  TestTransport transport;
  TransportChannelImpl* impl = transport.CreateChannel("rtp", "s");
  TransportChannelProxy proxy("rtp", "s");
  EXPECT_EQ(0, proxy.SetOption(OPT_RCVBUF, 1000));
  EXPECT_EQ(0, proxy.SetOption(OPT_SNDBUF, 2000));
  transport.channel("rtp")->option_result = -1;  // Refused later: the 0s stand.
  proxy.SetImplementation(impl);
  const auto& options = transport.channel("rtp")->options;
  ASSERT_EQ(2u, options.size());
  EXPECT_EQ(OPT_RCVBUF, options[0].first);
  EXPECT_EQ(OPT_SNDBUF, options[1].first);
  EXPECT_EQ(-1, proxy.SetOption(OPT_RCVBUF, 1));  // Attached: the implementation answers.
}

TEST(TransportChannelProxyTest, AttachmentTakesTheImplementationsFlags) {
  TestTransport transport;
  TestChannel* impl = static_cast<TestChannel*>(transport.CreateChannel("rtp", "s"));
  impl->SetWritable(true);
  TransportChannelProxy proxy("rtp", "s");
  Counter counter;
  proxy.SignalWritableState.connect(&counter, &Counter::OnState);
  proxy.SetImplementation(impl);
  EXPECT_TRUE(proxy.writable());
  EXPECT_FALSE(proxy.readable());
  ASSERT_EQ(1u, counter.channels.size());
  EXPECT_EQ(&proxy, counter.channels[0]);
  impl->SetReadable(true);
  EXPECT_TRUE(proxy.readable());
}

TEST(TransportChannelProxyTest, PacketsAndSendsGoThroughWithTheProxyAsChannel) {
  TestTransport transport;
  TestChannel* impl = static_cast<TestChannel*>(transport.CreateChannel("rtp", "s"));
  TransportChannelProxy proxy("rtp", "s");
  EXPECT_EQ(-1, proxy.SendPacket("x", 1));  // Nothing attached: would block.
  EXPECT_EQ(10035, proxy.GetError());
  proxy.SetImplementation(impl);
  Counter counter;
  proxy.SignalReadPacket.connect(&counter, &Counter::OnPacket);
  impl->Receive("hello");
  ASSERT_EQ(1u, counter.packets.size());
  EXPECT_EQ("hello", counter.packets[0]);
  EXPECT_EQ(&proxy, counter.channels[0]);
  EXPECT_EQ(3, proxy.SendPacket("abc", 3));
  EXPECT_EQ((std::vector<std::string>{"abc"}), impl->sent);
}

TEST(TransportChannelProxyTest, DeletingDestroysOnlyAnAttachedImplementation) {
  TestTransport transport;
  { TransportChannelProxy detached("rtp", "s"); }
  EXPECT_EQ(0, transport.destroyed);
  TransportChannelImpl* impl = transport.CreateChannel("rtp", "s");
  {
    TransportChannelProxy proxy("rtp", "s");
    proxy.SetImplementation(impl);
  }
  EXPECT_EQ(1, transport.destroyed);
  EXPECT_FALSE(transport.HasChannel("rtp"));
}

}  // namespace
}  // namespace testing
}  // namespace p2p
