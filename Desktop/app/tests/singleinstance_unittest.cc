// The hand-off between two launches over a real local socket: the message
// and its answer, the folder's and socket's modes, a socket left by a crash,
// and peers that break the rules (too long a message, too slow, another
// user on either end).
#include "Desktop/app/singleinstance.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("TovoApp/instance"));
  }
  // A raw client of the running instance.
  std::unique_ptr<QLocalSocket> Connect() {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path_);
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
  }
  // Waits until |socket| is closed by the other end; what it got meanwhile.
  static QByteArray UntilClosed(QLocalSocket* socket, int timeoutMs = 20000) {
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (socket->state() != QLocalSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
      socket->waitForReadyRead(50);
      got += socket->readAll();
      QCoreApplication::processEvents();
    }
    return got + socket->readAll();
  }
  QTemporaryDir dir_;
  QString path_;
};

TEST_F(SingleInstanceTest, AMessageIsHandedOverAndAnswered) {
  SingleInstance running(path_);
  ASSERT_TRUE(running.listen());
  QSignalSpy received(&running, &SingleInstance::messageReceived);
  const QString message = QStringLiteral("urlhandler;user:w7xsYQ==;pass:;target:eEB0b3ZvLnRlc3Q=");
  // The later launch blocks while it waits for the answer, which the
  // running instance gives from its event loop: the sender has a thread of
  // its own, as it has a process of its own in life.
  std::atomic<int> sent{-1};
  std::thread later([&] {
    SingleInstance sender(path_);
    sent = sender.sendMessage(message, 5000) ? 1 : 0;
  });
  QElapsedTimer timer;
  timer.start();
  while (sent < 0 && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  later.join();
  EXPECT_EQ(1, sent.load()) << "the answer came";
  ASSERT_EQ(1, received.count());
  EXPECT_EQ(message, received.at(0).at(0).toString());

  // Modes: the folder 0700, the socket 0600.
  struct stat folder, socket;
  ASSERT_EQ(0, stat(QFile::encodeName(dir_.filePath(QStringLiteral("TovoApp"))).constData(), &folder));
  ASSERT_EQ(0, stat(QFile::encodeName(path_).constData(), &socket));
  EXPECT_EQ(0700u, folder.st_mode & 0777);
  EXPECT_EQ(0600u, socket.st_mode & 0777);
}

TEST_F(SingleInstanceTest, WithoutARunningInstanceTheSendFailsAtOnce) {
  SingleInstance later(path_);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(later.sendMessage(QStringLiteral("AppLaunch"), 5000));
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
  ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("TovoApp"))));
  // A socket file nobody listens on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path_);
  ASSERT_LT(static_cast<size_t>(name.size()), sizeof(addr.sun_path));
  memcpy(addr.sun_path, name.constData(), name.size());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  close(fd);
  SingleInstance running(path_);
  EXPECT_TRUE(running.listen());
  // A second one does not take the name from a live instance.
  SingleInstance second(path_);
  EXPECT_FALSE(second.listen());
  EXPECT_TRUE(running.isListening());
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndOneOfAnotherKindRefused) {
  const QString folder = dir_.filePath(QStringLiteral("TovoApp"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(0, chmod(QFile::encodeName(folder).constData(), 0777));
  SingleInstance running(path_);
  ASSERT_TRUE(running.listen());
  struct stat st;
  ASSERT_EQ(0, stat(QFile::encodeName(folder).constData(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  // A link where the folder should be: refused.
  const QString link = dir_.filePath(QStringLiteral("linked"));
  ASSERT_EQ(0, symlink(QFile::encodeName(folder).constData(), QFile::encodeName(link).constData()));
  SingleInstance linked(link + QStringLiteral("/instance"));
  EXPECT_FALSE(linked.listen());
}

TEST_F(SingleInstanceTest, PeersThatBreakTheRulesAreDroppedUnanswered) {
  SingleInstance running(path_);
  ASSERT_TRUE(running.listen());
  QSignalSpy received(&running, &SingleInstance::messageReceived);
  struct Case {
    const char* name;
    QByteArray bytes;
  } const kCases[] = {
      {"a length past the limit",
       [] {
         QByteArray b(4, '\0');
         qToBigEndian<quint32>(SingleInstance::kMaxMessageBytes + 1, b.data());
         return b + QByteArray(64, 'x');
       }()},
      {"a huge length", QByteArray("\xff\xff\xff\xff", 4)},
      {"a message that never ends (too slow)",
       [] {
         QByteArray b(4, '\0');
         qToBigEndian<quint32>(100, b.data());
         return b + QByteArray(10, 'x');
       }()},
  };
  for (const Case& c : kCases) {
    auto socket = Connect();
    socket->write(c.bytes);
    socket->flush();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(UntilClosed(socket.get()).isEmpty()) << c.name << ": no answer";
    EXPECT_EQ(QLocalSocket::UnconnectedState, socket->state()) << c.name;
    EXPECT_LT(timer.elapsed(), SingleInstance::kPeerTimeoutMs + 5000) << c.name;
  }
  EXPECT_EQ(0, received.count());
  EXPECT_TRUE(running.isListening()) << "the instance goes on";
}

// Another user: the tests run as root, so a child can become "nobody".
class OtherUserTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    nobody_ = nobody->pw_uid;
  }
  uid_t nobody_ = 0;
};

TEST_F(OtherUserTest, AnotherUserCannotReachTheRunningInstance) {
  SingleInstance running(path_);
  ASSERT_TRUE(running.listen());
  const QByteArray name = QFile::encodeName(path_);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(nobody_) != 0) _exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, name.constData(), name.size());
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the connection must fail";
}

TEST_F(OtherUserTest, AnInstanceOfAnotherUserIsNotHandedAnything) {
  // nobody listens on a socket where this user's instance should be.
  const QString folder = dir_.filePath(QStringLiteral("TovoApp"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(0, chmod(QFile::encodeName(dir_.path()).constData(), 0755));
  ASSERT_EQ(0, chown(QFile::encodeName(folder).constData(), nobody_, 65534));
  const QByteArray name = QFile::encodeName(path_);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);  // Whatever happens, the child ends.
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(nobody_) != 0) _exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, name.constData(), name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
      _exit(3);
    }
    chmod(name.constData(), 0777);
    (void)!write(ready[1], "r", 1);
    // Reads whatever comes for a while; says whether anything came.
    const int client = accept(fd, nullptr, nullptr);
    char buffer[64];
    const ssize_t n = client >= 0 ? read(client, buffer, sizeof(buffer)) : -1;
    _exit(n > 0 ? 1 : 0);
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(1, read(ready[0], &r, 1));
  close(ready[0]);
  SingleInstance later(path_);
  EXPECT_FALSE(later.sendMessage(QStringLiteral("urlhandler;user:;pass:;target:eA=="), 5000));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "nothing was sent to another user's socket";
  // Nor does this user's instance listen in a folder it does not own.
  SingleInstance running(path_);
  EXPECT_FALSE(running.listen());
}

}  // namespace
