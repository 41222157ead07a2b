/*
 * Turns the parser's events into one XmlElement tree. Each new element is linked under the open
 * one at once, so root_ owns all that has been built and Reset frees it after an error. EndElement
 * steps back through parents_.
 */
#include "net/xmllite/xmlbuilder.h"

namespace jabber {

XmlBuilder::XmlBuilder() : current_(nullptr) {}

XmlBuilder::~XmlBuilder() {}

void XmlBuilder::Reset() {
  root_.reset();
  current_ = nullptr;
  parents_.clear();
}

// Resolves the tag first, then each attribute; the unique_ptr frees the half-built element when a
// name fails.
static XmlElement* BuildElement(XmlParseContext* context, const char* name, const char** atts) {
  QName tagName = context->ResolveQName(name, false);
  if (tagName == QN_EMPTY) return nullptr;
  std::unique_ptr<XmlElement> element(new XmlElement(tagName));
  for (const char** att = atts; *att; att += 2) {
    QName attName = context->ResolveQName(att[0], true);
    if (attName == QN_EMPTY) return nullptr;
    // Two prefixes of one namespace with one local part name one attribute.
    if (attName.Namespace() != STR_EMPTY && element->HasAttr(attName)) return nullptr;
    element->AddAttr(attName, att[1]);
  }
  return element.release();
}

void XmlBuilder::StartElement(XmlParseContext* context, const char* name, const char** atts) {
  // parents_ has one entry per open element, so with 1000 open the next start tag fails.
  XmlElement* element = parents_.size() >= kMaxDepth ? nullptr : BuildElement(context, name, atts);
  if (!element) {
    context->RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (!current_) {
    root_.reset(element);
  } else {
    current_->AddElement(element);
  }
  // The root pushes null, so closing it makes current_ null and later text is ignored.
  parents_.push_back(current_);
  current_ = element;
}

void XmlBuilder::EndElement(XmlParseContext* context, const char* name) {
  if (parents_.empty()) return;
  current_ = parents_.back();
  parents_.pop_back();
}

void XmlBuilder::CharacterData(XmlParseContext* context, const char* text, int len) {
  if (current_) current_->AddParsedText(text, static_cast<size_t>(len));
}

void XmlBuilder::Error(XmlParseContext* context, XML_Error errorCode) { Reset(); }

XmlElement* XmlBuilder::CreateElement() {
  current_ = nullptr;
  parents_.clear();
  return root_.release();
}

XmlElement* XmlBuilder::BuiltElement() { return root_.get(); }

}  // namespace jabber
