/*
 * Takes SrtpFilter through its offer/answer exchange and checks the resulting state, the log text
 * and whether packets pass between two filters. An offer moves a filter out of its initial state;
 * an answer from the opposite side then activates it, resets it or is refused. AnswerTo() plays
 * the answering client and Crosses() sends one packet from filter to filter. A LogCapture is
 * opened just before the step under test, so that earlier messages do not count.
 */
#include "net/session/phone/srtpfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/base64.h"
#include "net/session/phone/tests/srtptestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using srtptest::Bytes;
using srtptest::RtpPacket;

typedef std::vector<CryptoParams> Lines;

const std::vector<std::string> kCallSuites = {CS_AES_CBC_128};

// The answer the phone-session client makes: the selected tag and suite
// with a key of its own.
Lines AnswerTo(const Lines& offer) {
  CryptoParams selected;
  // An empty list is not a neutral failure value: SetAnswer() takes it as a reset and returns
  // true. A test that needs a real answer has to be sure that the offer matches, and those that
  // index [0] rely on it.
  if (!SelectCrypto(offer, kCallSuites, &selected)) return Lines();
  selected.key_params = GenerateCryptoKey(selected.cipher_suite);
  return Lines{selected};
}

// Protects with |from| and unprotects with |to|.
bool Crosses(SrtpFilter* from, SrtpFilter* to, const Bytes& plain) {
  uint8_t* wire = nullptr;
  size_t wire_len = 0;
  // On success |wire| is a new array that this function must free.
  if (!from->ProtectRtp(plain.data(), plain.size(), &wire, &wire_len)) return false;
  const uint8_t* out = nullptr;
  size_t out_len = 0;
  // |out| is read only after UnprotectRtp() succeeds, so the order of the two conditions matters.
  bool ok = to->UnprotectRtp(wire, wire_len, &out, &out_len) &&
            Bytes(out, out + out_len) == plain;
  // UnprotectRtp() may hand back its input pointer instead of a new array; without the comparison
  // the same memory would be freed twice.
  if (out != wire) delete[] out;
  delete[] wire;
  return ok;
}

TEST(SrtpFilterTest, OfferAndAnswerKeyBothDirections) {
  SrtpFilter caller, callee;
  Lines offer = GenerateCryptoParams({CS_AES_CBC_128});
  ASSERT_TRUE(caller.SetOffer(offer, CS_LOCAL));
  EXPECT_EQ(SrtpFilter::ST_SENTOFFER, caller.state());
  ASSERT_TRUE(callee.SetOffer(offer, CS_REMOTE));
  EXPECT_EQ(SrtpFilter::ST_RECEIVEDOFFER, callee.state());
  Lines answer = AnswerTo(offer);
  ASSERT_EQ(1u, answer.size());
  LogCapture capture;
  ASSERT_TRUE(callee.SetAnswer(answer, CS_LOCAL));
  ASSERT_TRUE(caller.SetAnswer(answer, CS_REMOTE));
  EXPECT_TRUE(caller.IsActive());
  EXPECT_TRUE(callee.IsActive());
  EXPECT_TRUE(caller.offer_params().empty());
  EXPECT_TRUE(callee.offer_params().empty());
  // Both filters write to the same log, so one message from each makes two.
  EXPECT_EQ(2, capture.Count("SrtpFilter::NegotiateParams - Found a crypto match",
                             mox::logger::LEVEL_INFO));
  EXPECT_EQ(2, capture.Count("SRTP activated with negotiated parameters: send cipher_suite "
                             "AES_CBC_128 recv cipher_suite AES_CBC_128"));
  // Neither key reaches the log in any form.
  for (const CryptoParams& line : {offer[0], answer[0]}) {
    // The "inline:" prefix is 7 characters long and the rest is the base64 key. The log is
    // searched for the decoded bytes and for the first 12 base64 characters, so that a shortened
    // key is found as well.
    std::string raw;
    ASSERT_TRUE(netbase::Base64::Decode(line.key_params.substr(7), netbase::Base64::kStrict, &raw,
                                        nullptr));
    for (const std::string& text : capture.texts()) {
      EXPECT_EQ(std::string::npos, text.find(line.key_params.substr(7, 12)));
      EXPECT_EQ(std::string::npos, text.find(raw));
    }
  }
  EXPECT_TRUE(Crosses(&caller, &callee, RtpPacket(173)));
  EXPECT_TRUE(Crosses(&callee, &caller, RtpPacket(1200)));
  // Each side sends with its own key: a side cannot read what it sent itself.
  EXPECT_FALSE(Crosses(&caller, &caller, RtpPacket(172)));
}

