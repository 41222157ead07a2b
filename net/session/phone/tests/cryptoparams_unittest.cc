/*
 * Checks the crypto helpers from the key up to the choice of a line: first the text of a single
 * key, then the tagged lists GenerateCryptoParams builds from such keys, then how a local suite
 * list picks lines out of an offer. Selection and matching run as tables of named cases, and
 * SCOPED_TRACE puts the case name on a failure. Where log lines matter, a LogCapture is created
 * before the calls, so that it is listening when they log.
 */
#include "net/session/phone/cryptoparams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/base64.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;

TEST(CryptoParamsTest, KeyOfEachSupportedSuite) {
  for (const char* suite : {CS_AES_CBC_128, CS_AES_CFB_128}) {
    SCOPED_TRACE(suite);
    std::string a = GenerateCryptoKey(suite);
    std::string b = GenerateCryptoKey(suite);
    // 31 is 7 characters of "inline:" plus 24 of base64 for 16 bytes: five groups of three bytes
    // give 20 characters, the byte left over gives 4 more ending in "==", so the padding starts at
    // 29. The size is asserted, not just expected, since substr(29) throws on a string shorter
    // than that.
    ASSERT_EQ(31u, a.size());
    EXPECT_EQ(0u, a.find("inline:"));
    EXPECT_EQ("==", a.substr(29));
    std::string raw;
    ASSERT_TRUE(netbase::Base64::Decode(a.substr(7), netbase::Base64::kStrict, &raw, nullptr));
    EXPECT_EQ(16u, raw.size());
    // Two calls for the same suite must differ, so a key may not be derived from the suite name
    // alone or cached.
    EXPECT_NE(a, b);
  }
}

TEST(CryptoParamsTest, UnsupportedSuiteGivesNoKeyAndALogLine) {
  LogCapture capture;
  // Suite names are compared with case: the lower-case form is refused although AES_CBC_128 is
  // supported.
  EXPECT_EQ("", GenerateCryptoKey("aes_cbc_128"));
  EXPECT_EQ("", GenerateCryptoKey("AES_CM_128_HMAC_SHA1_80"));
  EXPECT_EQ(1, capture.Count("Unsupported cipher aes_cbc_128", mox::logger::LEVEL_ERROR));
  EXPECT_EQ(1, capture.Count("Unsupported cipher AES_CM_128_HMAC_SHA1_80"));
}

TEST(CryptoParamsTest, OfferListTagsSupportedSuitesWithoutGaps) {
  LogCapture capture;
  std::vector<CryptoParams> one = GenerateCryptoParams({CS_AES_CBC_128});
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ("1", one[0].tag);
  EXPECT_EQ("AES_CBC_128", one[0].cipher_suite);
  EXPECT_EQ(31u, one[0].key_params.size());
  EXPECT_EQ("", one[0].session_params);
  EXPECT_NE(one[0].key_params, GenerateCryptoParams({CS_AES_CBC_128})[0].key_params);

  // Tags number the lines that were made, not the positions asked for: "NULL" is dropped without
  // using up "1", so the two suites after it get "1" and "2".
  std::vector<CryptoParams> two = GenerateCryptoParams({"NULL", CS_AES_CBC_128, CS_AES_CFB_128});
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ("1", two[0].tag);
  EXPECT_EQ("AES_CBC_128", two[0].cipher_suite);
  EXPECT_EQ("2", two[1].tag);
  EXPECT_EQ("AES_CFB_128", two[1].cipher_suite);
  // The list builder reports a suite it skips as a warning, while a direct GenerateCryptoKey call
  // reports an error.
  EXPECT_EQ(1, capture.Count("Unsupported cipher NULL", mox::logger::LEVEL_WARNING));

  EXPECT_TRUE(GenerateCryptoParams({}).empty());
  // No key text reaches the log in any form.
  for (const std::string& line : capture.texts()) {
    // Offset 7 skips the "inline:" prefix, which may be logged; ten characters are enough to
    // notice a key that was logged only in part.
    EXPECT_EQ(std::string::npos, line.find(two[0].key_params.substr(7, 10))) << line;
  }
}

