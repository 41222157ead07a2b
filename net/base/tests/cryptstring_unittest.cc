/*
 * Checks that a CryptString starts empty, copies its text out with or without a terminator, and
 * owns a separate clone of its implementation after construction and assignment.
 */
#include "net/base/cryptstring.h"

#include <gtest/gtest.h>

#include <vector>

namespace netbase {
namespace {

TEST(CryptStringTest, DefaultIsEmpty) {
  CryptString s;
  EXPECT_EQ(0u, s.GetLength());
  EXPECT_TRUE(s.empty());
  // The 'x' shows that even an empty string writes its terminator.
  char buf[1] = {'x'};
  s.CopyTo(buf, true);
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ("", s.CopyToString());
}

TEST(CryptStringTest, CopiesOutWithAndWithoutTerminator) {
  CryptString s{InsecureCryptStringImpl("s3cret")};
  ASSERT_EQ(6u, s.GetLength());
  // One byte more than the text; it stays 'x' until the copy that asks for a terminator.
  std::vector<char> buf(s.GetLength() + 1, 'x');
  s.CopyTo(buf.data(), false);
  EXPECT_EQ('x', buf[6]);
  EXPECT_EQ("s3cret", std::string(buf.data(), 6));
  s.CopyTo(buf.data(), true);
  EXPECT_STREQ("s3cret", buf.data());
}

TEST(CryptStringTest, CopyClonesTheImplementation) {
  InsecureCryptStringImpl impl("one");
  CryptString a(impl);
  impl.password() = "changed";  // The string holds its own clone.
  CryptString b = a;
  a.Clear();
  EXPECT_EQ("one", b.CopyToString());
  EXPECT_EQ(0u, a.GetLength());
  a = b;
  EXPECT_EQ("one", a.CopyToString());
  // Self-assignment must not drop the clone before copying it.
  a = a;
  EXPECT_EQ("one", a.CopyToString());
}

}  // namespace
}  // namespace netbase
