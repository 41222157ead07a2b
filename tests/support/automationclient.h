// Test support: the test code's automation client
// (tests/support/automation_client.py, whose header says what it plays)
// as a child process, run while the test's event loop serves it; as root
// it can run as the user nobody.
#ifndef TESTS_SUPPORT_AUTOMATIONCLIENT_H_
#define TESTS_SUPPORT_AUTOMATIONCLIENT_H_

#include <chrono>
#include <string>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"

namespace tovo_test {

constexpr char kAutomationClient[] = TOVO_SOURCE_DIR "/tests/support/automation_client.py";

class AutomationClient {
 public:
  explicit AutomationClient(const QStringList& args, bool asNobody = false) {
    QStringList all;
    if (asNobody) {
      // The script comes on standard input: nobody may not read the tree.
      process_.setProgram(QStringLiteral("setpriv"));
      all << QStringLiteral("--reuid=nobody") << QStringLiteral("--regid=nogroup")
          << QStringLiteral("--clear-groups") << QStringLiteral("/usr/bin/python3")
          << QStringLiteral("-") << args;
    } else {
      process_.setProgram(QStringLiteral("/usr/bin/python3"));
      all << QStringLiteral("-B") << QString::fromLatin1(kAutomationClient) << args;
    }
    process_.setArguments(all);
    process_.start();
    if (asNobody) {
      QFile script(QString::fromLatin1(kAutomationClient));
      script.open(QIODevice::ReadOnly);
      process_.write(script.readAll());
      process_.closeWriteChannel();
    }
  }
  static QStringList Args(quint16 port, const QStringList& rest) {
    return QStringList{QString::number(port)} + rest;
  }
  ~AutomationClient() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Its output once it has ended (the event loop runs meanwhile).
  std::vector<std::string> Finish(int timeoutMs = 30000) {
    EXPECT_TRUE(ProcessEventsUntil([&] { return process_.state() == QProcess::NotRunning; },
                                   std::chrono::milliseconds(timeoutMs)))
        << "the client did not end";
    std::vector<std::string> out;
    for (const QByteArray& line : process_.readAllStandardOutput().split('\n')) {
      if (!line.isEmpty()) out.push_back(line.toStdString());
    }
    const QByteArray errors = process_.readAllStandardError();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    return out;
  }

 private:
  QProcess process_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_AUTOMATIONCLIENT_H_
