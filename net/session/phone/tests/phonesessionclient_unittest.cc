/*
 * Drives a PhoneSessionClient over fake engines through the life of a description: making an
 * offer, answering it, writing it as XML, reading it back and deciding on a redirect. Read and
 * Write in the fixture wrap the two XML directions, so a test can compare text with objects or
 * send one through both. Descriptions the client returns belong to the test, which frees them
 * through unique_ptr or DeleteAll. Each client numbers its new descriptions from 1, so expected
 * ids depend on the order of the calls before them.
 */
#include "net/session/phone/phonesessionclient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace {

using jabber::XmlElement;
using mox::logger::testing::LogCapture;
using testing::FakeAudioCodecs;
using testing::FakeMediaEngine;
using testing::FakeMultimediaEngine;
using testing::FakeVideoCodecs;

// Left open after the namespace, so that a test can append attributes, children or just "/>".
const std::string kDesc = "<description xmlns=\"" + std::string(NS_PHONE) + "\"";

// Member order matters here: client_ holds pointers to manager_ and engine_, and engine_ to audio_
// and video_, so each is declared before its user and destroyed after it.
class PhoneSessionClientTest : public ::testing::Test {
 protected:
  // An AutoThread is made only when the calling thread has no Thread yet; otherwise thread_ stays
  // null. It is the first member, so it is in place before the session manager is built and
  // outlives it.
  PhoneSessionClientTest()
      : thread_(netbase::Thread::Current() ? nullptr : new netbase::AutoThread()),
        manager_(nullptr, nullptr),
        audio_(FakeAudioCodecs()),
        video_(FakeVideoCodecs()),
        engine_(&audio_, &video_),
        client_(jabber::Jid("a@example.org/desk"), &manager_, &engine_) {}

  // Parses |xml| as a received description element.
  std::unique_ptr<PhoneSessionDescription> Read(const std::string& xml) {
    // The element is freed when this call returns, so the description has to hold its own copies
    // of all it read.
    std::unique_ptr<XmlElement> element(XmlElement::ForStr(xml));
    EXPECT_TRUE(element) << xml;
    if (!element) return nullptr;
    // The client returns a const pointer to the base type. The casts bring it to the phone type
    // and drop the const, so that the unique_ptr can own it and tests can use the phone accessors.
    return std::unique_ptr<PhoneSessionDescription>(const_cast<PhoneSessionDescription*>(
        static_cast<const PhoneSessionDescription*>(client_.CreateSessionDescription(element.get()))));
  }
  std::string Write(const PhoneSessionDescription& description) {
    std::unique_ptr<XmlElement> element(client_.TranslateSessionDescription(&description));
    return element->Str();
  }
  static std::string Ns() { return std::string(NS_PHONE); }

  std::unique_ptr<netbase::AutoThread> thread_;
  SessionManager manager_;
  FakeMediaEngine audio_;
  FakeMediaEngine video_;
  FakeMultimediaEngine engine_;
  PhoneSessionClient client_;
};

// Clearing after the deletes keeps the list from holding dangling pointers.
void DeleteAll(PhoneSessionDescriptions* list) {
  for (PhoneSessionDescription* d : *list) delete d;
  list->clear();
}

// Nothing registers the client explicitly: its constructor must have entered it with the manager
// under the phone namespace.
TEST_F(PhoneSessionClientTest, RegistersForThePhoneSessionType) {
  EXPECT_EQ(&client_, manager_.GetClient(Ns()));
  EXPECT_EQ(&engine_, client_.media_engine());
  client_.SetMediaEngine(nullptr);
  EXPECT_EQ(nullptr, client_.media_engine());
}

// The fake audio engine lists ISAC with preference 2, PCMU with 1 and telephone-event with 0, so
// the offer has to begin with ISAC and then PCMU. The id is 1 because this is the client's first
// description.
TEST_F(PhoneSessionClientTest, UntypedOfferHoldsTheAudioCodecsByPreference) {
  std::unique_ptr<PhoneSessionDescription> offer(client_.CreateOfferSessionDescription());
  EXPECT_EQ(1, offer->id());
  EXPECT_EQ(MEDIA_TYPE_NONE, offer->type());
  EXPECT_EQ("", offer->name());
  ASSERT_EQ(3u, offer->codecs().size());
  EXPECT_EQ("ISAC", offer->codecs()[0].name);
  EXPECT_EQ("PCMU", offer->codecs()[1].name);
  EXPECT_FALSE(offer->has_cryptos());
}

