// Signs in to an XMPP server with STARTTLS and SASL PLAIN, prints the bound
// JID and the roster, and signs out.
//
//   xmpp_login --jid user@domain --server host:port [--ca-file ca.pem]
//              [--proxy host:port [--proxy-user name]]
//
// Each option may come from the environment instead: TOVO_JID, TOVO_SERVER,
// TOVO_CA_FILE, TOVO_PROXY, TOVO_PROXY_USER, and the password TOVO_PASSWORD
// (or --password, which other users of the machine can read in the process
// list). With a proxy the connection is tunnelled through it by CONNECT; its
// password comes from TOVO_PROXY_PASSWORD only. Exit status 0 when
// the roster was read, 1 on any failure, 2 for bad usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "net/base/cryptstring.h"
#include "net/base/logging.h"
#include "net/base/openssltls.h"
#include "net/base/proxyinfo.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/examples/login/rostertask.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmpp/jid.h"

namespace {

const int kLoginTimeoutMs = 60000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class LoginExample : public XmppPumpNotify, public sigs::has_slots<> {
 public:
  void set_pump(XmppPump* pump) { pump_ = pump; }
  // The name the server's certificate is checked for.
  void set_domain(const std::string& domain) { domain_ = domain; }

  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state == jabber::XmppEngine::STATE_OPEN) {
      std::cout << "Bound JID: " << pump_->client()->jid().Str() << std::endl;
      RosterTask* roster = new RosterTask(pump_->client());
      roster->SignalRoster.connect(this, &LoginExample::OnRoster);
      roster->Start();
    } else if (state == jabber::XmppEngine::STATE_CLOSED ||
               state == jabber::XmppEngine::STATE_CONNECT_ERROR) {
      if (!finished_) {
        int subcode = 0;
        jabber::XmppClient* client = pump_->client();
        jabber::XmppEngine::Error error = client ? client->GetError(&subcode) : last_error_;
        if (state == jabber::XmppEngine::STATE_CONNECT_ERROR) {
          std::cerr << "Login failed: no reconnection after 3 attempts" << std::endl;
        } else {
          std::cerr << "Login failed: "
                    << jabber::DescribeXmppError(error, subcode,
                                                 client ? client->GetStreamError() : nullptr,
                                                 domain_)
                    << std::endl;
        }
      }
      done_ = true;
    }
  }

  void OnRoster(bool ok, const std::vector<RosterItem>& items) {
    if (!ok) {
      std::cerr << "The server refused the roster request" << std::endl;
    } else {
      std::cout << "Roster: " << items.size() << " item(s)" << std::endl;
      for (const RosterItem& item : items) {
        std::cout << "  " << item.jid;
        if (!item.name.empty()) std::cout << " (" << item.name << ")";
        std::cout << " subscription=" << (item.subscription.empty() ? "none" : item.subscription)
                  << std::endl;
      }
      success_ = true;
    }
    finished_ = true;
    pump_->DoDisconnect();
  }

  bool done() const { return done_; }
  bool success() const { return success_; }

 private:
  XmppPump* pump_ = nullptr;
  std::string domain_;
  bool done_ = false;
  bool finished_ = false;
  bool success_ = false;
  jabber::XmppEngine::Error last_error_ = jabber::XmppEngine::ERROR_NONE;
};

int Usage() {
  std::cerr << "usage: xmpp_login --jid user@domain --server host:port [--ca-file ca.pem]\n"
               "                  [--proxy host:port [--proxy-user name]]\n"
               "       (or TOVO_JID, TOVO_SERVER, TOVO_CA_FILE, TOVO_PROXY, TOVO_PROXY_USER;\n"
               "       passwords in TOVO_PASSWORD and TOVO_PROXY_PASSWORD)\n";
  return 2;
}

// Splits "host:port"; |port| keeps its value when no port is given. False
// for a port that is no number from 1 to 65535.
bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  *host = text.substr(0, colon);
  if (colon == std::string::npos) return true;
  char* end = nullptr;
  long value = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (end == text.c_str() + colon + 1 || *end != '\0' || value <= 0 || value > 65535)
    return false;
  *port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string jid_text = Env("TOVO_JID");
  std::string server = Env("TOVO_SERVER");
  std::string ca_file = Env("TOVO_CA_FILE");
  std::string password = Env("TOVO_PASSWORD");
  std::string proxy = Env("TOVO_PROXY");
  std::string proxy_user = Env("TOVO_PROXY_USER");
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--jid") {
      jid_text = argv[++i];
    } else if (arg == "--server") {
      server = argv[++i];
    } else if (arg == "--ca-file") {
      ca_file = argv[++i];
    } else if (arg == "--proxy") {
      proxy = argv[++i];
    } else if (arg == "--proxy-user") {
      proxy_user = argv[++i];
    } else if (arg == "--password") {
      password = argv[++i];
      // Keep it out of the process list from now on.
      std::memset(argv[i], 'x', std::strlen(argv[i]));
    } else {
      return Usage();
    }
  }
  jabber::Jid jid(jid_text);
  if (!jid.IsValid() || jid.node().empty()) {
    std::cerr << "Not a user JID: \"" << jid_text << "\"" << std::endl;
    return Usage();
  }
  std::string host = jid.domain();
  int port = 5222;
  if (!server.empty() && !SplitHostPort(server, &host, &port)) {
    std::cerr << "Bad port in \"" << server << "\"" << std::endl;
    return 2;
  }
  std::string proxy_host;
  int proxy_port = 80;
  if (!proxy.empty() && (!SplitHostPort(proxy, &proxy_host, &proxy_port) || proxy_host.empty())) {
    std::cerr << "Bad proxy \"" << proxy << "\"" << std::endl;
    return 2;
  }

  // The main thread is the signalling thread: the runtime wraps it at start-up.
  netbase::Thread* thread = netbase::Thread::Current();
  netbase::InitializeSSL();
  if (!ca_file.empty()) netbase::SetTrustedCaFile(ca_file);

  jabber::XmppClientSettings settings;
  settings.set_user(jid.node());
  settings.set_host(jid.domain());
  settings.set_resource(jid.resource());
  netbase::InsecureCryptStringImpl secret(password);
  std::fill(password.begin(), password.end(), '\0');
  settings.set_pass(netbase::CryptString(secret));
  settings.set_use_tls(true);
  settings.set_server(netbase::SocketAddress(host, port));
  if (!proxy_host.empty()) {
    settings.set_proxy(netbase::PROXY_HTTPS);
    settings.set_proxy_host(proxy_host);
    settings.set_proxy_port(proxy_port);
    settings.set_proxy_user(proxy_user);
    std::string proxy_password = Env("TOVO_PROXY_PASSWORD");
    netbase::InsecureCryptStringImpl proxy_secret(proxy_password);
    std::fill(proxy_password.begin(), proxy_password.end(), '\0');
    settings.set_proxy_pass(netbase::CryptString(proxy_secret));
  }

  LoginExample example;
  XmppPump pump(&example);
  example.set_pump(&pump);
  example.set_domain(jid.domain());
  pump.DoLogin(settings, new XmppSocket(settings), nullptr);

  uint32_t start = netbase::Time();
  while (!example.done() && netbase::TimeDiff(netbase::Time(), start) < kLoginTimeoutMs)
    thread->ProcessMessages(100);
  if (!example.done()) {
    std::cerr << "Login failed: no answer within " << kLoginTimeoutMs / 1000 << " s" << std::endl;
    return 1;
  }
  return example.success() ? 0 : 1;
}
