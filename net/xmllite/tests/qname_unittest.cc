/*
 * Checks that names split, join, order and compare by content, and that registered pairs share one
 * record while other pairs get private ones. Sharing is observed by comparing the addresses of the
 * strings LocalPart() returns, since the record pointer itself is private. The name table belongs
 * to the whole process and its slots stay filled, so tests that register use namespaces of their
 * own, and the slot count is compared with a value taken beforehand.
 */
#include "net/xmllite/qname.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"

namespace jabber {
namespace {

TEST(QNameTest, MergedJoinsNamespaceAndLocalPart) {
  EXPECT_EQ("iq", QName(STR_EMPTY, "iq").Merged());
  EXPECT_EQ("jabber:client:iq", QName(std::string("jabber:client"), "iq").Merged());
}

// For "jabber:client:iq" the last colon is at index 13, so the namespace keeps its own colon. For
// "a:" nothing follows the colon, which gives an empty local part.
TEST(QNameTest, MergedConstructorSplitsAtLastColon) {
  struct Case {
    const char* name;
    const char* merged;
    const char* ns;
    const char* local;
  } const kCases[] = {
      {"namespace and local", "jabber:client:iq", "jabber:client", "iq"},
      {"no colon", "iq", "", "iq"},
      {"empty local part", "a:", "a", ""},
  };
  for (const Case& c : kCases) {
    QName name{std::string(c.merged)};
    EXPECT_EQ(c.ns, name.Namespace()) << c.name;
    EXPECT_EQ(c.local, name.LocalPart()) << c.name;
  }
}

TEST(QNameTest, UnregisteredPairsGetPrivateRecordsYetCompareEqual) {
  QName a(std::string("urn:test:unregistered"), "thing");
  QName b(false, std::string("urn:test:unregistered"), "thing");
  EXPECT_FALSE(a.IsRegistered());
  EXPECT_FALSE(b.IsRegistered());
  // Two separate records here, so equality comes from comparing the strings, not the pointers.
  EXPECT_EQ(a, b);
  EXPECT_EQ(0, a.Compare(b));
  QName c = a;  // Shares a's record.
  EXPECT_EQ(a, c);
}

TEST(QNameTest, LookupOfRegisteredPairSharesTheRecord) {
  QName registered(true, std::string("urn:test:registered"), "shared");
  QName looked(std::string("urn:test:registered"), "shared");
  EXPECT_TRUE(registered.IsRegistered());
  EXPECT_TRUE(looked.IsRegistered());
  EXPECT_EQ(&registered.LocalPart(), &looked.LocalPart());
}

TEST(QNameTest, RegisteringTwiceFillsOneSlotAndOutlivesItsNames) {
  int before = QName::RegisteredCount();
  {
    QName a(true, std::string("urn:test:twice"), "x");
    QName b(true, std::string("urn:test:twice"), std::string("x"));
    EXPECT_EQ(&a.LocalPart(), &b.LocalPart());
  }
  // The first registration takes two references and b adds a third; destroying a and b leaves one,
  // so the slot stays occupied.
  EXPECT_EQ(before + 1, QName::RegisteredCount());
  EXPECT_TRUE(QName(std::string("urn:test:twice"), "x").IsRegistered());
}

TEST(QNameTest, CompareOrdersByLocalPartFirst) {
  // The namespaces alone would order these the other way round: "z" sorts after "a", but local
  // part "a" before "b" decides.
  QName za(std::string("z"), "a");
  QName ab(std::string("a"), "b");
  EXPECT_LT(za.Compare(ab), 0);
  EXPECT_TRUE(za < ab);
  EXPECT_GT(ab.Compare(za), 0);
  EXPECT_LT(QName(std::string("a"), "x").Compare(QName(std::string("b"), "x")), 0);
}

TEST(QNameTest, DefaultEqualsEmptyAndStaticPairRegisters) {
  QName none;
  EXPECT_EQ(QN_EMPTY, none);
  EXPECT_EQ(&QN_EMPTY.LocalPart(), &none.LocalPart());
  static const StaticQName kPair = {"urn:test:static", "pair"};
  QName fromStatic(kPair);
  EXPECT_TRUE(fromStatic.IsRegistered());
  EXPECT_EQ("urn:test:static:pair", fromStatic.Merged());
}

TEST(QNameTest, AssignmentToSelfKeepsTheName) {
  QName a(std::string("urn:test:self"), "a");
  QName& alias = a;
  // The record is private with a count of 1. Assignment adds a reference before it releases one
  // (1, 2, 1); the other order would free the record while it is still needed.
  a = alias;
  EXPECT_EQ("a", a.LocalPart());
}

// Filling the table would spoil it for the other tests: this one runs in a
// child process of its own.
TEST(QNameDeathTest, FullTableReportsAndFallsBackToPrivateRecords) {
  // The child reports all its conditions through the exit code. With 512 slots, 522 distinct names
  // fill the table whatever was registered before.
  EXPECT_EXIT(
      {
        mox::logger::testing::LogCapture log;
        for (int i = 0; i < QName::kTableSize + 10; ++i) {
          QName name(true, std::string("urn:test:fill"), std::to_string(i));
        }
        // Both registration and lookup end on a full table.
        QName extra(true, std::string("urn:test:fill"), "extra");
        QName looked(std::string("urn:test:fill"), "nothing");
        bool ok = QName::RegisteredCount() == QName::kTableSize && !extra.IsRegistered() &&
                  !looked.IsRegistered() && extra.LocalPart() == "extra" &&
                  log.Count("QName table full: cannot register urn:test:fill:extra") == 1 &&
                  !log.Has("nothing");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two clients on two threads, or a caller handing a task a stanza from its
// own thread, copy the same names at once: no count may be lost, or a record
// is freed while in use (a private one) or "freed" out of the static table.
TEST(QNameTest, NamesAreCopiedAndMadeOnSeveralThreadsAtOnce) {
  const QName shared(false, "urn:test:threads", "private");
  // Only a private record can be deleted when its count reaches zero, so the test depends on this.
  ASSERT_FALSE(shared.IsRegistered());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 20000; ++i) {
        QName copy(shared);
        QName empty;
        // The offset of 7 starts the threads at name0, name7, name14 and name5, so they contend
        // for the same 16 names in different order.
        QName parsed(true, "urn:test:threads", "name" + std::to_string((t * 7 + i) % 16));
        // Drops a reference to the private record and takes one to a registered record.
        copy = parsed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ("private", shared.LocalPart());
  EXPECT_TRUE(QName(true, "urn:test:threads", "name3").IsRegistered());
}

}  // namespace
}  // namespace jabber
