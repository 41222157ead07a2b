// A 100 MB file copied with Flow from the disk to a tmpfs and moved back
// across the two file systems keeps every byte (SHA-256 of each copy).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/base/fileutils.h"
#include "net/base/pathutils.h"
#include "net/base/stream.h"

namespace {

const long kTmpfsMagic = 0x01021994;
const size_t kFileSize = 100u * 1000 * 1000;
// Room each side needs: the test holds two copies at once on either file
// system, and the tests running beside it need room of their own.
const unsigned long long kRoomNeeded = 2ull * kFileSize + (256ull << 20);

unsigned long long FreeBytes(const std::string& path) {
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) return 0;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

std::string Sha256OfFile(const std::string& path) {
  netbase::FileStream file;
  if (!file.Open(path, "rb")) return "unreadable";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  size_t read = 0;
  while (file.Read(buffer.data(), buffer.size(), &read, nullptr) == netbase::SR_SUCCESS) {
    EVP_DigestUpdate(ctx, buffer.data(), read);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

class FlowAndMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != kTmpfsMagic) {
      GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    char shm[] = "/dev/shm/tovo-flow-XXXXXX";
    ASSERT_TRUE(mkdtemp(shm));
    tmpfs_ = std::string(shm) + "/";
    // The disk side lives in the build tree, which is not a tmpfs.
    char disk[] = "tovo-flow-XXXXXX";
    ASSERT_TRUE(mkdtemp(disk));
    char* cwd = getcwd(nullptr, 0);
    disk_ = std::string(cwd) + "/" + disk + "/";
    free(cwd);
    ASSERT_EQ(0, statfs(disk_.c_str(), &fs));
    if (fs.f_type == kTmpfsMagic) GTEST_SKIP() << "the build tree is on a tmpfs too";
    struct stat a, b;
    ASSERT_EQ(0, stat(tmpfs_.c_str(), &a));
    ASSERT_EQ(0, stat(disk_.c_str(), &b));
    ASSERT_NE(a.st_dev, b.st_dev);
    // A full disk here would fail this test and, worse, every test that
    // writes a file beside it.
    for (const std::string& side : {tmpfs_, disk_}) {
      if (FreeBytes(side) < kRoomNeeded) {
        GTEST_SKIP() << "only " << (FreeBytes(side) >> 20) << " MB free on " << side << ", "
                     << (kRoomNeeded >> 20) << " MB needed";
      }
    }
  }
  void TearDown() override {
    if (!tmpfs_.empty()) netbase::Filesystem::DeleteFile(netbase::Pathname(tmpfs_));
    if (!disk_.empty()) netbase::Filesystem::DeleteFile(netbase::Pathname(disk_));
  }
  std::string tmpfs_, disk_;
};

TEST_F(FlowAndMoveTest, HundredMegabytesSurviveFlowAndCrossDeviceMoves) {
  // Write the original: a pseudo-random pattern, so that misplaced blocks show.
  const std::string original = disk_ + "original.bin";
  {
    netbase::FileStream out;
    ASSERT_TRUE(out.Open(original, "wb"));
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t written = 0; written < kFileSize;) {
      for (uint64_t& v : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = x;
      }
      size_t n = std::min(kFileSize - written, block.size() * sizeof(uint64_t));
      ASSERT_EQ(netbase::SR_SUCCESS, netbase::WriteAll(&out, block.data(), n, nullptr, nullptr));
      written += n;
    }
  }
  const std::string expected = Sha256OfFile(original);

  // Flow from the disk into the tmpfs.
  const std::string copy = tmpfs_ + "copy.bin";
  {
    netbase::FileStream source, sink;
    ASSERT_TRUE(source.Open(original, "rb"));
    ASSERT_TRUE(sink.Open(copy, "wb"));
    std::vector<char> buffer(65536);
    ASSERT_EQ(netbase::SR_SUCCESS,
              netbase::Flow(&source, buffer.data(), buffer.size(), &sink));
  }
  size_t size = 0;
  ASSERT_TRUE(netbase::Filesystem::GetFileSize(netbase::Pathname(copy), &size));
  EXPECT_EQ(kFileSize, size);
  EXPECT_EQ(expected, Sha256OfFile(copy));

  // Move it back to the disk: a different file system, so it is copied and
  // the tmpfs file removed. The original is in the way first: no replacing.
  EXPECT_FALSE(netbase::Filesystem::MoveFile(netbase::Pathname(copy), netbase::Pathname(original)));
  EXPECT_TRUE(netbase::Filesystem::FileExists(netbase::Pathname(copy)));
  const std::string moved = disk_ + "moved.bin";
  ASSERT_TRUE(netbase::Filesystem::MoveFile(netbase::Pathname(copy), netbase::Pathname(moved)));
  EXPECT_FALSE(netbase::Filesystem::FileExists(netbase::Pathname(copy)));
  EXPECT_EQ(expected, Sha256OfFile(moved));

  // And the other way, disk to tmpfs.
  const std::string back = tmpfs_ + "back.bin";
  ASSERT_TRUE(netbase::Filesystem::MoveFile(netbase::Pathname(moved), netbase::Pathname(back)));
  EXPECT_FALSE(netbase::Filesystem::FileExists(netbase::Pathname(moved)));
  EXPECT_EQ(expected, Sha256OfFile(back));
}

}  // namespace
