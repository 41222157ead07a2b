// Test support: one end of a pseudo-TCP tunnel between two client
// instances. An IM session signed in to a test-bed server (the call
// client of tests/support/p2pcallclient.h) speaks Jingle sessions of a test
// type of its own, and each such session, made here or received, carries
// one PseudoTcpChannel named kTunnelChannel, whose stream a thread of this
// end reads and writes: random bytes out, hashed with SHA-256 as they are
// accepted, and every byte in hashed the same way. What the stream and the
// channel do is told as lines (below), in-process to a listener or, run as
// the rig's tunnel peer (tunnel_peer, or a benchmark as itself), on stdout:
//   out: OPEN <full jid>          once signed in (FAILED and exit 1 if not)
//   in:  CALL <full jid> [close]  a session, its channel and stream; with
//                                 "close" the stream is closed at once
//   out: EVENT <events> <error>   the stream's first event and each one
//                                 with SE_OPEN or SE_CLOSE
//        CLOSED <error>           an SE_CLOSE
//   in:  SEND <bytes> [close]     writes that many random bytes; "close"
//                                 closes the stream once all are accepted
//   out: WRITTEN <bytes> <sha-256 hex>
//   in:  EXPECT <bytes>           out: RECEIVED <bytes> <sha-256 hex> once
//                                 that many arrived
//   out: READERR|WRITEERR <result> <error>  a read or write that failed
//   in:  CLOSE                    closes the stream (and deletes it)
//   in:  PROBE                    out: PROBE <state> <read result> <error>
//                                 (a one-byte read)
//   in:  RESET                    sends one segment with the reset flag
//                                 on the tunnel's transport channel
//   out: LOG <text>               the channel's log lines of its MTU (and
//                                 its UDP sockets' read buffers) and of
//                                 its teardown
//   out: STATE <session state>, ENDED   the Jingle session's
//   in:  HANGUP                   terminates the session
//   in:  QUIT (or end of input)   closes the stream, ends the session,
//                                 waits for the channel to be deleted
// Arguments: <env file> alice|bob <session time-out, s> [<run limit, s>]
// (the env file: the rig's Prosody env, or a test bed's XMPP server env
// with the same keys).
#ifndef TESTS_SUPPORT_TUNNELPEER_H_
#define TESTS_SUPPORT_TUNNELPEER_H_

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "logger/loggerinterface.h"
#include "logger/logmessage.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/base/stream.h"
#include "net/base/thread.h"
#include "net/p2p/base/pseudotcp.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/transportchannel.h"
#include "net/session/tunnel/pseudotcpchannel.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

constexpr char kTunnelSessionType[] = "urn:tovo:test:tunnel";
constexpr char kTunnelChannel[] = "tunnel-test";

// SHA-256 over what is fed to it, as lower-case hex.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(const void* data, size_t len) { EVP_DigestUpdate(ctx_, data, len); }
  // The digest of what was fed so far; more may follow.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, ctx_);
    EVP_DigestFinal_ex(copy, md, &n);
    EVP_MD_CTX_free(copy);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The stream of one tunnel end; every member runs on the stream thread.
class TunnelStream : public sigs::has_slots<> {
 public:
  using Say = std::function<void(const std::string&)>;
  explicit TunnelStream(const Say& say) : say_(say) {}
  ~TunnelStream() override { delete stream_; }

