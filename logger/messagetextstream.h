// The text stream of one log message under construction, and the per-thread
// stock such streams come from. Compiled into every module from this header,
// like the message record that holds the stream.
#ifndef LOGGER_MESSAGETEXTSTREAM_H_
#define LOGGER_MESSAGETEXTSTREAM_H_

#include <climits>
#include <cstddef>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

namespace mox {
namespace logger {

// An ostream over a growing memory buffer whose bytes can be appended
// elsewhere without first being copied out into a string. It never throws:
// a buffer that cannot grow fails the stream (badbit), as a failed write
// fails any ostream.
// A log statement is mostly text and decimal numbers: those, written while
// the stream has its default format and the "C" locale, go straight into the
// buffer (the operators below) instead of through a sentry and the locale's
// num_put; what they write is what std::ostream would write. Everything else
// goes through std::ostream unchanged.
class MessageTextStream : public std::ostream {
 public:
  MessageTextStream() : std::ostream(nullptr) {
    rdbuf(&buf_);
    classic_ = getloc() == std::locale::classic();
    register_callback(&OnEvent, 0);
  }
  MessageTextStream(const MessageTextStream&) = delete;
  MessageTextStream& operator=(const MessageTextStream&) = delete;

  std::string str() const { return std::string(buf_.data(), buf_.size()); }
  void AppendTo(std::string* out) const { out->append(buf_.data(), buf_.size()); }
  // Empties the text; a buffer that grew large is let go.
  void ClearText() { buf_.Clear(); }

  // True while the stream writes with the "C" locale it was made with (never
  // imbued, its format never copied from another stream).
  bool HasItsClassicLocale() const { return classic_; }
  // True when a write of text may skip std::ostream: nothing failed, no
  // padding, no tied stream to flush, no flush after each write.
  bool WritesPlainText() const {
    return classic_ && rdstate() == goodbit && width() == 0 && !tie() && !(flags() & unitbuf) &&
           rdbuf() == &buf_;
  }
  // Also a plain decimal number: no other base, no sign for positives.
  bool WritesPlainDecimal() const {
    const fmtflags base = flags() & basefield;
    return WritesPlainText() && base != oct && base != hex && !(flags() & showpos);
  }
  // Appends |size| bytes, only after WritesPlainText.
  void WritePlain(const char* data, size_t size) {
    if (!buf_.Append(data, size)) setstate(badbit);
  }

 private:
  class Buffer : public std::streambuf {
   public:
    ~Buffer() override { delete[] storage_; }
    const char* data() const { return storage_ ? storage_ : ""; }
    size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
    bool Append(const char* data, size_t size) {
      if (static_cast<size_t>(epptr() - pptr()) < size && !Grow(size)) return false;
      if (size) std::memcpy(pptr(), data, size);
      Advance(size);
      return true;
    }
    void Clear() {
      if (capacity_ > kKeptCapacity) {
        delete[] storage_;
        storage_ = nullptr;
        capacity_ = 0;
      }
      setp(storage_, storage_ + capacity_);
    }

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      if (size <= 0) return 0;
      return Append(data, static_cast<size_t>(size)) ? size : 0;
    }
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char ch = traits_type::to_char_type(c);
      return Append(&ch, 1) ? c : traits_type::eof();
    }

   private:
    static const size_t kKeptCapacity = 64 * 1024;  // A longer text's memory is let go.
    bool Grow(size_t more) {
      const size_t used = size();
      if (more > SIZE_MAX / 2 - used) return false;
      size_t capacity = capacity_ ? capacity_ * 2 : 256;
      if (capacity < used + more) capacity = used + more;
      char* grown = new (std::nothrow) char[capacity];
      if (!grown) return false;
      if (used) std::memcpy(grown, storage_, used);
      delete[] storage_;
      storage_ = grown;
      capacity_ = capacity;
      setp(storage_, storage_ + capacity_);
      Advance(used);
      return true;
    }
    void Advance(size_t n) {
      // pbump takes an int.
      for (; n > INT_MAX; n -= INT_MAX) pbump(INT_MAX);
      pbump(static_cast<int>(n));
    }
    char* storage_ = nullptr;  // Owned; capacity_ bytes.
    size_t capacity_ = 0;
  };

  // A new locale, or a format copied over from another stream (which
  // replaces this callback, after calling it with erase_event), ends the
  // direct writes for good.
  static void OnEvent(event e, std::ios_base& stream, int) {
    if (e == imbue_event || e == erase_event) {
      if (MessageTextStream* self = dynamic_cast<MessageTextStream*>(&stream)) self->classic_ = false;
    }
  }

