/*
 * Checks the byte queue that writes at its end and reads from its front: byte order, reads that
 * ask for too much, how the capacity grows, and dropping or cutting unread bytes. Length() counts
 * what is still unread, so it falls with each successful read, while Capacity() is the size of the
 * storage behind it.
 */
#include "net/base/bytebuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace netbase {
namespace {

TEST(ByteBufferTest, IntegersInNetworkOrder) {
  ByteBuffer b;
  b.WriteUInt16(0x1234);
  ASSERT_EQ(2u, b.Length());
  EXPECT_EQ('\x12', b.Data()[0]);
  EXPECT_EQ('\x34', b.Data()[1]);
  b.WriteUInt8(0xAB);
  b.WriteUInt32(0xDEADBEEF);
  b.WriteString("hi");
  // The explicit length carries the zero byte, at which a C string would end.
  b.WriteBytes("\0z", 2);
  uint16_t v16;
  uint8_t v8;
  uint32_t v32;
  // Not empty on purpose: ReadString appends, so the result is "<hi".
  std::string s = "<";
  char raw[2];
  ASSERT_TRUE(b.ReadUInt16(v16));
  ASSERT_TRUE(b.ReadUInt8(v8));
  ASSERT_TRUE(b.ReadUInt32(v32));
  ASSERT_TRUE(b.ReadString(s, 2));
  ASSERT_TRUE(b.ReadBytes(raw, 2));
  EXPECT_EQ(0x1234, v16);
  EXPECT_EQ(0xAB, v8);
  EXPECT_EQ(0xDEADBEEFu, v32);
  EXPECT_EQ("<hi", s);
  EXPECT_EQ(std::string("\0z", 2), std::string(raw, 2));
  // The reads took the 2 + 1 + 4 + 2 + 2 = 11 bytes written, in the same order.
  EXPECT_EQ(0u, b.Length());
}

TEST(ByteBufferTest, ShortReadsConsumeNothing) {
  ByteBuffer b("abc", 3);
  // Three bytes are one short of a 32-bit read. The 7 must survive, as a failed read leaves its
  // output alone.
  uint32_t v32 = 7;
  EXPECT_FALSE(b.ReadUInt32(v32));
  EXPECT_EQ(7u, v32);
  EXPECT_EQ(3u, b.Length());
  std::string s;
  EXPECT_FALSE(b.ReadString(s, 4));
  EXPECT_EQ("", s);
  char raw[4];
  EXPECT_FALSE(b.ReadBytes(raw, 4));
  EXPECT_EQ(3u, b.Length());
  ByteBuffer empty;
  uint8_t v8;
  EXPECT_FALSE(empty.ReadUInt8(v8));
}

TEST(ByteBufferTest, Growth) {
  struct Case {
    const char* name;
    size_t consumed;
    size_t unread;
    size_t write;
    size_t capacity;
  };
  // A new buffer holds 4096 bytes. After 4000 read and 90 unread only 6 are free, but 90 + 100 =
  // 190 fits once the unread bytes move to the front, and the capacity becomes just that. Growth
  // takes the larger of one and a half times the capacity, 4096 * 1.5 = 6144, and the need, 100 +
  // 9000 = 9100.
  const Case kCases[] = {
      {"fits behind the data", 0, 0, 4096, 4096},
      {"compacts to the exact size", 4000, 90, 100, 190},
      {"grows by half", 0, 0, 5000, 6144},
      {"grows to what is needed", 0, 100, 9000, 9100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBuffer b;
    std::string front(c.consumed, 'x');
    std::string unread;
    // The letters change from byte to byte, so unread data moved to the wrong offset would not
    // compare equal.
    for (size_t i = 0; i < c.unread; ++i) unread += static_cast<char>('a' + i % 26);
    b.WriteString(front + unread);
    std::string skipped;
    // In the rows with nothing consumed this reads zero bytes, which must succeed.
    ASSERT_TRUE(b.ReadString(skipped, c.consumed));
    std::string more(c.write, 'n');
    b.WriteString(more);
    EXPECT_EQ(c.capacity, b.Capacity());
    EXPECT_EQ(unread + more, std::string(b.Data(), b.Length()));
  }
  // Built from a string, the buffer takes exactly its length and not the 4096 of an empty one.
  ByteBuffer text("hello");
  EXPECT_EQ(5u, text.Capacity());
  EXPECT_EQ("hello", std::string(text.Data(), text.Length()));
}

TEST(ByteBufferTest, ResizeAndShift) {
  ByteBuffer b("abcdef");
  b.Shift(2);
  EXPECT_EQ("cdef", std::string(b.Data(), b.Length()));
  b.Shift(b.Length() + 1);  // Too many: nothing changes.
  EXPECT_EQ("cdef", std::string(b.Data(), b.Length()));
  b.Resize(2);  // Shrinks; the unread bytes beyond it go.
  EXPECT_EQ(2u, b.Capacity());
  EXPECT_EQ("cd", std::string(b.Data(), b.Length()));
  // Dropping exactly the unread length is allowed; one more, as above, is ignored.
  b.Shift(b.Length());
  EXPECT_EQ(0u, b.Length());
}

}  // namespace
}  // namespace netbase
