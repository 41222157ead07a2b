/*
 * Drives the XMPP engine as a scripted server would and checks what it writes, which states and
 * errors it reports and how it routes stanzas. Text goes in through Feed, and the engine answers
 * into an in-memory FakeConnection, from which Take hands back the part not yet looked at. The
 * login helpers replay the exchange in the order the engine needs: stream header, starttls,
 * TlsEstablished, a new header, SASL, another header, bind, session. Most tests start from the
 * engine that SetUp builds, and tables of cases replace it between rows. Because many checks
 * compare whole output, a Take in the wrong place changes what the next one sees.
 */
#include "net/xmpp/xmppengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/base/cryptstring.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/plainsaslhandler.h"
#include "net/xmpp/tests/logcapture.h"

namespace jabber {
namespace {

// The root element is left open, since the whole stream is one XML document and stanzas are its
// children. The %s takes the stream id, so that each restart of the stream can be told apart.
const char kStreamHeader[] =
    "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
    "xmlns='jabber:client' version='1.0' id='%s' from='tovo.test'>";
// Marks TLS as required and offers no mechanisms, so a login that uses TLS can only answer it with
// <starttls/>.
const char kTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "</stream:features>";
// SCRAM-SHA-1 comes before PLAIN, so the engine has to search the list for a mechanism its handler
// speaks. Taking the first entry would fail LoginToBind.
const char kSaslFeatures[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
    "</stream:features>";
const char kBindSessionFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";
// Without <session/>, a login should be open as soon as the bind is answered.
const char kBindOnlyFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>";
const char kSaslSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";

// snprintf cuts the text off at 511 characters instead of overrunning the buffer. The template
// takes roughly a quarter of that, so short ids such as "s1" fit whole; a very long one would lose
// the end of the tag.
std::string Header(const std::string& id) {
  char buf[512];
  snprintf(buf, sizeof(buf), kStreamHeader, id.c_str());
  return buf;
}

// Plays the connection: records what the engine writes and the states it
// reports; TLS is "established" when the test says so.
class FakeConnection : public XmppOutputHandler, public XmppSessionHandler {
 public:
  // Output is appended to one string while calls are counted apart, so a test can tell one write
  // of two stanzas from two writes. The bytes come with a length and need no terminator.
  void WriteOutput(const char* bytes, size_t len) override {
    written.append(bytes, len);
    ++writes;
  }
  // Records the domain and does not call back into the engine. The handshake therefore stays
  // pending until a test calls TlsEstablished or TlsFailed.
  void StartTls(const std::string& domain) override { tls_domain = domain; }
  void CloseConnection() override { ++closes; }
  void OnStateChange(int state) override { states.push_back(state); }

  // Everything written since the last call.
  std::string Take() {
    // written is never shortened here, so taken stays within its length and substr cannot throw.
    // Keeping the whole history lets tests search for "<auth" in everything that was ever sent,
    // taken or not.
    std::string out = written.substr(taken);
    taken = written.size();
    return out;
  }

  std::string written;
  size_t taken = 0;
  int writes = 0;
  int closes = 0;
  std::string tls_domain;
  std::vector<int> states;
};

// Holds one engine and the connection it talks to. gtest builds a fresh fixture for each test, so
// nothing carries over between tests; inside a test, Restart gives the same fresh start.
class EngineTest : public ::testing::Test {
 protected:
  // Also called by hand in the middle of a test, where reset destroys the previous engine.
  // Handlers, limits or a language set on that one are gone and must be set again.
  void SetUp() override {
    engine.reset(XmppEngine::Create());
    engine->SetOutputHandler(&conn);
    engine->SetSessionHandler(&conn);
    engine->SetUser(Jid("alice@tovo.test"));
    engine->SetRequestedResource("desk");
    netbase::InsecureCryptStringImpl pass("s3cret");
    // The last argument is allow_plain. With false, PLAIN is refused on an unencrypted stream, so
    // a login through this handler needs TlsEstablished before the mechanisms arrive.
    engine->SetSaslHandler(
        new PlainSaslHandler(Jid("alice@tovo.test"), netbase::CryptString(pass), false));
  }

  // One call is one read, so strings joined with + reach the engine together. The status is
  // dropped here; tests that care about it call HandleInput themselves.
  void Feed(const std::string& text) { engine->HandleInput(text.data(), text.size()); }

  // A new engine on a new connection, for the next case of a table.
  void Restart() {
    // Assigning keeps the object at its address, so the pointers the old engine holds stay valid
    // until SetUp replaces that engine.
    conn = FakeConnection();
    SetUp();
  }

  // Answers the bind (and session) requests written since the last Take.
  std::string IdOf(const std::string& out) {
    // Parses |out| as a single element and reads its id, which callers put into the reply they
    // feed back. Text that does not parse gives an empty id, and the reply then matches no
    // request.
    std::unique_ptr<XmlElement> iq(XmlElement::ForStr(out));
    return iq ? iq->Attr(QN_ID) : std::string();
  }

  // Runs the login up to the bind request, through TLS and SASL.
  void LoginToBind(const char* final_features = kBindSessionFeatures) {
    // In a helper, ASSERT_EQ leaves just the helper. The calling test goes on and fails at its own
    // later checks.
    ASSERT_EQ(RETURN_OK, engine->Connect());
    // Taking the header here leaves nothing but the <starttls/> for the exact comparison below.
    EXPECT_NE(std::string::npos, conn.Take().find("<stream:stream to=\"tovo.test\""));
    Feed(Header("s1"));
    Feed(kTlsFeatures);
    EXPECT_EQ("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>", conn.Take());
    Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_EQ("tovo.test", conn.tls_domain);
    // <proceed/> alone does not make the stream encrypted; TlsEstablished does. The engine has
    // nevertheless already written the header of its next stream, which the following line takes.
    EXPECT_FALSE(engine->IsEncrypted());
    EXPECT_NE(std::string::npos, conn.Take().find("<stream:stream"));
    engine->TlsEstablished();
    EXPECT_TRUE(engine->IsEncrypted());
    // This has to come after TlsEstablished. A byte fed earlier would end the login with
    // ERROR_TLS.
    Feed(Header("s2"));
    Feed(kSaslFeatures);
    std::string auth = conn.Take();
    // "\0alice\0s3cret" in Base64.
    EXPECT_EQ(
        "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">"
        "AGFsaWNlAHMzY3JldA==</auth>",
        auth);
    // After SASL the stream starts a third time, so the engine writes another header and waits for
    // the server's before it reads the features that offer bind.
    Feed(kSaslSuccess);
    EXPECT_NE(std::string::npos, conn.Take().find("<stream:stream"));
    Feed(Header("s3"));
    Feed(final_features);
  }

  // Does not take what leaves after the session reply. Stanzas queued before the login are then
  // still in conn, which is why tests that compare exact output call Take right after this.
  void LoginFully() {
    LoginToBind();
    std::string bind = conn.Take();
    EXPECT_NE(std::string::npos, bind.find("<resource>desk</resource>"));
    // The reply has to carry the id of the engine's own request, so it is read from the output and
    // not written out as a constant. The full JID in it becomes the engine's FullJid.
    Feed("<iq type='result' id='" + IdOf(bind) +
         "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@tovo.test/desk</jid>"
         "</bind></iq>");
    std::string session = conn.Take();
    EXPECT_NE(std::string::npos, session.find("urn:ietf:params:xml:ns:xmpp-session"));
    Feed("<iq type='result' id='" + IdOf(session) + "'/>");
    // The engine opens on the session result, not on the bind result, when the server offered
    // <session/>.
    ASSERT_EQ(XmppEngine::STATE_OPEN, engine->GetState());
  }

  // Declared before engine and therefore destroyed after it, so the engine's handler pointers are
  // valid for its whole life.
  FakeConnection conn;
  std::unique_ptr<XmppEngine> engine;
};

// The engine lives on the signalling thread: a send from another thread is
// reported through the assertion (and still carried out).
TEST_F(EngineTest, ASendFromAnotherThreadIsReported) {
  LoginFully();
  testing::LogCapture capture;
  XmlElement message(QN_MESSAGE);
  engine->SendStanza(&message);
  EXPECT_FALSE(capture.Has("CalledOnValidThread"));
  // join comes before the count, so the send is over by then and the message is never used by two
  // threads at once.
  std::thread([&] { engine->SendStanza(&message); }).join();
  EXPECT_EQ(1, capture.Count("ASSERTION FAILED!: (thread_checker_.CalledOnValidThread())"));
}

TEST_F(EngineTest, LogsInThroughTlsSaslBindAndSession) {
  XmlElement early(QN_MESSAGE);
  early.AddAttr(QN_TO, "bob@tovo.test");
  EXPECT_EQ(RETURN_OK, engine->SendStanza(&early));
  // A stanza sent before the login is accepted and held, but raw text is refused, because it is
  // not queued.
  EXPECT_EQ(RETURN_BAD_STATE, engine->SendRaw(" "));
  LoginFully();
  EXPECT_EQ("alice@tovo.test/desk", engine->FullJid().Str());
  // The stanza sent before the login leaves after the session exists.
  EXPECT_EQ("<message to=\"bob@tovo.test\"/>", conn.Take());
  // The steps in between (TLS, SASL, bind) are not reported: the session handler sees one OPENING
  // and one OPEN for the whole login.
  EXPECT_EQ((std::vector<int>{XmppEngine::STATE_OPENING, XmppEngine::STATE_OPEN}), conn.states);
  EXPECT_EQ(RETURN_OK, engine->SendRaw(" "));
  EXPECT_EQ(" ", conn.Take());
}

TEST_F(EngineTest, ServerWithoutSessionFeatureStillOpens) {
  LoginToBind(kBindOnlyFeatures);
  std::string bind = conn.Take();
  Feed("<iq type='result' id='" + IdOf(bind) +
       "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@tovo.test/desk</jid>"
       "</bind></iq>");
  EXPECT_EQ(XmppEngine::STATE_OPEN, engine->GetState());
  // The bind request was taken above, so this sees just what followed its answer: no session
  // request may be among it.
  EXPECT_EQ(std::string::npos, conn.Take().find("xmpp-session"));
}

// PLAIN offered on a stream without TLS, plain login not allowed: the
// server does offer a mechanism this client speaks, so the subcode does not
// say it offers none.
TEST_F(EngineTest, PlainRefusedWithoutTlsIsNoMissingMechanism) {
  engine->SetUseTls(false);  // The handler of SetUp does not allow plain.
  engine->Connect();
  Feed(Header("s1"));
  Feed(kSaslFeatures);
  // Starts at -1 so that the 0 expected below proves that GetError wrote the value.
  int subcode = -1;
  EXPECT_EQ(XmppEngine::ERROR_AUTH, engine->GetError(&subcode));
  EXPECT_EQ(0, subcode);
  EXPECT_EQ("ERROR_AUTH", DescribeXmppError(XmppEngine::ERROR_AUTH, subcode, nullptr, "tovo.test"));
}

TEST_F(EngineTest, NoResourceBindsTheFirstStreamId) {
  // The engine from SetUp has a requested resource, so a new one is built without it. It gets no
  // session handler either, and the login has to run without one.
  engine.reset(XmppEngine::Create());
  engine->SetOutputHandler(&conn);
  engine->SetUseTls(false);
  engine->SetUser(Jid("alice@tovo.test"));
  netbase::InsecureCryptStringImpl pass("x");
  engine->SetSaslHandler(new PlainSaslHandler(Jid("alice@tovo.test"), netbase::CryptString(pass),
                                              /*allow_plain=*/true));
  engine->Connect();
  Feed(Header("first-id"));
  Feed(kSaslFeatures);
  Feed(kSaslSuccess);
  // Drops the output of the first stream, so the <resource> searched for below can only come from
  // the bind request.
  conn.Take();
  Feed(Header("second-id"));
  Feed(kBindOnlyFeatures);
  // The resource falls back to the id of the first stream header, not to that of the stream on
  // which the bind is sent.
  EXPECT_NE(std::string::npos, conn.Take().find("<resource>first-id</resource>"));
}

// One login that must fail. |server| is fed string by string, each as its own read, and |error|
// and |subcode| are what GetError must report afterwards.
struct FailureCase {
  const char* name;
  std::vector<std::string> server;  // After the first stream header.
  // When true, the loop calls TlsEstablished just before it feeds Header("s2"). It also decides
  // whether credentials may appear in the output.
  bool tls_established;
  XmppEngine::Error error;
  int subcode;
};

TEST_F(EngineTest, LoginFailuresEndInTheirErrors) {
  const std::string proceed = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
  // The engine may close before a row has been fed to its end. In the row whose TLS never
  // completed, Header("s2") already ends the login with ERROR_TLS, and the SASL features after it
  // reach a closed engine. Both rows without a usable mechanism, whether SCRAM alone or no SASL
  // feature at all, share the subcode AUTH_NO_MECHANISM.
  const FailureCase kCases[] = {
      {"no starttls offered", {kSaslFeatures}, false, XmppEngine::ERROR_TLS, 0},
      {"starttls refused",
       {kTlsFeatures, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"},
       false,
       XmppEngine::ERROR_TLS, 0},
      {"PLAIN over a stream whose TLS never completed",
       {kTlsFeatures, proceed, Header("s2"), kSaslFeatures},
       false,
       XmppEngine::ERROR_TLS, 0},
      {"only other mechanisms",
       {kTlsFeatures, proceed, Header("s2"),
        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<mechanism>SCRAM-SHA-1</mechanism></mechanisms></stream:features>"},
       true,
       XmppEngine::ERROR_AUTH, XmppEngine::AUTH_NO_MECHANISM},
      {"no SASL feature",
       {kTlsFeatures, proceed, Header("s2"), kBindOnlyFeatures},
       true,
       XmppEngine::ERROR_AUTH, XmppEngine::AUTH_NO_MECHANISM},
      {"wrong password",
       {kTlsFeatures, proceed, Header("s2"), kSaslFeatures,
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"},
       true,
       XmppEngine::ERROR_UNAUTHORIZED, 0},
      {"missing username",
       {kTlsFeatures, proceed, Header("s2"), kSaslFeatures,
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<missing-username xmlns='legacy:auth'/></failure>"},
       true,
       XmppEngine::ERROR_MISSING_USERNAME, 0},
      {"not a stream",
       {},
       false,
       XmppEngine::ERROR_VERSION, 0},
      {"stream error",
       {"<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
        "</stream:error>"},
       false,
       XmppEngine::ERROR_STREAM, 0},
      {"end of document", {"</stream:stream>"}, false, XmppEngine::ERROR_DOCUMENT_CLOSED, 0},
      {"bad xml", {"<a></b>"}, false, XmppEngine::ERROR_XML, 0},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Clearing after SetUp drops everything recorded so far, including whatever the replaced
    // engine did on its way out, so the count of closes starts at zero.
    conn = FakeConnection();
    engine->SetOutputHandler(&conn);
    engine->SetSessionHandler(&conn);
    engine->Connect();
    // This row is picked by its name, so renaming it in the table would feed it a valid header
    // instead. The root it sends has the right namespace but is not a stream element.
    if (std::string(c.name) == "not a stream") {
      Feed("<html xmlns='jabber:client'>");
    } else {
      Feed(Header("s1"));
    }
    for (const std::string& s : c.server) {
      // For "wrong password" the order becomes: TLS features, proceed, TlsEstablished, second
      // header, SASL features, failure. Calling it any later would turn the expected error into
      // ERROR_TLS.
      if (c.tls_established && s == Header("s2")) engine->TlsEstablished();
      Feed(s);
    }
    int subcode = -1;
    EXPECT_EQ(c.error, engine->GetError(&subcode));
    EXPECT_EQ(c.subcode, subcode);
    EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
    // Exactly one close, even when more strings are fed to the engine after it has closed.
    EXPECT_EQ(1, conn.closes);
    EXPECT_EQ(XmppEngine::STATE_CLOSED, conn.states.back());
    if (!c.tls_established) {
      // Credentials never leave over a stream that is not verified TLS.
      EXPECT_EQ(std::string::npos, conn.written.find("<auth"));
    }
  }
}

TEST_F(EngineTest, FailedTlsHandshakeEndsTheLoginWithoutCredentials) {
  engine->Connect();
  Feed(Header("s1"));
  Feed(kTlsFeatures);
  Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  // The code is an SSPI status in a signed int: 0x80090322 is 2148074274, and less 4294967296 that
  // is -2146893022. GetError must hand it back unchanged, since DescribeXmppError makes its text
  // from it.
  engine->TlsFailed(-2146893022);  // The certificate names another host.
  int subcode = 0;
  EXPECT_EQ(XmppEngine::ERROR_TLS, engine->GetError(&subcode));
  EXPECT_EQ(-2146893022, subcode);
  EXPECT_FALSE(engine->IsEncrypted());
  EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
  // Late bytes are refused.
  EXPECT_EQ(RETURN_BAD_STATE, engine->HandleInput("x", 1));
  EXPECT_EQ(std::string::npos, conn.written.find("<auth"));
}

// Bytes that arrive while the handshake runs are not the server's (it sends
// only TLS records then): the login ends before they are read, also when
// PLAIN is allowed over an unencrypted stream.
TEST_F(EngineTest, BytesBeforeTheTlsHandshakeEndsCloseTheStream) {
  // This handler allows PLAIN without encryption, so it would not hold the password back by
  // itself. What the test proves is that the engine stops before it reads the offer.
  engine.reset(XmppEngine::Create());
  engine->SetOutputHandler(&conn);
  engine->SetSessionHandler(&conn);
  engine->SetUser(Jid("alice@tovo.test"));
  netbase::InsecureCryptStringImpl pass("s3cret");
  engine->SetSaslHandler(new PlainSaslHandler(Jid("alice@tovo.test"), netbase::CryptString(pass),
                                              /*allow_plain=*/true));
  testing::LogCapture capture;
  engine->Connect();
  Feed(Header("s1"));
  Feed(kTlsFeatures);
  Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  EXPECT_EQ("tovo.test", conn.tls_domain);
  // Everything the engine would need to go on to SASL arrives in one read, so a missing check
  // would show up as an <auth> in the output.
  const std::string injected = Header("s2") + kSaslFeatures;
  EXPECT_EQ(RETURN_BAD_STATE, engine->HandleInput(injected.data(), injected.size()));
  EXPECT_TRUE(capture.Has("Received " + std::to_string(injected.size()) +
                          " bytes before the TLS handshake ended; closing"));
  EXPECT_EQ(XmppEngine::ERROR_TLS, engine->GetError(nullptr));
  EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
  EXPECT_EQ(1, conn.closes);
  EXPECT_EQ(std::string::npos, conn.written.find("<auth"));
  // A handshake that ends now changes nothing.
  engine->TlsEstablished();
  EXPECT_FALSE(engine->IsEncrypted());
}

// The rest of a read that carried <proceed/> is no more the server's than a
// later read: the login ends at once, not at the handshake's deadline.
TEST_F(EngineTest, BytesInTheReadOfTheTlsProceedCloseTheStream) {
  // The size of |after| is part of the expected log line: the single space must be reported as
  // "Received 1 bytes after the TLS proceed".
  const struct {
    const char* name;
    std::string after;
    bool closes;
  } kCases[] = {
      {"nothing after the proceed", "", false},
      {"a stream header after it", Header("s2") + kSaslFeatures, true},
      {"one space after it", " ", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    testing::LogCapture capture;
    engine->Connect();
    Feed(Header("s1"));
    Feed(kTlsFeatures);
    Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + c.after);
    // Holds for each row: StartTls is called for the <proceed/> itself, before the bytes behind it
    // end the login.
    EXPECT_EQ("tovo.test", conn.tls_domain);
    if (!c.closes) {
      // With nothing behind the <proceed/>, the login keeps waiting for the handshake and nothing
      // is closed.
      EXPECT_EQ(XmppEngine::STATE_OPENING, engine->GetState());
      continue;
    }
    EXPECT_TRUE(capture.Has("Received " + std::to_string(c.after.size()) +
                            " bytes after the TLS proceed, before the handshake; closing"));
    EXPECT_EQ(XmppEngine::ERROR_TLS, engine->GetError(nullptr));
    EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
    EXPECT_EQ(1, conn.closes);
    EXPECT_EQ(std::string::npos, conn.written.find("<auth"));
  }
}

// What the engine writes after its stream header when it closes the stream
// with |condition|.
std::string StreamError(const std::string& condition) {
  // Contains the closing stream tag too and is compared with the complete output of Take. The
  // engine's own header therefore has to be taken before the bad input is fed.
  return "<stream:error><" + condition +
         " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error></stream:stream>";
}

// DOCTYPEs, entity declarations and processing instructions are not XMPP:
// the stream closes with restricted-xml, and nothing they declare is used.
TEST_F(EngineTest, RestrictedXmlClosesTheStream) {
  // The rows put the forbidden construct before the header, between stanzas and inside one,
  // because it has to be caught wherever the parser meets it. The entity row both declares and
  // uses an entity.
  const struct {
    const char* name;
    std::string input;
  } kCases[] = {
      {"document type before the header",
       "<!DOCTYPE stream:stream>" + Header("s1")},
      {"entity declaration expanded in a stanza",
       "<!DOCTYPE s [<!ENTITY x 'mallory@evil.test'>]>" + Header("s1") +
           "<stream:features>&x;</stream:features>"},
      {"processing instruction after the header", Header("s1") + "<?tovo do-something?>"},
      {"processing instruction inside a stanza",
       Header("s1") + "<stream:features><?x y?></stream:features>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    testing::LogCapture capture;
    engine->Connect();
    conn.Take();
    // The whole input is one read, so the engine has to stop in the middle of it: the text after
    // the forbidden part must cause no second error and no further output.
    Feed(c.input);
    EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));
    EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
    EXPECT_EQ(StreamError("restricted-xml"), conn.Take());
    EXPECT_EQ(1, conn.closes);
    EXPECT_TRUE(capture.Has("closing the stream with restricted-xml"));
  }
  // A plain syntax error is no restriction: no stream error for it.
  Restart();
  engine->Connect();
  conn.Take();
  Feed(Header("s1") + "<a></b>");
  EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));
  // Not even the closing stream tag is written after a syntax error, unlike the restricted and
  // oversized input.
  EXPECT_EQ("", conn.Take());
}

std::string Repeat(const std::string& part, size_t times) {
  std::string all;
  all.reserve(part.size() * times);
  for (size_t i = 0; i < times; ++i) all += part;
  return all;
}

// A stanza of |children| elements, |bytes| long at least, padded with text
// inside its first child. Before SASL it is the features the login expects.
std::string Stanza(size_t bytes, size_t children, bool features = false) {
  // |children| counts the stanza element and its first child as well, and those two are always
  // there. Stanza(0, 5) is <message>, <body> and three <a/>, five elements in all.
  std::string open = features ? "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'>"
                              : "<message><body>";
  std::string close = features ? "</starttls>" : "</body>";
  std::string rest = Repeat("<a/>", children > 2 ? children - 2 : 0) +
                     (features ? "</stream:features>" : "</message>");
  // The markup is measured first and the padding fills the rest. Stanza(100, 3) has 15 + 7 + 14 =
  // 36 bytes of markup, so 64 bytes of x make it exactly 100. If the markup is already longer than
  // |bytes|, there is no padding; the comparison keeps the unsigned subtraction from wrapping
  // round.
  size_t fixed = open.size() + close.size() + rest.size();
  std::string pad(bytes > fixed ? bytes - fixed : 0, 'x');
  return open + pad + close + rest;
}

// Everything a server sends is bounded per top-level element: before SASL
// 64 KiB, after it the settings' bytes and elements (1 MiB and 65,536 by
// default). Past a bound the client answers policy-violation and closes
// with ERROR_XML, naming the bound in the log.
TEST_F(EngineTest, StanzasPastTheirBoundsCloseTheStream) {
  // The sizes follow the engine's constants, but the log texts in the table spell the numbers out.
  // A changed default needs both changed.
  const size_t kPre = XmppEngine::kMaxPreAuthStanzaBytes;
  const size_t kPost = XmppEngine::kDefaultMaxStanzaBytes;
  const size_t kElements = XmppEngine::kDefaultMaxStanzaElements;
  // Pairs of rows sit exactly on a bound and one past it. The element rows stay far below the byte
  // bound: 65536 elements take 15 + 7 + 65534 * 4 + 10 = 262168 bytes, so the count alone decides.
  // The unterminated rows never complete an element, so the bytes must be counted as they arrive
  // and not when a stanza is finished.
  const struct {
    const char* name;
    bool authenticated;
    std::string input;
    const char* log;  // Null: the stanza is accepted.
  } kCases[] = {
      {"before SASL, a stanza of 64 KiB", false, Stanza(kPre, 3, true), nullptr},
      {"before SASL, one byte more", false, Stanza(kPre + 1, 3, true),
       "a stanza of more than 65536 bytes"},
      {"before SASL, a start tag that never ends", false,
       "<stream:features a='" + std::string(kPre + 10, 'y'), "a stanza of more than 65536 bytes"},
      {"before SASL, text that never ends", false,
       "<stream:features>" + std::string(kPre + 10, 'y'), "a stanza of more than 65536 bytes"},
      {"before SASL, 200 KB of empty children", false, "<stream:features>" + Repeat("<a/>", 50000),
       "a stanza of more than 65536 bytes"},
      {"after SASL, a stanza of 1 MiB", true, Stanza(kPost, 3), nullptr},
      {"after SASL, one byte more", true, Stanza(kPost + 1, 3),
       "a stanza of more than 1048576 bytes"},
      {"after SASL, 65536 elements", true, Stanza(0, kElements), nullptr},
      {"after SASL, 65537 elements", true, Stanza(0, kElements + 1),
       "a stanza of more than 65536 elements"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    testing::LogCapture capture;
    if (c.authenticated) {
      LoginFully();
    } else {
      engine->Connect();
      Feed(Header("s1"));
    }
    // Leaves the output empty, so that a closing stream error can be compared exactly. The header
    // or login already read does not count towards the stanza that follows.
    conn.Take();
    // In reads of 4 KiB, as the client hands them over.
    for (size_t at = 0; at < c.input.size() && engine->GetState() != XmppEngine::STATE_CLOSED;
         at += 4096)
      engine->HandleInput(c.input.data() + at, std::min<size_t>(4096, c.input.size() - at));
    // Accepted also means that no error is recorded: the engine has to take the last byte of a
    // stanza that is exactly as long as allowed.
    if (!c.log) {
      EXPECT_NE(XmppEngine::STATE_CLOSED, engine->GetState());
      EXPECT_EQ(XmppEngine::ERROR_NONE, engine->GetError(nullptr));
      continue;
    }
    EXPECT_EQ(XmppEngine::STATE_CLOSED, engine->GetState());
    EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));
    EXPECT_EQ(StreamError("policy-violation"), conn.Take());
    EXPECT_TRUE(capture.Has(std::string("The server sent ") + c.log +
                            "; closing the stream with policy-violation"))
        << capture.All();
  }
}

// Expat keeps every element and attribute name a stream has used until the
// stream ends: a server that keeps inventing names is stopped at 10,000.
TEST_F(EngineTest, AStreamOfEverNewNamesIsStopped) {
  testing::LogCapture capture;
  LoginFully();
  conn.Take();
  std::string stanzas;
  // Each stanza brings two new names, one element and one attribute. These 4000 make 8000, which
  // together with the names of the login stays below 10000. Every stanza is tiny, so the bounds on
  // a single stanza play no part.
  for (int i = 0; i < 4000; ++i)
    stanzas += "<message><x" + std::to_string(i) + " a" + std::to_string(i) + "='1'/></message>";
  Feed(stanzas);
  EXPECT_EQ(XmppEngine::STATE_OPEN, engine->GetState());
  stanzas.clear();
  // The numbers go on at 4000, because a repeated name is not counted again. Another 4000 new
  // names would bring the total to 12000, so the bound is crossed during this read.
  for (int i = 4000; i < 6000; ++i)
    stanzas += "<message><x" + std::to_string(i) + " a" + std::to_string(i) + "='1'/></message>";
  Feed(stanzas);
  EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));
  EXPECT_EQ(StreamError("policy-violation"), conn.Take());
  EXPECT_TRUE(capture.Has("more than 10000 distinct element and attribute names"));
}

// The bounds after SASL come from the settings; before SASL none is larger
// than 64 KiB whatever is set, and a reconnection starts under it again.
TEST_F(EngineTest, StanzaLimitsAreSettableBeforeTheLogin) {
  // A limit of zero is rejected; it does not mean "no limit".
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->SetStanzaLimits(0, 10));
  // Four elements still leave room for the login itself: the SASL features are <stream:features>,
  // <mechanisms> and two <mechanism>, exactly four.
  ASSERT_EQ(RETURN_OK, engine->SetStanzaLimits(200 * 1024, 4));
  LoginFully();
  // 102400 bytes lie above the 65536 that hold before SASL and below the 204800 set here, so
  // passing shows that the larger bound took over after the login.
  Feed(Stanza(100 * 1024, 4));
  EXPECT_EQ(XmppEngine::STATE_OPEN, engine->GetState());
  // Once the stream is open, the limits can no longer be changed.
  EXPECT_EQ(RETURN_BAD_STATE, engine->SetStanzaLimits(1024, 4));
  Feed(Stanza(0, 5));
  EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));

  Restart();
  ASSERT_EQ(RETURN_OK, engine->SetStanzaLimits(200 * 1024, 100));
  LoginFully();
  // The engine keeps its settings through the lost connection, yet the new stream is not
  // authenticated. The same 100 KiB that an open session would accept must end it.
  engine->ConnectionError(0);
  ASSERT_EQ(RETURN_OK, engine->Connect());
  Feed(Header("r1"));
  Feed(Stanza(100 * 1024, 3));
  EXPECT_EQ(XmppEngine::ERROR_XML, engine->GetError(nullptr));
}

