// SIGTERM and SIGINT reach the event loop as one request each, through the
// pipe; a second signal ends the process by its default action; the
// handlers go with the object.
#include "Desktop/app/terminationsignals.h"

#include <signal.h>

#include <QSignalSpy>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

class TerminationSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { tovo_test::GuiApplication(); }
};

TEST_F(TerminationSignalsTest, EachSignalBecomesARequestOnTheEventLoop) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    TerminationSignals signals;
    ASSERT_TRUE(signals.isActive());
    QSignalSpy requested(&signals, &TerminationSignals::terminationRequested);
    ASSERT_EQ(0, raise(signalNumber));
    // Not from within the handler: only once the loop runs.
    EXPECT_EQ(0, requested.count());
    ASSERT_TRUE(requested.wait(5000)) << signalNumber;
    ASSERT_EQ(1, requested.count());
    EXPECT_EQ(signalNumber, requested.at(0).at(0).toInt());
  }
}

TEST_F(TerminationSignalsTest, ASecondSignalEndsAProgramWhoseWayOutHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TerminationSignals signals;
        QSignalSpy requested(&signals, &TerminationSignals::terminationRequested);
        raise(SIGTERM);
        if (!requested.wait(5000)) _exit(2);
        raise(SIGTERM);
        _exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(TerminationSignalsTest, TheEarlierDispositionsComeBackWithTheObject) {
  struct sigaction before = {};
  ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &before));
  {
    TerminationSignals signals;
    struct sigaction during = {};
    ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &during));
    EXPECT_NE(before.sa_handler, during.sa_handler);
  }
  struct sigaction after = {};
  ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &after));
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  struct sigaction interrupt = {};
  ASSERT_EQ(0, sigaction(SIGINT, nullptr, &interrupt));
  EXPECT_EQ(SIG_DFL, interrupt.sa_handler);
}

}  // namespace