  void Attach(netbase::StreamInterface* stream) {
    stream_ = stream;
    stream_->SignalEvent.connect(this, &TunnelStream::OnEvent);
  }
  bool attached() const { return stream_ != nullptr; }
  void Send(uint64_t bytes, bool close_after) {
    to_send_ += bytes;
    close_after_ = close_after;
    Pump();
  }
  void Expect(uint64_t bytes) {
    expect_ = bytes;
    Report();
  }
  // Closes the stream; it is deleted when the thread next fetches
  // messages, since this may run inside its own SignalEvent.
  void Close() {
    if (!stream_) return;
    netbase::StreamInterface* stream = stream_;
    stream_ = nullptr;
    stream->Close();
    netbase::Thread::Current()->Dispose(stream);
  }
  void Probe() {
    if (!stream_) {
      say_("PROBE none");
      return;
    }
    char byte;
    size_t read = 0;
    int error = 0;
    const netbase::StreamResult r = stream_->Read(&byte, 1, &read, &error);
    if (r == netbase::SR_SUCCESS) in_.Add(&byte, read), received_ += read;
    say_("PROBE " + std::to_string(stream_->GetState()) + " " + std::to_string(r) + " " +
         std::to_string(error));
  }

 private:
  void OnEvent(netbase::StreamInterface*, int events, int error) {
    if (!first_event_seen_ || (events & (netbase::SE_OPEN | netbase::SE_CLOSE))) {
      first_event_seen_ = true;
      say_("EVENT " + std::to_string(events) + " " + std::to_string(error));
    }
    if (events & netbase::SE_CLOSE) say_("CLOSED " + std::to_string(error));
    if (events & netbase::SE_READ) Drain();
    if (events & netbase::SE_WRITE) Pump();
  }
  void Drain() {
    char buf[65536];
    while (stream_) {
      size_t read = 0;
      int error = 0;
      const netbase::StreamResult r = stream_->Read(buf, sizeof(buf), &read, &error);
      if (r == netbase::SR_BLOCK) break;
      if (r != netbase::SR_SUCCESS) {
        say_("READERR " + std::to_string(r) + " " + std::to_string(error));
        break;
      }
      in_.Add(buf, read);
      received_ += read;
      Report();
    }
  }
  void Report() {
    if (expect_ == 0 || received_ < expect_) return;
    say_("RECEIVED " + std::to_string(received_) + " " + in_.Hex());
    expect_ = 0;
  }
  void Pump() {
    while (stream_ && to_send_ > 0) {
      if (chunk_.empty()) {
        chunk_.resize(static_cast<size_t>(std::min<uint64_t>(to_send_, 16384)));
        RAND_bytes(reinterpret_cast<unsigned char*>(&chunk_[0]), static_cast<int>(chunk_.size()));
        offset_ = 0;
      }
      size_t written = 0;
      int error = 0;
      const netbase::StreamResult r =
          stream_->Write(chunk_.data() + offset_, chunk_.size() - offset_, &written, &error);
      if (r == netbase::SR_BLOCK) return;
      if (r != netbase::SR_SUCCESS) {
        say_("WRITEERR " + std::to_string(r) + " " + std::to_string(error));
        to_send_ = 0;
        return;
      }
      out_.Add(chunk_.data() + offset_, written);
      sent_ += written;
      to_send_ -= written;
      offset_ += written;
      if (offset_ == chunk_.size()) chunk_.clear();
      if (to_send_ == 0) {
        say_("WRITTEN " + std::to_string(sent_) + " " + out_.Hex());
        if (close_after_) Close();
      }
    }
  }

  Say say_;
  netbase::StreamInterface* stream_ = nullptr;  // Owned.
  bool first_event_seen_ = false;
  uint64_t to_send_ = 0, sent_ = 0, received_ = 0, expect_ = 0;
  bool close_after_ = false;
  std::string chunk_;
  size_t offset_ = 0;
  Sha256 out_, in_;
};

// One tunnel end: the call client with the test's session type, the
// channel its sessions carry and the stream's thread.
class TunnelClient : public mox::logger::LogListener {
 public:
  using Say = std::function<void(const std::string&)>;

