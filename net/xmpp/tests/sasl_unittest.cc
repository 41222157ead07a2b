/*
 * Follows a password from the choice of a SASL mechanism to the encoded login element, and checks
 * that the buffers it passes through are overwritten. The handler picks a mechanism by name and
 * creates it, the mechanism assembles and encodes the credential, and the Base64 helpers are
 * tested through a small probe class. The buffer tests look at raw storage beyond the current
 * length, because leftover bytes would not show in the normal contents.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "net/base/cryptstring.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/credentialbuffer.h"
#include "net/xmpp/plainsaslhandler.h"
#include "net/xmpp/saslplainmechanism.h"

namespace jabber {
namespace {

netbase::CryptString Secret(const std::string& text) {
  netbase::InsecureCryptStringImpl impl(text);
  return netbase::CryptString(impl);
}

TEST(PlainSaslHandlerTest, OffersPlainOnlyOverEncryptedStreamsUnlessAllowed) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    bool encrypted;
    bool allow_plain;
    const char* choice;
  };
  // PLAIN is chosen when the server offers it and the stream is either encrypted or explicitly
  // exempted. An empty choice means that no offered mechanism is acceptable.
  const Case kCases[] = {
      {"encrypted", {"SCRAM-SHA-1", "PLAIN"}, true, false, "PLAIN"},
      {"unencrypted", {"PLAIN"}, false, false, ""},
      {"unencrypted but allowed", {"PLAIN"}, false, true, "PLAIN"},
      {"no PLAIN offered", {"SCRAM-SHA-1", "DIGEST-MD5"}, true, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PlainSaslHandler handler(Jid("alice@tovo.test"), Secret("pw"), c.allow_plain);
    EXPECT_EQ(c.choice, handler.ChooseBestSaslMechanism(c.offered, c.encrypted));
  }
  PlainSaslHandler handler(Jid("alice@tovo.test"), Secret("pw"), false);
  // An unsupported name gives null, so a caller has to test the result before using it.
  EXPECT_EQ(nullptr, handler.CreateSaslMechanism("SCRAM-SHA-1"));
  std::unique_ptr<SaslMechanism> plain(handler.CreateSaslMechanism("PLAIN"));
  ASSERT_TRUE(plain);
  EXPECT_EQ("PLAIN", plain->GetMechanismName());
}

TEST(SaslPlainMechanismTest, CredentialIsNodeAndPasswordWithoutAuthzid) {
  struct Case {
    const char* name;
    const char* password;
    const char* base64;
  };
  // The node is lower-cased by the Jid, and its domain and resource stay out of the credential.
  // With an empty password the bytes are zero, "alice", zero: 7 bytes, encoded as 12 characters
  // including two fills. The second zero byte is sent even then.
  const Case kCases[] = {
      {"password", "s3cret", "AGKgbZRrMNJfE9JjkQ=="},
      {"empty password", "", "AGFsaWNlAA=="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SaslPlainMechanism mech(Jid("Alice@tovo.test/desk"), Secret(c.password));
    std::unique_ptr<XmlElement> auth(mech.StartSaslAuth());
    EXPECT_EQ(QN_SASL_AUTH, auth->Name());
    EXPECT_EQ("PLAIN", auth->Attr(QN_MECHANISM));
    EXPECT_EQ(c.base64, auth->BodyText());
  }
}

// Exposes the Base64 helpers of the mechanism base.
class Base64Probe : public SaslMechanism {
 public:
  // The name is pure virtual in the base, so the probe must define it before it can be
  // instantiated.
  std::string GetMechanismName() override { return "PROBE"; }
  using SaslMechanism::Base64Decode;
  using SaslMechanism::Base64Encode;
};

// The fill completes the last group of three bytes: one leftover byte gives two signs, two give
// one, and a full group none.
TEST(SaslMechanismTest, Base64EncodesWithFill) {
  EXPECT_EQ("", Base64Probe::Base64Encode(""));
  EXPECT_EQ("YQ==", Base64Probe::Base64Encode("a"));
  EXPECT_EQ("YWI=", Base64Probe::Base64Encode("ab"));
  EXPECT_EQ("YWJj", Base64Probe::Base64Encode("abc"));
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  // The bits of 00 ff 00 split into 0, 15, 60 and 0, which are A, P, 8 and A.
  EXPECT_EQ("AP8A", Base64Probe::Base64Encode(std::string("\0\xff\0", 3)));
}

TEST(SaslMechanismTest, Base64DecodesOnlyStrictText) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::string decoded;
  };
  const Case kCases[] = {
      {"empty", "", true, ""},
      {"one fill", "YWI=", true, "ab"},
      {"two fills", "YQ==", true, "a"},
      {"whole group", "YWJj", true, "abc"},
      {"binary", "AP8A", true, std::string("\0\xff\0", 3)},
      {"invalid byte", "YW*j", false, ""},
      {"short group", "YWI", false, ""},
      {"white space inside", "YW Jj", false, ""},
      {"line break at the end", "YWJj\n", false, ""},
      {"fill in the middle", "YQ==YWJj", false, ""},
      {"url alphabet", "YW-_", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string decoded = Base64Probe::Base64Decode(c.text);
    // A failed decode and an empty input both give an empty string, so a caller cannot tell them
    // apart by the result.
    if (c.ok)
      EXPECT_EQ(c.decoded, decoded);
    else
      EXPECT_EQ("", decoded);
  }
}

TEST(SaslMechanismTest, DefaultChallengeAnswerIsAbort) {
  Base64Probe probe;
  // The probe overrides nothing but the name, so the base class answers, and it does so even for a
  // null challenge.
  std::unique_ptr<XmlElement> abort(probe.HandleSaslChallenge(nullptr));
  EXPECT_EQ(QN_SASL_ABORT, abort->Name());
}

// Bytes that leave the buffer leave no copy in its storage.
TEST(CredentialBufferTest, ClearAndConsumeOverwriteWhatLeaves) {
  CredentialBuffer buffer;
  buffer.Append("secret-one", 10);
  // Dropping 7 of the 10 bytes leaves "one" at the front of the storage. The next check reads from
  // offset 3 up to the capacity, where remains of the moved text would lie.
  buffer.Consume(7);
  EXPECT_EQ("one", std::string(buffer.data(), buffer.length()));
  EXPECT_EQ(std::string(buffer.capacity() - 3, '\0'),
            std::string(buffer.data() + 3, buffer.capacity() - 3));
  buffer.Clear();
  EXPECT_EQ(0u, buffer.length());
  EXPECT_EQ(std::string(buffer.capacity(), '\0'), std::string(buffer.data(), buffer.capacity()));

  std::ostream out(nullptr);
  WipingStreamBuf streambuf(&buffer);
  // A stream built on a null buffer starts in a failed state. Setting the buffer also clears that
  // state, so the output below gets through.
  out.rdbuf(&streambuf);
  out << "<auth>" << 42 << '!';
  EXPECT_EQ("<auth>42!", std::string(buffer.data(), buffer.length()));

  std::string text = "AGKgbZRrMNJfE9JjkQ==";
  // Address and size are taken first, because the wipe leaves the string empty.
  const char* storage = text.data();
  size_t size = text.size();
  CredentialBuffer::WipeString(&text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(size, '\0'), std::string(storage, size));
}

// The auth element's text is wiped once the element has been written.
TEST(CredentialBufferTest, TextWipesInPlace) {
  XmlText text("AGKgbZRrMNJfE9JjkQ==");
  const char* storage = text.Text().data();
  text.Wipe();
  EXPECT_EQ("", text.Text());
  // 20 is the length of the text above.
  EXPECT_EQ(std::string(20, '\0'), std::string(storage, 20));
}

TEST(CredentialBufferTest, GrowsByDoublingAndStaysTerminated) {
  CredentialBuffer buffer;
  EXPECT_EQ(32u, buffer.capacity());
  std::string chunk(31, 'x');
  buffer.Append(chunk.data(), chunk.size());
  // 31 bytes and the terminator exactly fill the 32. One more byte needs 33, which doubles the
  // capacity to 64.
  EXPECT_EQ(32u, buffer.capacity());
  buffer.AppendByte('y');
  EXPECT_EQ(64u, buffer.capacity());
  buffer.Append(Secret("pw"));
  EXPECT_EQ(34u, buffer.length());
  EXPECT_EQ(std::string(31, 'x') + "ypw", std::string(buffer.data(), buffer.length()));
  // The terminator lies just past the 34 counted bytes (31 + 1 + 2) and is not part of the length.
  EXPECT_EQ('\0', buffer.data()[buffer.length()]);
}

}  // namespace
}  // namespace jabber