// The stream header says the user's language, as a BCP 47 tag; what is no
// tag (it would also break the header) becomes "en".
TEST_F(EngineTest, StreamHeaderCarriesALanguageTag) {
  // The rejected rows break the tag syntax in different ways: a wildcard, an underscore, a quote
  // that would end the attribute, a first subtag of digits, and 13 letters where a subtag may have
  // 8.
  const struct {
    const char* set;
    const char* sent;
  } kCases[] = {
      {"", "en"},          {"de-CH", "de-CH"}, {"fr", "fr"},       {"*", "en"},
      {"en_GB", "en"},     {"x\" a=\"b", "en"}, {"123", "en"},     {"zh-Hant-TW", "zh-Hant-TW"},
      {"toolongsubtag", "en"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.set);
    Restart();
    engine->SetLanguage(c.set);
    engine->Connect();
    // The closing quote and the version attribute are part of the searched text, so "en" cannot be
    // satisfied by a longer value that merely begins with it.
    EXPECT_NE(std::string::npos,
              conn.Take().find(std::string(" xml:lang=\"") + c.sent + "\" version=\"1.0\""));
  }
}

// What programs print when a login ends: names, never bare numbers.
TEST(XmppErrorNamesTest, DescribeNamesTheErrorAndItsSubcode) {
  // Owns the element whose raw pointer the table holds, so it has to outlive the loop.
  std::unique_ptr<XmlElement> conflict(XmlElement::ForStr(
      "<stream:error xmlns:stream='http://etherx.jabber.org/streams'>"
      "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
      "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Replaced by new connection</text>"
      "</stream:error>"));
  ASSERT_TRUE(conflict);
  // Security codes are written unsigned and cast, since 0x80090322 does not fit a positive int. A
  // host name mismatch and a missing mechanism become sentences, other known codes are named in
  // brackets, and a subcode of 0 adds nothing. For a stream error, the text comes from the
  // element: its condition, then the server's words.
  const struct {
    XmppEngine::Error error;
    int subcode;
    const XmlElement* stream_error;
    const char* text;
  } kCases[] = {
      {XmppEngine::ERROR_TLS, static_cast<int>(0x80090322u), nullptr,
       "the certificate names another host than tovo.test"},
      {XmppEngine::ERROR_TLS, static_cast<int>(0x80090325u), nullptr,
       "ERROR_TLS (SEC_E_UNTRUSTED_ROOT)"},
      {XmppEngine::ERROR_AUTH, XmppEngine::AUTH_NO_MECHANISM, nullptr,
       "the server offers no SASL mechanism this client speaks (PLAIN)"},
      {XmppEngine::ERROR_AUTH, 0, nullptr, "ERROR_AUTH"},
      {XmppEngine::ERROR_TLS, static_cast<int>(0x00090320u), nullptr,
       "ERROR_TLS (SEC_I_INCOMPLETE_CREDENTIALS)"},
      {XmppEngine::ERROR_SOCKET, 10061, nullptr, "ERROR_SOCKET (WSAECONNREFUSED)"},
      {XmppEngine::ERROR_SOCKET, 10054, nullptr, "ERROR_SOCKET (WSAECONNRESET)"},
      {XmppEngine::ERROR_STREAM, 0, conflict.get(),
       "ERROR_STREAM (conflict: Replaced by new connection)"},
      {XmppEngine::ERROR_UNAUTHORIZED, 0, nullptr, "ERROR_UNAUTHORIZED"},
      {XmppEngine::ERROR_INVALID_SERVER_INFO, 0, nullptr, "ERROR_INVALID_SERVER_INFO"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.text, DescribeXmppError(c.error, c.subcode, c.stream_error, "tovo.test"));
  }
  EXPECT_EQ("STATE_OPEN", XmppStateName(XmppEngine::STATE_OPEN));
  EXPECT_EQ("STANZA_ERROR_UNEXPECTED_REQUEST", StanzaErrorName(STANZA_ERROR_UNEXPECTED_REQUEST));
  EXPECT_EQ("RETURN_BAD_STATE", XmppReturnStatusName(RETURN_BAD_STATE));
  // gtest prints the values of a failed comparison in the same way, so failures in these tests
  // show names.
  EXPECT_EQ("ERROR_TLS", ::testing::PrintToString(XmppEngine::ERROR_TLS));
  EXPECT_EQ("STATE_CLOSED", ::testing::PrintToString(XmppEngine::STATE_CLOSED));
}

