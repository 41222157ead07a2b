/*
 * Turns a clear RTP or RTCP packet into its encrypted form and back. SetKey must succeed before
 * either direction works; it keys the Crypto++ objects once, and each packet then only swaps its
 * own IV in. ProtectRtp pads a copy of the packet, takes an IV from the pool through NextIv and
 * encrypts in place. UnprotectRtp reads the IV from the packet's tail, decrypts a copy and strips
 * the padding. The cipher objects and the pool are shared between calls without a lock.
 */
#include "net/session/phone/srtpsession.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>

#include <cstring>
#include <new>

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/session/phone/cryptoparams.h"
#include "net/session/phone/rtputils.h"

namespace p2p {

// CBC carries chaining state within an object, so each direction has its own.
struct SrtpSession::Cipher {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption;
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption;
};

namespace {

// The sequence number for a log line, -1 when the packet has none.
int SeqNumOf(const void* data, size_t len) {
  int seq = -1;
  GetRtpSeqNum(data, len, &seq);
  return seq;
}

// Runs one cipher step; an exception is logged (a Crypto++ one after
// |crypto_error|) and gives false.
template <class Step>
bool RunCipherStep(const char* crypto_error, Step step) {
  // Crypto++ exceptions derive from std::exception, so their handler has to come first, or the
  // general one would take them and |crypto_error| would not be logged.
  try {
    step();
    return true;
  } catch (const CryptoPP::Exception& e) {
    LOG(LS_ERROR) << crypto_error << e.what();
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "threw exception: " << e.what();
  } catch (...) {
    LOG(LS_ERROR) << "threw unknown exception";
  }
  return false;
}

}  // namespace

// An offset at the end marks the pool as empty, so the first NextIv fills it before reading.
SrtpSession::SrtpSession() : iv_pool_next_(kIvPoolSize) {}

// Defined where Cipher is a complete type, which unique_ptr needs to delete it.
SrtpSession::~SrtpSession() { netbase::SecureZero(iv_pool_, sizeof(iv_pool_)); }

// The pool size is a multiple of the block size, so the offset runs 0, 16, ... 1008 and then lands
// exactly on 1024, where the next call refills.
void SrtpSession::NextIv(uint8_t* iv) {
  if (iv_pool_next_ >= kIvPoolSize) {
    CreateRandomBytes(iv_pool_, kIvPoolSize);
    iv_pool_next_ = 0;
  }
  memcpy(iv, iv_pool_ + iv_pool_next_, kBlockSize);
  netbase::SecureZero(iv_pool_ + iv_pool_next_, kBlockSize);
  iv_pool_next_ += kBlockSize;
}

bool SrtpSession::SetKey(const std::string& cipher_suite, const uint8_t* key, size_t len) {
  if (cipher_suite != CS_AES_CBC_128) {
    LOG(LS_WARNING) << "Failed to create SRTP session: unsupported"
                    << " cipher_suite " << cipher_suite;
    return false;
  }
  if (!key || len != static_cast<size_t>(kCryptoKeyLength)) {
    LOG(LS_WARNING) << "Failed to create SRTP session: invalid key";
    return false;
  }
  // Keyed aside in a local, so that an exception in either call leaves the current cipher and key
  // as they were.
  std::unique_ptr<Cipher> cipher(new Cipher);
  // Only a placeholder that keying asks for: both packet paths call Resynchronize with the
  // packet's own IV before they process data.
  const uint8_t zero_iv[kBlockSize] = {};
  try {
    cipher->encryption.SetKeyWithIV(key, len, zero_iv, sizeof(zero_iv));
    cipher->decryption.SetKeyWithIV(key, len, zero_iv, sizeof(zero_iv));
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "threw exception: " << e.what();
    return false;
  }
  key_ = netbase::Buffer(key, len);
  cipher_ = std::move(cipher);
  return true;
}

bool SrtpSession::ProtectRtp(const void* data, size_t len, uint8_t** out, size_t* out_len) {
  size_t header = 0;
  if (!GetRtpOrRtcpHeaderLength(data, len, &header)) {
    LOG(LS_ERROR) << "Unable to get header! This is likely not an RTP or RTCP packet!";
    return false;
  }
  if (!cipher_) {
    LOG(LS_ERROR) << "Failed to protect packet: the SRTP session has no key";
    return false;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // With a 12-byte header and 32 bytes in all, 20 bytes are payload: rest is 4, pad is 12, and the
  // result is 44 bytes plus the IV, 60. A payload that already fills its blocks gets no padding.
  const size_t rest = (len - header) % kBlockSize;
  const size_t pad = rest ? kBlockSize - rest : 0;
  // A padding count the packet carries already is kept within the new one.
  const size_t old_pad = (pad && (in[0] & 0x20)) ? in[len - 1] : 0;
  if (pad + old_pad > 0xFF) {
    LOG(LS_ERROR) << "Padding byte is WRONG! " << pad + old_pad
                  << " does not fit in one byte, seqnum = " << SeqNumOf(data, len);
    return false;
  }
  const size_t allocated = len + pad + kBlockSize;
  uint8_t* buf = new (std::nothrow) uint8_t[allocated];
  if (!buf) {
    LOG(LS_WARNING) << "Failed to allocate encryption buffer, seqnum = " << SeqNumOf(data, len);
    return false;
  }
  memcpy(buf, in, len);
  size_t length = len + pad;
  if (pad) {
    buf[0] |= 0x20;
    // The count goes in the last byte and includes itself, so only pad - 1 bytes are zeroed; with
    // a pad of 1 that is none.
    memset(buf + len, 0, pad - 1);
    buf[length - 1] = static_cast<uint8_t>(pad + old_pad);
  }
  const size_t encrypted = length - header;
  if (encrypted % kBlockSize != 0) {
    LOG(LS_ERROR) << "Payload is not a multiple of " << kBlockSize << "! Found " << encrypted
                  << " instead. Header len: " << header;
    delete[] buf;
    return false;
  }
  const bool encrypted_ok = RunCipherStep("Error encrypting packet: ", [&] {
    // The IV is written straight into its final place behind the payload, which the encryption
    // does not touch.
    uint8_t* iv = buf + length;
    NextIv(iv);
    cipher_->encryption.Resynchronize(iv, kBlockSize);
    if (encrypted) cipher_->encryption.ProcessData(buf + header, buf + header, encrypted);
  });
  if (!encrypted_ok) {
    delete[] buf;
    return false;
  }
  length += kBlockSize;
  if (length > allocated) {
    LOG(LS_ERROR) << "Output length is greater than the buffer size! What happened?! " << length
                  << " > " << allocated;
    delete[] buf;
    return false;
  }
  *out = buf;
  *out_len = length;
  return true;
}

bool SrtpSession::UnprotectRtp(const void* data, size_t len, const uint8_t** out,
                               size_t* out_len) {
  size_t header = 0;
  if (!GetRtpOrRtcpHeaderLength(data, len, &header)) {
    LOG(LS_ERROR) << "Unable to get header! This is likely not an RTP or RTCP packet!";
    return false;
  }
  const bool rtcp = IsRtcpPacket(data, len);
  *out = static_cast<const uint8_t*>(data);
  *out_len = len;
  if (!cipher_) {
    LOG(LS_ERROR) << "Failed to unprotect packet: the SRTP session has no key";
    return false;
  }
  // Signed: a packet shorter than its header and IV has a negative payload.
  const long cipher_end = static_cast<long>(len) - static_cast<long>(kBlockSize);
  // The sign test is needed beside the remainder: 12 bytes that are all header give -16, which
  // divides evenly by 16.
  const long encrypted = cipher_end - static_cast<long>(header);
  if (encrypted < 0 || encrypted % static_cast<long>(kBlockSize) != 0) {
    LOG(LS_ERROR) << "Payload is not a multiple of " << kBlockSize << "! Found " << encrypted
                  << " instead. Header len: " << header;
    return false;
  }
  uint8_t* buf = new (std::nothrow) uint8_t[len];
  if (!buf) {
    LOG(LS_WARNING) << "Failed to allocate decryption buffer, seqnum = " << SeqNumOf(data, len);
    return false;
  }
  memcpy(buf, data, len);
  const bool decrypted_ok = RunCipherStep("Error decrypting packet: ", [&] {
    cipher_->decryption.Resynchronize(buf + cipher_end, kBlockSize);
    if (encrypted) {
      cipher_->decryption.ProcessData(buf + header, buf + header, static_cast<size_t>(encrypted));
    }
  });
  // |*out| still points at the input here, so the copy is freed. Once |*out| is set to it below,
  // the caller owns it, even when a padding check returns false.
  if (!decrypted_ok) {
    delete[] buf;
    return false;
  }
  *out = buf;
  *out_len = header + static_cast<size_t>(encrypted);
  if (buf[0] & 0x20) {
    // The count is read from decrypted data and may hold anything, so it is checked before use. In
    // the 60-byte example it is 12, and 44 - 12 gives back the 32 bytes.
    const size_t count = buf[*out_len - 1];
    if (count >= *out_len) {
      LOG(LS_ERROR) << "Padding byte is WRONG! " << count << " > " << *out_len
                    << " ! Can't have padding bigger than the whole packet!";
      if (rtcp) {
        LOG(LS_ERROR) << "Packet is an incorrectly handled rtcp packet!";
      }
      return false;
    }
    // The padding lies inside the payload: a larger count would cut into
    // the header and hand on a packet shorter than its own header.
    if (count > static_cast<size_t>(encrypted)) {
      LOG(LS_ERROR) << "Padding byte is WRONG! " << count << " > " << encrypted
                    << " ! Can't have padding bigger than the payload!";
      if (rtcp) {
        LOG(LS_ERROR) << "Packet is an incorrectly handled rtcp packet!";
      }
      return false;
    }
    *out_len -= count;
    // The padding is gone, so the bit must go too, or a later reader would strip payload bytes as
    // padding.
    buf[0] &= ~0x20;
  }
  return true;
}

}  // namespace p2p
