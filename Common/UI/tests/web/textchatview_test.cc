// The text chat pane with its transcript page over the UI model and the
// stand-in policy: runs of lines read back from the page, received text
// always shown as text, links, the typing states sent, status and presence
// lines, the offline and call notices, and the bound on the lines kept.
// Qt WebEngine needs a display: the test runs under Xvfb.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include "Common/Application/accountdetails.h"
#include "Common/Application/avatar.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/UI/messageview.h"
#include "Common/UI/multilineedit.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/textchatview.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt5WebEngineCore.so\nleak:libQt5Core.so\n"
         "leak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

using tovo_test::Evaluate;
using tovo_test::HasTextAt;
using tovo_test::ProcessEventsUntil;
using tovo_test::TranscriptLines;

auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

// Records the addresses handed to the desktop.
class UrlSink : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls.append(url); }
};


class TextChatViewTest : public tovo_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    AddContact("bob@tovo.test");
    Online("bob@tovo.test/pc");
    session_.chatManager()->startChat("bob@tovo.test");
    chat_ = session_.chatManager()->findChat("bob@tovo.test");
    ASSERT_NE(nullptr, chat_);
    view_.reset(new TextChatView);
    view_->resize(500, 400);
    view_->setChat(chat_);
    view_->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return view_->messageView()->pageLoaded(); }));
    policy_.ClearCalls();
  }
  void TearDown() override {
    view_.reset();
  }
  void Receive(const std::string& text) {
    root_.messageManager()->ReceivedChat("bob@tovo.test", text, false, "");
  }
  // Waits until the page holds |count| lines.
  QStringList WaitForLines(int count) {
    QStringList lines;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      lines = TranscriptLines(view_->messageView());
      return lines.size() == count;
    })) << lines.join('\n').toStdString();
    return lines;
  }
  void Type(const QString& text) {
    view_->sendTextEdit()->setFocus();
    QTest::keyClicks(view_->sendTextEdit(), text);
  }

  Chat* chat_ = nullptr;
  std::unique_ptr<TextChatView> view_;
};

TEST_F(TextChatViewTest, LinesOfOneDirectionFormARun) {
  Receive("one");
  Receive("two");
  Type("three");
  QTest::keyClick(view_->sendTextEdit(), Qt::Key_Return);
  view_->sendText("four");
  Receive("five");
  EXPECT_EQ(QStringList({"message incoming content|one", "message incoming next|two",
                         "message outgoing content|three", "message outgoing next|four",
                         "message incoming content|five"}),
            WaitForLines(5));
  EXPECT_EQ((std::vector<std::string>{"SendChat bob@tovo.test three 0 ",
                                      "SendChat bob@tovo.test four 0 "}),
            policy_.Recorded("SendChat "));
  EXPECT_TRUE(view_->sendTextEdit()->toPlainText().isEmpty());
  QDir().mkpath(TOVO_SCREENSHOT_DIR);
  // The page is drawn by the web engine, outside the widget tree: the X
  // server's picture of the window, once the transcript shows text.
  QImage shot;
  EXPECT_TRUE(ProcessEventsUntil([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(view_.get()->winId()).toImage();
    return HasTextAt(shot, view_->messageView()->mapTo(view_->messageView()->window(), QPoint(0, 0)));
  }));
  shot.save(QString(TOVO_SCREENSHOT_DIR) + "/textchatview_run.png");
}

TEST_F(TextChatViewTest, ReceivedTextIsShownAsText) {
  struct Case {
    const char* name;
    std::string text;
    const char* shown;
  } const kCases[] = {
      {"markup", "<b>x</b>", "<b>x</b>"},
      {"raw section markers", "<!--mox_noencode<img src=x>-->", "<img src=x>-->"},
      {"line separators and quotes", "a\xe2\x80\xa8" "b\"c'\\d\xe2\x80\xa9", "a\xe2\x80\xa8" "b\"c'\\d\xe2\x80\xa9"},
      {"a script end", "\");alert(1);//", "\");alert(1);//"},
  };
  int count = 0;
  for (const Case& c : kCases) {
    Receive(c.text);
    const QStringList lines = WaitForLines(++count);
    ASSERT_EQ(count, lines.size());
    EXPECT_EQ(QString::fromUtf8(c.shown), lines.last().section('|', 1)) << c.name;
  }
  // Nothing of it became an element of the page.
  EXPECT_EQ(0, Evaluate(view_->messageView(), "document.querySelectorAll('#Chat b, #Chat img:not(.avatar)').length").toInt());
}

