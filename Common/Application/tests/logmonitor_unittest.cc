#include "Common/Application/logmonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"
#include "logger/logmessage.h"

namespace {

using tovo_test::ProcessEventsUntil;

const qint64 kTwoMiB = 2097152;

std::string ReadFile(const QString& path) {
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void Append(const QString& path, const std::string& bytes) {
  std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::app);
  out << bytes;
}

int Mode(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void Check(LogMonitor& monitor) {
  ASSERT_TRUE(QMetaObject::invokeMethod(&monitor, "checkLog", Qt::DirectConnection));
}

// Lines at Info and above go to the logger's streams for each test.
class LogMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::QtApplication();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("MoxDesktop.log");
    archive_ = path_ + ".archive";
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_VERBOSE);
  }
  void TearDown() override { mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF); }

  QTemporaryDir dir_;
  QString path_;
  QString archive_;
};

TEST_F(LogMonitorTest, OpensNothingBeforeStart) {
  LogMonitor monitor(path_, 0, nullptr);
  EXPECT_FALSE(QFile::exists(path_));
  monitor.start();
  EXPECT_TRUE(QFile::exists(path_));
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "first line";
  EXPECT_TRUE(Contains(ReadFile(path_), "first line"));
}

// Exactly 2 MiB stays; one byte more goes to the archive at the next check,
// replacing the older archive, and the log starts again empty.
TEST_F(LogMonitorTest, ExactlyTheLimitStaysOneByteMoreIsArchived) {
  Append(path_, std::string(kTwoMiB, 'x'));
  Append(archive_, "an older archive\n");
  LogMonitor monitor(path_, 0, nullptr);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  monitor.start();
  EXPECT_EQ(kTwoMiB, QFileInfo(path_).size());
  EXPECT_EQ("an older archive\n", ReadFile(archive_));

  Append(path_, "y");
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_VERBOSE);
  Check(monitor);
  const std::string archived = ReadFile(archive_);
  EXPECT_EQ(std::string(kTwoMiB, 'x') + "y", archived.substr(0, kTwoMiB + 1));
  EXPECT_FALSE(Contains(archived, "an older archive"));
  // The line that announces the swap is the archive's last.
  EXPECT_TRUE(Contains(archived.substr(kTwoMiB + 1), "archiving log file"));
  EXPECT_EQ(0, QFileInfo(path_).size());
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "after the swap";
  EXPECT_TRUE(Contains(ReadFile(path_), "after the swap"));
  EXPECT_EQ(0600, Mode(path_));
}

TEST_F(LogMonitorTest, CreatesTheLogWithMode0600WhateverTheUmask) {
  mode_t old = ::umask(0);
  LogMonitor monitor(path_, 100, nullptr);
  monitor.start();
  EXPECT_EQ(0600, Mode(path_));
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << std::string(200, 'z');
  Check(monitor);  // Archived; the new log is created the same way.
  ::umask(old);
  EXPECT_EQ(0600, Mode(path_));
  EXPECT_TRUE(QFile::exists(archive_));
}