TEST_F(EngineTest, BindResultWithoutResourceFails) {
  LoginToBind();
  std::string bind = conn.Take();
  // Unrelated stanzas while waiting are dropped, not answered.
  Feed("<iq type='get' id='q1' from='tovo.test'><query xmlns='jabber:iq:version'/></iq>");
  // During the login an unknown request gets no reply at all, while an open session answers it
  // with an error.
  EXPECT_EQ("", conn.Take());
  Feed("<iq type='result' id='" + IdOf(bind) +
       "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@tovo.test</jid></bind></iq>");
  // The id matches and the type is result, but a JID without a resource is no usable binding, so
  // the login fails.
  EXPECT_EQ(XmppEngine::ERROR_BIND, engine->GetError(nullptr));
}

// Records the stanzas it is offered; claims them when asked to.
class RecordingHandler : public XmppStanzaHandler {
 public:
  // Keeps the pointers it is given: the log and the name must live as long as the handler does.
  // The tests use a local vector and string literals.
  RecordingHandler(bool claim, std::vector<std::string>* log, const char* name)
      : claim_(claim), log_(log), name_(name) {}
  bool HandleStanza(const XmlElement* stanza) override {
    // Logged before the answer is given, so the log lists the handlers in the order they were
    // offered the stanza, whether they claimed it or not.
    log_->push_back(name_);
    return claim_;
  }

