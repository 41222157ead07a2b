#include "Common/Application/logmonitor.h"

#include <sys/stat.h>

#include <QFile>

#include "logger/logmessage.h"

namespace {

const qint64 kDefaultMaxSize = 2097152;
const int kCheckIntervalMs = 5000;

}  // namespace

LogMonitor::LogMonitor(const QString& path, int maxSize, QObject* parent)
    : QObject(parent),
      path_(path),
      maxSize_(maxSize == 0 ? kDefaultMaxSize : maxSize),
      // What is logged while the file cannot be opened is kept up to the
      // size of a whole log of the default limit.
      stream_(static_cast<size_t>(kDefaultMaxSize)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kCheckIntervalMs);
  connect(&timer_, SIGNAL(timeout()), this, SLOT(checkLog()));
}

LogMonitor::~LogMonitor() {
  timer_.stop();
  if (added_) mox::logger::get().RemoveStream(&stream_);
  stream_.Close();
}

void LogMonitor::start() {
  if (!stream_.IsOpen()) stream_.Open(QFile::encodeName(path_).toStdString(), false);
  if (!added_) {
    mox::logger::get().AddStream(&stream_);
    added_ = true;
  }
  checkLog();
}

void LogMonitor::checkLog() {
  const std::string path = QFile::encodeName(path_).toStdString();
  struct stat there;
  const bool exists = ::stat(path.c_str(), &there) == 0;
  // Another program removed or renamed the file: writing on would go into
  // a file nobody finds, so the log is opened again at its path.
  const bool moved = !exists || !stream_.IsFileAt(path);
  const bool failed = stream_.Failed() || !stream_.IsOpen() || stream_.IsBridged();
  const bool tooBig = exists && there.st_size > maxSize_;
  if (failed || tooBig || moved) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_VERBOSE) << "archiving log file";
    stream_.BeginBridge();
    stream_.Close();
    bool archived = false;
    if (tooBig) {
      // One archive is kept: the newer replaces it. A failed remove or
      // rename is not reported; the log goes on in the reopened file.
      const QString archive = path_ + ".archive";
      QFile::remove(archive);
      archived = QFile::rename(path_, archive);
    }
    // When the file cannot be opened the stream stays in memory (bounded)
    // and the next check tries again.
    if (stream_.Open(path, archived)) stream_.EndBridge();
  }
  timer_.start();
}
