// The message style: loading from a themes folder (fixtures written by the
// tests), the page's keyword chain, the encoding of a line's text, raw
// sections, link detection and the fallbacks for fragments a style lacks.
#include "Common/UI/messagestyle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "gtest/gtest.h"

namespace {

// A themes folder on disk that lives as long as the object. Tests write or remove files in it
// first and then build a MessageStyle on path(), so each one decides which fragments exist and
// which fallbacks are needed.
class ThemeFixture {
 public:
  // An ASSERT returns from the function it is in, which a constructor does not allow, so this is
  // an EXPECT.
  ThemeFixture() { EXPECT_TRUE(dir_.isValid()); }
  QString path() const { return dir_.path(); }
  // Writes |text| to |relative| under the themes folder.
  void write(const QString& relative, const QByteArray& text) {
    const QString full = dir_.path() + "/" + relative;
    // Creates the parent folders of a nested name, such as "Plain/Contents/Resources/Incoming";
    // opening a file does not do that.
    QDir().mkpath(QFileInfo(full).path());
    // Opening for writing empties an existing file, so a second write() replaces it. The page test
    // exchanges the template that way.
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // A style "Plain" with each fragment naming itself.
  void writePlainStyle() {
    // The name has blanks and a line feed around it, as does the variant below. Both must be
    // trimmed before use, or the folder "Plain" would not be found.
    write("config.ini", "  Plain\n");
    const QString r = "Plain/Contents/Resources/";
    // This fragment holds all four keywords of a line. The others carry only the message, so their
    // prefix shows which fragment was taken.
    write(r + "Incoming/Content.html", "IN[%sender%|%message%|%time%|%userIconPath%]");
    write(r + "Incoming/NextContent.html", "IN+[%message%]");
    write(r + "Outgoing/Content.html", "OUT[%message%]");
    write(r + "Outgoing/NextContent.html", "OUT+[%message%]");
    write(r + "Status.html", "ST[%message%]");
    write(r + "Header.html", "H(%chatName%)");
    write(r + "Footer.html", "F(%timeOpened%)");
    write(r + "main.css", "body{}");
    write(r + "variant.ini", " dark \n");
    write(r + "Template.html", "%@|%@|%@|%@|%@");
  }

 private:
  QTemporaryDir dir_;
};

TEST(MessageStyleTest, LoadsTheStyleNamedByConfig) {
  ThemeFixture theme;
  theme.writePlainStyle();
  MessageStyle style(theme.path());
  EXPECT_EQ(theme.path() + "/Plain", style.stylePath());
  EXPECT_EQ(theme.path() + "/Plain/Contents/Resources", style.resourcePath());
  // The files end without a line feed, but every fragment comes back with one. The expected texts
  // in these tests therefore carry a "\n" that was never written.
  EXPECT_EQ("IN+[%message%]\n", style.incomingNextContentHtml());
  EXPECT_EQ("OUT[%message%]\n", style.outgoingContentHtml());
  // No fragment for the alternative status is written, so the ordinary status fragment takes its
  // place.
  EXPECT_EQ(style.statusHtml(), style.altStatusHtml());
  EXPECT_EQ("body{}\n", style.mainCss());
  EXPECT_EQ("dark", style.variant());
}

TEST(MessageStyleTest, BuildsThePage) {
  // Positions are filled in order: base path, main style sheet, variant, header, footer. A
  // template with three of them receives only the first three, and its header and footer come in
  // through their keywords.
  struct Case {
    const char* name;
    const char* templ;
    const char* page;
  } const kCases[] = {
      {"five positions", "%@|%@|%@|%@|%@", ".|body{}\n|dark|H(Bob)\n|F(today)\n"},
      {"three positions leave header and footer to their keywords",
       "<%@><%@><%@>%header/%footer", "<.><body{}\n><dark>H(Bob)\n/F(today)\n"},
      {"no position", "plain", "plain"},
      {"background and names", "==bodyBackground==%chatName% at %timeOpened%", "Bob at today"},
  };
  for (const Case& c : kCases) {
    ThemeFixture theme;
    theme.writePlainStyle();
    theme.write("Plain/Contents/Resources/Template.html", c.templ);
    MessageStyle style(theme.path());
    EXPECT_EQ(QString(c.page) + "\n", style.buildPage("Bob", "today")) << c.name;
  }
}

TEST(MessageStyleTest, TakesTheThemesTemplateWhenTheStyleHasNone) {
  ThemeFixture theme;
  theme.writePlainStyle();
  // With the style's own template gone, the one at the top of the themes folder is used.
  QFile::remove(theme.path() + "/Plain/Contents/Resources/Template.html");
  theme.write("Template.html", "shared %chatName%");
  MessageStyle style(theme.path());
  EXPECT_EQ("shared Bob\n", style.buildPage("Bob", "now"));
}

// A line's text and its HTML.
struct EncodeCase {
  const char* name;
  const char* text;
  // True for the program's own lines, where a marked section passes through unencoded. With false
  // the marker is ordinary text and gets encoded itself.
  bool allowRaw;
  const char* html;
};

// The length is deduced from the array, so a case added to a table is run without a count to
// update.
template <size_t N>
void ExpectEncoded(const EncodeCase (&cases)[N]) {
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(QString::fromUtf8(c.html), MessageStyle::encode(QString::fromUtf8(c.text), c.allowRaw))
        << c.name;
  }
}

TEST(MessageStyleTest, EncodesText) {
  // A carriage return with its line feed gives one break, not two. A backslash becomes an entity,
  // and a raw section that is never closed runs to the end of the text.
  const EncodeCase kCases[] = {
      {"markup", "<b>x</b> & y", false, "&lt;b&gt;x&lt;/b&gt; &amp; y"},
      {"quotes", "say \"hi\" it's", false, "say &quot;hi&quot; it&#39;s"},
      {"line feed", "a\nb", false, "a<br>b"},
      {"carriage return and line feed", "a\r\nb", false, "a<br>b"},
      {"tab", "a\tb", false, "a    b"},
      {"backslash shows once", "a\\b", false, "a&#92;b"},
      {"raw section in system text", "x<!--mox_noencode<i>y</i>-->z", true, "x<i>y</i>z"},
      {"raw markers in a received line", "<!--mox_noencode<img src=x>-->", false,
       "&lt;!--mox_noencode&lt;img src=x&gt;--&gt;"},
      {"unclosed raw section", "a<!--mox_noencode<b>", true, "a<b>"},
      {"outside ASCII", "\xc3\xa9\xe2\x80\xa8", false, "\xc3\xa9\xe2\x80\xa8"},
  };
  ExpectEncoded(kCases);
}

TEST(MessageStyleTest, FindsLinks) {
  const EncodeCase kCases[] = {
      {"bare domain with a query", "see example.org/a?b=1&c=2", false,
       "see <a href=\"http://example.org/a?b=1&amp;c=2\">example.org/a?b=1&amp;c=2</a>"},
      {"https is its own target", "https://tovo.org/x", false,
       "<a href=\"https://tovo.org/x\">https://tovo.org/x</a>"},
      {"no known top-level domain", "https://tovo.test/x", false, "https://tovo.test/x"},
      {"two links", "a.com b.net", false,
       "<a href=\"http://a.com\">a.com</a> <a href=\"http://b.net\">b.net</a>"},
      {"no link", "just words.", false, "just words."},
      {"a raw section's markup keeps its attributes",
       "<!--mox_noencode<a title='example.com'>x</a>--> then example.com", true,
       "<a title='example.com'>x</a> then <a href=\"http://example.com\">example.com</a>"},
  };
  ExpectEncoded(kCases);
}

TEST(MessageStyleTest, FormatsALine) {
  ThemeFixture theme;
  theme.writePlainStyle();
  MessageStyle style(theme.path());
  struct Case {
    const char* name;
    int type;
    const char* html;
  } const kCases[] = {
      {"incoming", ChatMessage::Incoming, "IN[&lt;Bob&gt;|&lt;i&gt;|10:00|a&quot;b]\n"},
      {"incoming next", ChatMessage::IncomingNext, "IN+[&lt;i&gt;]\n"},
      {"status", ChatMessage::Status, "ST[&lt;i&gt;]\n"},
      {"outgoing", ChatMessage::Outgoing, "OUT[&lt;i&gt;]\n"},
      {"outgoing next", ChatMessage::OutgoingNext, "OUT+[&lt;i&gt;]\n"},
      {"alt status", ChatMessage::AltStatus, "ST[&lt;i&gt;]\n"},
      {"unknown", 9, ""},
  };
  for (const Case& c : kCases) {
    ChatMessage m;
    m.type = c.type;
    m.sender = "<Bob>";
    m.message = "<i>";
    m.time = "10:00";
    m.userIconPath = "a\"b";
    EXPECT_EQ(QString(c.html), style.formatMessage(m)) << c.name;
    // formatMessage() writes the encoded text back into the message it is given. Formatting the
    // same object again would encode it twice. An unknown type leaves it untouched.
    EXPECT_EQ(QString(c.type == 9 ? "<i>" : "&lt;i&gt;"), m.message) << c.name;
  }
}

// A style without next-content fragments shows further lines with the
// content fragment; one without a status fragment takes the built-in one;
// a themes folder without "config.ini" is the built-in style.
TEST(MessageStyleTest, FallsBackForMissingFragments) {
  ThemeFixture theme;
  theme.writePlainStyle();
  QFile::remove(theme.path() + "/Plain/Contents/Resources/Incoming/NextContent.html");
  QFile::remove(theme.path() + "/Plain/Contents/Resources/Status.html");
  MessageStyle style(theme.path());
  ChatMessage next;
  next.type = ChatMessage::IncomingNext;
  next.message = "x";
  // Sender, time and icon were not set, so their keywords become nothing and only the separators
  // remain. The "IN[" prefix shows that the content fragment stood in.
  EXPECT_EQ("IN[|x||]\n", style.formatMessage(next));
  ChatMessage status;
  status.type = ChatMessage::Status;
  status.message = "gone";
  // Compares only the text, since the markup around it comes from the built-in style.
  EXPECT_TRUE(style.formatMessage(status).contains("gone"));

  ThemeFixture empty;
  MessageStyle builtIn(empty.path());
  EXPECT_EQ(QString(MessageStyle::kBuiltInThemes) + "/Tovo", builtIn.stylePath());
  // Counts through the types as numbers, so it relies on them running without gaps from Incoming
  // to AltStatus.
  for (int type = ChatMessage::Incoming; type <= ChatMessage::AltStatus; ++type) {
    ChatMessage m;
    m.type = type;
    m.message = "line";
    EXPECT_TRUE(builtIn.formatMessage(m).contains("line")) << type;
  }
  const QString page = builtIn.buildPage("Bob", "now");
  // The built-in page has to define these script functions itself; the fixture's small template
  // has none.
  for (const char* f : {"function appendMessage", "function appendNextMessage",
                        "function updateUserImage", "function windowDidResize"}) {
    EXPECT_TRUE(page.contains(f)) << f;
  }
}

}  // namespace
