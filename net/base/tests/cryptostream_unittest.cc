/*
 * Checks a stream wrapper that encrypts what is read through it and decrypts what is written
 * through it, with AES-128 in CFB mode and the key as the initial vector. Encrypt() makes the
 * ciphertext by reading, and the tests then write it back in other chunk sizes or hand it to the
 * openssl program. StuckStream stands in for a wrapped stream that blocks, ends or takes only part
 * of a write. The cipher advances with the bytes moved, so chunk borders must not matter and a
 * read that moves nothing must not advance it.
 */
#include "net/base/cryptostream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "net/base/stream.h"
#include "net/base/tests/systemtool.h"

namespace netbase {
namespace {

const char kKey[] = "0123456789abcdef";
// The bytes of kKey in hexadecimal, '0' being 30 and 'a' 61, as the openssl command line wants
// them. The two constants must change together.
const char kKeyHex[] = "30313233343536373839616263646566";

// 16 leaves out the terminating zero of kKey.
Buffer Key() { return Buffer(kKey, 16); }

// Reads a memory stream of |plain| through a crypto stream in the chunk sizes
// |chunks| (repeated) and returns the ciphertext.
std::string Encrypt(const std::string& plain, const std::vector<size_t>& chunks) {
  CryptoStream stream(new MemoryStream(plain.data(), plain.size()), Key());
  std::string out;
  // Counts bytes received and not chunks asked for, so a read may return less than |want|.
  for (size_t i = 0; out.size() < plain.size(); ++i) {
    char buf[70000];
    size_t n = 0;
    const size_t want = std::min(chunks[i % chunks.size()], sizeof buf);
    // A failed read ends the loop with too little output, which the callers notice by comparing
    // sizes or bytes.
    if (stream.Read(buf, want, &n, nullptr) != SR_SUCCESS) break;
    out.append(buf, n);
  }
  return out;
}

// A stream whose every read or write answers |result| and moves nothing.
class StuckStream : public StreamInterface {
 public:
  explicit StuckStream(StreamResult result) : result_(result) {}
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void*, size_t, size_t*, int*) override { return result_; }
  StreamResult Write(const void*, size_t len, size_t* written, int*) override {
    if (result_ == SR_SUCCESS && written) *written = len / 2;  // A short write.
    return result_;
  }
  void Close() override {}
  // Answers true with a size, so a false from the wrapper is the wrapper's own decision.
  bool GetSize(size_t* size) const override {
    *size = 42;
    return true;
  }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return true; }

 private:
  StreamResult result_;
};

// 17 bytes are one more than an AES block. The chunks 5, 5, 7 stop inside the first block twice
// and cross its border in the third read, where the cipher must carry on from a partly used block.
TEST(CryptoStreamTest, ChunkedReadsGiveTheCiphertextOfOneRead) {
  const std::string plain = "seventeen bytes!!";
  ASSERT_EQ(17u, plain.size());
  const std::string whole = Encrypt(plain, {17});
  EXPECT_EQ(whole, Encrypt(plain, {5, 5, 7}));
  EXPECT_NE(plain, whole);
  // One byte in gives one byte out: the mode needs no padding.
  EXPECT_EQ(1u, Encrypt("x", {16}).size());
}

TEST(CryptoStreamTest, WritesInAnyChunkingDecryptToThePlaintext) {
  std::mt19937 rng(79);
  const std::string plain = testing::GeneratedBytes(&rng, 300001);
  const std::string cipher = Encrypt(plain, {1, 4096, 15, 65536, 17});
  auto* sink = new MemoryStream;
  CryptoStream decrypt(sink, Key());
  // Write decrypts the caller's bytes in place, so it works on a copy.
  std::string copy = cipher;
  for (size_t at = 0; at < copy.size();) {
    // Between 1 and 20000 bytes, cut to what is left; these borders do not match those used for
    // encrypting.
    const size_t n = std::min<size_t>(rng() % 20000 + 1, copy.size() - at);
    size_t written = 0;
    ASSERT_EQ(SR_SUCCESS, decrypt.Write(&copy[at], n, &written, nullptr));
    ASSERT_EQ(n, written);
    at += n;
  }
  size_t size = 0;
  ASSERT_TRUE(sink->GetSize(&size));
  EXPECT_EQ(plain, std::string(sink->GetBuffer(), size));
}

