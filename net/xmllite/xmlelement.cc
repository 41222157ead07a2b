/*
 * Implements a tree of elements, texts and attributes held in singly linked lists. A child must be
 * in one parent's list at a time, and that parent destroys it. Changes to a list keep two rules:
 * the last pointer names the entry whose next link is null, and both ends are null when the list
 * is empty. Text added at the end joins a trailing text, which lets BodyText find it as a single
 * child. Parsing and printing pass through XmlBuilder, XmlParser and XmlPrinter.
 */
#include "net/xmllite/xmlelement.h"

#include <string.h>

#include <sstream>
#include <vector>

#include "net/base/logging.h"
#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlparser.h"
#include "net/xmllite/xmlprinter.h"

namespace jabber {

void XmlText::Wipe() {
  // Zeroing comes before clear(), which drops the length. A compiler may remove a plain memset
  // whose result is never read, but not explicit_bzero.
  if (!text_.empty()) explicit_bzero(&text_[0], text_.size());
  text_.clear();
}

XmlChild::~XmlChild() {}

XmlElement::XmlElement(const QName& name)
    : name_(name), first_attr_(nullptr), last_attr_(nullptr), first_child_(nullptr),
      last_child_(nullptr) {}

XmlElement::XmlElement(const QName& name, bool useDefaultNs)
    : name_(name), first_attr_(nullptr), last_attr_(nullptr), first_child_(nullptr),
      last_child_(nullptr) {
  if (useDefaultNs) {
    first_attr_ = last_attr_ = new XmlAttr(QN_XMLNS, name.Namespace());
  }
}

// The base is built with XmlChild() since its copy constructor is deleted, which also leaves the
// copy with a null sibling link. Nested elements are copied by this same constructor, one call
// inside another.
XmlElement::XmlElement(const XmlElement& elt)
    : XmlChild(), name_(elt.name_), first_attr_(nullptr), last_attr_(nullptr),
      first_child_(nullptr), last_child_(nullptr) {
  XmlAttr* newLast = nullptr;
  for (const XmlAttr* attr = elt.first_attr_; attr; attr = attr->next_attr_) {
    XmlAttr* copy = new XmlAttr(*attr);
    if (newLast) newLast->next_attr_ = copy;
    else first_attr_ = copy;
    newLast = copy;
  }
  last_attr_ = newLast;

  XmlChild* newLastChild = nullptr;
  for (const XmlChild* child = elt.first_child_; child; child = child->next_child_) {
    XmlChild* copy = child->IsText() ? static_cast<XmlChild*>(new XmlText(*child->AsText()))
                                     : new XmlElement(*child->AsElement());
    if (newLastChild) newLastChild->next_child_ = copy;
    else first_child_ = copy;
    newLastChild = copy;
  }
  last_child_ = newLastChild;
}

XmlElement::~XmlElement() {
  XmlAttr* attr = first_attr_;
  while (attr) {
    XmlAttr* next = attr->next_attr_;
    delete attr;
    attr = next;
  }
  // Children are destroyed without recursion: a deeply nested tree from the
  // network must not exhaust the stack on its way out.
  std::vector<XmlChild*> pending;
  for (XmlChild* child = first_child_; child; child = child->next_child_) pending.push_back(child);
  first_child_ = last_child_ = nullptr;
  while (!pending.empty()) {
    XmlChild* child = pending.back();
    pending.pop_back();
    // The children move to |pending| and the element's list is cut before the delete, so its own
    // destructor finds none to walk. For a root holding a, which holds b, |pending| goes from a to
    // b to empty, and the call depth stays the same.
    if (XmlElement* element = child->AsElement()) {
      for (XmlChild* c = element->first_child_; c; c = c->next_child_) pending.push_back(c);
      element->first_child_ = element->last_child_ = nullptr;
    }
    delete child;
  }
}

// A missing attribute and one with an empty value both read as empty; HasAttr tells them apart.
// The reference lasts only while the attribute does.
const std::string& XmlElement::Attr(const QName& name) const {
  for (const XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) return attr->value_;
  }
  return STR_EMPTY;
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) return true;
  }
  return false;
}

void XmlElement::SetAttr(const QName& name, const std::string& value) {
  for (XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) {
      attr->value_ = value;
      return;
    }
  }
  XmlAttr* attr = new XmlAttr(name, value);
  if (last_attr_) last_attr_->next_attr_ = attr;
  else first_attr_ = attr;
  last_attr_ = attr;
}

