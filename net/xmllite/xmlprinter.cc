#include "net/xmllite/xmlprinter.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlnsstack.h"

namespace jabber {

namespace {

// The replacement character, written in place of what XML 1.0 cannot carry
// at all (not even as a character reference): the control characters other
// than tab, line feed and carriage return, and bytes that are no UTF-8
// character that XML allows. Text built from user input or files may hold
// them, and a single one would make the whole stream ill-formed for the
// server.
const char kReplacement[] = "\xEF\xBF\xBD";

bool IsForbiddenControl(unsigned char ch) {
  return ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r';
}

bool IsContinuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

// The length of the XML character whose UTF-8 form starts at |p| (its lead
// byte is 0x80 or above), or 0 when the bytes there are none: a stray or
// overlong form, a surrogate, a code point above U+10FFFF, U+FFFE, U+FFFF,
// or a sequence cut short.
size_t XmlCharLength(const unsigned char* p, size_t avail) {
  unsigned char c0 = p[0];
  if (c0 >= 0xC2 && c0 <= 0xDF) return avail >= 2 && IsContinuation(p[1]) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (avail < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
    if (c0 == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
    if (c0 == 0xED && p[1] >= 0xA0) return 0;                  // surrogate
    if (c0 == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (avail < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
      return 0;
    if (c0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Escapes text for a body (|inAttr| false) or for a double-quoted attribute
// value. Stretches without special characters are written in one piece.
// Beside <, >, & and (in values) ", a carriage return is written as a
// character reference everywhere, and tab and line feed inside values: a
// parser normalises those characters, so written raw they would not read
// back as they were.
void PrintEscaped(std::ostream* os, const std::string& text, bool inAttr) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    unsigned char ch = data[i];
    const char* replacement = nullptr;
    switch (ch) {
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '&': replacement = "&amp;"; break;
      case '"': if (inAttr) replacement = "&quot;"; break;
      case '\r': replacement = "&#xD;"; break;
      case '\n': if (inAttr) replacement = "&#xA;"; break;
      case '\t': if (inAttr) replacement = "&#x9;"; break;
      default:
        if (ch >= 0x80) {
          size_t length = XmlCharLength(data + i, size - i);
          if (length == 0) {
            replacement = kReplacement;
          } else {
            i += length - 1;
          }
        } else if (IsForbiddenControl(ch)) {
          replacement = kReplacement;
        }
        break;
    }
    if (replacement) {
      if (i > start) os->write(text.data() + start, static_cast<std::streamsize>(i - start));
      *os << replacement;
      start = i + 1;
    }
  }
  if (size > start) os->write(text.data() + start, static_cast<std::streamsize>(size - start));
}

class XmlPrinterImpl {
 public:
  XmlPrinterImpl(std::ostream* os, XmlnsStack* stack) : os_(os), xmlns_stack_(stack) {}
  void PrintElement(const XmlElement* element);

 private:
  std::ostream* os_;
  XmlnsStack* xmlns_stack_;
};

// Whether |attr|, a namespace declaration on an element named |name|, can be
// written. Namespaces in XML forbids binding a prefix to nothing, rebinding
// the reserved prefixes or namespaces, and an element in no namespace cannot
// declare a default one for itself. A tree made in code may hold any of
// these; written out, one would make the whole stream unreadable, so it is
// left out (the element's name, which the declaration contradicts, wins).
bool IsWritableDeclaration(const XmlAttr* attr, const QName& name) {
  const std::string& value = attr->Value();
  if (attr->Name() == QN_XMLNS) {
    if (value == NS_XML || value == NS_XMLNS) return false;
    return !(name.Namespace().empty() && !value.empty());
  }
  const std::string& prefix = attr->Name().LocalPart();
  if (prefix.empty() || prefix == STR_XMLNS || value.empty()) return false;
  if (prefix == STR_XML) return value == NS_XML;
  return value != NS_XML && value != NS_XMLNS;
}

bool IsDeclaration(const XmlAttr* attr) {
  return attr->Name() == QN_XMLNS || attr->Name().Namespace() == NS_XMLNS;
}

// Whether |attr| is written: not a declaration that cannot be, and not a
// repeat of an earlier attribute's name (which XML forbids).
bool IsWritten(const XmlElement* element, const XmlAttr* attr) {
  if (IsDeclaration(attr) && !IsWritableDeclaration(attr, element->Name())) return false;
  for (const XmlAttr* earlier = element->FirstAttr(); earlier != attr;
       earlier = earlier->NextAttr()) {
    if (earlier->Name() == attr->Name()) return false;
  }
  return true;
}

void XmlPrinterImpl::PrintElement(const XmlElement* element) {
  // No prefix may be bound to the xmlns namespace, so an element in it has
  // no written form at all.
  if (element->Name().Namespace() == NS_XMLNS) return;

  xmlns_stack_->PushFrame();

  // The element's own declarations come first.
  for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (!IsDeclaration(attr) || !IsWritten(element, attr)) continue;
    if (attr->Name() == QN_XMLNS) {
      xmlns_stack_->AddXmlns(STR_EMPTY, attr->Value());
    } else {
      xmlns_stack_->AddXmlns(attr->Name().LocalPart(), attr->Value());
    }
  }

  // Then what the element's and its attributes' names still need.
  std::vector<std::string> newNs;  // prefix, namespace, ...
  std::pair<std::string, bool> prefix = xmlns_stack_->AddNewPrefix(element->Name().Namespace(), false);
  if (prefix.second) {
    newNs.push_back(prefix.first);
    newNs.push_back(element->Name().Namespace());
  }
  for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (IsDeclaration(attr) || !IsWritten(element, attr)) continue;
    prefix = xmlns_stack_->AddNewPrefix(attr->Name().Namespace(), true);
    if (prefix.second) {
      newNs.push_back(prefix.first);
      newNs.push_back(attr->Name().Namespace());
    }
  }

  *os_ << '<' << xmlns_stack_->FormatQName(element->Name(), false);
  for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (!IsWritten(element, attr)) continue;
    *os_ << ' ' << xmlns_stack_->FormatQName(attr->Name(), true) << "=\"";
    PrintEscaped(os_, attr->Value(), true);
    *os_ << '"';
  }
  for (size_t i = 0; i < newNs.size(); i += 2) {
    if (newNs[i].empty()) {
      *os_ << " xmlns=\"";
    } else {
      *os_ << " xmlns:" << newNs[i] << "=\"";
    }
    // A namespace is an attribute value like any other.
    PrintEscaped(os_, newNs[i + 1], true);
    *os_ << '"';
  }

  const XmlChild* child = element->FirstChild();
  if (!child) {
    *os_ << "/>";
  } else {
    *os_ << '>';
    for (; child; child = child->NextChild()) {
      if (child->IsText()) {
        PrintEscaped(os_, child->AsText()->Text(), false);
      } else {
        PrintElement(child->AsElement());
      }
    }
    *os_ << "</" << xmlns_stack_->FormatQName(element->Name(), false) << '>';
  }

  xmlns_stack_->PopFrame();
}

}  // namespace

void XmlPrinter::PrintXml(std::ostream* os, const XmlElement* element) {
  PrintXml(os, element, nullptr, 0);
}

void XmlPrinter::PrintText(std::ostream* os, const std::string& text) {
  PrintEscaped(os, text, false);
}

void XmlPrinter::PrintXml(std::ostream* os, const XmlElement* element, const std::string* prefixes,
                          size_t count) {
  XmlnsStack stack;
  for (size_t i = 0; i + 1 < count; i += 2) stack.AddXmlns(prefixes[i], prefixes[i + 1]);
  XmlPrinterImpl printer(os, &stack);
  printer.PrintElement(element);
}

}  // namespace jabber