TEST_F(PhoneSessionClientTest, TypedOffers) {
  struct Case {
    const char* name;
    bool audio, video, secure, video_engine;
    std::vector<std::string> names;
    std::vector<int> ids;
    int next_id;  // Of the description made after them.
  };
  // The last row shows that a video offer uses up its id even when no engine can fill it: audio
  // takes 1, the dropped video takes 2, and the next description gets 3.
  const Case cases[] = {
      {"none", false, false, true, true, {}, {}, 1},
      {"audio", true, false, false, true, {"audio"}, {1}, 2},
      {"audio and video", true, true, true, true, {"audio", "video"}, {1, 2}, 3},
      {"video without engine", true, true, false, false, {"audio"}, {1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMultimediaEngine engine(&audio_, c.video_engine ? &video_ : nullptr);
    // A new client for each row starts the ids at 1 again; the fixture's client would carry its
    // count from row to row.
    PhoneSessionClient client(jabber::Jid("b@example.org/desk"), &manager_, &engine);
    PhoneSessionDescriptions offers = client.CreateOfferSessionDescriptions(c.audio, c.video,
                                                                           c.secure);
    ASSERT_EQ(c.names.size(), offers.size());
    for (size_t i = 0; i < offers.size(); ++i) {
      EXPECT_EQ(c.names[i], offers[i]->name());
      EXPECT_EQ(c.ids[i], offers[i]->id());
      // No row asks for video alone, so index 0 is audio whenever there is an offer.
      EXPECT_EQ(i == 0 ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO, offers[i]->type());
      ASSERT_EQ(c.secure ? 1u : 0u, offers[i]->cryptos().size());
      if (c.secure) {
        const CryptoParams& crypto = offers[i]->cryptos()[0];
        EXPECT_EQ("1", crypto.tag);
        EXPECT_EQ(CS_AES_CBC_128, crypto.cipher_suite);
        EXPECT_EQ(31u, crypto.key_params.size());
        // Audio and video offer one key.
        EXPECT_EQ(offers[0]->cryptos()[0].key_params, crypto.key_params);
      }
    }
    // One more description is made only to read the id counter after the typed offers.
    std::unique_ptr<PhoneSessionDescription> next(client.CreateOfferSessionDescription());
    EXPECT_EQ(c.next_id, next->id());
    DeleteAll(&offers);
  }
}

TEST_F(PhoneSessionClientTest, AnswerProbesEachOfferedCodecWithoutItsBitrate) {
  PhoneSessionDescription offer(7, MEDIA_TYPE_AUDIO, "audio");
  // The engine has PCMU at 64000, and the matching rule refuses a different non-zero bit rate. The
  // codec is still accepted, so the probe must leave the rate out, while the answer keeps the
  // offered 12345.
  offer.AddCodec(Codec(0, "PCMU", 8000, 12345, 1, 0));   // Only the bit rate differs.
  offer.AddCodec(Codec(8, "PCMA", 8000, 64000, 1, 0));   // Not the engine's.
  // Payload type 103 is above 96 and so matches by name ignoring case; the answer repeats the
  // offer's spelling "isac", not the engine's.
  offer.AddCodec(Codec(103, "isac", 16000, 0, 1, 0));
  LogCapture capture;
  std::unique_ptr<PhoneSessionDescription> answer(client_.CreateAcceptSessionDescription(&offer));
  // An answer reuses the id and name of the offer it replies to instead of drawing a new id.
  EXPECT_EQ(7, answer->id());
  EXPECT_EQ("audio", answer->name());
  ASSERT_EQ(2u, answer->codecs().size());
  EXPECT_EQ(Codec(0, "PCMU", 8000, 12345, 1, 0), answer->codecs()[0]);
  EXPECT_EQ("isac", answer->codecs()[1].name);
  EXPECT_EQ(1, capture.Count("codec not found for PCMA", mox::logger::LEVEL_WARNING));
  EXPECT_TRUE(capture.Has("PhoneSessionClient::CreateAcceptSessionDescription"));
}

TEST_F(PhoneSessionClientTest, AnswerEngineByTypeAndName) {
  struct Case {
    const char* name;
    int type;
    std::string content;
    size_t codecs;
  };
  // The name picks the engine only when the description is typed: untyped "video" goes to the
  // audio engine, which knows PCMU. Typed "video" goes to the video engine, which has only H264
  // and so accepts nothing.
  const Case cases[] = {
      {"untyped named video is audio", MEDIA_TYPE_NONE, "video", 1},
      {"typed video", MEDIA_TYPE_VIDEO, "video", 0},
      {"typed unknown name", MEDIA_TYPE_AUDIO, "radio", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneSessionDescription offer(3, c.type, c.content);
    offer.AddCodec(Codec(0, "PCMU", 8000, 64000, 1, 0));
    LogCapture capture;
    std::unique_ptr<PhoneSessionDescription> answer(
        client_.CreateAcceptSessionDescription(&offer));
    EXPECT_EQ(c.codecs, answer->codecs().size());
    // Two rows end with no codecs for different reasons. Only "radio" lacks an engine, and the log
    // lines tell it apart from the video row, whose engine merely has no match.
    bool no_engine = c.content == "radio";
    EXPECT_EQ(no_engine, capture.Has("Unsupported/unhandled description type: radio"));
    EXPECT_EQ(no_engine, capture.Has("Media engine is NULL"));
  }
}

TEST_F(PhoneSessionClientTest, SecureAnswersCarryTheChosenLineWithAFreshKey) {
  struct Case {
    const char* name;
    std::vector<CryptoParams> offered;
    bool secure;
    const char* tag;  // Of the answer's one line; null for none.
  };
  // The tags run against the suites on purpose: in the first row AES_CFB_128 comes first with tag
  // "1", yet the answer must take the AES_CBC_128 line and its tag "2".
  const CryptoParams cbc("2", CS_AES_CBC_128, "inline:AAAAAAAAAAAAAAAAAAAAAA==", "");
  const CryptoParams cfb("1", CS_AES_CFB_128, "inline:BBBBBBBBBBBBBBBBBBBBBB==", "");
  const Case cases[] = {
      {"chosen line", {cfb, cbc}, true, "2"},
      {"only AES_CFB_128 offered", {cfb}, true, nullptr},
      {"not secure", {cbc}, false, nullptr},
      {"no offered crypto", {}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneSessionDescription offer(1, MEDIA_TYPE_AUDIO, "audio");
    offer.AddCodec(Codec(0, "PCMU", 8000, 64000, 1, 0));
    offer.set_cryptos(c.offered);
    PhoneSessionDescriptions answers = client_.CreateAcceptSessionDescriptions({&offer}, c.secure);
    ASSERT_EQ(1u, answers.size());
    if (c.tag) {
      ASSERT_EQ(1u, answers[0]->cryptos().size());
      const CryptoParams& line = answers[0]->cryptos()[0];
      // The tag is copied from the offer so that the peer can tell which of its lines was chosen,
      // but the key is the answerer's own, so it must differ from the offered one.
      EXPECT_EQ(c.tag, line.tag);
      EXPECT_EQ(CS_AES_CBC_128, line.cipher_suite);
      EXPECT_EQ(31u, line.key_params.size());
      EXPECT_NE(cbc.key_params, line.key_params);
      // With a key from each side the two directions use different keys, so the description is no
      // longer symmetric; without a line it keeps the default of true.
      EXPECT_FALSE(answers[0]->symmetric());
    } else {
      // Never the empty pick: no line at all.
      EXPECT_TRUE(answers[0]->cryptos().empty());
      EXPECT_TRUE(answers[0]->symmetric());
    }
    DeleteAll(&answers);
  }
}

TEST_F(PhoneSessionClientTest, WritesTheWireForm) {
  PhoneSessionDescription audio(4, MEDIA_TYPE_AUDIO, "audio");
  // The values that should vanish from the XML are one channel and a bit rate of -1; the second
  // codec has two channels and 32000, so both attributes are written.
  audio.AddCodec(Codec(103, "ISAC", 16000, -1, 1, 1));
  // The parameters are given as z, a and must be written as a, z: the output is in name order,
  // which keeps the text the same from run to run.
  audio.AddCodec(Codec(97, "opus", 48000, 32000, 2, 0, {{"z", "1"}, {"a", "2"}}));
  audio.AddCrypto(CryptoParams("1", CS_AES_CBC_128, "inline:KEY", ""));
  // The required flag in the XML comes from the client's setting, while symmetric comes from the
  // description, which is true unless changed.
  client_.SetEncryptionEnabled(true);
  client_.SetEncryptionRequired(true);
  const std::string ns = Ns();
  EXPECT_EQ(kDesc +
                " id=\"4\" type=\"audio\" name=\"audio\">"
                "<payload-type xmlns=\"" + ns + "\" id=\"103\" name=\"ISAC\" clockrate=\"16000\"/>"
                "<payload-type xmlns=\"" + ns + "\" id=\"97\" name=\"opus\" clockrate=\"48000\" "
                "channels=\"2\" bitrate=\"32000\">"
                "<parameter xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\" name=\"a\" value=\"2\"/>"
                "<parameter xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\" name=\"z\" value=\"1\"/>"
                "</payload-type>"
                "<tovo:encryption required=\"1\" symmetric=\"1\" "
                "xmlns:tovo=\"urn:xmpp:jingle:apps:rtp:2-tovo\">"
                "<rtp:crypto tag=\"1\" crypto-suite=\"AES_CBC_128\" key-params=\"inline:KEY\" "
                "xmlns:rtp=\"urn:xmpp:jingle:apps:rtp:1\"/>"
                "</tovo:encryption></description>",
            Write(audio));
  // An untyped description loses its id: 9 does not appear in the output, nor do a type or name,
  // and with encryption off there is no encryption element either.
  PhoneSessionDescription untyped(9);
  client_.SetEncryptionEnabled(false);
  EXPECT_EQ(kDesc + "/>", Write(untyped));
}

TEST_F(PhoneSessionClientTest, RoundTrips) {
  struct Case {
    const char* name;
    PhoneSessionDescription description;
    bool encryption;
  };
  // Takes the description by value, fills that copy and returns it, so that a whole case fits in
  // one table entry.
  auto with = [](PhoneSessionDescription d, std::vector<Codec> codecs,
                 std::vector<CryptoParams> cryptos, bool symmetric) {
    for (const Codec& c : codecs) d.AddCodec(c);
    d.set_cryptos(cryptos);
    d.set_symmetric(symmetric);
    return d;
  };
  // The codecs here have preference 0 because the written form has no attribute for it. The first
  // row can come back symmetric with encryption off, since a description read without an
  // encryption element counts as symmetric; the second needs encryption on to carry its false.
  const Case cases[] = {
      {"video with parameters",
       with(PhoneSessionDescription(2, MEDIA_TYPE_VIDEO, "video"),
            {Codec(97, "H264", 90000, 768000, 1, 0, {{"height", "480"}, {"width", "640"}})}, {},
            true),
       false},
      {"secure audio, not symmetric",
       with(PhoneSessionDescription(1, MEDIA_TYPE_AUDIO, "audio"),
            {Codec(0, "PCMU", 8000, 64000, 1, 0), Codec(0, "", 0, 0, 1, 0)},
            {CryptoParams("1", CS_AES_CBC_128, "inline:AAAA", "x=1"),
             CryptoParams("2", CS_AES_CBC_128, "inline:BBBB", "")},
            false),
       true},
      {"typed without name", with(PhoneSessionDescription(5, MEDIA_TYPE_AUDIO, ""),
                                  {Codec(8, "PCMA", 8000, 0, 1, 0)}, {}, true),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.SetEncryptionEnabled(c.encryption);
    std::unique_ptr<PhoneSessionDescription> back = Read(Write(c.description));
    // Asserted because the checks below go through the pointer, and Read returns null when the
    // text does not parse.
    ASSERT_TRUE(back);
    EXPECT_EQ(c.description.id(), back->id());
    EXPECT_EQ(c.description.type(), back->type());
    EXPECT_EQ(c.description.name(), back->name());
    EXPECT_EQ(c.description.codecs(), back->codecs());
    ASSERT_EQ(c.description.cryptos().size(), back->cryptos().size());
    for (size_t i = 0; i < back->cryptos().size(); ++i) {
      EXPECT_EQ(c.description.cryptos()[i].tag, back->cryptos()[i].tag);
      EXPECT_EQ(c.description.cryptos()[i].key_params, back->cryptos()[i].key_params);
      EXPECT_EQ(c.description.cryptos()[i].session_params, back->cryptos()[i].session_params);
    }
    EXPECT_EQ(c.description.symmetric(), back->symmetric());
  }
}

TEST_F(PhoneSessionClientTest, ReadsWhatPeersSend) {
  // Three namespaces are in play: the phone one for the description, one for the encryption
  // element and its flags, and another for the crypto lines inside it.
  const std::string ns = "xmlns=\"" + Ns() + "\"";
  const std::string enc = "xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\"";
  const std::string rtp = "xmlns=\"urn:xmpp:jingle:apps:rtp:1\"";
  struct Case {
    const char* name;
    std::string xml;
    int type;
    int id;  // -1: a fresh one.
    std::vector<std::string> codecs;
    size_t cryptos;
    bool required, symmetric;
  };
  // Default codecs stand in only when there is no payload type at all; one without an id is
  // dropped and leaves the list empty. An id counts only with a known type, and types are compared
  // with case, so "Audio" with id 40 gets a fresh id. Of several encryption elements only the
  // first is read, so the crypto line in the second one is not counted. A crypto line without its
  // key ends the reading, so tag "3" is lost although it is complete.
  const Case cases[] = {
      {"no payload type gives the defaults", "<description " + ns + "/>", 0, -1,
       {"ISAC", "PCMU"}, 0, false, true},
      {"payload type without id", "<description " + ns + "><payload-type name=\"x\"/></description>",
       0, -1, {}, 0, false, true},
      {"other case of type is untyped",
       "<description " + ns + " type=\"Audio\" id=\"40\" name=\"a\"/>", 0, -1, {"ISAC", "PCMU"},
       0, false, true},
      {"id with trailing text", "<description " + ns + " type=\"video\" id=\" 12x\"/>", 2, 12,
       {"ISAC", "PCMU"}, 0, false, true},
      {"id not a number", "<description " + ns + " type=\"video\" id=\"x\"/>", 2, -1,
       {"ISAC", "PCMU"}, 0, false, true},
      {"true is not a flag",
       "<description " + ns + "><encryption " + enc +
           " required=\"true\" symmetric=\"true\"/></description>",
       0, -1, {"ISAC", "PCMU"}, 0, false, false},
      {"any number is a flag",
       "<description " + ns + "><encryption " + enc +
           " required=\"5\" symmetric=\"-1\"/><encryption " + enc + "><crypto " + rtp +
           " tag=\"1\" crypto-suite=\"s\" key-params=\"k\"/></encryption></description>",
       0, -1, {"ISAC", "PCMU"}, 0, true, true},
      {"broken crypto keeps the lines before it",
       "<description " + ns + "><encryption " + enc + " symmetric=\"1\"><crypto " + rtp +
           " tag=\"1\" crypto-suite=\"s\" key-params=\"k\"/><crypto " + rtp +
           " tag=\"2\" crypto-suite=\"s\"/><crypto " + rtp +
           " tag=\"3\" crypto-suite=\"s\" key-params=\"k\"/></encryption></description>",
       0, -1, {"ISAC", "PCMU"}, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Draws an id just before the read, so that a description with a fresh id must get the next
    // one. Another description made between the two would break the + 1 below.
    std::unique_ptr<PhoneSessionDescription> before(client_.CreateOfferSessionDescription());
    std::unique_ptr<PhoneSessionDescription> d = Read(c.xml);
    ASSERT_TRUE(d);
    EXPECT_EQ(c.type, d->type());
    EXPECT_EQ(c.id < 0 ? before->id() + 1 : c.id, d->id());
    std::vector<std::string> names;
    for (const Codec& codec : d->codecs()) names.push_back(codec.name);
    EXPECT_EQ(c.codecs, names);
    EXPECT_EQ(c.cryptos, d->cryptos().size());
    EXPECT_EQ(c.required, d->required());
    // With no encryption element the flag is true, but an element with symmetric="true" makes it
    // false, since the text is read as a number and "true" gives 0. Any non-zero number, such as 5
    // or -1, sets a flag.
    EXPECT_EQ(c.symmetric, d->symmetric());
  }
  std::unique_ptr<PhoneSessionDescription> d = Read("<description " + ns + "/>");
  // The defaults differ from the fake engine's list: ISAC comes without a fixed bit rate (-1) and
  // with preference 1, so they cannot have been taken from the engine.
  EXPECT_EQ(Codec(103, "ISAC", 16000, -1, 1, 1), d->codecs()[0]);
  EXPECT_EQ(Codec(0, "PCMU", 8000, 64000, 1, 0), d->codecs()[1]);
}

TEST_F(PhoneSessionClientTest, MissingCryptoAttributes) {
  struct Case {
    const char* name;
    std::string attrs;
    const char* log;
  };
  // Each row leaves out one of the three needed attributes, and the log has to name that one.
  const Case cases[] = {
      {"suite", "tag=\"1\" key-params=\"k\"", "crypto: crypto-suite attribute missing"},
      {"key", "tag=\"1\" crypto-suite=\"s\"", "crypto: key-params attribute missing"},
      {"tag", "crypto-suite=\"s\" key-params=\"k\"", "crypto: tag attribute missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row keeps the counts at exactly one; a shared one would add up the
    // error line that all rows have in common.
    LogCapture capture;
    std::unique_ptr<PhoneSessionDescription> d =
        Read("<description xmlns=\"" + Ns() + "\"><encryption "
             "xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\"><crypto "
             "xmlns=\"urn:xmpp:jingle:apps:rtp:1\" " + c.attrs + "/></encryption></description>");
    EXPECT_TRUE(d->cryptos().empty());
    // One fault gives two lines: the detail at info level from the crypto line and the general
    // failure at error level from the block around it.
    EXPECT_EQ(1, capture.Count(c.log, mox::logger::LEVEL_INFO));
    EXPECT_EQ(1, capture.Count("Failed to parse encryption block", mox::logger::LEVEL_ERROR));
  }
}

// A hostile peer's description: every list and text it fills is bounded,
// and its keys reach no log line at any level.
TEST_F(PhoneSessionClientTest, HostileDescriptionIsBounded) {
  using Limits = PhoneDescriptionLimits;
  // The repeated word lets the check at the end find even a fragment of the key in a log line.
  const std::string key = "inline:SECRETSECRETSECRETSECRET==";
  // A name of 1000 characters must come back empty: over-long text is dropped whole rather than
  // cut to fit.
  std::string xml = "<description xmlns=\"" + Ns() + "\" type=\"audio\" id=\"1\" name=\"" +
                    std::string(1000, 'n') + "\">";
  // This payload type must be dropped for its long name, which is why "many" is expected as the
  // first codec.
  xml += "<payload-type id=\"1\" name=\"" + std::string(1000, 'x') + "\"/>";
  xml += "<payload-type id=\"2\" name=\"many\">";
  for (int p = 0; p < 100; ++p) {
    xml += "<parameter xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\" name=\"p" + std::to_string(p) +
           "\" value=\"v\"/>";
  }
  // A second p0 with an over-long value follows the 100 short ones; the first value "v" has to
  // survive it.
  xml += "<parameter xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\" name=\"p0\" value=\"" +
         std::string(1000, 'v') + "\"/></payload-type>";
  for (int i = 0; i < 1000; ++i) xml += "<payload-type id=\"3\" name=\"c\"/>";
  xml += "<encryption xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\">";
  for (int i = 0; i < 100; ++i) {
    xml += "<crypto xmlns=\"urn:xmpp:jingle:apps:rtp:1\" tag=\"" + std::to_string(i) +
           "\" crypto-suite=\"AES_CBC_128\" key-params=\"" + key + "\"/>";
  }
  xml += "</encryption></description>";
  // Stays alive to the end of the test, so the final checks cover the first read, the refused key
  // and the writing alike.
  LogCapture capture;
  std::unique_ptr<PhoneSessionDescription> d = Read(xml);
  EXPECT_EQ("", d->name());
  // Asserted before codecs()[0] is used. The limits are named rather than written as numbers, so
  // the test follows a change to them as long as they stay below the amounts built above.
  ASSERT_EQ(Limits::kMaxPayloadTypes, d->codecs().size());
  EXPECT_EQ("many", d->codecs()[0].name);
  EXPECT_EQ(Limits::kMaxParameters, d->codecs()[0].params.size());
  EXPECT_EQ("v", d->codecs()[0].params.at("p0"));
  EXPECT_EQ(Limits::kMaxCryptos, d->cryptos().size());
  EXPECT_TRUE(capture.Has("payload types; the rest ignored", mox::logger::LEVEL_WARNING));
  EXPECT_TRUE(capture.Has("crypto lines; the rest ignored", mox::logger::LEVEL_WARNING));

  // An over-long key is refused without being shown.
  std::unique_ptr<PhoneSessionDescription> long_key =
      Read("<description xmlns=\"" + Ns() + "\"><encryption "
           "xmlns=\"urn:xmpp:jingle:apps:rtp:2-tovo\"><crypto xmlns=\"urn:xmpp:jingle:apps:rtp:1\" "
           "tag=\"1\" crypto-suite=\"AES_CBC_128\" key-params=\"inline:" +
           std::string(300, 'K') + "\"/></encryption></description>");
  // The key text is 307 characters, 7 of prefix and 300 of K, and the line is dropped, not
  // shortened: a cut key would be a different key.
  EXPECT_TRUE(long_key->cryptos().empty());
  // Writing keys with encryption on logs none either.
  client_.SetEncryptionEnabled(true);
  // The text returned is ignored; the call is made only for what it might log.
  Write(*d);
  EXPECT_FALSE(capture.Has("SECRET")) << capture.All();
  EXPECT_FALSE(capture.Has("KKKKKKKK")) << capture.All();
}

// A roster with one contact, compared by bare JID, so any resource of that contact counts as in
// the roster.
struct SetRoster : public PhoneRoster {
  bool IsInRoster(const jabber::Jid& jid) override { return jid.BareJid().Str() == "c@example.org"; }
};

TEST_F(PhoneSessionClientTest, RedirectOnlyOfAClearOfferToAContact) {
  SetRoster roster;
  struct Case {
    const char* name;
    bool secure, roster;
    std::string target;
    bool allowed;
  };
  // One row passes and each of the others changes a single condition. The bare target is refused
  // although the roster would accept it, so a full JID is a rule of its own, and without a roster
  // nobody counts as a contact.
  const Case cases[] = {
      {"clear offer to a contact", false, true, "c@example.org/desk", true},
      {"keyed offer", true, true, "c@example.org/desk", false},
      {"stranger", false, true, "d@example.org/desk", false},
      {"bare target", false, true, "c@example.org", false},
      {"no roster", false, false, "c@example.org/desk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.set_roster(c.roster ? &roster : nullptr);
    // The manager owns the session, so it is given back through DestroySession at the end of each
    // row, not deleted.
    Session* s = manager_.CreateSession("a@example.org/desk", Ns());
    for (PhoneSessionDescription* d : client_.CreateOfferSessionDescriptions(true, true, c.secure))
      s->AddDescription(d);
    EXPECT_EQ(c.allowed, client_.AllowRedirect(s, c.target));
    manager_.DestroySession(s);
  }
}

TEST(GetIntAttrTest, ReadsLeadingDecimals) {
  struct Case {
    const char* name;
    const char* xml;
    int expected;
  };
  // The default is for an absent or empty attribute only: text that does not start with a number
  // gives 0, not 7. Leading spaces and a sign are accepted, reading stops at the first other
  // character, so "9z" gives 9, and a number too large for an int is held at 2147483647.
  const Case cases[] = {
      {"absent", "<a/>", 7},           {"empty", "<a v=\"\"/>", 7},
      {"plain", "<a v=\"42\"/>", 42},  {"space and sign", "<a v=\"  -3\"/>", -3},
      {"trailing text", "<a v=\"9z\"/>", 9}, {"not a number", "<a v=\"z9\"/>", 0},
      {"huge", "<a v=\"99999999999999\"/>", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(c.xml));
    // The default 7 equals no other expected value, so a row that wrongly fell back to it would
    // fail.
    EXPECT_EQ(c.expected, GetIntAttr(e.get(), jabber::QName(true, "", "v"), 7));
  }
}

}  // namespace
}  // namespace p2p
