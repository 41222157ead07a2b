/*
 * Compares MessageTextStream with std::ostringstream by sending both the same insertions and
 * checking text and state. A table covers number formats, padding, characters and failure, and a
 * second test covers locales that group digits, whether imbued, copied or global. The stock tests
 * dirty a stream between Take and Give, then check that what is handed out next starts clean and
 * writes with the classic locale.
 */
#include "logger/messagetextstream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace mox {
namespace logger {
namespace {

struct Point {
  int x, y;
};
// Returns std::ostream&, so whatever follows a Point in a chain is inserted through the base
// class, even when the chain began on a MessageTextStream.
std::ostream& operator<<(std::ostream& os, const Point& p) { return os << '(' << p.x << ',' << p.y << ')'; }

enum Color { kRed, kGreen = 7 };

// Writes thousands with a comma, as some users' locales do.
class CommaAndGroups : public std::numpunct<char> {
 protected:
  // The grouping string below holds the character of value 3, a group size that repeats: 1234567
  // becomes 1,234,567 while 999 stays as it is.
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// Each case writes the same insertions to a message stream and to a
// std::ostringstream: the text and the stream state must come out the same,
// whether an insertion took the direct way or went through std::ostream.
struct Case {
  const char* name;
  void (*toMessage)(MessageTextStream&);
  void (*toReference)(std::ostringstream&);
};
// Variadic because the insertions may contain commas, as Point{1, -2} does, which the preprocessor
// takes for argument separators. The text is compiled once per stream type, so each lambda
// resolves its own overloads. The lambdas must capture nothing, or they would not convert to the
// function pointers in Case.
#define INSERTS(name, ...) \
  { name, [](MessageTextStream& s) { s __VA_ARGS__; }, [](std::ostringstream& s) { s __VA_ARGS__; } }

const char kBuffer[] = "from an array";
// Not const, so that insertion of a char[8] is tested next to the const char[14] above.
char mutableText[] = "mutable";

// Width lasts for one insertion while fill and alignment stay: the fill case gives "***42", then
// "-7**", then a bare "1". A sign is forced on signed values only, so the showpos case reads "+5
// +0 3 -2". The cases with state left over, such as hex, are harmless to their neighbours because
// every case gets new streams.
const Case kCases[] = {
    INSERTS("text, numbers and a char", << "Thread::Run: message " << 12345 << ' ' << -7 << " handled"),
    INSERTS("std::string and an empty one", << std::string("abc") << std::string() << "|"),
    INSERTS("char arrays", << kBuffer << ' ' << mutableText),
    INSERTS("int extremes", << INT_MIN << ' ' << INT_MAX << ' ' << 0 << ' ' << -1),
    INSERTS("wide extremes", << LLONG_MIN << ' ' << LLONG_MAX << ' ' << ULLONG_MAX << ' ' << LONG_MIN),
    INSERTS("unsigned widths", << 0u << ' ' << UINT_MAX << ' ' << size_t{42} << ' ' << ULONG_MAX),
    INSERTS("hex with a base", << std::hex << std::showbase << 255 << ' ' << -1 << ' ' << 16u),
    INSERTS("octal", << std::oct << 8 << ' ' << 64ul),
    INSERTS("a sign for positives", << std::showpos << 5 << ' ' << 0 << ' ' << 3u << ' ' << -2),
    INSERTS("width pads the next text only", << std::setw(6) << "ab" << 'c' << std::setw(3) << 'd'),
    INSERTS("width and fill pad numbers",
            << std::setfill('*') << std::setw(5) << 42 << std::left << std::setw(4) << -7 << 1),
    INSERTS("width pads a std::string", << std::right << std::setw(5) << std::string("ab")),
    INSERTS("8-bit ints are characters", << uint8_t{65} << int8_t{66} << static_cast<signed char>(67)),
    INSERTS("bools", << true << std::boolalpha << false),
    INSERTS("an enum is its number", << kRed << kGreen),
    INSERTS("short ints", << static_cast<short>(-3) << ' ' << static_cast<unsigned short>(65535)),
    INSERTS("floating point", << 3.25 << ' ' << 1e10 << ' ' << std::fixed << 0.5f),
    INSERTS("a type's own operator", << "p=" << Point{1, -2} << " after"),
    INSERTS("a null C string fails the stream", << static_cast<const char*>(nullptr) << "lost" << 5),
    INSERTS("a long text", << std::string(100000, 'x') << 7 << std::string(70000, 'y')),
    INSERTS("uppercase changes no decimal", << std::uppercase << 1234 << std::nouppercase),
};

TEST(MessageTextStreamTest, WritesWhatAnOstringstreamWrites) {
  for (const Case& c : kCases) {
    MessageTextStream message;
    std::ostringstream reference;
    c.toMessage(message);
    c.toReference(reference);
    EXPECT_EQ(reference.str(), message.str()) << c.name;
    // Equal text is not enough: a stream that failed must report the same state bits as the
    // reference.
    EXPECT_EQ(reference.rdstate(), message.rdstate()) << c.name;
    // The text already present shows that AppendTo adds to the string and does not replace it.
    std::string appended = "head ";
    message.AppendTo(&appended);
    EXPECT_EQ("head " + reference.str(), appended) << c.name;
  }
}

TEST(MessageTextStreamTest, ALocaleWithGroupsIsHonoured) {
  // The locale owns the facet and deletes it with its last copy, so there is no delete here.
  const std::locale grouped(std::locale::classic(), new CommaAndGroups);
  struct Setup {
    const char* name;
    void (*apply)(std::ostream& stream, const std::ostream& from, const std::locale& loc);
  };
  // copyfmt carries the locale along with the flags, so a stream can start grouping without a call
  // to its imbue.
  const Setup kSetups[] = {
      {"imbued", [](std::ostream& s, const std::ostream&, const std::locale& loc) { s.imbue(loc); }},
      {"format copied from a grouped stream",
       [](std::ostream& s, const std::ostream& from, const std::locale&) { s.copyfmt(from); }},
  };
  std::ostringstream groupedStream;
  groupedStream.imbue(grouped);
  for (const Setup& setup : kSetups) {
    MessageTextStream message;
    std::ostringstream reference;
    setup.apply(message, groupedStream, grouped);
    setup.apply(reference, groupedStream, grouped);
    message << 1234567 << ' ' << -1000 << ' ' << 999u;
    reference << 1234567 << ' ' << -1000 << ' ' << 999u;
    // Checking the reference against a literal first proves that the facet is in effect; otherwise
    // two ungrouped texts would also agree.
    EXPECT_EQ("1,234,567 -1,000 999", reference.str()) << setup.name;
    EXPECT_EQ(reference.str(), message.str()) << setup.name;
    EXPECT_FALSE(message.HasItsClassicLocale()) << setup.name;
  }

  // A stream made while the global locale groups groups too.
  const std::locale previous = std::locale::global(grouped);
  {
    // A stream takes the global locale when it is constructed, so this one has to be made after
    // the change above.
    MessageTextStream message;
    message << 1234567;
    EXPECT_EQ("1,234,567", message.str());
    EXPECT_FALSE(message.HasItsClassicLocale());
  }
  // The global locale belongs to the whole process, and later tests would write grouped numbers if
  // it stayed. The checks above are EXPECTs, which do not return early, so a failed one still
  // reaches this line.
  std::locale::global(previous);
}

TEST(MessageStreamStockTest, AStreamComesBackEmptyWithItsFormatReset) {
  // The first use leaves behind text, hex, precision, fill, alignment and a pending width of 9,
  // each of which would show in the second use.
  MessageTextStream* first = MessageStreamStock::Take();
  *first << std::hex << std::setprecision(2) << std::setfill('#') << std::left << 255 << "text"
         << std::setw(9);
  MessageStreamStock::Give(first);
  MessageTextStream* again = MessageStreamStock::Take();
  EXPECT_EQ("", again->str());
  *again << 255 << ' ' << 1.0 / 3 << ' ' << std::setw(3) << 1;
  // Left-over hex would give "ff", and precision 2 would give 0.33. The three spaces are one
  // separator and two of padding.
  EXPECT_EQ("255 0.333333   1", again->str());
  MessageStreamStock::Give(again);
}

TEST(MessageStreamStockTest, AStreamWithAnotherLocaleIsNotKept) {
  MessageTextStream* imbued = MessageStreamStock::Take();
  // Nothing is written to this stream, so its locale alone has to keep it out of the stock.
  imbued->imbue(std::locale(std::locale::classic(), new CommaAndGroups));
  MessageStreamStock::Give(imbued);
  // Whatever the stock hands out next writes with the "C" locale.
  for (int i = 0; i < 5; ++i) {
    // Several turns, each returning its stream, give a wrongly kept one more than one chance to
    // appear.
    MessageTextStream* next = MessageStreamStock::Take();
    EXPECT_TRUE(next->HasItsClassicLocale()) << i;
    *next << 1234567;
    EXPECT_EQ("1234567", next->str()) << i;
    MessageStreamStock::Give(next);
  }
}

}  // namespace
}  // namespace logger
}  // namespace mox