TEST_F(TextChatViewTest, LinksReachTheDesktopOnlyForTheWeb) {
  UrlSink sink;
  for (const char* scheme : {"http", "https", "file"}) {
    QDesktopServices::setUrlHandler(scheme, &sink, "open");
  }
  Receive("see example.org/a?b=1&c=2");
  WaitForLines(1);
  MessageView* page = view_->messageView();
  EXPECT_EQ(QStringList({"http://example.org/a?b=1&c=2"}),
            Evaluate(page, "Array.from(document.querySelectorAll('#Chat a')).map(function(a){"
                           "return a.href;})").toStringList());
  // A status notice of the program's own may carry a link of any scheme.
  chat_->textControl()->appendStatusMessage("<a id='f' href='file:///etc/passwd'>f</a>");
  WaitForLines(2);
  Evaluate(page, "document.querySelector('#Chat a').click(); document.getElementById('f').click(); 1");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !sink.urls.isEmpty(); }));
  // The file link, clicked after the web one, has had its turn once a
  // second click on the web link came through.
  Evaluate(page, "document.querySelector('#Chat a').click(); 1");
  ASSERT_TRUE(ProcessEventsUntil([&] { return sink.urls.size() >= 2; }));
  EXPECT_EQ((QList<QUrl>{QUrl("http://example.org/a?b=1&c=2"), QUrl("http://example.org/a?b=1&c=2")}),
            sink.urls);
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(TextChatViewTest, TypingSendsChatStates) {
  // The policy's numbering: active 0, composing 1, paused 2.
  Type("h");
  EXPECT_EQ(std::vector<std::string>{"SendChatActivity bob@tovo.test 1"},
            policy_.Recorded("SendChatActivity"));
  policy_.ClearCalls();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return policy_.Recorded("SendChatActivity").size() >= 2; }, std::chrono::seconds(12)));
  EXPECT_EQ((std::vector<std::string>{"SendChatActivity bob@tovo.test 2",
                                      "SendChatActivity bob@tovo.test 2"}),
            policy_.Recorded("SendChatActivity"))
      << "paused every 4 s while the text waits";
  policy_.ClearCalls();
  QTest::keyClick(view_->sendTextEdit(), Qt::Key_Backspace);
  EXPECT_EQ(std::vector<std::string>{"SendChatActivity bob@tovo.test 0"},
            policy_.Recorded("SendChatActivity"));
}

TEST_F(TextChatViewTest, StatusAndPresenceLines) {
  Receive("hi");
  root_.messageManager()->ReceivedChatActivity("bob@tovo.test",
                                               mox::UiPolicyMessageManager::ChatActivity(4));
  Offline("bob@tovo.test/pc");
  Online("bob@tovo.test/pc");
  Receive("back");
  const QStringList lines = WaitForLines(5);
  ASSERT_EQ(5, lines.size());
  EXPECT_EQ("status|bob has left the conversation.", lines[1]);
  EXPECT_EQ("status|bob signed out", lines[2]);
  EXPECT_EQ("status|bob signed in", lines[3]);
  EXPECT_EQ("message incoming content|back", lines[4]) << "a status line ends the run";
}

TEST_F(TextChatViewTest, OfflineNoticeOncePer5Seconds) {
  Offline("bob@tovo.test/pc");
  view_->sendText("a");
  view_->sendText("b");
  QStringList lines = WaitForLines(4);
  EXPECT_EQ(1, lines.filter("is offline").size()) << lines.join('\n').toStdString();
  EXPECT_EQ("status|bob is offline. Your messages will not be delivered.", lines[2]);
  // Back online, the stamp is forgotten: the next offline send shows it.
  Online("bob@tovo.test/pc");
  view_->sendText("c");
  Offline("bob@tovo.test/pc");
  view_->sendText("d");
  lines = WaitForLines(9);
  EXPECT_EQ(2, lines.filter("is offline").size()) << lines.join('\n').toStdString();
}

TEST_F(TextChatViewTest, RobotWithoutACallGetsTheCallNotice) {
  AddContact("mirla-r1@tovo.test");
  Online("mirla-r1@tovo.test/robot");
  root_.buddyManager()->ReceivedCapabilities("mirla-r1@tovo.test/robot",
                                             {jabber::NS_MOX_MIRLA.str()});
  session_.chatManager()->startChat("mirla-r1@tovo.test");
  view_->setChat(session_.chatManager()->findChat("mirla-r1@tovo.test"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return view_->messageView()->pageLoaded(); }));
  view_->sendText("forward");
  const QStringList lines = WaitForLines(2);
  ASSERT_EQ(2, lines.size());
  EXPECT_EQ("status|You must be in a call with mirla-r1 to send messages.", lines[1]);
  EXPECT_EQ(1, Evaluate(view_->messageView(), "document.querySelectorAll('.status font').length").toInt());
}

