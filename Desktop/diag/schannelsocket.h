// TLS over an already connected, blocking TCP socket, for the HTTPS probe:
// the client handshake, records sent and received, the closing
// notification, and raw sends and receives on the socket. The session is
// main's OpenSSL client session, so the server is always verified (its
// chain against the system's store and the trusted-CA setting's file, and
// its name), SNI is sent, no client certificate is offered and no key is
// made or stored.
//
// The socket stays the owner's: it is never closed here. With a deadline
// set, every socket wait ends by it (a silent or slow server cannot hold the
// caller longer); without one, the calls block as the socket does.
//
// One thread at a time; no lock.
#ifndef DESKTOP_DIAG_SCHANNELSOCKET_H_
#define DESKTOP_DIAG_SCHANNELSOCKET_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "net/base/openssltls.h"
#include "net/base/secstatus.h"

class SchannelSocket {
 public:
  typedef std::chrono::steady_clock Clock;

  // The longest target name taken, in characters.
  static constexpr size_t kMaxTargetName = 1000;

  explicit SchannelSocket(int socket);
  // Sends the closing notification when the session is up; leaves the
  // socket open.
  ~SchannelSocket();
  SchannelSocket(const SchannelSocket&) = delete;
  SchannelSocket& operator=(const SchannelSocket&) = delete;

  // The server's name the handshake verifies; a longer name than
  // kMaxTargetName leaves the target empty, and Connect then fails.
  void SetTargetName(const wchar_t* name);
  // The moment by which every later socket wait ends (and fails).
  void SetDeadline(Clock::time_point deadline);

  // The client handshake: 0 once established, -1 on any failure (a refused
  // certificate, the socket closing or failing, the deadline). OpenSSL
  // bounds what it holds of a handshake message.
  int Connect();
  // Encrypts |length| bytes into records and sends them: |length| when all
  // went out, else the count of the record part that did, or -1.
  int Send(const void* data, int length);
  // Up to |capacity| bytes of plaintext (held plaintext first; records that
  // carry none, such as session tickets, are read past): the count, 0 when
  // the peer closed, -1 on a failure.
  int Receive(void* buffer, int capacity);
  // Receive until |length| bytes came or a call gave 0 or -1: the count.
  int ReceiveAll(void* buffer, int length);
  // One unencrypted socket send or receive: the socket call's result.
  int SendRaw(const void* data, int length);
  int ReceiveRaw(void* buffer, int length);
  // Repeat until |length| bytes have gone or come, or a call gave 0 or an
  // error: the count.
  int SendRawAll(const void* data, int length);
  int ReceiveRawAll(void* buffer, int length);
  // Sends the closing notification: the bytes sent, 1 when there was
  // nothing to send, -1 on a failure.
  int Shutdown();

  // Plaintext that Receive can return without waiting on the socket
  // (decrypted bytes held and complete records already read).
  size_t BufferedPlaintext();

  // No machine key store here: always null, and the handshake goes without
  // a local certificate.
  void* CreateSelfSignedCertificate();
  // Throws std::runtime_error for a failure status (negative).
  static void ThrowOnFailure(netbase::SECURITY_STATUS status);

  // The negotiated protocol ("TLSv1.3"), "" before the handshake ended.
  std::string protocol() const { return session_.protocol(); }

 private:
  bool WaitFor(bool readable);
  int HandshakeLoop();

  int socket_;                    // Not owned.
  netbase::TlsClientSession session_;
  std::string target_name_;      // UTF-8.
  bool context_started_ = false;
  bool deadline_set_ = false;
  Clock::time_point deadline_;
  std::vector<char> extra_data_;  // Received bytes not yet handed to the session.
  std::vector<char> pending_;     // Decrypted bytes that did not fit the caller's buffer.
  void* certificate_ = nullptr;   // Always null: no local certificate.
};

#endif  // DESKTOP_DIAG_SCHANNELSOCKET_H_
