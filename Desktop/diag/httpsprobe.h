// The port test's HTTPS check: a verified TLS session with the second web
// host (SchannelSocket), "GET /", and a pass when the first 512 bytes of
// plaintext hold "HTTP/1.1 200 OK". The whole exchange after connecting ends
// within 13 s. Runs on a thread of its own; created on the UI thread.
#ifndef DESKTOP_DIAG_HTTPSPROBE_H_
#define DESKTOP_DIAG_HTTPSPROBE_H_

#include <QNetworkAccessManager>
#include <QObject>

#include "Desktop/diag/threadedprobe.h"

class QNetworkReply;

class HttpsProbe : public QObject, public ThreadedProbe {
  Q_OBJECT
 public:
  explicit HttpsProbe(uint16_t port, QObject* parent = nullptr);
  ~HttpsProbe() override;
  void Test() override;

 public Q_SLOTS:
  // Declared as the HTTP probe's; nothing connects it.
  void finished(QNetworkReply* reply);

 private:
  QNetworkAccessManager manager_;  // Not used by the check.
};

#endif  // DESKTOP_DIAG_HTTPSPROBE_H_
