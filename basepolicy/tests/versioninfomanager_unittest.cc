#include "basepolicy/versioninfomanager.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "net/xmllite/xmlelement.h"

namespace mox {
namespace {

// The IM library's version responder reads the manager through its slot.
TEST(VersionInfoManagerTest, OneInstanceLentToTheImLibrary) {
  VersionInfoManager& manager = VersionInfoManager::instance();
  EXPECT_EQ(&manager, &VersionInfoManager::instance());
  EXPECT_EQ(static_cast<VersionInfoSource*>(&manager), GetVersionInfoSource().get());
}

TEST(VersionInfoManagerTest, TextsAndDetails) {
  VersionInfoManager& manager = VersionInfoManager::instance();
  // Only the version text and the version details are ever written.
  EXPECT_EQ("", manager.GetAppName());
  EXPECT_EQ("", manager.GetOsName());
  EXPECT_EQ("", manager.GetAppDetails());
  EXPECT_EQ("", manager.GetOsDetails());
  EXPECT_EQ("", manager.GetVersion());
  EXPECT_EQ("", manager.GetVersionDetails());

  manager.SetApplicationVersion("3.2.0.1");
  EXPECT_EQ("3.2.0.1", manager.GetVersion());
  manager.SetApplicationVersion("3.2.0.2");
  EXPECT_EQ("3.2.0.2", manager.GetVersion());

  manager.SetComponentVersion("a", "1");
  manager.SetComponentVersion("b", "2");
  EXPECT_EQ("<a>1</a><b>2</b>", manager.GetVersionDetails());
  // The first version of a component stays.
  manager.SetComponentVersion("a", "9");
  EXPECT_EQ("<a>1</a><b>2</b>", manager.GetVersionDetails());
}

// A detail is sent inside a version reply: whatever it holds, the reply's
// XML stays well-formed and reads back as it was written.
TEST(VersionInfoManagerTest, DetailsParseThroughTheXmlParser) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    std::string elementName;  // The element the key becomes.
    std::string readBack;     // The value's text as parsed.
  };
  const Case kCases[] = {
      {"plain", "Mediacore", "3.2.0.1", "Mediacore", "3.2.0.1"},
      {"markup in the value", "MoxLogger", "<&", "MoxLogger", "<&"},
      {"a whole element in the value", "c", "</c><evil/>", "c", "</c><evil/>"},
      {"CDATA end", "d", "]]>", "d", "]]>"},
      {"a control character", "e", "a\x01z", "e", "a\xEF\xBF\xBDz"},
      {"not UTF-8", "f", "a\xFFz", "f", "a\xEF\xBF\xBDz"},
      {"UTF-8", "g", "Gr\xC3\xBC\xC3\x9F" "e", "g", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"markup in the key", "x<&y", "1", "x__y", "1"},
      {"a key starting with a digit", "2nd", "1", "_nd", "1"},
      {"an empty key", "", "1", "_", "1"},
      {"a key with a blank", "Mox Logger", "1", "Mox_Logger", "1"},
  };
  for (const Case& c : kCases) {
    std::string details = VersionInfoManager::DetailElement({{c.key, c.value}});
    std::unique_ptr<jabber::XmlElement> parsed(
        jabber::XmlElement::ForStr("<version>" + details + "</version>"));
    ASSERT_TRUE(parsed) << c.name << ": " << details;
    const jabber::XmlElement* child = parsed->FirstElement();
    ASSERT_TRUE(child) << c.name << ": " << details;
    EXPECT_EQ(c.elementName, child->Name().LocalPart()) << c.name;
    EXPECT_EQ(c.readBack, child->BodyText()) << c.name;
    EXPECT_EQ(nullptr, child->NextElement()) << c.name << ": " << details;
  }
}

TEST(VersionInfoManagerTest, DetailsInKeyOrder) {
  EXPECT_EQ("", VersionInfoManager::DetailElement({}));
  EXPECT_EQ("<A>x</A><B>y</B><a>z</a>",
            VersionInfoManager::DetailElement({{"a", "z"}, {"B", "y"}, {"A", "x"}}));
}

}  // namespace
}  // namespace mox