  TunnelClient(const std::string& jid, const std::string& password, const std::string& host,
               int port, const std::string& resource, int session_timeout, const Say& say)
      : say_(say), stream_(say) {
    stream_thread_.Start();
    client_.reset(new P2PCallClient(jid, password, host, port, resource, session_timeout));
    client_->set_session_type(kTunnelSessionType, [this](p2p::Session* s) { Carry(s); });
    client_->set_listener([this](const std::string& line) {
      if (line.compare(0, 6, "STATE ") == 0 || line == "ENDED") say_(line);
    });
    // The process logger passes on nothing below its streams' level.
    // (TOVO_TUNNEL_LOG: everything from Verbose up to stderr as well.)
    const bool trace = getenv("TOVO_TUNNEL_LOG") != nullptr;
    mox::logger::get().SetStreamLevel(trace ? mox::logger::LEVEL_VERBOSE : mox::logger::LEVEL_INFO);
    if (trace) mox::logger::get().AddStream(&std::cerr);
    mox::logger::get().SetListenerLevel(mox::logger::LEVEL_INFO);
    mox::logger::get().AddListener(this);
  }
  ~TunnelClient() override {
    RunOn(&stream_thread_, [&] { stream_.Close(); });
    Hangup();
    // The channel deletes itself on the XMPP thread once the session let
    // go of its transport channel.
    PollUntil([&] { return deleted_ >= made_; }, 10000);
    client_->set_listener(nullptr);
    client_.reset();
    mox::logger::get().RemoveListener(this);
    stream_thread_.Stop();
  }

  bool SignIn() {
    if (!client_->SignIn()) return false;
    xmpp_thread_ = client_->session()->GetXmppThread();
    worker_thread_ = client_->worker();
    return true;
  }
  std::string full_jid() { return client_->full_jid(); }
  bool Call(const std::string& to, bool close_at_once) {
    close_at_once_ = close_at_once;
    return client_->Call(to, {0});  // The channel's description id.
  }
  void Hangup() { client_->Hangup(); }
  void Send(uint64_t bytes, bool close_after) {
    RunOn(&stream_thread_, [&] { stream_.Send(bytes, close_after); });
  }
  void Expect(uint64_t bytes) {
    RunOn(&stream_thread_, [&] { stream_.Expect(bytes); });
  }
  void Close() {
    RunOn(&stream_thread_, [&] { stream_.Close(); });
  }
  void Probe() {
    RunOn(&stream_thread_, [&] { stream_.Probe(); });
  }
  // A segment of the peer's pseudo-TCP ending the connection: conversation
  // 0, the reset flag, nothing else.
  void Reset() {
    p2p::TransportChannel* channel = nullptr;
    RunOn(client_->session()->GetXmppThread(), [&] {
      if (client_->call()) channel = client_->call()->GetChannel(kTunnelChannel);
    });
    netbase::Thread* worker = client_->worker();
    if (!channel || !worker) {
      say_("RESET none");
      return;
    }
    char segment[p2p::PseudoTcp::HEADER_SIZE] = {};
    segment[13] = static_cast<char>(p2p::PseudoTcp::FLAG_RESET);
    int sent = -1;
    RunOn(worker, [&] { sent = channel->SendPacket(segment, sizeof(segment)); });
    say_("RESET " + std::to_string(sent));
  }
  // LogListener: the channel's lines about its MTU and its teardown.
  // Only what this end's threads log: another end may share the process.
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    netbase::Thread* current = netbase::Thread::Current();
    if (!current || (current != xmpp_thread_ && current != worker_thread_ &&
                     current != &stream_thread_))
      return;
    std::string text = m.GetText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    static const char* const kWanted[] = {
        "MTU estimate: ",         "socket buffer size changed to ", "(MSG_SI_DESTROY)",
        "(MSG_WK_PURGE)",         "(MSG_SI_DESTROYCHANNEL)",        "MTU too small",
        "EMSGSIZE"};
    for (const char* wanted : kWanted) {
      if (text.find(wanted) == std::string::npos) continue;
      if (text.find("(MSG_SI_DESTROY)") != std::string::npos) ++deleted_;
      say_("LOG " + text);
      return;
    }
  }
  void OnLoggerDestroyed() override {}

 private:
  // XMPP thread, from the call client.
  void Carry(p2p::Session* session) {
    p2p::PseudoTcpChannel* channel = new p2p::PseudoTcpChannel(&stream_thread_, session);
    ++made_;
    if (!channel->Connect(kTunnelChannel)) {
      say_("CHANNEL FAILED");
      return;
    }
    netbase::StreamInterface* stream = channel->GetStream();
    const bool close = close_at_once_;
    RunOn(&stream_thread_, [&] {
      stream_.Close();
      stream_.Attach(stream);
      if (close) stream_.Close();
    });
  }

  Say say_;
  netbase::Thread stream_thread_;
  TunnelStream stream_;  // Stream thread.
  std::unique_ptr<P2PCallClient> client_;
  std::atomic<int> made_{0}, deleted_{0};
  std::atomic<netbase::Thread*> xmpp_thread_{nullptr}, worker_thread_{nullptr};
  std::atomic<bool> close_at_once_{false};
};

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunTunnelPeer(int argc, char** argv) {
  const auto say = SayPeerLine;
  RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  std::map<std::string, std::string>& env = args.env;
  const std::string& who = args.who;
  const int limit_s = args.limit_s;
  std::unique_ptr<TunnelClient> client(new TunnelClient(
      env[who + "_JID"], env[who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), std::string("tunnel-") + argv[1], atoi(argv[2]), say));
  if (!client->SignIn()) {
    say("FAILED");
    return 1;
  }
  say("OPEN " + client->full_jid());

  netbase::AutoThread main_thread;
  const int code = RunPeerLoop(&main_thread, 50, limit_s * 1000, [&](const std::string& command,
                                                                     std::istringstream& line) {
    if (command == "QUIT") return 0;
    std::string arg, flag;
    line >> arg >> flag;
    if (command == "CALL") {
      if (!client->Call(arg, flag == "close")) say("CALL FAILED");
    } else if (command == "SEND") {
      client->Send(strtoull(arg.c_str(), nullptr, 10), flag == "close");
    } else if (command == "EXPECT") {
      client->Expect(strtoull(arg.c_str(), nullptr, 10));
    } else if (command == "CLOSE") {
      client->Close();
    } else if (command == "PROBE") {
      client->Probe();
    } else if (command == "RESET") {
      client->Reset();
    } else if (command == "HANGUP") {
      client->Hangup();
    }
    return -1;
  });
  client.reset();
  netbase::CleanupSSLThread();
  return code;
}

