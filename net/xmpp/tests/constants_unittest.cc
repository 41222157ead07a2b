/*
 * Checks that the shared XMPP name constants hold the expected text, and that names made at run
 * time meet the stored record of the matching constant. Identity is tested by comparing addresses,
 * meaning by comparing values. The tests share no state and can run in any order.
 */
#include "net/xmpp/constants.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/xmllite/xmlelement.h"

namespace jabber {
namespace {

TEST(XmppConstantsTest, ParsedIqSharesTheRegisteredRecord) {
  std::unique_ptr<XmlElement> iq(XmlElement::ForStr("<iq xmlns='jabber:client' type='get'/>"));
  ASSERT_TRUE(iq);
  EXPECT_EQ(QN_IQ, iq->Name());
  // Equal addresses prove shared storage; comparing the text would also pass for a second copy.
  EXPECT_EQ(&QN_IQ.LocalPart(), &iq->Name().LocalPart());
  EXPECT_EQ(STR_GET, iq->Attr(QN_TYPE));
}

TEST(XmppConstantsTest, ServerNamesDifferFromClientNames) {
  EXPECT_NE(QN_MESSAGE, QN_SERVER_MESSAGE);
  EXPECT_NE(QN_IQ, QN_SERVER_IQ);
  // Equal local parts show that the names above differ by namespace.
  EXPECT_EQ(QN_IQ.LocalPart(), QN_SERVER_IQ.LocalPart());
  EXPECT_NE(QN_XSTREAM_CONFLICT, QN_STANZA_CONFLICT);
  EXPECT_NE(QN_SASL_NOT_AUTHORIZED, QN_XSTREAM_NOT_AUTHORIZED);
}

TEST(XmppConstantsTest, TypeAttributeIsOneRecord) {
  QName runtime(true, STR_EMPTY, "type");
  EXPECT_EQ(&QN_TYPE.LocalPart(), &runtime.LocalPart());
  EXPECT_TRUE(QN_TYPE.IsRegistered());
}

TEST(XmppConstantsTest, NamespaceValues) {
  struct Case {
    const LazyString& ns;
    const char* value;
  } const kCases[] = {
      {NS_CLIENT, "jabber:client"},
      {NS_STREAM, "http://etherx.jabber.org/streams"},
      {NS_SASL, "urn:ietf:params:xml:ns:xmpp-sasl"},
      {NS_STANZA, "urn:ietf:params:xml:ns:xmpp-stanzas"},
      {NS_COMMANDS, "http://jabber.org/protocol/commands"},
      {NS_URN_TIME, "urn:xmpp:time"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.value, c.ns.str());
  EXPECT_EQ("vcard-temp:x:update", NS_VCARD_UPDATE.str());
  EXPECT_EQ(NS_XMLNS.str(), QN_XMLNS_STREAM.Namespace());
  EXPECT_EQ("stream", QN_XMLNS_STREAM.LocalPart());
  EXPECT_EQ("status", QN_STATUS_ATTR.LocalPart());
  // An attribute without a prefix is in no namespace, so its name must carry the empty one.
  EXPECT_EQ(STR_EMPTY.str(), QN_STATUS_ATTR.Namespace());
  EXPECT_EQ("vCard", QN_VCARD_VCARD.LocalPart());
}

}  // namespace
}  // namespace jabber