TEST(CryptoParamsTest, Selection) {
  const std::vector<CryptoParams> kOffer = {
      CryptoParams("1", CS_AES_CFB_128, "inline:a", ""),
      CryptoParams("2", CS_AES_CBC_128, "inline:b", ""),
      CryptoParams("3", CS_AES_CBC_128, "inline:c", ""),
      CryptoParams("4", "", "inline:d", ""),
  };
  struct Case {
    const char* name;
    std::vector<std::string> local;
    // Expected tags in the order found. The first one is also what SelectCrypto must return, and
    // an empty list means both calls return false.
    std::vector<std::string> found_tags;
  };
  // The local list ranks first and the offer second: for local {CBC, CFB} both CBC lines come out
  // in offer order, "2" and "3", and then "1", though "1" was offered first.
  const Case kCases[] = {
      {"one local suite, first offered line of it wins", {CS_AES_CBC_128}, {"2", "3"}},
      {"local order decides", {CS_AES_CFB_128, CS_AES_CBC_128}, {"1", "2", "3"}},
      {"the other local order", {CS_AES_CBC_128, CS_AES_CFB_128}, {"2", "3", "1"}},
      {"no local suite offered", {"NULL"}, {}},
      {"empty local list", {}, {}},
      {"an empty local name matches no line without a suite", {""}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The output starts with a leftover entry, so the tag comparison also proves that old content
    // is dropped, even when nothing matches.
    std::vector<CryptoParams> found = {CryptoParams("9", "x", "y", "z")};
    EXPECT_EQ(!c.found_tags.empty(), FindMatchingCryptos(kOffer, c.local, &found));
    std::vector<std::string> tags;
    for (const CryptoParams& p : found) tags.push_back(p.tag);
    EXPECT_EQ(c.found_tags, tags);

    // Same idea for the single result: a failed selection has to blank all four fields, not leave
    // "9", "x", "y" and "z" behind.
    CryptoParams selected("9", "x", "y", "z");
    EXPECT_EQ(!c.found_tags.empty(), SelectCrypto(kOffer, c.local, &selected));
    if (c.found_tags.empty()) {
      EXPECT_EQ("", selected.tag);
      EXPECT_EQ("", selected.cipher_suite);
      EXPECT_EQ("", selected.key_params);
      EXPECT_EQ("", selected.session_params);
    } else {
      EXPECT_EQ(c.found_tags[0], selected.tag);
    }
  }
  EXPECT_TRUE(HasCryptoSuite(kOffer, {"NULL", CS_AES_CBC_128}));
  EXPECT_FALSE(HasCryptoSuite(kOffer, {"NULL"}));
  EXPECT_FALSE(HasCryptoSuite({}, {CS_AES_CBC_128}));
}

TEST(CryptoParamsTest, Matches) {
  struct Case {
    const char* name;
    CryptoParams a, b;
    bool match;
  };
  // Keys and session parameters play no part in a match, while an empty tag or an empty pair of
  // suites prevents one even when both sides are equal.
  const Case kCases[] = {
      {"same tag and suite, other keys", CryptoParams("1", "S", "k1", ""),
       CryptoParams("1", "S", "k2", "p"), true},
      {"other tag", CryptoParams("1", "S", "", ""), CryptoParams("2", "S", "", ""), false},
      {"other suite", CryptoParams("1", "S", "", ""), CryptoParams("1", "T", "", ""), false},
      {"equal tags, both suites empty", CryptoParams("1", "", "", ""),
       CryptoParams("1", "", "", ""), false},
      {"both tags empty", CryptoParams("", "S", "", ""), CryptoParams("", "S", "", ""), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.match, c.a.Matches(c.b));
    // Asked both ways round, since the result must not depend on which side is the offer.
    EXPECT_EQ(c.match, c.b.Matches(c.a));
  }
}

}  // namespace
}  // namespace p2p
