#include "net/xmpp/xmppstanzaparser.h"

#include <memory>
#include <sstream>

#include "net/xmllite/xmlelement.h"

namespace jabber {

namespace {
// Until the engine sets its own: the bounds of a stream that has not
// authenticated.
const size_t kDefaultMaxBytes = 64 * 1024;
const size_t kDefaultMaxElements = 65536;
}  // namespace

XmppStanzaParser::XmppStanzaParser(XmppStanzaParseHandler* psph)
    : psph_(psph),
      inner_handler_(this),
      parser_(&inner_handler_),
      depth_(0),
      max_bytes_(kDefaultMaxBytes),
      max_elements_(kDefaultMaxElements),
      fed_(0),
      element_start_(0),
      end_of_last_(0),
      elements_(0),
      refusal_(REFUSED_NONE) {}

void XmppStanzaParser::Reset() {
  parser_.Reset();
  depth_ = 0;
  builder_.Reset();
  fed_ = 0;
  element_start_ = 0;
  end_of_last_ = 0;
  elements_ = 0;
  names_.clear();
  refusal_ = REFUSED_NONE;
}

void XmppStanzaParser::SetLimits(size_t max_bytes, size_t max_elements) {
  max_bytes_ = max_bytes;
  max_elements_ = max_elements;
}

std::string XmppStanzaParser::RefusalText() const {
  std::ostringstream text;
  switch (refusal_) {
    case REFUSED_RESTRICTED:
      text << "restricted XML (a DOCTYPE, entity declaration or processing instruction)";
      break;
    case REFUSED_BYTES:
      text << "a stanza of more than " << max_bytes_ << " bytes";
      break;
    case REFUSED_ELEMENTS:
      text << "a stanza of more than " << max_elements_ << " elements";
      break;
    case REFUSED_NAMES:
      text << "more than " << kMaxDistinctNames << " distinct element and attribute names";
      break;
    case REFUSED_NONE:
      break;
  }
  return text.str();
}

bool XmppStanzaParser::Parse(const char* data, size_t len, bool isFinal) {
  // In pieces, so that a large buffer that ends inside a tag is not copied
  // whole into Expat's own before the bound below is checked.
  const size_t kPiece = 64 * 1024;
  do {
    size_t piece = len < kPiece ? len : kPiece;
    fed_ += static_cast<int64_t>(piece);
    if (!parser_.Parse(data, piece, isFinal && piece == len)) return false;
    // Bytes that Expat holds without a callback yet (a start tag or text
    // that has not ended) belong to the open top-level element and count as
    // well: a tag that grows without end is stopped here.
    if (fed_ - element_start_ > static_cast<int64_t>(max_bytes_)) {
      refusal_ = REFUSED_BYTES;
      parser_.Fail(XML_ERROR_NO_MEMORY);
      return false;
    }
    data += piece;
    len -= piece;
  } while (len > 0);
  return true;
}

void XmppStanzaParser::Refuse(XmlParseContext* pctx, Refusal refusal) {
  if (refusal_ == REFUSED_NONE) refusal_ = refusal;
  pctx->RaiseError(XML_ERROR_NO_MEMORY);
}

bool XmppStanzaParser::CountNames(XmlParseContext* pctx, const char* name, const char** atts) {
  names_.insert(name);
  for (const char** att = atts; att && *att; att += 2) names_.insert(att[0]);
  if (names_.size() <= kMaxDistinctNames) return true;
  Refuse(pctx, REFUSED_NAMES);
  return false;
}

bool XmppStanzaParser::CheckBytes(XmlParseContext* pctx, int64_t offset) {
  if (offset - element_start_ <= static_cast<int64_t>(max_bytes_)) return true;
  Refuse(pctx, REFUSED_BYTES);
  return false;
}

void XmppStanzaParser::IncomingStartElement(XmlParseContext* pctx, const char* name,
                                            const char** atts) {
  int64_t index = parser_.CurrentByteIndex();
  int64_t end = index + parser_.CurrentByteCount();
  if (depth_ <= 1) {
    // A new top-level element: the stream header, or a stanza. Text and
    // whitespace before it do not count.
    element_start_ = index;
    elements_ = 0;
  }
  if (!CheckBytes(pctx, end)) return;
  if (++elements_ > max_elements_) {
    Refuse(pctx, REFUSED_ELEMENTS);
    return;
  }
  if (!CountNames(pctx, name, atts)) return;
  if (depth_++ == 0) {
    // The stream header stands alone: its children are the stanzas.
    QName qname = pctx->ResolveQName(name, false);
    if (qname == QN_EMPTY) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    std::unique_ptr<XmlElement> header(new XmlElement(qname));
    for (const char** att = atts; att && *att; att += 2) {
      QName attr_name = pctx->ResolveQName(att[0], true);
      if (attr_name == QN_EMPTY) {
        pctx->RaiseError(XML_ERROR_SYNTAX);
        return;
      }
      header->AddAttr(attr_name, att[1]);
    }
    element_start_ = end;
    end_of_last_ = end;
    psph_->StartStream(header.get());
    return;
  }
  builder_.StartElement(pctx, name, atts);
}

void XmppStanzaParser::IncomingCharacterData(XmlParseContext* pctx, const char* text, int len) {
  if (depth_ > 1) {
    if (!CheckBytes(pctx, parser_.CurrentByteIndex() + parser_.CurrentByteCount())) return;
    builder_.CharacterData(pctx, text, len);
    return;
  }
  // Between stanzas (keep-alive spaces): dropped, and not counted.
  element_start_ = parser_.CurrentByteIndex() + parser_.CurrentByteCount();
}

void XmppStanzaParser::IncomingEndElement(XmlParseContext* pctx, const char* name) {
  int64_t end = parser_.CurrentByteIndex() + parser_.CurrentByteCount();
  if (--depth_ == 0) {
    psph_->EndStream();
    return;
  }
  if (!CheckBytes(pctx, end)) return;
  builder_.EndElement(pctx, name);
  if (depth_ == 1) {
    element_start_ = end;
    end_of_last_ = end;
    elements_ = 0;
    std::unique_ptr<XmlElement> stanza(builder_.CreateElement());
    if (stanza) psph_->Stanza(stanza.get());
  }
}

void XmppStanzaParser::IncomingError(XmlParseContext* pctx, XML_Error errCode) {
  if (refusal_ == REFUSED_NONE && parser_.restricted_xml()) refusal_ = REFUSED_RESTRICTED;
  psph_->XmlError();
}

}  // namespace jabber