 private:
  bool claim_;
  std::vector<std::string>* log_;
  const char* name_;
};

class ThrowingHandler : public XmppStanzaHandler {
 public:
  bool HandleStanza(const XmlElement* stanza) override { throw std::runtime_error("boom"); }
};

TEST_F(EngineTest, RoutesByLevelAndAnswersUnclaimedRequests) {
  LoginFully();
  conn.Take();
  std::vector<std::string> log;
  RecordingHandler peek(true, &log, "peek"), first(true, &log, "first"),
      last(false, &log, "last");
  ThrowingHandler thrower;
  // Registered in nearly the reverse of the order expected below, so the log proves that the level
  // decides and not the time of registration.
  engine->AddStanzaHandler(&last, XmppEngine::LEVEL_LAST);
  engine->AddStanzaHandler(&first, XmppEngine::LEVEL_FIRST);
  engine->AddStanzaHandler(&thrower, XmppEngine::LEVEL_FIRST);
  engine->AddStanzaHandler(&peek, XmppEngine::LEVEL_PEEK);

  Feed("<message from='bob@tovo.test/x'><body>hi</body></message>");
  // peek returns true and the stanza still goes on to first, so a claim at LEVEL_PEEK does not
  // stop the routing. The claim of first does stop it: last is not in the log.
  EXPECT_EQ((std::vector<std::string>{"peek", "first"}), log);

  // A handler that throws is logged and counts as not claiming.
  testing::LogCapture capture;
  engine->RemoveStanzaHandler(&first);
  log.clear();
  Feed("<iq type='get' id='7' from='bob@tovo.test/x' to='alice@tovo.test/desk'>"
       "<query xmlns='urn:x'/></iq>");
  // With first gone, the exception from thrower has to be swallowed for the stanza to reach last.
  // Nobody claims it then, which leads to the error reply.
  EXPECT_EQ((std::vector<std::string>{"peek", "last"}), log);
  EXPECT_TRUE(capture.Has("EXCEPTION calling HandleStanza()! boom - Handler: "
                          "jabber::(anonymous namespace)::ThrowingHandler, Thread: "));
  // The reply keeps the id and the original child, sends the request back to the address it came
  // from and drops the old "to", then adds the error as the last child.
  EXPECT_EQ(
      "<iq type=\"error\" id=\"7\" to=\"bob@tovo.test/x\"><query xmlns=\"urn:x\"/>"
      "<error code=\"501\" type=\"cancel\">"
      "<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
      conn.Take());

  // Unclaimed results, messages and presences get no answer.
  engine->RemoveStanzaHandler(&thrower);
  Feed("<iq type='result' id='8' from='bob@tovo.test/x'/><presence from='bob@tovo.test/x'/>");
  EXPECT_EQ("", conn.Take());
  // The handler was removed a few lines above, so a second removal finds nothing and reports it.
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->RemoveStanzaHandler(&thrower));
}

