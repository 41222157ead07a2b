// Keeps the program's log file written and bounded in size. Once started,
// its stream is one of the process logger's outputs, and every five seconds
// it checks the file: when a write failed, when another program removed or
// renamed the file, or when the file grew past the limit, it bridges the
// stream into memory, moves an oversized file to "<name>.archive" (replacing
// the one archive kept), reopens the log at its path (empty after an
// archive, appending otherwise) and writes back what was logged meanwhile,
// in order.
//
// Lives on the UI thread (timer events); made and started by the program's
// start-up, which owns it.
#ifndef COMMON_APPLICATION_LOGMONITOR_H_
#define COMMON_APPLICATION_LOGMONITOR_H_

#include <QObject>
#include <QString>
#include <QTimer>

#include "Common/Application/logfilestream.h"

class LogMonitor : public QObject {
  Q_OBJECT

 public:
  // |maxSize| in bytes; 0 means 2,097,152 (2 MiB). Opens nothing yet.
  LogMonitor(const QString& path, int maxSize, QObject* parent = nullptr);
  // Stops checking and takes the stream out of the logger's outputs.
  ~LogMonitor() override;
  LogMonitor(const LogMonitor&) = delete;
  LogMonitor& operator=(const LogMonitor&) = delete;

  // Opens the log if it is not open, adds it to the logger's outputs and
  // checks it at once.
  void start();

  // The time between checks, 5000 ms; tests shorten it.
  void setCheckInterval(int milliseconds) { timer_.setInterval(milliseconds); }

 private Q_SLOTS:
  void checkLog();

 private:
  const QString path_;
  const qint64 maxSize_;
  QTimer timer_;           // Single shot; restarted by every check.
  LogFileStream stream_;   // One of the logger's outputs while added_.
  bool added_ = false;
};

#endif  // COMMON_APPLICATION_LOGMONITOR_H_
