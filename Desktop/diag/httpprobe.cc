#include "Desktop/diag/httpprobe.h"

#include <QNetworkRequest>
#include <QUrl>

#include "logger/logmessage.h"

HttpProbe::HttpProbe(uint16_t port, QObject* parent) : QObject(parent), port_(port) {
  connect(&manager_, &QNetworkAccessManager::finished, this, &HttpProbe::finished);
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &HttpProbe::timedOut);
}

HttpProbe::~HttpProbe() {
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->abort();
    delete reply;
  }
}

ProbeResult HttpProbe::ResultOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::NoError: return Success;
    case QNetworkReply::HostNotFoundError: return HostNotFound;
    case QNetworkReply::UnknownNetworkError: return NetworkError;
    default: return Failure;
  }
}

void HttpProbe::Start(std::string host) {
  if (reply_) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << "HttpProbe: a run is under way; Start ignored";
    return;
  }
  host_ = std::move(host);
  Run();
}

void HttpProbe::Test() {
  QUrl url(QString::fromLatin1("http://%1").arg(QString::fromStdString(host_)));
  if (port_ != 80) url.setPort(port_);
  reply_ = manager_.get(QNetworkRequest(url));
  // The network thread reads ahead of the UI thread; a small read buffer
  // keeps a large body out of memory until the reply is aborted.
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_.data(), &QNetworkReply::metaDataChanged, this, &HttpProbe::headersIn);
  timer_.start(kReplyMs);
}

void HttpProbe::headersIn() {
  QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply || reply != reply_) return;
  // The error code as it stands with the headers in: a status the network
  // layer counts as an error (404, 500) fails the check as its finished
  // reply would.
  QNetworkReply::NetworkError error = reply->error();
  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (error == QNetworkReply::NoError && status >= 400) error = QNetworkReply::ProtocolFailure;
  End(reply, ResultOf(error));
}

void HttpProbe::timedOut() {
  if (reply_) End(reply_, Failure);
}

void HttpProbe::finished(QNetworkReply* reply) {
  if (reply == reply_) End(reply, ResultOf(reply->error()));
}

void HttpProbe::End(QNetworkReply* reply, ProbeResult result) {
  reply_ = nullptr;
  timer_.stop();
  disconnect(reply, nullptr, this, nullptr);
  result_ = result;
  // Aborting a reply that is still open emits finished again; the probe no
  // longer counts it.
  if (reply->isRunning()) reply->abort();
  reply->deleteLater();
  if (notifier_) notifier_->ProbeResultNotification(result_, host_, "HTTP");
}
