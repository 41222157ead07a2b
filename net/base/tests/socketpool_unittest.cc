#include "net/base/socketpool.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"

namespace netbase {
namespace {

using testing_http::PumpUntil;
using testing_http::ScriptedPeer;

class SocketPoolTest : public ::testing::Test {
 protected:
  SocketPoolTest() : peer_(&ss_), other_(&ss_), pool_(&ss_), cache_(&pool_) {}

  StreamInterface* RequestOpen(StreamPool* pool, const SocketAddress& remote, bool secure = false) {
    int err = -7;
    StreamInterface* stream = pool->RequestConnectedStream(remote, secure, &err);
    EXPECT_EQ(0, err);
    if (stream) {
      EXPECT_TRUE(PumpUntil(&ss_, [&] { return stream->GetState() == SS_OPEN; }));
    }
    return stream;
  }

  PhysicalSocketServer ss_;
  ScriptedPeer peer_;
  ScriptedPeer other_;
  NewSocketPool pool_;
  StreamCache cache_;
};

TEST_F(SocketPoolTest, CacheReusesAnOpenStreamForTheSameEndpointOnly) {
  SocketAddress remote = peer_.address();
  StreamInterface* a = RequestOpen(&cache_, remote);
  StreamInterface* b = RequestOpen(&cache_, remote);
  EXPECT_NE(a, b);  // Nothing given back yet.
  cache_.ReturnConnectedStream(a);
  EXPECT_EQ(1u, cache_.cached_count());
  EXPECT_EQ(a, RequestOpen(&cache_, remote));

  cache_.ReturnConnectedStream(a);
  StreamInterface* c = RequestOpen(&cache_, other_.address());
  EXPECT_NE(a, c);  // Another port.
  cache_.ReturnConnectedStream(c);
  cache_.ReturnConnectedStream(b);
}

TEST_F(SocketPoolTest, EndpointsAreNamedByHostNamePortAndTls) {
  SocketAddress by_number = peer_.address();
  SocketAddress by_name("localhost", by_number.port(), false);
  by_name.SetIPKeepingHostname(by_number.ip());
  EXPECT_FALSE(SameEndpoint(by_number, by_name));
  SocketAddress by_name_upper("LOCALHOST", by_number.port(), false);
  EXPECT_TRUE(SameEndpoint(by_name, by_name_upper));

  StreamInterface* a = RequestOpen(&cache_, by_number);
  cache_.ReturnConnectedStream(a);
  StreamInterface* b = RequestOpen(&cache_, by_name);
  EXPECT_NE(a, b);  // Same address, another name: not shared.
  cache_.ReturnConnectedStream(b);

  // The plain pool below cannot make TLS streams and refuses: a request
  // meant for TLS never gets a plain cached stream either.
  int err = 0;
  EXPECT_EQ(nullptr, cache_.RequestConnectedStream(by_number, true, &err));
  EXPECT_NE(0, err);
}

TEST_F(SocketPoolTest, CachedStreamThatClosesGoesBackToThePool) {
  StreamInterface* a = RequestOpen(&cache_, peer_.address());
  cache_.ReturnConnectedStream(a);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return peer_.connected(); }));
  peer_.CloseConnection();
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return cache_.cached_count() == 0; }));
  StreamInterface* b = RequestOpen(&cache_, peer_.address());
  EXPECT_NE(a, b);
  cache_.ReturnConnectedStream(b);
}

TEST_F(SocketPoolTest, StreamWithUnreadBytesIsNotReused) {
  StreamInterface* a = RequestOpen(&cache_, peer_.address());
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return peer_.connected(); }));
  peer_.Send("HTTP/1.1 200 OK\r\n");  // Nobody asked for these.
  // Wait until the bytes have arrived, without reading them.
  struct ReadWatch : sigs::has_slots<> {
    void OnEvent(StreamInterface*, int events, int) { readable |= (events & SE_READ) != 0; }
    bool readable = false;
  } watch;
  a->SignalEvent.connect(&watch, &ReadWatch::OnEvent);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return watch.readable; }));
  a->SignalEvent.disconnect(&watch);
  cache_.ReturnConnectedStream(a);
  EXPECT_EQ(0u, cache_.cached_count());
  EXPECT_EQ(SS_CLOSED, a->GetState());
}

TEST_F(SocketPoolTest, ReusePoolKeepsOneConnectionPerEndpoint) {
  ReuseSocketPool pool(&ss_);
  StreamInterface* a = RequestOpen(&pool, peer_.address());
  pool.ReturnConnectedStream(a);
  EXPECT_EQ(a, RequestOpen(&pool, peer_.address()));
  EXPECT_EQ(1, peer_.accepts());
  pool.ReturnConnectedStream(a);
  StreamInterface* b = RequestOpen(&pool, other_.address());
  ASSERT_NE(nullptr, b);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return other_.connected(); }));
  EXPECT_EQ(1, other_.accepts());
  pool.ReturnConnectedStream(b);
  int err = 0;
  EXPECT_EQ(nullptr, pool.RequestConnectedStream(peer_.address(), true, &err));
}

TEST_F(SocketPoolTest, LoggingAdapterIsRecycled) {
  LoggingPoolAdapter logging(&cache_, LS_VERBOSE, "pool", false);
  StreamInterface* a = RequestOpen(&logging, peer_.address());
  StreamInterface* inner = static_cast<StreamAdapterInterface*>(a)->stream();
  logging.ReturnConnectedStream(a);
  StreamInterface* b = RequestOpen(&logging, peer_.address());
  EXPECT_EQ(a, b);
  EXPECT_EQ(inner, static_cast<StreamAdapterInterface*>(b)->stream());
  logging.ReturnConnectedStream(b);
}

}  // namespace
}  // namespace netbase
