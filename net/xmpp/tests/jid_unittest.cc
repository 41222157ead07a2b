/*
 * Pins down how an address is parsed, normalized, compared, hashed and copied. A table drives the
 * parser through accepted and rejected texts, and the later tests build on its two results: a
 * valid address in prepared form, or one equal to JID_EMPTY. Comparison and hashing are then
 * checked on prepared parts, so spellings that fold together must also compare and hash alike. The
 * tests share no state.
 */
#include "net/xmpp/jid.h"

#include <gtest/gtest.h>

#include <string>

#include "net/xmpp/tests/logcapture.h"

namespace jabber {
namespace {

// One row of the parser table. A rejected text expects three empty parts, and a null str leaves
// out the check of the joined form.
struct ParseCase {
  const char* name;
  std::string text;
  bool valid;
  const char* node;
  const char* domain;
  const char* resource;
  const char* str;
};

TEST(JidTest, ParsesAndPrepares) {
  // The rows keep bare pointers into node1023 and domain63, so these strings must be declared
  // before the table and outlive the loop. They sit exactly on the limits: a node of 1023 bytes
  // and a label of 63 bytes pass, while one byte more is rejected.
  const std::string node1023(1023, 'n');
  const std::string label63(63, 'l');
  const std::string domain63 = label63 + ".com";
  // Some literals are split, as in "a\x18" "b@host", because a hex escape takes in as many hex
  // digits as follow: unsplit, the b would become part of the escape. The first slash ends the
  // domain, so in "a/b@c" the later @ belongs to the resource.
  const ParseCase kCases[] = {
      {"full", "User@Host/Home", true, "user", "host", "Home", "user@host/Home"},
      {"domain lower-cased", "Ex-Ample.COM", true, "", "ex-ample.com", "", "ex-ample.com"},
      {"domain alone", "example.com", true, "", "example.com", "", "example.com"},
      {"empty node after @", "@host", false, "", "", "", ""},
      {"empty domain", "user@", false, "", "", "", ""},
      {"empty domain with resource", "user@/res", false, "", "", "", ""},
      {"empty resource after /", "user@host/", false, "", "", "", ""},
      {"domain with empty resource", "host/", false, "", "", "", ""},
      {"at after slash", "a/b@c", true, "", "a", "b@c", "a/b@c"},
      {"node with space", "us er@host", false, "", "", "", ""},
      {"node with colon", "us:er@host", false, "", "", "", ""},
      {"node with angle", "us<er@host", false, "", "", "", ""},
      {"node with quote", "us\"er@host", false, "", "", "", ""},
      {"node with apostrophe", "us'er@host", false, "", "", "", ""},
      {"node of 1024 bytes", std::string(1024, 'n') + "@host", false, "", "", "", ""},
      {"node of 1023 bytes", node1023 + "@host", true, node1023.c_str(), "host", "",
       nullptr},
      {"node with 0x18", "a\x18" "b@host", false, "", "", "", ""},
      {"node with 0x1f", "a\x1f" "b@host", false, "", "", "", ""},
      {"resource with 0x18", "user@host/a\x18" "b", false, "", "", "", ""},
      {"resource with DEL", "user@host/a\x7f", false, "", "", "", ""},
      {"resource with a C1 control", "user@host/a\xc2\x85" "b", false, "", "", "", ""},
      {"node with a no-break space", "a\xc2\xa0" "b@host", false, "", "", "", ""},
      {"node that is no UTF-8", "a\xff@host", false, "", "", "", ""},
      {"resource with tab", "user@host/a\tb", false, "", "", "", ""},
      {"resource with spaces and separators", "user@host/My Res@x/y", true, "user", "host",
       "My Res@x/y", "user@host/My Res@x/y"},
      {"resource keeps case and UTF-8", "user@host/\xc3\x84rger", true, "user", "host",
       "\xc3\x84rger", nullptr},
      {"node folds Unicode case", "\xc3\x84rger@host", true, "\xc3\xa4rger", "host", "",
       nullptr},
      {"node folds sigma", "\xce\xa3@host", true, "\xcf\x83", "host", "", nullptr},
      {"node folds final sigma", "\xcf\x82@host", true, "\xcf\x83", "host", "", nullptr},
      {"node folds sharp s", "Stra\xc3\x9f" "e@host", true, "strasse", "host", "", nullptr},
      {"node maps full-width letters", "\xef\xbc\xa1\xef\xbc\xa2@host", true, "ab", "host",
       "", nullptr},
      {"domain through nameprep", "\xc3\x84RGER.test", true, "", "\xc3\xa4rger.test", "",
       nullptr},
      {"domain with a control", "a\xc2\x85.test", false, "", "", "", ""},
      {"resource keeps a space and case", "user@host/\xc3\x84 B", true, "user", "host",
       "\xc3\x84 B", nullptr},
      {"leading dash", "-a.com", false, "", "", "", ""},
      {"trailing dash", "a-.com", false, "", "", "", ""},
      {"empty label", "a..com", false, "", "", "", ""},
      {"trailing dot", "a.com.", false, "", "", "", ""},
      {"leading dot", ".a.com", false, "", "", "", ""},
      {"underscore", "a_b.com", false, "", "", "", ""},
      {"label of 64 bytes", std::string(64, 'l') + ".com", false, "", "", "", ""},
      {"label of 63 bytes", label63 + ".com", true, "", domain63.c_str(), "",
       nullptr},
      {"IP address", "192.168.0.1", true, "", "192.168.0.1", "", "192.168.0.1"},
      {"empty text", "", false, "", "", "", ""},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Jid jid(c.text);
    EXPECT_EQ(c.valid, jid.IsValid());
    EXPECT_EQ(c.node, jid.node());
    EXPECT_EQ(c.domain, jid.domain());
    EXPECT_EQ(c.resource, jid.resource());
    // The null test must come first, since the comparison would otherwise build a string from a
    // null pointer.
    if (c.str) {
      EXPECT_EQ(c.str, jid.Str());
    }
    // A rejected text leaves no partial result: even "user@", whose node is well formed, ends up
    // equal to the empty address.
    if (!c.valid) {
      EXPECT_TRUE(jid == JID_EMPTY);
    }
  }
}

// The server folds Unicode case: so does the client, or two spellings of one
// account would be two contacts here.
TEST(JidTest, PreparedSpellingsOfOneAddressAreEqual) {
  // The node pair is capital and small sigma, each followed by alpha; the next pair folds a
  // capital letter in node and domain alike.
  EXPECT_TRUE(Jid("\xce\xa3\xce\xb1@Host") == Jid("\xcf\x83\xce\xb1@host"));
  EXPECT_TRUE(Jid("\xc3\x84@\xc3\x84.test") == Jid("\xc3\xa4@\xc3\xa4.test"));
  EXPECT_FALSE(Jid("a@host/\xc3\x84") == Jid("a@host/\xc3\xa4"));  // Resources keep case.
  EXPECT_FALSE(Jid("@host").IsValid());
  EXPECT_TRUE(Jid("example.com").IsBare());
  // Without a separator an empty part is just absent.
  EXPECT_TRUE(Jid("", "host", "").IsValid());
}

// Separate parts go through the same preparation as a parsed text: "User" and "HOST.com" are
// lower-cased, and one bad part makes the whole address invalid.
TEST(JidTest, FromParts) {
  EXPECT_EQ("user@host.com/r", Jid("User", "HOST.com", "r").Str());
  EXPECT_FALSE(Jid("user", "", "r").IsValid());
  EXPECT_FALSE(Jid("us er", "host", "").IsValid());
  EXPECT_FALSE(Jid("user", "a..b", "").IsValid());
  EXPECT_FALSE(Jid("user", "host", "a\x01").IsValid());
}

TEST(JidTest, SpecialForm) {
  // With true, the text is kept unchecked as the node, yet the address stays invalid and prints as
  // empty. With false, the text is dropped and the empty address results.
  Jid special(true, "Not A <Jid>");
  EXPECT_EQ("Not A <Jid>", special.node());
  EXPECT_FALSE(special.IsValid());
  EXPECT_FALSE(special.IsBare());
  EXPECT_EQ("", special.Str());
  EXPECT_TRUE(Jid(false, "x") == JID_EMPTY);
}

TEST(JidTest, IsBareOnEmptyJidWarns) {
  testing::LogCapture capture;
  // The empty address has no resource, so the answer is true, but the call also logs a warning.
  // Test IsValid first where an empty address can occur.
  EXPECT_TRUE(JID_EMPTY.IsBare());
  EXPECT_TRUE(capture.Has("Warning: Calling IsBare() on the empty jid", 1));
}

TEST(JidTest, BareAndFull) {
  Jid full("user@host/r");
  EXPECT_TRUE(full.IsFull());
  EXPECT_FALSE(full.IsBare());
  EXPECT_TRUE(full.BareJid() == Jid("user@host"));
  // BareEquals leaves the resource out of the comparison, while the operators in the next two
  // checks count it.
  EXPECT_TRUE(Jid("user@host/r1").BareEquals(Jid("user@host/r2")));
  EXPECT_FALSE(Jid("user@host/r1") == Jid("user@host/r2"));
  EXPECT_TRUE(Jid("user@host/r1") != Jid("user@host/r2"));
  EXPECT_FALSE(JID_EMPTY.BareJid().IsValid());
  EXPECT_FALSE(Jid("user@host").IsFull());
}

TEST(JidTest, CompareOrdersNodeThenDomainThenResource) {
  // The node decides before the domain is looked at: b sorts after a, although the domains a and z
  // would give the opposite order.
  EXPECT_GT(Jid("b@a").Compare(Jid("a@z")), 0);
  EXPECT_LT(Jid("a@z").Compare(Jid("b@a")), 0);
  EXPECT_LT(Jid("a@h/1").Compare(Jid("a@h/2")), 0);
  EXPECT_EQ(0, Jid("A@H").Compare(Jid("a@h")));
  // The empty address sorts before a valid one. A text that fails to parse takes the same place,
  // so it compares equal to the empty address below.
  EXPECT_EQ(-1, JID_EMPTY.Compare(Jid("a@h")));
  EXPECT_EQ(1, Jid("a@h").Compare(JID_EMPTY));
  EXPECT_EQ(0, JID_EMPTY.Compare(Jid("bad..domain")));
}

// The running value is multiplied by 5 before a byte is added, and the separators are not hashed.
// In the last check 0xc3 counts as -61 and 0xa4 as -92, giving (-305 - 92) * 5 + 120 = -1865,
// which wraps to 4294965431 as an unsigned 32-bit value.
TEST(JidTest, HashFollowsTheParts) {
  // 'a' then 'b': (0 * 5 + 97) * 5 + 98.
  EXPECT_EQ(583u, Jid("a@b").Hash());
  EXPECT_EQ(0u, JID_EMPTY.Hash());
  // Equal addresses must hash alike, so the hash has to run over the prepared parts and not the
  // text as typed.
  EXPECT_EQ(Jid("User@Host").Hash(), Jid("user@host").Hash());
  // Bytes above 0x7f count as negative.
  EXPECT_EQ(static_cast<uint32_t>((-61 * 5 - 92) * 5 + 'x'), Jid("\xc3\xa4@x").Hash());
}

TEST(JidTest, CopiesShareAndOutliveTheOriginal) {
  Jid copy;
  {
    Jid original("user@host/r");
    copy = original;
    Jid second(original);
    // Self-assignment while other holders exist; the check below shows that the value survives.
    second = second;
    EXPECT_TRUE(second == original);
  }
  EXPECT_EQ("user@host/r", copy.Str());
  // The block has destroyed the other two holders, so this is the harder self-assignment: letting
  // go of the old value before taking the new one could destroy the value being assigned.
  copy = copy;
  EXPECT_EQ("user@host/r", copy.Str());
}

}  // namespace
}  // namespace jabber