// Removes and deletes another handler when it is offered a stanza.
class RemovingHandler : public XmppStanzaHandler {
 public:
  RemovingHandler(XmppEngine* engine, XmppStanzaHandler* victim)
      : engine_(engine), victim_(victim) {}
  bool HandleStanza(const XmlElement* stanza) override {
    // The victim goes with the first stanza; the null pointer then keeps a second stanza from
    // deleting it again.
    if (victim_) {
      // Taken out of the engine before it is deleted, so the engine holds no pointer to freed
      // memory while it is still routing this stanza.
      engine_->RemoveStanzaHandler(victim_);
      delete victim_;
      victim_ = nullptr;
    }
    // Not claiming lets the routing go on past the place where the victim stood, which is the part
    // under test.
    return false;
  }

 private:
  XmppEngine* engine_;
  XmppStanzaHandler* victim_;
};

TEST_F(EngineTest, HandlerRemovedDuringRoutingIsNotCalled) {
  LoginFully();
  conn.Take();
  std::vector<std::string> log;
  struct Case {
    const char* name;
    XmppEngine::HandlerLevel remover_level;
    XmppEngine::HandlerLevel victim_level;
  };
  // In the rows with equal levels the engine is walking the very list that is being changed, so it
  // must neither call the removed handler nor skip the ones behind it.
  const Case kCases[] = {
      {"later level", XmppEngine::LEVEL_FIRST, XmppEngine::LEVEL_LAST},
      {"same level", XmppEngine::LEVEL_SECOND, XmppEngine::LEVEL_SECOND},
      {"peek removes a peeker", XmppEngine::LEVEL_PEEK, XmppEngine::LEVEL_PEEK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // On the heap because the remover deletes it while the stanza is being routed. It would claim
    // the stanza, so a call to it would leave "victim" in the log.
    RecordingHandler* victim = new RecordingHandler(true, &log, "victim");
    RemovingHandler remover(engine.get(), victim);
    RecordingHandler after(true, &log, "after");
    engine->AddStanzaHandler(&remover, c.remover_level);
    // Added after the remover, so that at the same level the remover has its turn first.
    engine->AddStanzaHandler(victim, c.victim_level);
    engine->AddStanzaHandler(&after, XmppEngine::LEVEL_LAST);
    Feed("<message from='bob@tovo.test/x'><body>hi</body></message>");
    EXPECT_EQ((std::vector<std::string>{"after"}), log);
    // Both live on the stack of this iteration while the engine stays for the next row, so they
    // must be taken out before they go away.
    engine->RemoveStanzaHandler(&remover);
    engine->RemoveStanzaHandler(&after);
  }
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->AddStanzaHandler(nullptr, XmppEngine::LEVEL_FIRST));
}

