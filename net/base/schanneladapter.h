// The TLS client adapter. Its name is the one the rest of the system knows;
// the protocol runs over OpenSSL (openssltls.h), which always verifies the
// server's certificate chain and host name, and offers TLS 1.2 or newer.
//
// Lives on the thread that owns the wrapped socket's socket server; posts
// its deferred read and close notifications to that same thread's queue
// (Thread::Current), so it must be used on a runtime thread. No locks.
#ifndef NET_BASE_SCHANNELADAPTER_H_
#define NET_BASE_SCHANNELADAPTER_H_

#include <memory>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/ssladapter.h"

namespace netbase {

class SChannelAdapter : public SSLAdapter, public MessageHandler {
 public:
  enum SSLState {
    SSL_NONE,        // No TLS requested: everything passes through.
    SSL_PENDING,     // TLS requested; waiting for the wrapped socket to connect.
    SSL_CONNECTING,  // Handshake running.
    SSL_ESTABLISHED,
    SSL_FAILED,      // Sends and receives fail.
    SSL_CLOSED,      // Closed after TLS without restart: sends and receives
                     // fail until a new handshake; never clear text.
  };

  // The largest backlog of encrypted bytes Send adds to: Send accepts what
  // fits (one record more at most) and would-block when nothing does, until
  // the write event.
  static constexpr size_t kMaxPendingOutput = 256 * 1024;
  // The most decrypted bytes held for the user. While the readable buffer
  // holds this much the wrapped socket is not read, so a peer that sends
  // faster than the user reads waits in TCP's window, not in our memory;
  // reading resumes once the user takes bytes.
  static constexpr size_t kMaxReadableBuffer = 256 * 1024;

  explicit SChannelAdapter(AsyncSocket* socket);
  ~SChannelAdapter() override;

  int Send(const void* pv, size_t cb) override;
  int Recv(void* pv, size_t cb) override;
  int Close() override;
  ConnState GetState() const override;
  int StartHandshake(const char* hostname, bool restartable) override;

  SSLState ssl_state() const { return state_; }

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnReadEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;
  void OnMessage(Message* pmsg) override;

 private:
  struct Impl;

  int BeginSSL();
  int ContinueSSL();
  int ProcessContext(int status);
  int Read(size_t budget);
  int ReadAndDecrypt();
  int DecryptData();
  int Flush();
  void PostEvent();
  int RefuseTraffic();
  void Error(const char* context, int status, bool signal);
  size_t ReadableSize() const;

  SSLState state_ = SSL_NONE;
  std::string ssl_host_name_;
  bool restartable_ = false;
  bool signal_close_ = false;     // The socket closed with decrypted data unread.
  int close_error_ = 0;           // The error that close goes out with.
  bool read_paused_ = false;      // A read event was left unserved: the buffer was full.
  bool message_pending_ = false;  // A notification is queued for this adapter.
  bool failure_signalled_ = false;  // A close event reported the failure.
  std::unique_ptr<Impl> impl_;    // The TLS state; a fresh one after Close.
};

}  // namespace netbase

#endif  // NET_BASE_SCHANNELADAPTER_H_
