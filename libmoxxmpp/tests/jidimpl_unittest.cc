/*
 * Builds JIDs from parts with CreateJid and from text with ParseJid, then checks their text,
 * parts, comparisons and lifetime. Each test makes its own JIDs and shares no state with the
 * others.
 */
#include "libmoxxmpp/jidimpl.h"

#include <gtest/gtest.h>


namespace mox {
namespace {

TEST(JidImplTest, CreateJidWithEmptyResourceIsBare) {
  JidPtr jid = CreateJid("alice", "example.org", "");
  EXPECT_EQ("alice@example.org", jid->Str());
  EXPECT_EQ("", jid->resource());
}

TEST(JidImplTest, ComparisonsByPart) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool equals;
    bool bare_equals;
  };
  // ParseJid must return an object even for the invalid texts, because the loop calls through the
  // pointer unchecked. Two invalid JIDs compare equal although "@" and "@@" differ as text.
  const Case kCases[] = {
      {"same full JID", "a@x.org/r", "a@x.org/r", true, true},
      {"other resource", "a@x.org/r", "a@x.org/s", false, true},
      {"bare and full", "a@x.org", "a@x.org/r", false, true},
      {"other node", "a@x.org/r", "b@x.org/r", false, false},
      {"domain case folds", "a@X.org", "a@x.org", true, true},
      {"invalid equals invalid", "@", "@@", true, true},
      {"invalid against valid", "@", "a@x.org", false, false},
  };
  for (const Case& c : kCases) {
    JidPtr a = ParseJid(c.a);
    EXPECT_EQ(c.equals, a->Equals(std::string(c.b))) << c.name;
    EXPECT_EQ(c.equals, a->Equals(ParseJid(c.b))) << c.name;
    EXPECT_EQ(c.bare_equals, a->BareEquals(std::string(c.b))) << c.name;
    EXPECT_EQ(c.bare_equals, a->BareEquals(ParseJid(c.b))) << c.name;
  }
}

TEST(JidImplTest, BareJidIsAnEqualSeparateObject) {
  JidPtr jid = ParseJid("a@x.org");
  JidPtr bare = jid->BareJid();
  // A JID that is already bare still yields a new object, so equality has to go through Equals and
  // not the pointers.
  EXPECT_NE(jid.get(), bare.get());
  EXPECT_TRUE(jid->Equals(bare));
  EXPECT_FALSE(jid->Reserved());
}

TEST(JidImplTest, TextWithoutAtIsADomain) {
  JidPtr jid = ParseJid("x.org");
  EXPECT_EQ("", jid->node());
  EXPECT_EQ("x.org", jid->domain());
}

TEST(JidImplTest, LastPointerDeletesTheJid) {
  JidPtr jid = CreateJid("a", "x.org", "r");
  std::weak_ptr<Jid> weak = jid;
  jid.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mox
