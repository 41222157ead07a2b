/*
 * Checks how a Jid splits a text into node, domain and resource, how it writes itself back, how
 * two of them compare, and that copies are independent. Tables of cases feed the same checks, and
 * each failure prints the name of its row.
 */
#include "Common/Application/jid.h"

#include "gtest/gtest.h"

namespace {

TEST(JidTest, ParsesTheParts) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    const char* node;
    const char* domain;
    const char* resource;
    const char* full;
    const char* bare;
  };
  const Case kCases[] = {
      {"node, domain and resource", "n@d/r", true, "n", "d", "r", "n@d/r", "n@d"},
      {"domain and resource", "d/r", true, "", "d", "r", "d/r", "d"},
      {"node and domain", "n@d", true, "n", "d", "", "n@d", "n@d"},
      {"domain alone", "d", true, "", "d", "", "d", "d"},
      {"an @ after the slash belongs to the resource", "a/b@c", true, "", "a", "b@c", "a/b@c",
       "a"},
      {"a second slash belongs to the resource", "n@d/r/s", true, "n", "d", "r/s", "n@d/r/s",
       "n@d"},
      {"empty domain after the node", "n@", false, "", "", "", "(Invalid)", "(Invalid)"},
      {"resource alone", "/r", false, "", "", "", "(Invalid)", "(Invalid)"},
      {"node and resource without domain", "n@/r", false, "", "", "", "(Invalid)", "(Invalid)"},
      {"empty text", "", false, "", "", "", "(Invalid)", "(Invalid)"},
      {"no trimming and no case change", " N@D /R", true, " N", "D ", "R", " N@D /R", " N@D "},
      {"empty resource after the slash", "n@d/", true, "n", "d", "", "n@d", "n@d"},
  };
  for (const Case& c : kCases) {
    // The first slash is decisive: "a/b@c" has the domain "a" and no node, since its @ comes
    // later. An invalid text leaves all three parts empty, and full() and bare() both give
    // "(Invalid)".
    const Jid jid{QString::fromUtf8(c.text)};
    EXPECT_EQ(c.valid, jid.isValid()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.node), jid.node()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.domain), jid.domain()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.resource), jid.resource()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.full), jid.full()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.bare), jid.bare()) << c.name;
    // An invalid Jid has no resource and so counts as bare too; isBare() does not imply isValid().
    EXPECT_EQ(jid.resource().isEmpty(), jid.isBare()) << c.name;
  }
}

TEST(JidTest, TheBareJidOfAnInvalidOneIsTheInvalidText) {
  // "(Invalid)" contains neither @ nor slash, so as a text of its own it is a valid domain.
  // Validity has to be asked of the original, before bareJid().
  const Jid bare = Jid(QStringLiteral("n@")).bareJid();
  EXPECT_TRUE(bare.isValid());
  EXPECT_EQ(QStringLiteral("(Invalid)"), bare.domain());
}

TEST(JidTest, ComparesEachPartIgnoringCase) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
  };
  // "n@" and "/r" are equal because both are invalid and have three empty parts.
  const Case kCases[] = {
      {"letter case of every part", "N@D/R", "n@d/r", true},
      {"other resource", "n@d/one", "n@d/two", false},
      {"other node", "m@d", "n@d", false},
      {"bare against full", "n@d", "n@d/r", false},
      {"validity is not compared", "n@", "/r", true},
      {"non-ASCII letter case", "\xc3\x89LODIE@d", "\xc3\xa9lodie@d", true},
  };
  for (const Case& c : kCases) {
    const Jid a{QString::fromUtf8(c.a)};
    const Jid b{QString::fromUtf8(c.b)};
    EXPECT_EQ(c.equal, a == b) << c.name;
    // This holds both ways, so a lookup by key finds exactly the JIDs that == calls equal.
    EXPECT_EQ(c.equal, a.key() == b.key()) << c.name << ": the key agrees with ==";
  }
  EXPECT_TRUE(Jid(QStringLiteral("n@d/one")).bareJid() == Jid(QStringLiteral("n@d/two")).bareJid());
}

TEST(JidTest, CopiesAreValues) {
  Jid a(QStringLiteral("n@d/r"));
  Jid b = a;
  a = Jid(QStringLiteral("x@y"));
  EXPECT_EQ(QStringLiteral("n@d/r"), b.full());
  // Through the reference the object is assigned to itself, which must leave its value intact.
  Jid& self = a;
  a = self;
  EXPECT_EQ(QStringLiteral("x@y"), a.full());
  EXPECT_FALSE(Jid().isValid());
}

}  // namespace
