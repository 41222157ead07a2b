// The port test's HTTP check: "GET /" to the service's web host through
// Qt's network access manager, on the thread that starts it (the UI
// thread). The outcome is the reply's error code once its headers are in:
// the body is never read (the reply is aborted there), and a reply whose
// headers have not come within 13 s ends as Failure.
#ifndef DESKTOP_DIAG_HTTPPROBE_H_
#define DESKTOP_DIAG_HTTPPROBE_H_

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <string>

#include "Desktop/diag/probe.h"

class HttpProbe : public QObject, public Probe {
  Q_OBJECT
 public:
  // The longest a reply may take to bring its headers.
  static constexpr int kReplyMs = 13000;
  // What the network layer may read of a body before the probe ends it.
  static constexpr qint64 kReadBufferBytes = 16384;

  explicit HttpProbe(uint16_t port, QObject* parent = nullptr);
  ~HttpProbe() override;

  void SetNotifier(IProbeResultNotifier* notifier) override { notifier_ = notifier; }
  void ClearNotifier() override { notifier_ = nullptr; }
  // Ignored (logged) while a reply is under way.
  void Start(std::string host) override;
  void Run() override { Test(); }
  void Wait() override {}
  void Test() override;
  ProbeResult GetResult() override { return result_; }
  std::string GetHost() override { return host_; }

  // No error: Success; host not found (3): HostNotFound; unknown network
  // error (99): NetworkError; any other: Failure.
  static ProbeResult ResultOf(QNetworkReply::NetworkError error);

 public Q_SLOTS:
  // The manager's finished signal: the outcome of a reply that ended before
  // its headers were taken.
  void finished(QNetworkReply* reply);

 private Q_SLOTS:
  void headersIn();
  void timedOut();

 private:
  void End(QNetworkReply* reply, ProbeResult result);

  std::string host_;
  ProbeResult result_ = NotRun;
  IProbeResultNotifier* notifier_ = nullptr;
  QNetworkAccessManager manager_;
  uint16_t port_;
  QPointer<QNetworkReply> reply_;  // The run's reply until its outcome is taken.
  QTimer timer_;                   // The run's time limit.
};

#endif  // DESKTOP_DIAG_HTTPPROBE_H_