class RecordingIqHandler : public XmppIqHandler {
 public:
  // The cookie tells which request was answered, even when several share one handler and one id.
  void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) override {
    cookies.push_back(cookie);
    ids.push_back(stanza->Attr(QN_ID));
  }
  std::vector<XmppIqCookie> cookies;
  std::vector<std::string> ids;
};

TEST_F(EngineTest, TracksIqResponses) {
  LoginFully();
  conn.Take();
  RecordingIqHandler iq_handler;
  std::vector<std::string> log;
  RecordingHandler catcher(true, &log, "catcher");
  engine->AddStanzaHandler(&catcher, XmppEngine::LEVEL_LAST);

  // Has no "to", so it is addressed to the user's own server. That decides which senders may
  // answer it.
  XmlElement to_server(QN_IQ);
  to_server.AddAttr(QN_TYPE, "get");
  to_server.AddAttr(QN_ID, "a");
  XmppIqCookie older = nullptr, newer = nullptr;
  // The same stanza is sent twice with the id "a". The two cookies are then the only way to tell
  // the requests apart.
  EXPECT_EQ(RETURN_OK, engine->SendIq(&to_server, &iq_handler, &older));
  EXPECT_EQ(RETURN_OK, engine->SendIq(&to_server, &iq_handler, &newer));

  // A response from the user's own JID does not match a request without "to".
  Feed("<iq type='result' id='a' from='alice@tovo.test'/>");
  // The unmatched response went through ordinary routing instead and reached the catcher.
  EXPECT_EQ(1u, log.size());
  EXPECT_TRUE(iq_handler.cookies.empty());
  Feed("<iq type='result' id='a'/>");
  ASSERT_EQ(1u, iq_handler.cookies.size());
  // One response settles one request, the older of the two with this id; newer stays open.
  EXPECT_EQ(older, iq_handler.cookies[0]);
  // The request was finished by its response, so its cookie is no longer known. The second
  // argument may be null when the handler is not wanted back.
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->RemoveIqHandler(older, nullptr));
  XmppIqHandler* removed = nullptr;
  EXPECT_EQ(RETURN_OK, engine->RemoveIqHandler(newer, &removed));
  EXPECT_EQ(&iq_handler, removed);
  Feed("<iq type='result' id='a'/>");
  // After the removal another response with the same id finds no request, so the count stays at
  // one.
  EXPECT_EQ(1u, iq_handler.cookies.size());

  XmlElement result(QN_IQ);
  result.AddAttr(QN_TYPE, "result");
  result.AddAttr(QN_ID, "b");
  XmlElement no_id(QN_IQ);
  no_id.AddAttr(QN_TYPE, "get");
  conn.Take();
  // A stanza that is no request, one without an id and a null handler are each refused before
  // anything is written, as the empty output below confirms.
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->SendIq(&result, &iq_handler, nullptr));
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->SendIq(&no_id, &iq_handler, nullptr));
  EXPECT_EQ(RETURN_BAD_ARGUMENT, engine->SendIq(&to_server, nullptr, nullptr));
  EXPECT_EQ("", conn.Take());
}

