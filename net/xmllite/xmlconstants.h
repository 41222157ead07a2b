// The XML-level constants of the XMPP core and the form in which the shared
// namespace strings are handed out. Strings from which other static constants
// are built are made on first use, so that no static initialiser anywhere in
// the program sees one of them before it exists, whatever the order in which
// the translation units are initialised.
#ifndef NET_XMLLITE_XMLCONSTANTS_H_
#define NET_XMLLITE_XMLCONSTANTS_H_

#include <cstddef>
#include <ostream>
#include <string>

namespace jabber {

// A string constant built on first use. The object itself is constant data
// (one function pointer, set before any code runs); the string it stands for
// is a function-local static built by the first read and destroyed at exit,
// after every static object that was built with it. It reads like a
// const std::string& wherever one is expected.
class LazyString {
 public:
  using Builder = const std::string& (*)();
  constexpr explicit LazyString(Builder builder) : builder_(builder) {}

  operator const std::string&() const { return builder_(); }
  const std::string& str() const { return builder_(); }
  const char* c_str() const { return builder_().c_str(); }
  const char* data() const { return builder_().data(); }
  size_t size() const { return builder_().size(); }
  size_t length() const { return builder_().length(); }
  bool empty() const { return builder_().empty(); }

 private:
  Builder builder_;
};

inline bool operator==(const LazyString& a, const LazyString& b) { return a.str() == b.str(); }
inline bool operator==(const LazyString& a, const std::string& b) { return a.str() == b; }
inline bool operator==(const std::string& a, const LazyString& b) { return a == b.str(); }
inline bool operator==(const LazyString& a, const char* b) { return a.str() == b; }
inline bool operator==(const char* a, const LazyString& b) { return a == b.str(); }
inline bool operator!=(const LazyString& a, const LazyString& b) { return !(a == b); }
inline bool operator!=(const LazyString& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const LazyString& b) { return !(a == b); }
inline bool operator!=(const LazyString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const LazyString& b) { return !(a == b); }
inline std::string operator+(const LazyString& a, const std::string& b) { return a.str() + b; }
inline std::string operator+(const std::string& a, const LazyString& b) { return a + b.str(); }
inline std::string operator+(const LazyString& a, const char* b) { return a.str() + b; }
inline std::string operator+(const char* a, const LazyString& b) { return a + b.str(); }
inline std::ostream& operator<<(std::ostream& os, const LazyString& s) { return os << s.str(); }

// Defines a LazyString constant |name| with the text |value| in the current
// namespace; the header declares it "extern const LazyString name;".
#define JABBER_DEFINE_LAZY_STRING(name, value)              \
  static const std::string& Build_##name() {                \
    static const std::string text(value);                   \
    return text;                                            \
  }                                                         \
  extern const ::jabber::LazyString name;                   \
  const ::jabber::LazyString name(&Build_##name)

// The shared empty string: the empty namespace, and what lookups return when
// they have nothing to return. Compare against it to test for emptiness.
extern const LazyString STR_EMPTY;
extern const LazyString NS_XML;    // "http://www.w3.org/XML/1998/namespace"
extern const LazyString NS_XMLNS;  // "http://www.w3.org/2000/xmlns/"
extern const LazyString STR_XMLNS;     // "xmlns"
extern const LazyString STR_XML;       // "xml"
extern const LazyString STR_VERSION;   // "version"
extern const LazyString STR_ENCODING;  // "encoding"

}  // namespace jabber

#endif  // NET_XMLLITE_XMLCONSTANTS_H_
