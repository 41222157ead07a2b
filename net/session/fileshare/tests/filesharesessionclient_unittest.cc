/*
 * Checks how file-share offers are turned into XML and read back, by way of one
 * FileShareSessionClient and with no session started. Most cases go through Parse, which turns
 * text into a Description, or RoundTrip, which writes a Description and hands the text to Parse; a
 * few build the elements or call the client directly. The client keeps the encryption requirement
 * between calls, so tests that depend on it set it before each case. gtest makes a new fixture for
 * each test, so that setting does not carry over to the next one.
 */
#include "net/session/fileshare/filesharesessionclient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/p2p/base/sessionmanager.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace {

using jabber::XmlElement;
typedef FileShareSession::FileShareDescription Description;
typedef FileShareManifest Manifest;

class FileShareDescriptionTest : public ::testing::Test {
 protected:
  FileShareDescriptionTest()
      : manager_(nullptr, nullptr), client_(&manager_, jabber::Jid("a@example.com/x"), "mox") {}

  // The caller owns the result. Text that is no XML records a failure and gives an empty
  // description, so callers can go on without a null check.
  std::unique_ptr<Description> Parse(const std::string& xml) {
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(xml));
    EXPECT_TRUE(e) << xml;
    if (!e) return std::unique_ptr<Description>(new Description);
    // The client returns a pointer to a const base; the casts are needed to own it as a changeable
    // Description. The downcast is unchecked and relies on this client making only that type.
    return std::unique_ptr<Description>(
        static_cast<Description*>(const_cast<SessionDescription*>(
            client_.CreateSessionDescription(e.get()))));
  }
  // Writes |d| and reads the text back.
  std::unique_ptr<Description> RoundTrip(const Description& d, std::string* text = nullptr) {
    std::unique_ptr<XmlElement> e(client_.TranslateSessionDescription(&d));
    if (text) *text = e->Str();
    return Parse(e->Str());
  }
  // |extra| lands beside the manifest, after the protocol element. That element is there even when
  // empty, since an offer without one reads as an empty description.
  std::string Wrap(const std::string& manifest, const std::string& extra = "") {
    return "<description xmlns='" + std::string(NS_FILESHARE) + "'><manifest>" + manifest +
           "</manifest><protocol/>" + extra + "</description>";
  }

  // Must stay above client_, which is given its address: members are built in this order and
  // destroyed in reverse.
  SessionManager manager_;
  FileShareSessionClient client_;
};