TEST(SrtpFilterTest, StateTable) {
  Lines offer = GenerateCryptoParams({CS_AES_CBC_128});
  struct Case {
    const char* name;
    bool offer_local;  // Source of the offer.
    bool answer_local;  // Source of the answer.
    Lines answer;
    bool result;
    SrtpFilter::State state;
    const char* log;
  };
  Lines other_tag = AnswerTo(offer);
  other_tag[0].tag = "2";
  // Each line would be a valid answer alone, so only their number can cause the refusal.
  Lines two_lines = {AnswerTo(offer)[0], AnswerTo(offer)[0]};
  // The answer must come from the side that did not make the offer. A refused answer leaves the
  // filter in its offer state, whereas an empty one succeeds and returns it to ST_INIT.
  const Case kCases[] = {
      {"local offer, remote answer", true, false, AnswerTo(offer), true, SrtpFilter::ST_ACTIVE,
       "SRTP activated"},
      {"remote offer, local answer", false, true, AnswerTo(offer), true, SrtpFilter::ST_ACTIVE,
       "SRTP activated"},
      {"local offer, local answer", true, true, AnswerTo(offer), false, SrtpFilter::ST_SENTOFFER,
       "Invalid state for SRTP answer"},
      {"remote offer, remote answer", false, false, AnswerTo(offer), false,
       SrtpFilter::ST_RECEIVEDOFFER, "Invalid state for SRTP answer"},
      {"empty answer to a local offer resets", true, false, Lines(), true, SrtpFilter::ST_INIT,
       "SRTP reset to init state"},
      {"empty answer to a remote offer resets", false, true, Lines(), true, SrtpFilter::ST_INIT,
       "SRTP reset to init state"},
      {"answer of two lines", true, false, two_lines, false, SrtpFilter::ST_SENTOFFER,
       "Invalid parameters in SRTP answer"},
      {"answer with a tag not offered", true, false, other_tag, false, SrtpFilter::ST_SENTOFFER,
       "Invalid parameters in SRTP answer"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new filter for each row, because a row may leave it active, reset or still waiting for an
    // answer.
    SrtpFilter filter;
    ASSERT_TRUE(filter.SetOffer(offer, c.offer_local ? CS_LOCAL : CS_REMOTE));
    LogCapture capture;
    EXPECT_EQ(c.result, filter.SetAnswer(c.answer, c.answer_local ? CS_LOCAL : CS_REMOTE));
    EXPECT_EQ(c.state, filter.state()) << SrtpFilterStateName(filter.state());
    EXPECT_EQ(c.state == SrtpFilter::ST_ACTIVE, filter.IsActive());
    EXPECT_TRUE(capture.Has(c.log)) << capture.All();
  }
}

TEST(SrtpFilterTest, OffersOnlyInTheInitialState) {
  SrtpFilter filter;
  Lines first = GenerateCryptoParams({CS_AES_CBC_128});
  ASSERT_TRUE(filter.SetOffer(first, CS_LOCAL));
  LogCapture capture;
  EXPECT_FALSE(filter.SetOffer(GenerateCryptoParams({CS_AES_CBC_128}), CS_REMOTE));
  EXPECT_TRUE(capture.Has("Invalid state for SRTP offer", mox::logger::LEVEL_ERROR));
  // The refused offer must not have replaced the stored one, or a later answer would be matched
  // against the wrong lines.
  ASSERT_EQ(1u, filter.offer_params().size());
  EXPECT_EQ(first[0].key_params, filter.offer_params()[0].key_params);
  // An answer without lines goes back to the start; a new offer is taken.
  EXPECT_TRUE(filter.SetAnswer(Lines(), CS_REMOTE));
  // The first offer was local and this one is remote: after a reset the filter no longer holds to
  // its earlier role.
  EXPECT_TRUE(filter.SetOffer(first, CS_REMOTE));
  EXPECT_EQ(SrtpFilter::ST_RECEIVEDOFFER, filter.state());
  // No offer and no answer in the active state.
  ASSERT_TRUE(filter.SetAnswer(AnswerTo(first), CS_LOCAL));
  EXPECT_FALSE(filter.SetOffer(first, CS_LOCAL));
  EXPECT_FALSE(filter.SetAnswer(AnswerTo(first), CS_REMOTE));
  EXPECT_TRUE(filter.IsActive());
}

// A peer that offers more lines than any real offer holds is refused before
// anything is stored.
TEST(SrtpFilterTest, OfferWithTooManyLinesIsRefused) {
  Lines offer;
  // The <= makes one line more than the limit, 17 against 16.
  for (size_t i = 0; i <= SrtpFilter::kMaxOfferLines; ++i) {
    // "inline:x" is no usable key, yet the shortened offer is accepted below: keys are not parsed
    // when an offer is stored, only the number of lines counts here.
    offer.push_back(CryptoParams(std::to_string(i + 1), CS_AES_CBC_128, "inline:x", ""));
  }
  SrtpFilter filter;
  LogCapture capture;
  EXPECT_FALSE(filter.SetOffer(offer, CS_REMOTE));
  EXPECT_TRUE(capture.Has("Too many crypto lines in SRTP offer: 17 > 16")) << capture.All();
  EXPECT_EQ(SrtpFilter::ST_INIT, filter.state());
  EXPECT_TRUE(filter.offer_params().empty());
  // Exactly 16 lines are allowed. The same filter can take them because the refusal left it in
  // ST_INIT.
  offer.pop_back();
  EXPECT_TRUE(filter.SetOffer(offer, CS_REMOTE));
}

TEST(SrtpFilterTest, FileTransferSuiteCannotKeyACall) {
  Lines offer = GenerateCryptoParams({CS_AES_CFB_128});
  SrtpFilter filter;
  ASSERT_TRUE(filter.SetOffer(offer, CS_LOCAL));
  // Copying the offer keeps its tag and suite, so negotiation finds a match and the refusal has to
  // come later, when the keys are applied.
  Lines answer = offer;
  answer[0].key_params = GenerateCryptoKey(CS_AES_CFB_128);
  LogCapture capture;
  EXPECT_FALSE(filter.SetAnswer(answer, CS_REMOTE));
  std::vector<std::string> texts = capture.texts();
  // Compared as a whole, so order and number matter: the receive key is still checked after the
  // send key has failed, and nothing else may be logged.
  const std::vector<std::string> kExpected = {
      "SrtpFilter::NegotiateParams - Found a crypto match",
      "Send key length not supported!",
      "Recv key length not supported!",
      "Failed to create SRTP session: unsupported cipher_suite AES_CFB_128",
      "Failed to apply negotiated SRTP parameters",
  };
  EXPECT_EQ(kExpected, texts);
  // The filter may become active only once the keys have been applied; a failure there leaves the
  // offer open.
  EXPECT_EQ(SrtpFilter::ST_SENTOFFER, filter.state());
  EXPECT_FALSE(filter.IsActive());
}

TEST(SrtpFilterTest, KeyParameters) {
  uint8_t sixteen[16];
  // The largest value is 15 * 11 = 165, so the bytes are all different and none is cut by the
  // cast.
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i * 11);
  const std::string b64 = netbase::Base64::Encode(sixteen, 16);
  const std::string b64_15 = netbase::Base64::Encode(sixteen, 15);
  struct Case {
    const char* name;
    std::string params;
    bool ok;
    // Null in the row that succeeds, which must log nothing at all.
    const char* log;
  };
  // In the expected messages the first number is the count of decoded bytes and the second the
  // length asked for: 4000 base64 characters decode to 3000 bytes. Sixteen bytes encode to 24
  // characters ending in "==", so cutting at 22 removes just the padding.
  const Case kCases[] = {
      {"16 bytes", "inline:" + b64, true, nullptr},
      {"15 bytes", "inline:" + b64_15, false,
       "SrtpFilter::ParseKeyParams - base64 decode failed OR keylength wrong, KeyStrLen: 15 "
       "Decoded Len: 16"},
      {"trailing space", "inline:" + b64 + " ", false, "base64 decode failed OR keylength wrong"},
      {"no padding", "inline:" + b64.substr(0, 22), false, "base64 decode failed"},
      {"method in capitals", "INLINE:" + b64, false,
       "SrtpFilter::ParseKeyParams - wrong key-method."},
      {"method not at the start", " inline:" + b64, false, "wrong key-method."},
      {"method alone", "inline:", false, "KeyStrLen: 0 Decoded Len: 16"},
      {"empty", "", false, "wrong key-method."},
      {"a long text", "inline:" + std::string(4000, 'A'), false, "KeyStrLen: 3000 Decoded Len: 16"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    uint8_t key[16] = {};
    EXPECT_EQ(c.ok, SrtpFilter::ParseKeyParams(c.params, key, 16));
    if (c.ok) {
      EXPECT_EQ(0, memcmp(sixteen, key, 16));
      EXPECT_TRUE(capture.texts().empty());
    } else {
      EXPECT_TRUE(capture.Has(c.log, mox::logger::LEVEL_ERROR)) << capture.All();
      for (const std::string& text : capture.texts()) {
        // The 15-byte key encodes to the same first 20 characters as the 16-byte one, so this one
        // search text covers both.
        EXPECT_EQ(std::string::npos, text.find(b64.substr(0, 12))) << text;
      }
    }
  }
}

TEST(SrtpFilterTest, NothingIsTransformedWhileInactive) {
  SrtpFilter filter;
  Bytes packet = RtpPacket(100);
  LogCapture capture;
  uint8_t* out = nullptr;
  size_t out_len = 0;
  EXPECT_FALSE(filter.ProtectRtp(packet.data(), packet.size(), &out, &out_len));
  // A refused ProtectRtp() leaves the output null, so there is nothing to free.
  EXPECT_EQ(nullptr, out);
  const uint8_t* in = nullptr;
  EXPECT_FALSE(filter.UnprotectRtp(packet.data(), packet.size(), &in, &out_len));
  // A refused UnprotectRtp() still sets its output, to the caller's own packet. A false result
  // therefore does not mean a null pointer, and a caller must compare before freeing, as Crosses()
  // does.
  EXPECT_EQ(packet.data(), in);
  EXPECT_TRUE(capture.Has("Failed to ProtectRtp: SRTP not active", mox::logger::LEVEL_WARNING));
  EXPECT_TRUE(capture.Has("Failed to UnprotectRtp: SRTP not active", mox::logger::LEVEL_WARNING));
}

}  // namespace
}  // namespace p2p