// When another program takes the file away, the next check opens the log
// at its path again, and lines go there instead of into the lost file.
TEST_F(LogMonitorTest, TheLogComesBackAfterAnotherProgramTakesItAway) {
  struct Case {
    const char* name;
    bool (*takeAway)(const QString& path, const QString& elsewhere);
    bool created;  // The monitor made the new file (else the other program did).
  };
  const Case cases[] = {
      {"removed", [](const QString& path, const QString&) { return QFile::remove(path); }, true},
      {"renamed", [](const QString& path, const QString& elsewhere) {
         return QFile::rename(path, elsewhere);
       }, true},
      {"replaced by another file", [](const QString& path, const QString& elsewhere) {
         if (!QFile::rename(path, elsewhere)) return false;
         QFile other(path);
         return other.open(QIODevice::WriteOnly);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString elsewhere = dir_.filePath(QString("elsewhere-") + c.name);
    QFile::remove(path_);
    LogMonitor monitor(path_, 0, nullptr);
    monitor.start();
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "before " << c.name;
    ASSERT_TRUE(c.takeAway(path_, elsewhere));
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "while away " << c.name;
    Check(monitor);
    ASSERT_TRUE(QFile::exists(path_));
    if (c.created) {
      EXPECT_EQ(0600, Mode(path_));
    }
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "back " << c.name;
    const std::string log = ReadFile(path_);
    EXPECT_TRUE(Contains(log, std::string("back ") + c.name)) << log;
    EXPECT_FALSE(Contains(ReadFile(elsewhere), std::string("back ") + c.name));
    // And it goes on checking: an oversized log is still archived.
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << std::string(kTwoMiB, 'q');
    Check(monitor);
    EXPECT_TRUE(Contains(ReadFile(archive_), std::string("back ") + c.name));
  }
}

// While the log's folder is gone, what is logged stays in memory, bounded
// by the default size of a log, and reaches the log when it can be opened
// again, with a line that says how much was lost.
TEST_F(LogMonitorTest, WhatIsLoggedWhileTheFileCannotOpenIsBoundedAndKept) {
  QDir sub(dir_.filePath("logs"));
  ASSERT_TRUE(sub.mkpath("."));
  const QString path = sub.filePath("MoxDesktop.log");
  LogMonitor monitor(path, 4096, nullptr);
  monitor.start();
  ASSERT_TRUE(sub.removeRecursively());
  Check(monitor);  // Cannot reopen: bridged.
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "kept while away";
  for (int i = 0; i < 30000; ++i) MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << std::string(100, 'd');
  ASSERT_TRUE(sub.mkpath("."));
  Check(monitor);
  const std::string log = ReadFile(path);
  EXPECT_TRUE(Contains(log, "kept while away"));
  EXPECT_TRUE(Contains(log, "bytes of log lost while the log file was closed"));
  EXPECT_LT(log.size(), static_cast<size_t>(kTwoMiB) + 200u);
  EXPECT_GT(log.size(), static_cast<size_t>(kTwoMiB) - 200u);
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "and on";
  EXPECT_TRUE(Contains(ReadFile(path), "and on"));
}

// The sequence number at the end of each complete line ("seq=N").
std::vector<long> Sequence(const std::string& text) {
  std::vector<long> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    size_t at = line.rfind("seq=");
    if (at != std::string::npos) out.push_back(std::stol(line.substr(at + 4)));
    start = end + 1;
  }
  return out;
}

// Another thread logs all along while the log is swapped again and again:
// every line lands once, in order, and the lines of the swap itself open
// the new file, right after the archive's last.
TEST_F(LogMonitorTest, LinesFromAnotherThreadDuringSwapsOpenTheNewFile) {
  LogMonitor monitor(path_, 8192, nullptr);
  monitor.start();
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::thread writer([&] {
    for (long i = 0; !stop; ++i) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "from the writer seq=" << i;
      written = i + 1;
    }
  });
  int swaps = 0;
  std::vector<std::string> errors;
  while (swaps < 100) {
    long before = written;
    ASSERT_TRUE(ProcessEventsUntil([&] { return written > before + 100; }));
    if (QFileInfo(path_).size() <= 8192) continue;
    Check(monitor);
    ++swaps;
    // The archive is whole and in order; the new file goes on right after.
    std::vector<long> archived = Sequence(ReadFile(archive_));
    for (size_t i = 1; i < archived.size(); ++i) {
      if (archived[i] != archived[i - 1] + 1) errors.push_back("archive gap");
    }
    long after = written;
    ASSERT_TRUE(ProcessEventsUntil([&] { return written > after + 10; }));
    std::vector<long> fresh = Sequence(ReadFile(path_));
    if (!archived.empty() && !fresh.empty() && fresh.front() != archived.back() + 1)
      errors.push_back("swap " + std::to_string(swaps) + ": archive ends at " +
                       std::to_string(archived.back()) + ", new log starts at " +
                       std::to_string(fresh.front()));
    if (errors.size() > 5) break;
  }
  stop = true;
  writer.join();
  std::vector<long> fresh = Sequence(ReadFile(path_));
  for (size_t i = 1; i < fresh.size(); ++i) {
    if (fresh[i] != fresh[i - 1] + 1) errors.push_back("new log gap");
  }
  EXPECT_EQ(std::vector<std::string>{}, errors);
  EXPECT_EQ(written.load() - 1, fresh.empty() ? -1 : fresh.back());
}

// The checks run by themselves on the real five-second timer.
TEST_F(LogMonitorTest, ChecksEveryFiveSeconds) {
  LogMonitor monitor(path_, 1000, nullptr);
  monitor.start();
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << std::string(2000, 't');
  EXPECT_FALSE(QFile::exists(archive_));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ProcessEventsUntil([&] { return QFile::exists(archive_); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
}

TEST_F(LogMonitorTest, NothingReachesTheFileAfterTheMonitorIsGone) {
  {
    LogMonitor monitor(path_, 0, nullptr);
    monitor.start();
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "while monitored";
  }
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "afterwards";
  const std::string log = ReadFile(path_);
  EXPECT_TRUE(Contains(log, "while monitored"));
  EXPECT_FALSE(Contains(log, "afterwards"));
}

}  // namespace