  Buffer buf_;
  bool classic_;
};

namespace message_text {

template <class T>
constexpr bool kIsText = std::is_same<T, const char*>::value || std::is_same<T, char*>::value;
template <class T>
constexpr bool kIsDecimal =
    std::is_same<T, int>::value || std::is_same<T, long>::value ||
    std::is_same<T, long long>::value || std::is_same<T, unsigned>::value ||
    std::is_same<T, unsigned long>::value || std::is_same<T, unsigned long long>::value;

}  // namespace message_text

// These take part only for exactly these types (a C string, a std::string,
// a char, an int of one of std::ostream's own widths), so that every other
// insertion resolves as it does on a std::ostream.
// Numbers and characters are taken by value, as std::ostream takes them: a
// reference would need a definition of every static constant that is logged.
template <class T, typename std::enable_if<message_text::kIsText<T>, int>::type = 0>
MessageTextStream& operator<<(MessageTextStream& stream, T text) {
  const char* s = text;
  if (s && stream.WritesPlainText()) {
    stream.WritePlain(s, std::strlen(s));
  } else {
    static_cast<std::ostream&>(stream) << s;
  }
  return stream;
}

template <class T, typename std::enable_if<std::is_same<T, std::string>::value, int>::type = 0>
MessageTextStream& operator<<(MessageTextStream& stream, const T& text) {
  if (stream.WritesPlainText()) {
    stream.WritePlain(text.data(), text.size());
  } else {
    static_cast<std::ostream&>(stream) << text;
  }
  return stream;
}

template <class T, typename std::enable_if<std::is_same<T, char>::value, int>::type = 0>
MessageTextStream& operator<<(MessageTextStream& stream, T ch) {
  if (stream.WritesPlainText()) {
    stream.WritePlain(&ch, 1);
  } else {
    static_cast<std::ostream&>(stream) << ch;
  }
  return stream;
}

template <class T, typename std::enable_if<message_text::kIsDecimal<T>, int>::type = 0>
MessageTextStream& operator<<(MessageTextStream& stream, T value) {
  using Int = T;
  if (!stream.WritesPlainDecimal()) {
    static_cast<std::ostream&>(stream) << value;
    return stream;
  }
  using Unsigned = typename std::make_unsigned<Int>::type;
  char digits[24];
  char* const end = digits + sizeof(digits);
  char* p = end;
  bool negative = false;
  Unsigned u = static_cast<Unsigned>(value);
  if constexpr (std::is_signed<Int>::value) {
    if (value < 0) {
      negative = true;
      u = Unsigned(0) - u;
    }
  }
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) *--p = '-';
  stream.WritePlain(p, static_cast<size_t>(end - p));
  return stream;
}

// The text streams of messages under construction, kept per thread: making
// a std::ostream looks up its locale's facets, which costs more than
// formatting a whole log line. A stream goes back emptied, its format reset;
// one that no longer has its "C" locale (imbued, or made while the global
// locale was another) is not kept. A statement logged while another is built
// (inside an operator<<) gets a stream of its own.
class MessageStreamStock {
 public:
  static MessageTextStream* Take() {
    Stock* stock = Get();
    if (!stock || stock->streams.empty()) return new MessageTextStream;
    MessageTextStream* stream = stock->streams.back();
    stock->streams.pop_back();
    return stream;
  }
  static void Give(MessageTextStream* stream) {
    Stock* stock = Get();
    if (!stock || stock->streams.size() >= kKept || !stream->HasItsClassicLocale()) {
      delete stream;
      return;
    }
    stream->ClearText();
    stream->clear();
    stream->flags(std::ios_base::skipws | std::ios_base::dec);
    stream->precision(6);
    stream->width(0);
    stream->fill(' ');
    stock->streams.push_back(stream);
  }

 private:
  static const size_t kKept = 4;
  struct Stock {
    Stock() { streams.reserve(kKept); }
    std::vector<MessageTextStream*> streams;  // Owned.
    ~Stock() {
      for (MessageTextStream* stream : streams) delete stream;
      Gone() = true;
    }
  };
  // True once the thread's stock is destroyed: messages that outlive it
  // (destroyed during the thread's exit) make and delete their own.
  static bool& Gone() {
    static thread_local bool gone = false;
    return gone;
  }
  static Stock* Get() {
    if (Gone()) return nullptr;
    static thread_local Stock stock;
    return &stock;
  }
};

}  // namespace logger
}  // namespace mox

#endif  // LOGGER_MESSAGETEXTSTREAM_H_