TEST_F(FileShareDescriptionTest, ItemsTravelAsTheirNamesSizesAndImages) {
  struct Case {
    const char* name;
    Manifest::ItemType type;
    uint64_t size;
    uint32_t width, height;
    // Differs from |type| where an image's measures are out of range.
    Manifest::ItemType read_type;
    const char* written;  // What the item element must hold.
  };
  const Case kCases[] = {
      {"unknown size", Manifest::IT_FILE, Manifest::SIZE_UNKNOWN, 0, 0, Manifest::IT_FILE,
       "<file><name>"},
      {"empty file", Manifest::IT_FILE, 0, 0, 0, Manifest::IT_FILE, "size=\"0\""},
      {"past 4 GiB", Manifest::IT_FILE, uint64_t{5} << 30, 0, 0, Manifest::IT_FILE,
       "size=\"5368709120\""},
      {"smallest image", Manifest::IT_IMAGE, 10, 16, 16, Manifest::IT_IMAGE,
       "<image width=\"16\" height=\"16\"/>"},
      {"largest image", Manifest::IT_IMAGE, 10, 32768, 32768, Manifest::IT_IMAGE,
       "width=\"32768\""},
      {"image too narrow", Manifest::IT_IMAGE, 10, 15, 100, Manifest::IT_FILE, "size=\"10\""},
      {"image too wide", Manifest::IT_IMAGE, 10, 32769, 20, Manifest::IT_FILE, "size=\"10\""},
      {"folder", Manifest::IT_FOLDER, 7, 0, 0, Manifest::IT_FOLDER, "<folder size=\"7\">"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Description d;
    d.supports_http = true;
    if (c.type == Manifest::IT_IMAGE) {
      d.manifest.AddImage("/home/u/pic.png", c.size, c.width, c.height);
    } else if (c.type == Manifest::IT_FOLDER) {
      d.manifest.AddFolder("/home/u/pic.png", c.size);
    } else {
      d.manifest.AddFile("/home/u/pic.png", c.size);
    }
    std::string text;
    std::unique_ptr<Description> back = RoundTrip(d, &text);
    EXPECT_NE(std::string::npos, text.find(c.written)) << text;
    EXPECT_EQ(std::string::npos, text.find("/home/u")) << "the folder part is never sent";
    // Stops the test here, as item(0) below needs an item.
    ASSERT_EQ(1u, back->manifest.size());
    EXPECT_EQ(c.read_type, back->manifest.item(0).type);
    EXPECT_EQ("pic.png", back->manifest.item(0).name);
    EXPECT_EQ(c.size, back->manifest.item(0).size);
    EXPECT_TRUE(back->supports_http);
  }
}

// Sizes are read leniently: "12abc" gives its leading 12, "x" gives 0, and a number too big for 64
// bits becomes SIZE_UNKNOWN. An image without a height leaves its item a file, and the unknown
// element is skipped, so five elements make four items. A path in a name is split into folder and
// name.
TEST_F(FileShareDescriptionTest, ReadsPeerNumbersAndNamesAsTheyCome) {
  std::unique_ptr<Description> d = Parse(Wrap(
      "<file size='12abc'><name>docs/a.txt</name></file>"
      "<file size='x'><name>b</name></file>"
      "<file size='99999999999999999999999'><name>c</name></file>"
      "<file><name>d</name><image width='20'/></file>"
      "<other><name>e</name></other>",
      ""));
  ASSERT_EQ(4u, d->manifest.size());
  EXPECT_EQ("a.txt", d->manifest.item(0).name);
  EXPECT_EQ("docs/", d->manifest.item(0).folder);
  EXPECT_EQ(12u, d->manifest.item(0).size);
  EXPECT_EQ(0u, d->manifest.item(1).size);
  EXPECT_EQ(Manifest::SIZE_UNKNOWN, d->manifest.item(2).size);
  EXPECT_EQ(Manifest::IT_FILE, d->manifest.item(3).type);
}

TEST_F(FileShareDescriptionTest, OtherElementsGiveAnEmptyDescription) {
  // One has a foreign namespace, one no protocol, one no manifest. The last two still carry an
  // item or http, so a half-read description would show up below.
  const char* kCases[] = {
      "<description xmlns='urn:other'><manifest/><protocol/></description>",
      "<description xmlns='%s'><manifest><file><name>a</name></file></manifest></description>",
      "<description xmlns='%s'><protocol><http/></protocol></description>",
  };
  for (const char* c : kCases) {
    std::string xml = c;
    const size_t at = xml.find("%s");
    // The first case has no placeholder and keeps its own namespace.
    if (at != std::string::npos) xml.replace(at, 2, NS_FILESHARE);
    std::unique_ptr<Description> d = Parse(xml);
    EXPECT_EQ(0u, d->manifest.size()) << xml;
    EXPECT_FALSE(d->supports_http) << xml;
  }
}

TEST_F(FileShareDescriptionTest, UrlsAndEncryptionRoundTrip) {
  Description d;
  d.supports_http = true;
  d.source_path = "/temporary/aa/";
  d.preview_path = "/temporary/bb/";
  d.crypto_params.push_back(CryptoParams("1", "AES_CFB_128", "inline:abc=", ""));
  d.crypto_params.push_back(CryptoParams("2", "AES_CFB_128", "inline:def=", "x"));
  struct Case {
    const char* name;
    bool required;
  };
  for (const Case& c : {Case{"not required", false}, Case{"required", true}}) {
    SCOPED_TRACE(c.name);
    // The written attribute follows this client setting, not |d|, which stays the same in both
    // rounds.
    client_.SetEncryptionRequired(c.required);
    std::string text;
    std::unique_ptr<Description> back = RoundTrip(d, &text);
    EXPECT_EQ(c.required, text.find("required=\"1\"") != std::string::npos) << text;
    EXPECT_EQ("/temporary/aa/", back->source_path);
    EXPECT_EQ("/temporary/bb/", back->preview_path);
    ASSERT_EQ(2u, back->crypto_params.size());
    EXPECT_EQ("", back->crypto_params[0].session_params);
    EXPECT_EQ("x", back->crypto_params[1].session_params);
    EXPECT_EQ("inline:def=", back->crypto_params[1].key_params);
    EXPECT_EQ(c.required, back->encryption_required);
    // No session-params attribute for an empty one.
    EXPECT_EQ(1u, [&] {
      // Counts the matches, each search starting one past the last. Only the second of the two
      // parameters has session params, hence 1.
      size_t n = 0;
      for (size_t at = text.find("session-params"); at != std::string::npos;
           at = text.find("session-params", at + 1))
        ++n;
      return n;
    }());
  }
  // Without crypto parameters no encryption element, even when required.
  client_.SetEncryptionRequired(true);
  Description clear;
  std::unique_ptr<XmlElement> e(client_.TranslateSessionDescription(&clear));
  EXPECT_EQ(std::string::npos, e->Str().find("encryption"));
}

TEST_F(FileShareDescriptionTest, EncryptionElementIsReadByItsRules) {
  // Left open, so that each case can add its attributes and its end. The crypto elements name
  // their own namespace because they would otherwise inherit this one.
  const std::string enc = "<encryption xmlns='urn:xmpp:jingle:apps:rtp:2-tovo'";
  const std::string crypto = "<crypto xmlns='urn:xmpp:jingle:apps:rtp:1' ";
  struct Case {
    const char* name;
    bool locally_required;
    std::string element;
    bool parsed;
    size_t params;
    bool required;
  };
  // A missing element fails only when this side requires encryption. The required attribute counts
  // as a number: 1 and 2 mean yes, while 0, "true" and an empty value mean no. A crypto entry
  // needs a tag, a suite and a key; the first one lacking any of them ends the parse with false,
  // but entries read before it stay, hence the 1 in the case of the second crypto without tag.
  const Case kCases[] = {
      {"absent", false, "", true, 0, false},
      {"absent but required here", true, "", false, 0, false},
      {"required 1", false, enc + " required='1'/>", true, 0, true},
      {"required 2", false, enc + " required='2'/>", true, 0, true},
      {"required 0", false, enc + " required='0'/>", true, 0, false},
      {"required true", false, enc + " required='true'/>", true, 0, false},
      {"required empty", false, enc + " required=''/>", true, 0, false},
      {"second crypto without tag", false,
       enc + ">" + crypto + "tag='1' crypto-suite='AES_CFB_128' key-params='inline:a'/>" +
           crypto + "crypto-suite='AES_CFB_128' key-params='inline:b'/></encryption>",
       false, 1, false},
      {"crypto without suite", false, enc + ">" + crypto + "tag='1' key-params='k'/></encryption>",
       false, 0, false},
      {"crypto without key", false,
       enc + ">" + crypto + "tag='1' crypto-suite='AES_CFB_128'/></encryption>", false, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    client_.SetEncryptionRequired(c.locally_required);
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(Wrap("", c.element)));
    ASSERT_TRUE(e);
    Description d;
    // Called directly, because Parse would give only the description and not whether this step
    // succeeded.
    EXPECT_EQ(c.parsed, client_.ParseJingleEncryption(e.get(), &d));
    EXPECT_EQ(c.params, d.crypto_params.size());
    EXPECT_EQ(c.required, d.encryption_required);
  }
}

TEST_F(FileShareDescriptionTest, PeerNamesThatAreRefused) {
  struct Case {
    const char* name;
    std::string item_name;
    bool refused;
  };
  // A folder part alone is no reason to refuse, but ".." within it is: "../../x" fails although
  // its last part is plain. Length is bounded at 255 bytes. The control character literal is split
  // because a hex escape would also swallow the "b" after it.
  const Case kCases[] = {
      {"plain", "report.pdf", false},
      {"device path", "/dev/zero", false},
      {"folder part", "docs/a.txt", false},
      {"climbing path", "../../x", true},
      {"dot dot", "..", true},
      {"dot", ".", true},
      {"trailing slash", "a/", true},
      {"backslash climb", "..\\x", true},
      {"empty", "", true},
      {"10 kB", std::string(10000, 'a'), true},
      {"255 bytes", std::string(255, 'a'), false},
      {"256 bytes", std::string(256, 'a'), true},
      {"control character", "a\x01" "b", true},
      {"delete character", "a\x7f", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built in memory: the element may hold what no server would carry.
    XmlElement root(QN_SHARE_DESCRIPTION, true);
    // Each child is handed to its parent by AddElement and is not deleted here.
    XmlElement* manifest = new XmlElement(QN_SHARE_MANIFEST);
    XmlElement* file = new XmlElement(QN_SHARE_FILE);
    XmlElement* name = new XmlElement(QN_SHARE_NAME);
    name->SetBodyText(c.item_name);
    file->AddElement(name);
    manifest->AddElement(file);
    root.AddElement(manifest);
    root.AddElement(new XmlElement(QN_SHARE_PROTOCOL));
    std::unique_ptr<const Description> d(
        static_cast<const Description*>(client_.CreateSessionDescription(&root)));
    // Reading keeps even a bad name as an item; it is Refusal that judges it, with an empty text
    // meaning accepted.
    ASSERT_EQ(1u, d->manifest.size());
    EXPECT_EQ(c.refused, !d->manifest.Refusal(true).empty()) << d->manifest.Refusal(true);
  }
}

TEST_F(FileShareDescriptionTest, OffersWithTooManyOrRepeatedItemsAreRefused) {
  struct Case {
    const char* name;
    size_t items;
    bool repeat;
    bool refused;
  };
  // Names are the item's index unless |repeat| is set, so the first two cases differ in their
  // count alone.
  const Case kCases[] = {
      {"1000 items", 1000, false, false},
      {"1001 items", 1001, false, true},
      {"two of one name", 2, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string items;
    for (size_t i = 0; i < c.items; ++i) {
      items += "<file size='1'><name>" + (c.repeat ? std::string("same") : std::to_string(i)) +
               "</name></file>";
    }
    std::unique_ptr<Description> d = Parse(Wrap(items));
    EXPECT_EQ(c.refused, !d->manifest.Refusal(true).empty());
  }
  // Reading stops just past the bound: a huge offer costs no more.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "<file><name>" + std::to_string(i) + "</name></file>";
  // The one item too many is what lets Refusal notice the excess; cut off at the bound itself,
  // 5000 items would look like a permitted offer.
  EXPECT_EQ(kMaxFileShareItems + 1, Parse(Wrap(many))->manifest.size());
}

// Encoding goes byte by byte, so the two UTF-8 bytes C3 A9 become "%C3%A9". The slash is escaped
// too and cannot split a name into path segments, and "%" becomes "%25" so that a name is not
// decoded twice.
TEST_F(FileShareDescriptionTest, ItemNamesAreEncodedForUrls) {
  EXPECT_EQ("a%20b%2B%3F%23%25c-._~", EncodeItemName("a b+?#%c-._~"));
  EXPECT_EQ("%C3%A9%2F", EncodeItemName("\xc3\xa9/"));
}

// An empty suite matches nothing, not even another empty one.
TEST(CryptoParamsTest, HasCipherSuiteNeedsTwoEqualSuites) {
  EXPECT_TRUE(CryptoParams("1", "AES_CFB_128", "", "").HasCipherSuite("AES_CFB_128"));
  EXPECT_FALSE(CryptoParams("1", "AES_CFB_128", "", "").HasCipherSuite("AES_CBC_128"));
  EXPECT_FALSE(CryptoParams("1", "", "", "").HasCipherSuite(""));
  EXPECT_FALSE(CryptoParams("1", "AES_CFB_128", "", "").HasCipherSuite(""));
}

}  // namespace
}  // namespace p2p
