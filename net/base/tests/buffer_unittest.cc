/*
 * Checks the byte buffer's value semantics: deep copies, assignment, equality and the hexadecimal
 * stream form, and then SecureZero on a plain array. The buffers are built from small constant
 * arrays, so each expected length and byte can be read off the test.
 */
#include "net/base/buffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "net/base/helpers.h"

namespace netbase {
namespace {

// Goes through the stream operator of Buffer, which the tests expect to give two lower-case digits
// a byte and no separators.
std::string Hex(const Buffer& b) {
  std::ostringstream os;
  os << b;
  return os.str();
}

TEST(BufferTest, CopiesAreDeepAndAssignmentTakesTheOtherLength) {
  const uint8_t kBytes[] = {1, 2, 3, 4};
  Buffer a(kBytes, 4);
  Buffer b(a);
  ASSERT_NE(a.data(), b.data());
  b.data()[0] = 9;
  EXPECT_EQ(1, a.data()[0]);

  // Starts shorter than |a|, so an assignment that kept the old length would compare 2 bytes
  // instead of 4.
  Buffer c(kBytes, 2);
  c = a;
  EXPECT_EQ(4u, c.length());
  EXPECT_TRUE(c == a);
  c = Buffer();
  EXPECT_EQ(0u, c.length());
  EXPECT_EQ(nullptr, c.data());
}

TEST(BufferTest, AssignmentToItselfKeepsTheBytes) {
  const uint8_t kBytes[] = {0x01, 0xAB};
  Buffer a(kBytes, 2);
  // An assignment that dropped its old bytes before copying would lose them here, as source and
  // target are one object.
  Buffer& same = a;
  a = same;
  EXPECT_EQ("01ab", Hex(a));
}

TEST(BufferTest, Equality) {
  const uint8_t kOne[] = {1, 2};
  const uint8_t kTwo[] = {1, 3};
  struct Case {
    const char* name;
    Buffer left, right;
    bool equal;
  };
  const Case kCases[] = {
      {"two empty buffers", Buffer(), Buffer(), true},
      {"empty against zero length from bytes", Buffer(), Buffer(kOne, 0), true},
      {"empty against one byte", Buffer(), Buffer(kOne, 1), false},
      {"same bytes", Buffer(kOne, 2), Buffer(kOne, 2), true},
      {"one byte differs", Buffer(kOne, 2), Buffer(kTwo, 2), false},
      {"prefix only", Buffer(kOne, 1), Buffer(kOne, 2), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compared from both sides: a comparison over the left length alone would call the one-byte
    // prefix equal in one order only.
    EXPECT_EQ(c.equal, c.left == c.right);
    EXPECT_EQ(c.equal, c.right == c.left);
  }
}

TEST(BufferTest, HexFormAndNullSource) {
  const uint8_t kBytes[] = {0x01, 0xAB, 0x00, 0xF0};
  EXPECT_EQ("01ab00f0", Hex(Buffer(kBytes, 4)));
  EXPECT_EQ("", Hex(Buffer()));
  // No source: the bytes are there, and zero rather than left over.
  EXPECT_EQ("000000", Hex(Buffer(nullptr, 3)));
}

TEST(BufferTest, SecureZeroWipesTheBytes) {
  uint8_t key[16];
  p2p::CreateRandomBytes(key, sizeof(key));
  // Sets one bit, so the array cannot be all zero before the wipe and the check below proves
  // something.
  key[0] |= 1;
  SecureZero(key, sizeof(key));
  for (uint8_t b : key) EXPECT_EQ(0, b);
  SecureZero(nullptr, 4);  // Nothing to do; no fault.
}

}  // namespace
}  // namespace netbase
