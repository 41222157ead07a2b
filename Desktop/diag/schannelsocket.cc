#include "Desktop/diag/schannelsocket.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Desktop/diag/probesocket.h"

namespace {

// The most one handshake receive reads, and one record receive.
constexpr int kHandshakeReceive = 0x10000;
constexpr int kRecordReceive = static_cast<int>(netbase::TlsClientSession::kMaxRecordPlaintext) + 2048;

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Calls |step| (offset, bytes left) until |length| bytes are done or a step
// gives 0 or less: the count done.
template <typename Step>
int Repeat(int length, Step step) {
  int done = 0;
  while (done < length) {
    int n = step(done, length - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

SchannelSocket::SchannelSocket(int socket) : socket_(socket) {}

SchannelSocket::~SchannelSocket() {
  if (session_.established()) Shutdown();
}

void SchannelSocket::SetTargetName(const wchar_t* name) {
  target_name_.clear();
  if (!name) return;
  size_t length = std::wcslen(name);
  if (length > kMaxTargetName) return;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(name[i]);
    if (c == 0 || c > 0x10FFFF) {
      target_name_.clear();
      return;
    }
    AppendUtf8(&target_name_, c);
  }
}

void SchannelSocket::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  deadline_set_ = true;
}

bool SchannelSocket::WaitFor(bool readable) {
  if (!deadline_set_) return true;
  int left = probesocket::MillisecondsUntil(deadline_);
  probesocket::Wait w = readable ? probesocket::WaitReadable(socket_, left)
                                 : probesocket::WaitWritable(socket_, left);
  if (w == probesocket::Wait::kReady) return true;
  errno = ETIMEDOUT;
  return false;
}

int SchannelSocket::Connect() {
  certificate_ = CreateSelfSignedCertificate();
  if (context_started_ || session_.Init(target_name_, std::string()) != netbase::SEC_E_OK)
    return -1;
  return HandshakeLoop();
}

int SchannelSocket::HandshakeLoop() {
  std::vector<char> in, out;
  netbase::SECURITY_STATUS status;
  if (!context_started_) {
    status = session_.Handshake(&in, &out);
    if (status != netbase::SEC_I_CONTINUE_NEEDED) return -1;
    int n = static_cast<int>(out.size());
    if (SendRawAll(out.data(), n) != n) return -1;
    context_started_ = true;
  }
  std::vector<char> area(kHandshakeReceive);
  for (;;) {
    if (!extra_data_.empty()) {
      in.swap(extra_data_);
      extra_data_.clear();
    } else {
      int n = ReceiveRaw(area.data(), kHandshakeReceive);
      if (n <= 0) return -1;
      in.assign(area.data(), area.data() + n);
    }
    out.clear();
    status = session_.Handshake(&in, &out);
    if (!out.empty()) {
      int n = static_cast<int>(out.size());
      if (SendRawAll(out.data(), n) != n) return -1;
    }
    // An incomplete-credentials answer means the server ended the handshake
    // for want of a client certificate, which is never offered.
    if (status < 0 || status == netbase::SEC_I_INCOMPLETE_CREDENTIALS) return -1;
    if (status == netbase::SEC_E_OK) return 0;
  }
}

int SchannelSocket::Send(const void* data, int length) {
  if (!session_.established() || length < 0 || (length > 0 && !data)) return -1;
  const char* bytes = static_cast<const char*>(data);
  std::vector<char> out;
  int done = 0;
  while (done < length) {
    int chunk = std::min(length - done,
                         static_cast<int>(netbase::TlsClientSession::kMaxRecordPlaintext));
    out.clear();
    if (session_.Encrypt(bytes + done, chunk, &out) != netbase::SEC_E_OK) return -1;
    int n = static_cast<int>(out.size());
    int sent = SendRawAll(out.data(), n);
    if (sent != n) return sent;
    done += chunk;
  }
  return length;
}

int SchannelSocket::Receive(void* buffer, int capacity) {
  if (!session_.established() || capacity < 0 || (capacity > 0 && !buffer)) return -1;
  if (pending_.empty()) {
    std::vector<char> in, out;
    std::vector<char> area;
    for (;;) {
      netbase::SECURITY_STATUS status = session_.Decrypt(&in, &pending_, &out);
      if (!out.empty()) {
        int n = static_cast<int>(out.size());
        if (SendRawAll(out.data(), n) != n) return -1;
        out.clear();
      }
      if (status != netbase::SEC_E_OK) return -1;
      if (!pending_.empty()) break;
      if (session_.peer_closed()) return 0;
      if (!extra_data_.empty()) {
        in.swap(extra_data_);
        extra_data_.clear();
        continue;
      }
      if (area.empty()) area.resize(kRecordReceive);
      int n = ReceiveRaw(area.data(), kRecordReceive);
      if (n == 0) return 0;
      if (n < 0) return -1;
      in.assign(area.data(), area.data() + n);
    }
  }
  int n = std::min(capacity, static_cast<int>(pending_.size()));
  std::memcpy(buffer, pending_.data(), n);
  pending_.erase(pending_.begin(), pending_.begin() + n);
  return n;
}

int SchannelSocket::ReceiveAll(void* buffer, int length) {
  char* bytes = static_cast<char*>(buffer);
  return Repeat(length, [&](int at, int left) { return Receive(bytes + at, left); });
}

size_t SchannelSocket::BufferedPlaintext() {
  if (pending_.empty() && session_.established()) {
    std::vector<char> in, out;
    if (session_.Decrypt(&in, &pending_, &out) == netbase::SEC_E_OK && !out.empty())
      SendRawAll(out.data(), static_cast<int>(out.size()));
  }
  return pending_.size();
}

int SchannelSocket::SendRaw(const void* data, int length) {
  if (!WaitFor(false)) return -1;
  for (;;) {
    ssize_t n = ::send(socket_, data, length, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<int>(n);
  }
}

int SchannelSocket::ReceiveRaw(void* buffer, int length) {
  if (!WaitFor(true)) return -1;
  for (;;) {
    ssize_t n = ::recv(socket_, buffer, length, 0);
    if (n >= 0 || errno != EINTR) return static_cast<int>(n);
  }
}

int SchannelSocket::SendRawAll(const void* data, int length) {
  const char* bytes = static_cast<const char*>(data);
  return Repeat(length, [&](int at, int left) { return SendRaw(bytes + at, left); });
}

int SchannelSocket::ReceiveRawAll(void* buffer, int length) {
  char* bytes = static_cast<char*>(buffer);
  return Repeat(length, [&](int at, int left) { return ReceiveRaw(bytes + at, left); });
}

int SchannelSocket::Shutdown() {
  std::vector<char> out;
  if (session_.Shutdown(&out) != netbase::SEC_E_OK) return -1;
  if (out.empty()) return 1;
  int n = static_cast<int>(out.size());
  return SendRawAll(out.data(), n) == n ? n : -1;
}

void* SchannelSocket::CreateSelfSignedCertificate() { return nullptr; }

void SchannelSocket::ThrowOnFailure(netbase::SECURITY_STATUS status) {
  if (status < 0) throw std::runtime_error("TLS security call failed");
}