TEST_F(EngineTest, StanzaErrorRepliesKeepNameAndPlaceTheText) {
  LoginFully();
  conn.Take();
  std::unique_ptr<XmlElement> message(XmlElement::ForStr(
      "<message xmlns='jabber:client' type='chat' from='bob@tovo.test/x' to='alice@tovo.test'>"
      "<body>hi</body></message>"));
  EXPECT_EQ(RETURN_OK, engine->SendStanzaError(message.get(), STANZA_ERROR_GONE, "moved"));
  // The type is replaced and the sender becomes the recipient, while the body is kept. The text
  // stands after <error> as its sibling, not inside it.
  EXPECT_EQ(
      "<message type=\"error\" xmlns=\"jabber:client\" to=\"bob@tovo.test/x\"><body>hi</body>"
      "<error code=\"302\" type=\"modify\"><gone xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
      "</error><text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">moved</text></message>",
      conn.Take());
  // A value with no known error behind it is not refused; the call succeeds, but the output
  // contains no <error>.
  EXPECT_EQ(RETURN_OK,
            engine->SendStanzaError(message.get(), static_cast<StanzaError>(21), ""));
  EXPECT_EQ(std::string::npos, conn.Take().find("<error"));
}

TEST_F(EngineTest, ReconnectRerunsTheLoginAndKeepsHandlersAndQueuedStanzas) {
  LoginFully();
  conn.Take();
  std::vector<std::string> log;
  RecordingHandler handler(true, &log, "task");
  engine->AddStanzaHandler(&handler, XmppEngine::LEVEL_SECOND);

  // 10054 is WSAECONNRESET. From an open session the engine goes to STATE_RECONNECT and not to
  // STATE_CLOSED, so Connect can be called on it again.
  engine->ConnectionError(10054);
  EXPECT_EQ(XmppEngine::STATE_RECONNECT, engine->GetState());
  EXPECT_EQ(RETURN_BAD_STATE, engine->HandleInput("<a/>", 4));
  // Written while the stream is down: held for the reconnected session.
  XmlElement message(QN_MESSAGE);
  message.AddAttr(QN_TO, "bob@tovo.test");
  EXPECT_EQ(RETURN_OK, engine->SendStanza(&message));
  // Raw text has no stream to wait for: refused.
  EXPECT_EQ(RETURN_BAD_STATE, engine->SendRaw(" "));
  EXPECT_EQ("", conn.Take());

  std::string id_before = engine->NextId();
  conn.states.clear();
  // Runs on the same engine with no new setup: user, resource, SASL handler and connection have to
  // survive the loss.
  LoginFully();
  EXPECT_EQ("<message to=\"bob@tovo.test\"/>", conn.Take());
  // Ids keep counting up across the reconnection, so a late answer to an old request cannot match
  // a new one. They are compared as numbers, since as text "10" sorts before "9".
  EXPECT_LT(std::stoi(id_before), std::stoi(engine->NextId()));

  Feed("<message from='bob@tovo.test/x'/>");
  // The handler added before the loss is still registered and is offered the stanza once.
  EXPECT_EQ(1u, log.size());
}