// What one tunnel end told, from its lines.
struct TunnelReport {
  std::string jid;
  std::vector<std::string> events;  // "<events> <error>".
  std::vector<int> closes;          // Each SE_CLOSE's error.
  std::string written, received;    // "<bytes> <sha>".
  std::vector<std::string> probes, errors, logs, states;
  bool ended = false;
  std::string reset;

  void OnLine(const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    in >> word;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (word == "OPEN") {
      jid = rest;
    } else if (word == "EVENT") {
      events.push_back(rest);
    } else if (word == "CLOSED") {
      closes.push_back(atoi(rest.c_str()));
    } else if (word == "WRITTEN") {
      written = rest;
    } else if (word == "RECEIVED") {
      received = rest;
    } else if (word == "PROBE") {
      probes.push_back(rest);
    } else if (word == "READERR" || word == "WRITEERR" || word == "CHANNEL" || word == "CALL") {
      errors.push_back(line);
    } else if (word == "LOG") {
      logs.push_back(rest);
    } else if (word == "STATE") {
      states.push_back(rest);
    } else if (word == "ENDED") {
      ended = true;
    } else if (word == "RESET") {
      reset = rest;
    }
  }
  int Logged(const std::string& part) const {
    int n = 0;
    for (const std::string& l : logs) n += l.find(part) != std::string::npos;
    return n;
  }
  bool Opened() const {
    for (const std::string& e : events) {
      if (atoi(e.c_str()) & netbase::SE_OPEN) return true;
    }
    return false;
  }
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_TUNNELPEER_H_
