// The in-memory form of every stanza and piece of XML the XMPP layers build,
// receive and send: an element with a QName, an ordered attribute list and an
// ordered list of children (texts and elements). Lists are singly linked with
// a pointer to the last entry, so appending is cheap and lookups are linear.
// Text is held unescaped; escaping happens only when printing.
//
// An element owns its attributes and children; pointers that lookups return
// are borrowed. Elements are not thread-safe: each belongs to one thread at a
// time, and a stanza handed to another thread is handed over as a deep copy.
#ifndef NET_XMLLITE_XMLELEMENT_H_
#define NET_XMLLITE_XMLELEMENT_H_

#include <iosfwd>
#include <string>

#include "net/xmllite/qname.h"

namespace jabber {

class XmlElement;
class XmlText;

class XmlChild {
 public:
  XmlChild* NextChild() { return next_child_; }
  const XmlChild* NextChild() const { return next_child_; }

  virtual bool IsText() const = 0;
  virtual XmlElement* AsElement() = 0;
  virtual const XmlElement* AsElement() const = 0;
  virtual XmlText* AsText() = 0;
  virtual const XmlText* AsText() const = 0;
  virtual ~XmlChild();

 protected:
  XmlChild() : next_child_(nullptr) {}

 private:
  friend class XmlElement;
  XmlChild(const XmlChild&) = delete;
  XmlChild& operator=(const XmlChild&) = delete;

  XmlChild* next_child_;
};

class XmlText : public XmlChild {
 public:
  XmlText(const char* cstr, size_t len) : text_(cstr, len) {}
  explicit XmlText(const std::string& text) : text_(text) {}
  explicit XmlText(const XmlText& t) : XmlChild(), text_(t.text_) {}

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  void AddText(const std::string& text) { text_ += text; }
  void AddParsedText(const char* buf, size_t len) { text_.append(buf, len); }
  // Overwrites the text in place with zeros and empties it: for a text
  // that carried a secret, once it has been sent.
  void Wipe();

  bool IsText() const override { return true; }
  XmlElement* AsElement() override { return nullptr; }
  const XmlElement* AsElement() const override { return nullptr; }
  XmlText* AsText() override { return this; }
  const XmlText* AsText() const override { return this; }

 private:
  std::string text_;
};

class XmlAttr {
 public:
  XmlAttr* NextAttr() const { return next_attr_; }
  const QName& Name() const { return name_; }
  const std::string& Value() const { return value_; }

 private:
  friend class XmlElement;

  XmlAttr(const QName& name, const std::string& value)
      : next_attr_(nullptr), name_(name), value_(value) {}
  XmlAttr(const XmlAttr& att) : next_attr_(nullptr), name_(att.name_), value_(att.value_) {}
  XmlAttr& operator=(const XmlAttr&) = delete;

  XmlAttr* next_attr_;
  QName name_;
  std::string value_;
};

class XmlElement : public XmlChild {
 public:
  explicit XmlElement(const QName& name);
  // With |useDefaultNs| the element starts with the attribute xmlns naming
  // its own namespace, so that it prints with its own default declaration.
  XmlElement(const QName& name, bool useDefaultNs);
  // Deep copy; the copy is in no list.
  explicit XmlElement(const XmlElement& elt);
  XmlElement& operator=(const XmlElement&) = delete;
  ~XmlElement() override;

  const QName& Name() const { return name_; }
  void SetName(const QName& name) { name_ = name; }

  // The first attribute of that name's value, or STR_EMPTY itself.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  void SetAttr(const QName& name, const std::string& value);
  // Appends; a name already present logs a failed assertion and is appended
  // all the same.
  void AddAttr(const QName& name, const std::string& value);
  void AddAttr(const QName& name, const std::string& value, int depth);
  void ClearAttr(const QName& name);
  XmlAttr* FirstAttr() const { return first_attr_; }

  XmlChild* FirstChild() { return first_child_; }
  const XmlChild* FirstChild() const { return first_child_; }
  XmlChild* LastChild() { return last_child_; }
  const XmlChild* LastChild() const { return last_child_; }

  XmlElement* FirstElement();
  const XmlElement* FirstElement() const;
  XmlElement* NextElement();
  const XmlElement* NextElement() const;
  XmlElement* FirstNamed(const QName& name);
  const XmlElement* FirstNamed(const QName& name) const;
  XmlElement* NextNamed(const QName& name);
  const XmlElement* NextNamed(const QName& name) const;
  XmlElement* FirstWithNamespace(const std::string& ns);
  const XmlElement* FirstWithNamespace(const std::string& ns) const;
  XmlElement* NextWithNamespace(const std::string& ns);
  const XmlElement* NextWithNamespace(const std::string& ns) const;
  const QName& FirstElementName() const;
  XmlElement* FindOrAddNamedChild(const QName& name);

  // The text of a sole text child, else STR_EMPTY.
  const std::string& BodyText() const;
  const std::string& TextNamed(const QName& name) const;
  void SetBodyText(const std::string& text);
  void AddText(const std::string& text);
  void AddText(const std::string& text, int depth);
  // Appends to a trailing text child or starts one, so that adjacent
  // character data becomes one text.
  void AddParsedText(const char* buf, size_t len);

  // Takes ownership of |child|; null is ignored.
  void AddElement(XmlElement* child);
  void AddElement(XmlElement* child, int depth);
  // Links |child| after |predecessor| (first when null) and owns it.
  void InsertChildAfter(XmlChild* predecessor, XmlChild* child);
  // Destroys the child after |predecessor| (the first when null).
  void RemoveChildAfter(XmlChild* predecessor);
  void ClearNamedChildren(const QName& name);
  void ClearChildren();

  // The element as XML text, with no namespace declared beforehand.
  std::string Str() const;
  // Prints into |os|; |prefixes| holds |count| strings, (prefix, namespace)
  // pairs that the surrounding output has already declared.
  void Print(std::ostream* os, const std::string* prefixes, size_t count) const;
  // Parses one complete document; the new root is the caller's, or null when
  // the text is not well-formed or breaks a rule of the parser.
  static XmlElement* ForStr(const std::string& str);

  bool IsText() const override { return false; }
  XmlElement* AsElement() override { return this; }
  const XmlElement* AsElement() const override { return this; }
  XmlText* AsText() override { return nullptr; }
  const XmlText* AsText() const override { return nullptr; }

 private:
  XmlElement* LastElementAtDepth(int depth);

  QName name_;
  XmlAttr* first_attr_;
  XmlAttr* last_attr_;
  XmlChild* first_child_;
  XmlChild* last_child_;
};

// A diagnostic hook of the IM library's close handling; nothing derives
// from it, so it never has anything to report.
class XmlElementTracker {
 public:
  static XmlElementTracker& Instance();
  virtual ~XmlElementTracker();
  virtual int HasReport() { return 0; }
  virtual void Report() {}
};

}  // namespace jabber

#endif  // NET_XMLLITE_XMLELEMENT_H_
