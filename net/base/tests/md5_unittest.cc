/*
 * Checks MD5 against fixed digests and against the md5sum tool on generated data.
 */
#include "net/base/md5.h"

#include <gtest/gtest.h>

#include "net/base/tests/systemtool.h"

namespace netbase {
namespace {

TEST(Md5Test, KnownDigests) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", MD5(""));
  EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", MD5("a"));
  EXPECT_EQ("9e107d9d372bb6826bd81d3542a419d6", MD5("The quick brown fox jumps over the lazy dog"));
}

TEST(Md5Test, AgreesWithMd5sum) {
  std::mt19937 rng(99);
  // 55 bytes plus one padding byte and the 8-byte length just fill a 64-byte block; 56 spill into
  // a second.
  for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 1000u, 70000u}) {
    std::string data = testing::GeneratedBytes(&rng, length);
    std::string tool = testing::RunTool("md5sum {}", data).substr(0, 32);
    EXPECT_EQ(tool, MD5(data)) << "length " << length;
  }
}

}  // namespace
}  // namespace netbase