TEST(CryptoStreamTest, OpensslDecryptsTheCiphertextWithTheKeyAsIv) {
  std::mt19937 rng(80);
  const std::string plain = testing::GeneratedBytes(&rng, 1 << 20);
  const std::string cipher = Encrypt(plain, {999, 65536, 3});
  // Equal sizes also show that Encrypt() did not stop early.
  ASSERT_EQ(plain.size(), cipher.size());
  const std::string out = testing::RunTool(
      std::string("openssl enc -d -aes-128-cfb -K ") + kKeyHex + " -iv " + kKeyHex + " -in {}",
      cipher);
  // A plain truth check, as EXPECT_EQ would print a megabyte of binary data on failure.
  EXPECT_TRUE(out == plain) << "openssl gave " << out.size() << " bytes";
}

TEST(CryptoStreamTest, BlockAndEndPassThroughWithTheCipherUnmoved) {
  for (StreamResult result : {SR_BLOCK, SR_EOS}) {
    SCOPED_TRACE(result);
    CryptoStream stuck(new StuckStream(result), Key());
    char buf[16];
    size_t n = 0;
    EXPECT_EQ(result, stuck.Read(buf, sizeof buf, &n, nullptr));
  }
  // The cipher position is unchanged: a stream that blocked first still
  // gives the ciphertext of a fresh one.
  auto* inner = new MemoryStream;
  CryptoStream stream(inner, Key());
  char buf[17];
  size_t n = 0;
  EXPECT_EQ(SR_EOS, stream.Read(buf, sizeof buf, &n, nullptr));
  // The stream was empty for the first read and has data now. Had that read advanced the cipher,
  // the ciphertext would differ from the one Encrypt() makes with a fresh stream.
  inner->SetContents("seventeen bytes!!", 17);
  ASSERT_EQ(SR_SUCCESS, stream.Read(buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(Encrypt("seventeen bytes!!", {17}), std::string(buf, n));
}

TEST(CryptoStreamTest, SizeIsNeverReported) {
  // The wrapped stream says yes to all three calls, so the two refusals come from CryptoStream.
  CryptoStream stream(new StuckStream(SR_BLOCK), Key());
  size_t size = 0;
  EXPECT_FALSE(stream.GetSize(&size));
  EXPECT_TRUE(stream.ReserveSize(10));
  EXPECT_FALSE(stream.Rewind());
}

TEST(CryptoStreamTest, WithoutAStreamItIsClosedAndFails) {
  CryptoStream stream(nullptr, Key());
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  char buf[8] = {};
  size_t n = 0;
  EXPECT_EQ(SR_ERROR, stream.Read(buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(SR_ERROR, stream.Write(buf, sizeof buf, &n, nullptr));
}

// A write the wrapped stream does not take whole is an error: the bytes were
// decrypted in place already, and a retry would decrypt them twice.
TEST(CryptoStreamTest, ShortOrBlockedWriteOfTheWrappedStreamIsAnError) {
  struct Case {
    const char* name;
    // On "short" the wrapped stream reports success with 16 of 32 bytes taken. "blocked" and
    // "ended" must become SR_ERROR too, although a read passes the same results through.
    StreamResult inner;
  } cases[] = {{"short", SR_SUCCESS}, {"blocked", SR_BLOCK}, {"ended", SR_EOS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoStream stream(new StuckStream(c.inner), Key());
    char data[32] = {};
    size_t written = 0;
    EXPECT_EQ(SR_ERROR, stream.Write(data, sizeof data, &written, nullptr));
  }
}

}  // namespace
}  // namespace netbase
