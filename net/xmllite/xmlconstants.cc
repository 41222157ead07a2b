/*
 * Defines the XML-level strings, built on first use, and the name of the xmlns attribute.
 */
#include "net/xmllite/xmlconstants.h"

#include "net/xmllite/qname.h"

namespace jabber {

JABBER_DEFINE_LAZY_STRING(STR_EMPTY, "");
JABBER_DEFINE_LAZY_STRING(NS_XML, "http://www.w3.org/XML/1998/namespace");
JABBER_DEFINE_LAZY_STRING(NS_XMLNS, "http://www.w3.org/2000/xmlns/");
JABBER_DEFINE_LAZY_STRING(STR_XMLNS, "xmlns");
JABBER_DEFINE_LAZY_STRING(STR_XML, "xml");
JABBER_DEFINE_LAZY_STRING(STR_VERSION, "version");
JABBER_DEFINE_LAZY_STRING(STR_ENCODING, "encoding");

// Reading STR_EMPTY here builds that string first if nothing has yet.
const QName QN_XMLNS(true, STR_EMPTY, "xmlns");

}  // namespace jabber