// A reconnection reuses the saved login task; a second Connect while it
// runs is refused. (An engine in STATE_RECONNECT always has a login task,
// saved or still running, so the refusal for one without any cannot be
// reached from outside.)
TEST_F(EngineTest, ConnectWhileAReconnectionRunsIsRefused) {
  testing::LogCapture capture;
  LoginFully();
  engine->ConnectionError(0);
  ASSERT_EQ(RETURN_OK, engine->Connect());  // Reuses the saved task.
  EXPECT_EQ(XmppEngine::STATE_OPENING, engine->GetState());
  EXPECT_EQ(RETURN_BAD_STATE, engine->Connect());
  // The message prints the state as a number, here that of the STATE_OPENING checked above.
  EXPECT_TRUE(capture.Has("State (4) is not STATE_START or STATE_RECONNECT"));
}

// A connection lost during the first login: the login task still running
// is reset and runs again on the next connection.
TEST_F(EngineTest, ReconnectDuringTheFirstLoginRerunsIt) {
  testing::LogCapture capture;
  engine->Connect();
  Feed(Header("s1"));
  engine->ConnectionError(0);
  ASSERT_EQ(RETURN_OK, engine->Connect());
  EXPECT_FALSE(capture.Has("no saved login task"));
  EXPECT_NE(std::string::npos, conn.Take().find("<stream:stream to=\"tovo.test\""));
  // The first stream was cut off with its root still open. That this header is accepted as a new
  // root, and the features after it are answered, shows that parsing starts afresh.
  Feed(Header("r1"));
  Feed(kTlsFeatures);
  EXPECT_EQ("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>", conn.Take());
}

// Ids are taken on the XMPP thread and on callers' threads at once: no id
// is handed out twice.
TEST_F(EngineTest, IdsTakenFromSeveralThreadsAreAllDistinct) {
  constexpr int kThreads = 4, kEach = 5000;
  // Sized before the threads start, so each of them appends to its own list and the outer vector
  // never moves.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(engine->NextId());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // A set drops duplicates, so a single id handed out twice would leave fewer than 4 * 5000 =
  // 20000.
  EXPECT_EQ(size_t(kThreads * kEach), all.size());
}

TEST_F(EngineTest, DisconnectWritesTheStreamEndOnlyWhenOpen) {
  // A new engine counts from zero, and nothing in SetUp uses up an id.
  EXPECT_EQ("0", engine->NextId());
  engine->Connect();
  conn.Take();
  engine->Disconnect();
  // The login has not finished, so no stream end is written, but the connection is still closed
  // once.
  EXPECT_EQ("", conn.Take());
  EXPECT_EQ(1, conn.closes);

  Restart();
  engine->SetOutputHandler(&conn);
  engine->SetSessionHandler(&conn);
  LoginFully();
  conn.Take();
  conn.states.clear();
  EXPECT_EQ(RETURN_OK, engine->Disconnect());
  EXPECT_EQ("</stream:stream>", conn.Take());
  EXPECT_EQ(1, conn.closes);
  EXPECT_EQ((std::vector<int>{XmppEngine::STATE_CLOSED}), conn.states);
  // Disconnecting a closed engine is allowed and does nothing: no second state report follows.
  EXPECT_EQ(RETURN_OK, engine->Disconnect());
  EXPECT_EQ(1u, conn.states.size());
  // Ending the session oneself is no failure, so no error is recorded.
  EXPECT_EQ(XmppEngine::ERROR_NONE, engine->GetError(nullptr));
  XmlElement message(QN_MESSAGE);
  // A closed engine refuses stanzas; it does not hold them as it does before the login or while
  // waiting to reconnect.
  EXPECT_EQ(RETURN_BAD_STATE, engine->SendStanza(&message));
}

TEST_F(EngineTest, OutputOfOneCallIsWrittenOnce) {
  LoginFully();
  conn.Take();
  // The login has already written several times, so the test compares with the count before the
  // read and not with zero.
  int writes = conn.writes;
  // Two requests in one read: both errors leave in one write.
  Feed("<iq type='get' id='1' from='b@tovo.test/x'><q xmlns='urn:x'/></iq>"
       "<iq type='set' id='2' from='b@tovo.test/x'><q xmlns='urn:x'/></iq>");
  EXPECT_EQ(writes + 1, conn.writes);
}

}  // namespace
}  // namespace jabber
