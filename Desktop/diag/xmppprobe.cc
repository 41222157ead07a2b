#include "Desktop/diag/xmppprobe.h"

#include <sys/socket.h>

#include "Desktop/diag/probelimits.h"
#include "Desktop/diag/probesocket.h"

XmppProbe::XmppProbe(uint16_t port, std::string domain)
    : ThreadedProbe(port, "XmppProbe", "XMPP"), domain_(std::move(domain)) {}

XmppProbe::~XmppProbe() { Wait(); }

std::string XmppProbe::StreamOpening(const std::string& domain) {
  // No trailing zero byte: it is not XML, and a strict server may answer it
  // with a stream error before its features. The language is a real tag:
  // ejabberd answers "*" with an invalid-xml stream error.
  return "<stream:stream to=\"" + domain +
         "\" xml:lang=\"en\" version=\"1.0\" xmlns:stream=\"http://etherx.jabber.org/streams\""
         " xmlns=\"jabber:client\">\r\n";
}

void XmppProbe::Test() {
  int fd = probesocket::MakeSocket(SOCK_STREAM);
  if (fd < 0) {
    SetResult(NetworkError);
    return;
  }
  ProbeResult result = Failure;
  sockaddr_in address;
  if (!probesocket::ResolveFirstIpv4(host(), port(), &address)) {
    result = HostNotFound;
  } else if (!probesocket::ConnectWithin(fd, address, probelimits::kConnectMs)) {
    result = NetworkError;
  } else {
    std::string opening = StreamOpening(domain_);
    ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
    probesocket::Pause(probelimits::kSettleMs);
    if (probesocket::WaitReadable(fd, probelimits::kAnswerMs) == probesocket::Wait::kReady) {
      char answer[probelimits::kAnswerBytes];
      ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
      if (n > 0 && std::string(answer, n).find("starttls") != std::string::npos) result = Success;
    }
  }
  probesocket::CloseSocket(fd);
  SetResult(result);
}
