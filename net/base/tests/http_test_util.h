// Helpers of the HTTP unit tests: pumping a socket server until something
// happens, and a scripted peer on a real loopback TCP connection.
#ifndef NET_BASE_TESTS_HTTP_TEST_UTIL_H_
#define NET_BASE_TESTS_HTTP_TEST_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/base/asyncsocket.h"
#include "net/base/diskcache.h"
#include "net/base/httpbase.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"

namespace netbase {
namespace testing_http {

// Runs the socket server until |done| holds or |timeout_ms| pass.
inline bool PumpUntil(SocketServer* ss, const std::function<bool()>& done,
                      int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ss->Wait(20, true);
  }
  return true;
}

// Runs |thread|'s queue until |done| holds or |timeout_ms| pass. The
// process's own wrapper of the calling thread, when there is one and it is
// not |thread|, is served too: servers' timers and signal threads' work-done
// messages go to Thread::Current().
inline bool PumpThreadUntil(Thread* thread, const std::function<bool()>& done,
                            int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    thread->ProcessMessages(10);
    if (Thread::Current() && Thread::Current() != thread) Thread::Current()->ProcessMessages(0);
  }
  return true;
}

// How often |what| occurs in |text|.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A disk cache over a fresh temporary folder, emptied and removed when it
// goes. Whoever holds its streams must let them go first.
class TempDiskCache : public FileDiskCache {
 public:
  explicit TempDiskCache(size_t limit = 1 << 20) {
    char tmpl[] = "/tmp/tovo-http-cache-XXXXXX";
    if (mkdtemp(tmpl)) {
      folder_name_ = std::string(tmpl) + "/";
      ready_ = Initialize(folder_name_, limit);
    }
  }
  ~TempDiskCache() override {
    if (folder_name_.empty()) return;
    Purge();
    rmdir(folder_name_.c_str());
  }
  bool ready() const { return ready_; }

 private:
  std::string folder_name_;
  bool ready_ = false;
};

// Listens on a loopback port, accepts connections and plays the other side
// of an exchange: records what it receives, sends what the test scripts.
class ScriptedPeer : public sigs::has_slots<> {
 public:
  explicit ScriptedPeer(SocketServer* ss) : listener_(ss->CreateAsyncSocket(SOCK_STREAM)) {
    listener_->Bind(SocketAddress("127.0.0.1", 0));
    listener_->Listen(5);
    listener_->SignalReadEvent.connect(this, &ScriptedPeer::OnAccept);
  }
  ~ScriptedPeer() override {
    if (conn_) conn_->Close();
  }

  SocketAddress address() const { return listener_->GetLocalAddress(); }
  bool connected() const { return conn_ != nullptr; }
  int accepts() const { return accepts_; }
  const std::string& received() const { return received_; }
  void Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      int n = conn_->Send(data.data() + sent, data.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  void CloseConnection() { conn_->Close(); }
  bool peer_closed() const { return peer_closed_; }

 private:
  void OnAccept(AsyncSocket* socket) {
    Socket* s = listener_->Accept(nullptr);
    if (!s) return;
    ++accepts_;
    conn_.reset(static_cast<AsyncSocket*>(s));
    conn_->SignalReadEvent.connect(this, &ScriptedPeer::OnRead);
    conn_->SignalCloseEvent.connect(this, &ScriptedPeer::OnClose);
  }
  void OnRead(AsyncSocket* socket) {
    char buf[4096];
    int n;
    while ((n = socket->Recv(buf, sizeof(buf))) > 0) received_.append(buf, static_cast<size_t>(n));
  }
  void OnClose(AsyncSocket* socket, int error) { peer_closed_ = true; }

  std::unique_ptr<AsyncSocket> listener_;
  std::unique_ptr<AsyncSocket> conn_;
  std::string received_;
  int accepts_ = 0;
  bool peer_closed_ = false;
};

// Records what an HttpBase tells its owner.
class RecordingNotify : public IHttpNotify {
 public:
  HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override {
    ++headers;
    return header_result;
  }
  void onHttpComplete(HttpMode m, HttpError e) override {
    ++completions;
    mode = m;
    err = e;
    if (on_complete) on_complete(m, e);
  }
  void onHttpClosed(HttpError e) override {
    ++closes;
    closed_err = e;
  }

  int headers = 0;
  int completions = 0;
  int closes = 0;
  HttpMode mode = HM_NONE;
  HttpError err = HE_DEFAULT;
  HttpError closed_err = HE_DEFAULT;
  HttpError header_result = HE_NONE;
  std::function<void(HttpMode, HttpError)> on_complete;
};

}  // namespace testing_http
}  // namespace netbase

#endif  // NET_BASE_TESTS_HTTP_TEST_UTIL_H_
