/*
 * Checks how the namespace stack binds, finds and makes up prefixes. Bindings live in frames, so
 * what a frame adds ends with its PopFrame, and an inner binding hides an outer one of the same
 * prefix. PrefixForNs only looks for a prefix, while AddNewPrefix also declares one when none will
 * do, and FormatQName then writes names with it.
 */
#include "net/xmllite/xmlnsstack.h"

#include <gtest/gtest.h>

namespace jabber {
namespace {

TEST(XmlnsStackTest, SuggestPrefix) {
  struct Case {
    const char* ns;
    const char* prefix;
  } const kCases[] = {
      {"jabber:client", "cli"},
      {"http://etherx.jabber.org/streams", "str"},
      {"urn:ietf:params:xml:ns:xmpp-tls", "tls"},
      {"vcard-temp", "temp"},
      {"http://example.org/schema.xsd", "sch"},
      {"", "ns"},
      {"urn:y", "y"},
      {"jabber:iq:roster", "ros"},
      {"urn:XMLish", "ns"},
      {"urn:1234", "urn"},
      {"1234", "ns"},
      {"urn:caf\xC3\xA9", "caf"},
      {"urn:ABCD", "abcd"},
  };
  // The last usable run of letters decides: "roster" is cut to "ros", while four letters such as
  // "temp" stay whole. "XMLish" falls back to "ns" because prefixes that start with xml, in upper
  // or lower case, are reserved.
  for (const Case& c : kCases) EXPECT_EQ(c.prefix, XmlnsStack::SuggestPrefix(c.ns)) << c.ns;
}

TEST(XmlnsStackTest, PrefixResolution) {
  XmlnsStack stack;
  EXPECT_EQ(STR_EMPTY.str(), *stack.NsForPrefix(""));
  // Null means unbound, whereas the empty prefix above resolves to an empty namespace.
  EXPECT_EQ(nullptr, stack.NsForPrefix("p"));
  EXPECT_EQ(NS_XML.str(), *stack.NsForPrefix("xml"));
  EXPECT_EQ(NS_XMLNS.str(), *stack.NsForPrefix("xmlns"));
  EXPECT_EQ(nullptr, stack.NsForPrefix("XmLfoo"));
  stack.PushFrame();
  stack.AddXmlns("p", "urn:outer");
  stack.PushFrame();
  stack.AddXmlns("p", "urn:inner");
  EXPECT_EQ("urn:inner", *stack.NsForPrefix("p"));
  // The shadowed binding cannot be used to write urn:outer.
  EXPECT_FALSE(stack.PrefixForNs("urn:outer", false).second);
  stack.PopFrame();
  EXPECT_EQ("urn:outer", *stack.NsForPrefix("p"));
  EXPECT_EQ("p", stack.PrefixForNs("urn:outer", true).first);
  stack.PopFrame();
  EXPECT_EQ(nullptr, stack.NsForPrefix("p"));
}

TEST(XmlnsStackTest, AttributesNeverTakeTheDefaultNamespace) {
  XmlnsStack stack;
  stack.AddXmlns("", "urn:d");
  EXPECT_TRUE(stack.PrefixForNs("urn:d", false).second);
  EXPECT_FALSE(stack.PrefixForNs("urn:d", true).second);
  std::pair<std::string, bool> added = stack.AddNewPrefix("urn:d", true);
  EXPECT_TRUE(added.second);
  EXPECT_EQ("d", added.first);
  // The "d" added above is found again, so nothing new is declared.
  EXPECT_FALSE(stack.AddNewPrefix("urn:d", true).second);
}

TEST(XmlnsStackTest, GeneratedPrefixesAvoidBoundOnes) {
  XmlnsStack stack;
  stack.AddXmlns("ros", "urn:other");
  // "ros" belongs to urn:other, so numbering starts at 2; the second roster namespace below then
  // gets 3.
  EXPECT_EQ("ros2", stack.AddNewPrefix("jabber:iq:roster", false).first);
  EXPECT_EQ("ros2:query", stack.FormatQName(QName(std::string("jabber:iq:roster"), "query"), false));
  EXPECT_EQ("ros3", stack.AddNewPrefix("urn:x:roster", false).first);
}

TEST(XmlnsStackTest, EmptyNamespaceUnderADefaultTakesBackTheDefault) {
  XmlnsStack stack;
  stack.AddXmlns("", "urn:d");
  // No prefix may be bound to an empty namespace, so the default itself is redeclared as empty.
  std::pair<std::string, bool> added = stack.AddNewPrefix("", false);
  EXPECT_TRUE(added.second);
  EXPECT_EQ("", added.first);
  EXPECT_EQ("a", stack.FormatQName(QName(STR_EMPTY, "a"), false));
}

}  // namespace
}  // namespace jabber
