// The media packet transform against the cipher alone: protect and unprotect
// of a 1200-byte RTP packet (a video slice) beside OpenSSL's EVP AES-128-CBC
// over the same 1200 encrypted bytes with a fresh IV each, in the same run.
// Rows count packets per second; the transform should cost little beyond the
// cipher.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "net/session/phone/srtpsession.h"

namespace {

const size_t kPacket = 1200;
const size_t kHeader = 12;
// Payload 1188 bytes, padded to 1200: the bytes both sides encrypt.
const size_t kEncrypted = 1200;

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> RtpPacket() {
  std::vector<uint8_t> p(kPacket, 0x5A);
  p[0] = 0x80;
  p[1] = 96;
  return p;
}

void BM_ProtectRtp1200(benchmark::State& state) {
  p2p::SrtpSession session;
  session.SetKey("AES_CBC_128", kKey, sizeof(kKey));
  std::vector<uint8_t> packet = RtpPacket();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t out_len = 0;
    if (!session.ProtectRtp(packet.data(), packet.size(), &out, &out_len)) state.SkipWithError("protect");
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtectRtp1200);

void BM_UnprotectRtp1200(benchmark::State& state) {
  p2p::SrtpSession session;
  session.SetKey("AES_CBC_128", kKey, sizeof(kKey));
  std::vector<uint8_t> packet = RtpPacket();
  uint8_t* wire = nullptr;
  size_t wire_len = 0;
  session.ProtectRtp(packet.data(), packet.size(), &wire, &wire_len);
  for (auto _ : state) {
    const uint8_t* out = nullptr;
    size_t out_len = 0;
    if (!session.UnprotectRtp(wire, wire_len, &out, &out_len)) state.SkipWithError("unprotect");
    benchmark::DoNotOptimize(out);
    if (out != wire) delete[] out;
  }
  delete[] wire;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnprotectRtp1200);

// The reference: the cipher alone, keyed once, over the same 1200 bytes per
// packet with the IV set per packet; no IV is drawn and nothing allocated.
void BM_EvpAes128CbcEncrypt1200(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> packet = RtpPacket();
  std::vector<uint8_t> out(kHeader + kEncrypted + 16);
  uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data() + kHeader, &n, packet.data() + kHeader, kEncrypted);
    benchmark::DoNotOptimize(out.data());
    iv[0] = out[kHeader];
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvpAes128CbcEncrypt1200);

void BM_EvpAes128CbcDecrypt1200(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> wire(kHeader + kEncrypted + 16, 0x3C);
  std::vector<uint8_t> out(wire.size());
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, wire.data() + kHeader + kEncrypted);
    int n = 0;
    EVP_DecryptUpdate(ctx, out.data() + kHeader, &n, wire.data() + kHeader, kEncrypted);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvpAes128CbcDecrypt1200);

}  // namespace

BENCHMARK_MAIN();