void XmlElement::AddAttr(const QName& name, const std::string& value) {
  ASSERT(!HasAttr(name));
  XmlAttr* attr = new XmlAttr(name, value);
  if (last_attr_) last_attr_->next_attr_ = attr;
  else first_attr_ = attr;
  last_attr_ = attr;
}

void XmlElement::AddAttr(const QName& name, const std::string& value, int depth) {
  LastElementAtDepth(depth)->AddAttr(name, value);
}

// Removes the first match only, so a duplicate made by AddAttr stays. When the last entry goes,
// last_attr_ steps back to prev, which is null if it was the only one.
void XmlElement::ClearAttr(const QName& name) {
  XmlAttr* prev = nullptr;
  for (XmlAttr* attr = first_attr_; attr; prev = attr, attr = attr->next_attr_) {
    if (attr->name_ == name) {
      if (prev) prev->next_attr_ = attr->next_attr_;
      else first_attr_ = attr->next_attr_;
      if (last_attr_ == attr) last_attr_ = prev;
      delete attr;
      return;
    }
  }
}

XmlElement* XmlElement::FirstElement() {
  for (XmlChild* child = first_child_; child; child = child->next_child_) {
    if (!child->IsText()) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstElement() const {
  return const_cast<XmlElement*>(this)->FirstElement();
}

// Searches the siblings after this element, by its link in the parent's list; a root has none and
// gives null.
XmlElement* XmlElement::NextElement() {
  for (XmlChild* child = NextChild(); child; child = child->NextChild()) {
    if (!child->IsText()) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::NextElement() const {
  return const_cast<XmlElement*>(this)->NextElement();
}

XmlElement* XmlElement::FirstNamed(const QName& name) {
  for (XmlChild* child = first_child_; child; child = child->next_child_) {
    if (!child->IsText() && child->AsElement()->name_ == name) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->FirstNamed(name);
}

// Starts after this element, so FirstNamed followed by repeated NextNamed with one name visits
// each match in order.
XmlElement* XmlElement::NextNamed(const QName& name) {
  for (XmlChild* child = NextChild(); child; child = child->NextChild()) {
    if (!child->IsText() && child->AsElement()->name_ == name) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::NextNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->NextNamed(name);
}

XmlElement* XmlElement::FirstWithNamespace(const std::string& ns) {
  for (XmlChild* child = first_child_; child; child = child->next_child_) {
    if (!child->IsText() && child->AsElement()->name_.Namespace() == ns) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstWithNamespace(const std::string& ns) const {
  return const_cast<XmlElement*>(this)->FirstWithNamespace(ns);
}

XmlElement* XmlElement::NextWithNamespace(const std::string& ns) {
  for (XmlChild* child = NextChild(); child; child = child->NextChild()) {
    if (!child->IsText() && child->AsElement()->name_.Namespace() == ns) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::NextWithNamespace(const std::string& ns) const {
  return const_cast<XmlElement*>(this)->NextWithNamespace(ns);
}

const QName& XmlElement::FirstElementName() const {
  const XmlElement* element = FirstElement();
  return element ? element->name_ : QN_EMPTY;
}

XmlElement* XmlElement::FindOrAddNamedChild(const QName& name) {
  XmlElement* child = FirstNamed(name);
  if (!child) {
    child = new XmlElement(name);
    AddElement(child);
  }
  return child;
}

const std::string& XmlElement::BodyText() const {
  // First and last being the same entry proves there is one child. With a text, an element and a
  // text the answer is empty, not the joined texts.
  if (first_child_ && first_child_->IsText() && last_child_ == first_child_) {
    return first_child_->AsText()->Text();
  }
  return STR_EMPTY;
}

const std::string& XmlElement::TextNamed(const QName& name) const {
  const XmlElement* child = FirstNamed(name);
  return child ? child->BodyText() : STR_EMPTY.str();
}

void XmlElement::SetBodyText(const std::string& text) {
  // Empty text leaves no child at all rather than an empty XmlText. A sole text child is reused,
  // so pointers to it stay valid.
  if (text.empty()) {
    ClearChildren();
  } else if (first_child_ && first_child_->IsText() && last_child_ == first_child_) {
    first_child_->AsText()->SetText(text);
  } else {
    ClearChildren();
    AddText(text);
  }
}

void XmlElement::AddText(const std::string& text) {
  if (text.empty()) return;
  if (last_child_ && last_child_->IsText()) {
    last_child_->AsText()->AddText(text);
    return;
  }
  XmlText* child = new XmlText(text);
  if (last_child_) last_child_->next_child_ = child;
  else first_child_ = child;
  last_child_ = child;
}

void XmlElement::AddText(const std::string& text, int depth) {
  LastElementAtDepth(depth)->AddText(text);
}

void XmlElement::AddParsedText(const char* buf, size_t len) {
  if (len == 0) return;
  if (last_child_ && last_child_->IsText()) {
    last_child_->AsText()->AddParsedText(buf, len);
    return;
  }
  XmlText* child = new XmlText(buf, len);
  if (last_child_) last_child_->next_child_ = child;
  else first_child_ = child;
  last_child_ = child;
}

// |child| must not be in a list already: its next link is overwritten, and two parents would both
// delete it.
void XmlElement::AddElement(XmlElement* child) {
  if (!child) return;
  if (last_child_) last_child_->next_child_ = child;
  else first_child_ = child;
  last_child_ = child;
  child->next_child_ = nullptr;
}

void XmlElement::AddElement(XmlElement* child, int depth) {
  LastElementAtDepth(depth)->AddElement(child);
}

// Depth 0 is this element, 1 its last child, 2 that child's last child. The walk stops at the
// deepest element reached when the last child is a text or missing, so the addition then lands
// higher than asked.
XmlElement* XmlElement::LastElementAtDepth(int depth) {
  XmlElement* element = this;
  while (depth-- > 0) {
    ASSERT(element->last_child_ && !element->last_child_->IsText());
    if (!element->last_child_ || element->last_child_->IsText()) break;
    element = element->last_child_->AsElement();
  }
  return element;
}

// |predecessor| must be a child of this element, which is not checked. A null next link after
// linking means |child| is at the end, which also covers a list that was empty.
void XmlElement::InsertChildAfter(XmlChild* predecessor, XmlChild* child) {
  if (!child) return;
  if (!predecessor) {
    child->next_child_ = first_child_;
    first_child_ = child;
  } else {
    child->next_child_ = predecessor->next_child_;
    predecessor->next_child_ = child;
  }
  if (!child->next_child_) last_child_ = child;
}

void XmlElement::RemoveChildAfter(XmlChild* predecessor) {
  XmlChild* victim = predecessor ? predecessor->next_child_ : first_child_;
  ASSERT(victim != nullptr);
  if (!victim) return;
  XmlChild* next = victim->next_child_;
  if (predecessor) predecessor->next_child_ = next;
  else first_child_ = next;
  // Removing the last child moves the end back to |predecessor|, null when no child is left.
  if (last_child_ == victim) last_child_ = predecessor;
  delete victim;
}

void XmlElement::ClearNamedChildren(const QName& name) {
  XmlChild* prev = nullptr;
  XmlChild* child = first_child_;
  while (child) {
    // The next link is read before the child may be deleted. prev moves only past a child that
    // stays: clearing a from a, a, b keeps prev null twice and leaves b first.
    XmlChild* next = child->next_child_;
    if (!child->IsText() && child->AsElement()->name_ == name) {
      RemoveChildAfter(prev);
    } else {
      prev = child;
    }
    child = next;
  }
}

void XmlElement::ClearChildren() {
  XmlChild* child = first_child_;
  first_child_ = last_child_ = nullptr;
  while (child) {
    XmlChild* next = child->next_child_;
    delete child;
    child = next;
  }
}

std::string XmlElement::Str() const {
  std::ostringstream out;
  Print(&out, nullptr, 0);
  return out.str();
}

void XmlElement::Print(std::ostream* os, const std::string* prefixes, size_t count) const {
  XmlPrinter::PrintXml(os, this, prefixes, count);
}

XmlElement* XmlElement::ForStr(const std::string& str) {
  // The builder owns the tree while parsing runs. Its Error handler drops the tree, after which
  // CreateElement gives null.
  XmlBuilder builder;
  XmlParser::ParseXml(&builder, str);
  return builder.CreateElement();
}

XmlElementTracker& XmlElementTracker::Instance() {
  static XmlElementTracker tracker;
  return tracker;
}

XmlElementTracker::~XmlElementTracker() {}

}  // namespace jabber
