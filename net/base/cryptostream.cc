#include "net/base/cryptostream.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>

#include <exception>

#include "net/base/logging.h"
#include "net/base/sehexception.h"

namespace netbase {

namespace {

// Runs |step| under a fault guard; an exception from the cipher or the
// wrapped stream is logged and becomes SR_ERROR, and the stream stays usable.
template <typename Step>
StreamResult Guarded(Step step) {
  try {
    mox::Win32_SEH_Handler guard;
    return step();
  } catch (const CryptoPP::Exception& e) {
    LOG(LS_ERROR) << "Error encrypting data chunk: " << e.what();
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "threw exception: " << e.what();
  } catch (...) {
    LOG(LS_ERROR) << "threw unknown exception";
  }
  return SR_ERROR;
}

}  // namespace

struct CryptoStream::Ciphers {
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption encryptor;
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption decryptor;
};

CryptoStream::CryptoStream(StreamInterface* stream, const Buffer& key)
    : stream_(stream), ciphers_(new Ciphers) {
  // The IV is the key material's first block: both peers derive it so.
  ciphers_->encryptor.SetKeyWithIV(key.data(), key.length(), key.data(),
                                   CryptoPP::AES::BLOCKSIZE);
  ciphers_->decryptor.SetKeyWithIV(key.data(), key.length(), key.data(),
                                   CryptoPP::AES::BLOCKSIZE);
}

CryptoStream::~CryptoStream() {
  Close();
  delete stream_;
  stream_ = nullptr;
}

StreamState CryptoStream::GetState() const { return stream_ ? stream_->GetState() : SS_CLOSED; }

StreamResult CryptoStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!stream_) return SR_ERROR;
  return Guarded([&] {
    const StreamResult result = stream_->Read(buffer, buffer_len, read, error);
    if (result != SR_SUCCESS) return result;
    auto* bytes = static_cast<CryptoPP::byte*>(buffer);
    ciphers_->encryptor.ProcessData(bytes, bytes, *read);
    return SR_SUCCESS;
  });
}

StreamResult CryptoStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  return Guarded([&] {
    // The interface hands the data in as const; this stream's contract is
    // that it is decrypted in place, so the caller's buffer changes.
    auto* bytes = static_cast<CryptoPP::byte*>(const_cast<void*>(data));
    ciphers_->decryptor.ProcessData(bytes, bytes, data_len);
    if (!stream_) return SR_ERROR;
    size_t local_written = 0;
    if (!written) written = &local_written;
    const StreamResult result = stream_->Write(data, data_len, written, error);
    if (result == SR_SUCCESS && *written == data_len) return SR_SUCCESS;
    if (result == SR_ERROR) return SR_ERROR;
    // Blocked, ended or short: the cipher already moved past these bytes.
    LOG(LS_ERROR) << "CryptoStream::Write: wrapped stream took " << (result == SR_SUCCESS ? *written : 0)
                  << " of " << data_len << " bytes";
    if (error) *error = 0;
    return SR_ERROR;
  });
}

void CryptoStream::Close() {
  if (stream_) stream_->Close();
}

bool CryptoStream::GetSize(size_t* /*size*/) const { return false; }

bool CryptoStream::ReserveSize(size_t /*size*/) { return true; }

bool CryptoStream::Rewind() { return false; }

}  // namespace netbase