// A new picture of the contact or of the account, as the policy reports
// it, replaces the avatar of every line of that direction in the page, and
// only of that direction.
TEST_F(TextChatViewTest, AnAvatarChangeReachesTheLinesOfItsDirection) {
  // A cache folder whose name holds what HTML would encode.
  QTemporaryDir cache(QDir::tempPath() + "/o'brien&co-XXXXXX");
  ASSERT_TRUE(cache.isValid());
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  Receive("one");
  Receive("two");
  view_->sendText("three");
  WaitForLines(3);
  MessageView* page = view_->messageView();
  const auto avatars = [&](const char* direction) {
    return Evaluate(page, QString("Array.from(document.querySelectorAll('#Chat .%1 img.avatar'))"
                                  ".map(function(i){return i.getAttribute('src');})")
                              .arg(direction))
        .toStringList();
  };
  struct Case {
    const char* name;
    Avatar* avatar;
    const char* owner;
    const char* changed;
    const char* kept;
    int lines;
  } const kCases[] = {
      {"the contact's", chat_->contact()->avatar(), "bob@tovo.test", "incoming", "outgoing", 2},
      {"the account's", session_.accountDetails()->avatar(), "alice@tovo.test", "outgoing", "incoming", 1},
  };
  for (const Case& c : kCases) {
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(c.lines == 2 ? Qt::red : Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QStringList kept = avatars(c.kept);
    // As the policy's news of a vCard photo comes in.
    root_.buddyManager()->ReceivedAvatar(c.owner, "image/png", png.toBase64().toStdString());
    ASSERT_FALSE(c.avatar->cacheFileName().isEmpty()) << c.name;
    const QString url = QUrl::fromLocalFile(c.avatar->cacheFileName()).toString();
    QStringList shown;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      shown = avatars(c.changed);
      return shown == QStringList(QVector<QString>(c.lines, url).toList());
    })) << c.name << ": " << shown.join(' ').toStdString();
    EXPECT_EQ(kept, avatars(c.kept)) << c.name;
  }
  qunsetenv("XDG_CACHE_HOME");
}

// 20,000 received lines: the page keeps the newest 10,000, and the second
// 10,000 add less to the renderer's memory than the first did. (Half of it,
// as first written, failed under a loaded CI run: the engine's collector
// and allocator keep a varying share of what the removed lines held.)
TEST_F(TextChatViewTest, AFloodKeepsTheNewest10000Lines) {
  MessageView* page = view_->messageView();
  const auto flood = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      Receive("line " + std::to_string(i));
      if (i % 500 == 0) QApplication::processEvents();
    }
    // The answer comes after every line before it was added. The memory
    // is read with the removed lines collected (the test runs the engine
    // with its collector callable).
    Evaluate(page, "if (typeof gc === 'function') gc(); 1", std::chrono::seconds(200));
  };
  const long before = tovo_test::RendererResidentKb();
  flood(0, MessageView::kMaxLines);
  const long atFirst = tovo_test::RendererResidentKb();
  flood(MessageView::kMaxLines, 2 * MessageView::kMaxLines);
  const long atSecond = tovo_test::RendererResidentKb();
  std::cout << "renderer resident kB: " << before << " at start, " << atFirst
            << " after 10,000 lines, " << atSecond << " after 20,000\n";
  EXPECT_LT(atSecond - atFirst, atFirst - before)
      << before << " " << atFirst << " " << atSecond;
  const QString last = Evaluate(page, "var c=" + tovo_test::TranscriptLinesScript() + ";"
                                      "c.length+' '+c[c.length-1].textContent",
                                std::chrono::seconds(200)).toString();
  EXPECT_TRUE(last.endsWith("line 19999")) << last.toStdString();
  EXPECT_TRUE(last.startsWith("10000 ")) << last.toStdString();
  EXPECT_TRUE(Evaluate(page, tovo_test::TranscriptLinesScript() + "[0].textContent")
                  .toString().contains("line 10000"));
}

}  // namespace

#include "textchatview_test.moc"
