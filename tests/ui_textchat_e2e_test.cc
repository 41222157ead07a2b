// The text chat as a user meets it, over the desktop policy, its proxies
// and the test bed's Prosody and ejabberd: tess signs in with the address
// book and the chat windows of the program; ugo, a person of her roster,
// is a plain client of the test code; her own robot mirla-t1 is the robot
// peer. The transcripts are Qt WebEngine pages, read back through their
// scripts; the test runs under Xvfb.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QMenu>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/textcontrol.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/messageview.h"
#include "Common/UI/multilineedit.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/textchatview.h"
#include "Common/UI/window.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "logger/loggerinterface.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\nleak:libQt5WebEngineCore.so\n"
         "leak:libQt5Core.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

using tovo_test::Evaluate;
using tovo_test::HasTextAt;
using tovo_test::ProcessEventsUntil;
using tovo_test::TranscriptLines;

auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

std::string Unique(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

// |text| escaped for XML character data.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}


// A chat message body of |message|, or empty.
std::string BodyOf(const jabber::XmlElement* message) {
  const jabber::XmlElement* body = message->FirstNamed(jabber::QN_BODY);
  return body ? body->BodyText() : std::string();
}

// Keeps the warnings and errors logged while it lives (a count, and the
// first few hundred different texts; any thread), so that a test can say
// where lines were refused.
class WarningLog : public mox::logger::LogListener {
 public:
  WarningLog() {
    mox::logger::get()
        .SetStreamLevel(mox::logger::LEVEL_WARNING)
        .SetListenerLevel(mox::logger::LEVEL_WARNING);
    mox::logger::get().AddListener(this);
  }
  ~WarningLog() override {
    mox::logger::get().RemoveListener(this);
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF).SetListenerLevel(
        mox::logger::LEVEL_VERBOSE);
  }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    if (m.GetLevel() < mox::logger::LEVEL_WARNING || m.GetLevel() > mox::logger::LEVEL_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    const std::string text = m.GetText();
    if (texts_.size() < 200 && std::find(texts_.begin(), texts_.end(), text) == texts_.end())
      texts_.push_back(text);
  }
  void OnLoggerDestroyed() override {}
  // How many were logged, and the first different ones, one a line.
  std::string Summary() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = std::to_string(count_) + " warnings and errors:\n";
    for (size_t i = 0; i < texts_.size() && i < 20; ++i) out += texts_[i];
    return out;
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& t : texts_) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  size_t count_ = 0;                // Guarded by mutex_.
  std::vector<std::string> texts_;  // Guarded by mutex_.
};

class TextChatE2eTest : public tovo_test::DesktopSessionTest,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StartSession("TESS", GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    windows_.reset(new ChatWindowManager(session_.get()));
    panel_.reset(new AddressBookPanel(nullptr, session_.get()));
    panel_->resize(520, 448);
    panel_->show();
    ugo_ = Peer("UGO", "desk");
    SignIn("TESS");
    ugoJid_ = env_["UGO_JID"];
    ASSERT_TRUE(WaitOnline(ugoJid_));
  }
  void TearDown() override {
    if (!policy_) return;
    ugo_.reset();
    panel_.reset();
    StopSession();
    windows_.reset();
  }
  std::unique_ptr<tovo_test::XmppPeer> Peer(const char* who, const char* resource) {
    const std::string prefix(who);
    auto peer = std::make_unique<tovo_test::XmppPeer>(env_[prefix + "_JID"],
                                                      env_[prefix + "_PASSWORD"], port_,
                                                      Unique(resource));
    peer->set_keep_messages(true);
    EXPECT_TRUE(peer->WaitOpen());
    return peer;
  }
  Contact* Find(const std::string& jid) {
    return session_->buddyManager()->find(Jid(QString::fromStdString(jid)));
  }
  bool WaitOnline(const std::string& jid) {
    return ProcessEventsUntil([&] {
      Contact* contact = Find(jid);
      return contact && contact->activeResource();
    });
  }
  BuddyListGroupedView* list() { return panel_->buddyListTreeView(); }
  QModelIndex RowOf(const Contact* contact) {
    ContactListFilterModel* filter = panel_->filterModel();
    for (int h = 0; h < filter->rowCount(); ++h) {
      const QModelIndex header = filter->index(h, 0);
      for (int row = 0; row < filter->rowCount(header); ++row) {
        const QModelIndex index = filter->index(row, 0, header);
        if (index.data(ContactListModel::ContactRole).value<Contact*>() == contact) return index;
      }
    }
    return QModelIndex();
  }
  // ugo's open and shown window, waited for.
  Window* WaitForWindow(const std::string& jid) {
    Window* w = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      w = windows_->chatWindow(QString::fromStdString(jid));
      return w && w->isVisible() && windows_->textChatView(QString::fromStdString(jid)) &&
             windows_->textChatView(QString::fromStdString(jid))->messageView()->pageLoaded();
    }));
    return w;
  }
  TextChatView* Pane(const std::string& jid) {
    return windows_->textChatView(QString::fromStdString(jid));
  }
  // The transcript's lines after the window's opening line ("Chat started
  // with" the contact), once there are |count| of them.
  QStringList WaitForLines(const std::string& jid, int count) {
    QStringList lines;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      lines = TranscriptLines(Pane(jid)->messageView());
      return lines.size() >= count + 1;
    })) << lines.join('\n').toStdString();
    EXPECT_EQ("status|Chat started with " + Find(jid)->displayName(), lines.value(0));
    return lines.mid(1);
  }
  // A chat text from ugo to tess.
  void UgoSays(const std::string& text, const std::string& extra = std::string()) {
    ugo_->SendRaw("<message xmlns='jabber:client' type='chat' to='" + env_["TESS_JID"] +
                  "'><body>" + XmlText(text) + "</body>" + extra + "</message>");
  }
  // Waits for the chat message tess sent ugo with |body|.
  bool UgoGets(const std::string& body, size_t* index) {
    return ugo_->WaitForIq(
               [&](const jabber::XmlElement* s) {
                 return s->Name() == jabber::QN_MESSAGE && BodyOf(s) == body;
               },
               index) != nullptr;
  }

  std::unique_ptr<ChatWindowManager> windows_;
  std::unique_ptr<AddressBookPanel> panel_;
  std::unique_ptr<tovo_test::XmppPeer> ugo_;
  std::string ugoJid_;
};

TEST_P(TextChatE2eTest, SendImAndADoubleClickOpenTheWindowAndLinesTravelBothWays) {
  QModelIndex row;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    row = RowOf(Find(ugoJid_));
    return row.isValid();
  }));
  // The menu acts on the row the right-click made current.
  list()->scrollTo(row);
  list()->setCurrentIndex(row);
  ASSERT_TRUE(list()->prepareMenu(row));
  QAction* sendIm = nullptr;
  for (QAction* a : list()->contextMenu()->actions()) {
    if (a->text() == "Send IM") sendIm = a;
  }
  ASSERT_NE(nullptr, sendIm);
  sendIm->trigger();
  Window* window = nullptr;
  {
    SCOPED_TRACE("opened by Send IM");
    window = WaitForWindow(ugoJid_);
  }
  ASSERT_NE(nullptr, window);
  // Closing the window ends the chat: the window goes.
  window->close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !windows_->chatWindow(QString::fromStdString(ugoJid_)); }));
  EXPECT_EQ(nullptr, session_->chatManager()->findChat(QString::fromStdString(ugoJid_)));

  row = RowOf(Find(ugoJid_));
  ASSERT_TRUE(row.isValid());
  list()->scrollTo(row);
  const QPoint at = list()->visualRect(row).center();
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  {
    SCOPED_TRACE("opened again by a double-click");
    window = WaitForWindow(ugoJid_);
    ASSERT_NE(nullptr, window);
  }

  // A line typed and sent with Enter reaches ugo at the server.
  size_t index = 0;
  MultiLineEdit* edit = Pane(ugoJid_)->sendTextEdit();
  QTest::keyClicks(edit, "hello ugo");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(UgoGets("hello ugo", &index));
  EXPECT_TRUE(edit->toPlainText().isEmpty());

  // Two lines from ugo form one run; tess's next line starts another.
  UgoSays("one");
  UgoSays("two");
  WaitForLines(ugoJid_, 3);
  Pane(ugoJid_)->sendText("three");
  EXPECT_EQ(QStringList({"message outgoing content|hello ugo", "message incoming content|one",
                         "message incoming next|two", "message outgoing content|three"}),
            WaitForLines(ugoJid_, 4));
  EXPECT_TRUE(UgoGets("three", &index));
  QDir().mkpath(TOVO_SCREENSHOT_DIR);
  // The page is drawn by the web engine, outside the widget tree: the X
  // server's picture of the window, once the transcript shows text.
  QImage shot;
  EXPECT_TRUE(ProcessEventsUntil([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
    return HasTextAt(shot, Pane(ugoJid_)->messageView()->mapTo(Pane(ugoJid_)->messageView()->window(), QPoint(0, 0)));
  }));
  shot.save(QString(TOVO_SCREENSHOT_DIR) + "/textchat_" + GetParam() + ".png");

  // A text after the window closed opens a new one with the line.
  window->close();
  UgoSays("still there?");
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  EXPECT_TRUE(WaitForLines(ugoJid_, 1).contains("message incoming content|still there?"))
      << WaitForLines(ugoJid_, 1).join('\n').toStdString();
}

TEST_P(TextChatE2eTest, ATextFromUgoOpensAWindow) {
  UgoSays("knock knock");
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  EXPECT_EQ(QStringList({"message incoming content|knock knock"}), WaitForLines(ugoJid_, 1));
}

TEST_P(TextChatE2eTest, ReceivedTextIsShownAsTextAndAddressesAsLinks) {
  const std::string kSeparator = "\xe2\x80\xa8";
  UgoSays("<b>x</b>");
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  UgoSays("<!--mox_noencode<img src=x>-->");
  UgoSays("a" + kSeparator + "b \"q\" 'r'");
  UgoSays("see example.org/a?b=1&c=2");
  const QStringList lines = WaitForLines(ugoJid_, 4);
  ASSERT_EQ(4, lines.size());
  EXPECT_EQ("<b>x</b>", lines[0].section('|', 1));
  EXPECT_EQ("<img src=x>-->", lines[1].section('|', 1)) << "the marker is taken out, no more";
  EXPECT_EQ(QString::fromStdString("a" + kSeparator + "b \"q\" 'r'"), lines[2].section('|', 1));
  MessageView* page = Pane(ugoJid_)->messageView();
  EXPECT_EQ(QStringList({"http://example.org/a?b=1&c=2"}),
            Evaluate(page, "Array.from(document.querySelectorAll('#Chat a')).map(function(a){"
                           "return a.href;})").toStringList());
  EXPECT_EQ(0, Evaluate(page, "document.querySelectorAll('#Chat b, #Chat img:not(.avatar)').length")
                   .toInt());
}

TEST_P(TextChatE2eTest, ChatStatesPresenceAndTheOfflineNotice) {
  UgoSays("hi");
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  Chat* chat = session_->chatManager()->findChat(QString::fromStdString(ugoJid_));
  ASSERT_NE(nullptr, chat);
  QList<int> states;
  QObject::connect(chat->textControl(),
                   qOverload<TextControl::ChatActivity>(&TextControl::incomingActivity),
                   [&](TextControl::ChatActivity a) { states.append(a); });
  const std::string ns = "http://jabber.org/protocol/chatstates";
  ugo_->SendRaw("<message xmlns='jabber:client' type='chat' to='" + env_["TESS_JID"] +
                "'><composing xmlns='" + ns + "'/></message>");
  ugo_->SendRaw("<message xmlns='jabber:client' type='chat' to='" + env_["TESS_JID"] +
                "'><gone xmlns='" + ns + "'/></message>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return states.contains(TextControl::ChatGone); }));
  EXPECT_EQ(TextControl::ChatComposing, states.value(0));
  EXPECT_EQ("status|Ugo has left the conversation.", WaitForLines(ugoJid_, 2).value(1));

  // ugo goes offline and comes back.
  ugo_.reset();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !Find(ugoJid_)->activeResource(); }));
  EXPECT_EQ("status|Ugo signed out", WaitForLines(ugoJid_, 3).value(2));
  // Two lines to the offline ugo within 5 s: one notice.
  Pane(ugoJid_)->sendText("are you");
  Pane(ugoJid_)->sendText("there");
  QStringList lines = WaitForLines(ugoJid_, 6);
  EXPECT_EQ(1, lines.filter("is offline").size()) << lines.join('\n').toStdString();
  EXPECT_EQ("status|Ugo is offline. Your messages will not be delivered.", lines.value(4));
  ugo_ = Peer("UGO", "desk");
  ASSERT_TRUE(WaitOnline(ugoJid_));
  EXPECT_EQ("status|Ugo signed in", WaitForLines(ugoJid_, 7).value(6));
}

// ugo announces chat states (his client's capabilities, answered to
// discovery); what tess types reaches him as composing, one paused once
// the text waited 4 s (however long it waits), and active when she erases
// it.
TEST_P(TextChatE2eTest, TessTypingReachesUgoAsChatStates) {
  const std::string ns = "http://jabber.org/protocol/chatstates";
  ugo_->SendRaw("<presence><c xmlns='http://jabber.org/protocol/caps' "
                "node='http://tovo.test/ugo' ver='1.0' hash='sha-1'/></presence>");
  // Every discovery query ugo got since he signed in is answered, until
  // tess's model knows his chat states.
  const auto isDisco = [](const jabber::XmlElement* s) {
    return s->Name() == jabber::QN_IQ && s->Attr(jabber::QN_TYPE) == "get" &&
           s->FirstNamed(jabber::QN_DISCO_INFO_QUERY);
  };
  size_t index = 0;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    // A query that comes in meanwhile is answered now and once more next
    // time round, which does no harm.
    const size_t seen = ugo_->received_count();
    for (const auto& disco : ugo_->Received(isDisco, index)) {
      const std::string node =
          disco->FirstNamed(jabber::QN_DISCO_INFO_QUERY)->Attr(jabber::QName("", "node"));
      ugo_->SendRaw("<iq type='result' id='" + disco->Attr(jabber::QN_ID) + "' to='" +
                    disco->Attr(jabber::QN_FROM) + "'><query xmlns='" + jabber::NS_DISCO_INFO +
                    "'" + (node.empty() ? "" : " node='" + node + "'") +
                    "><identity category='client' type='pc'/><feature var='" + ns +
                    "'/></query></iq>");
    }
    index = seen;
    Contact* c = Find(ugoJid_);
    return c && c->activeResource() &&
           c->activeResource()->capabilities().contains(QString::fromStdString(ns));
  }));
  // A line from ugo with his state makes him tess's chat partner.
  UgoSays("ready", "<active xmlns='" + ns + "'/>");
  session_->chatManager()->startChat(QString::fromStdString(ugoJid_));
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  const auto state = [&](const char* name) {
    return [name, ns](const jabber::XmlElement* s) {
      return s->Name() == jabber::QN_MESSAGE && s->FirstNamed(jabber::QName(ns, name));
    };
  };
  index = ugo_->received_count();
  MultiLineEdit* edit = Pane(ugoJid_)->sendTextEdit();
  QTest::keyClicks(edit, "h");
  ASSERT_NE(nullptr, ugo_->WaitForIq(state("composing"), &index));
  // The view repeats paused every 4 s while the text waits (its unit test
  // counts what reaches the policy); the IM library sends a state only when
  // it differs from the last one sent, as chat states are never repeated on
  // the wire: ugo hears one paused however long the text waits. The wait
  // runs the event loop of this thread, where the view's timer lives.
  QTimer* activity = nullptr;
  for (QTimer* t : Pane(ugoJid_)->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (t->isActive() && t->interval() == 4000) activity = t;
  }
  ASSERT_NE(nullptr, activity);
  QSignalSpy timeouts(activity, &QTimer::timeout);
  ASSERT_TRUE(ProcessEventsUntil([&] { return timeouts.count() >= 2; }, std::chrono::seconds(12)));
  QTest::keyClick(edit, Qt::Key_Backspace);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !ugo_->Received(state("active"), index).empty(); }));
  EXPECT_EQ(1u, ugo_->Received(state("paused"), index).size());
}

TEST_P(TextChatE2eTest, ALineToTheRobotWithoutACallGetsTheCallNotice) {
  const std::string robotJid = env_["MIRLA_T1_JID"];
  tovo_test::ScriptPeer robot;
  const std::string ready =
      robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                   tovo_test::ServerEnvPath(server_), "MIRLA_T1", "--resource", Unique("robot"),
                   "--caps-node", "http://tovo.test/robot", "--feature",
                   jabber::NS_MOX_MIRLA.str()});
  ASSERT_EQ(0u, ready.find("READY")) << ready;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    Contact* robotContact = Find(robotJid);
    return robotContact && robotContact->capabilities().contains(
                               QString::fromStdString(jabber::NS_MOX_MIRLA.str()));
  }));
  session_->chatManager()->startChat(QString::fromStdString(robotJid));
  ASSERT_NE(nullptr, WaitForWindow(robotJid));
  Pane(robotJid)->sendText("forward");
  const QStringList lines = WaitForLines(robotJid, 2);
  EXPECT_EQ("status|You must be in a call with " + Find(robotJid)->displayName().toStdString() +
                " to send messages.",
            lines.value(1).toStdString());
}

// ugo floods tess with 20,000 lines through the server, as fast as his
// stream takes them: every line reaches her transcript, which keeps the
// newest 10,000, and the renderer that holds the page grows less over the
// second 10,000 than over the first.
TEST_P(TextChatE2eTest, AFloodOfLinesKeepsTheNewest10000) {
  constexpr int kLines = 2 * MessageView::kMaxLines;
  constexpr int kBatch = 200;
  WarningLog log;
  UgoSays("line 0");
  ASSERT_NE(nullptr, WaitForWindow(ugoJid_));
  MessageView* page = Pane(ugoJid_)->messageView();
  const std::string to = env_["TESS_JID"];
  // The page's line count and its last line, once that line is |last|:
  // lines arrive in order, so every line before it has had its turn.
  QString state;
  const auto reach = [&](int count, int last) {
    const QString wanted = QString(" line %1").arg(last);
    const auto start = std::chrono::steady_clock::now();
    const bool came = ProcessEventsUntil(
        [&] {
          state = Evaluate(page,
                           "var c=" + tovo_test::TranscriptLinesScript() + ";c.length+' '+"
                           "(c.length?c[c.length-1].querySelector('.text').textContent:'')",
                           std::chrono::seconds(120))
                      .toString();
          return state.endsWith(wanted);
        },
        std::chrono::seconds(240));
    std::cout << "page at \"" << state.toStdString() << "\" after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start).count()
              << " ms\n";
    return came && state == QString::number(count) + wanted;
  };
  const auto flood = [&](int from, int to_line) {
    for (int i = from; i < to_line; i += kBatch) {
      std::string batch;
      for (int j = i; j < std::min(i + kBatch, to_line); ++j) {
        batch += "<message xmlns='jabber:client' type='chat' to='" + to + "'><body>line " +
                 std::to_string(j) + "</body></message>";
      }
      ugo_->SendRaw(batch);
    }
  };
  // The transcript opens with the chat's start line, then line 0.
  ASSERT_TRUE(reach(2, 0)) << state.toStdString();
  // The memory is read with the removed lines collected (the test runs
  // the engine with its collector callable).
  const auto collect = [&] { Evaluate(page, "if (typeof gc === 'function') gc(); 1"); };
  collect();
  const long before = tovo_test::RendererResidentKb();
  flood(1, MessageView::kMaxLines);
  ASSERT_TRUE(reach(MessageView::kMaxLines, MessageView::kMaxLines - 1))
      << state.toStdString() << "\n" << log.Summary();
  collect();
  const long atFirst = tovo_test::RendererResidentKb();
  EXPECT_FALSE(log.Has("messages are waiting already")) << log.Summary();
  flood(MessageView::kMaxLines, kLines);
  ASSERT_TRUE(reach(MessageView::kMaxLines, kLines - 1)) << state.toStdString();
  collect();
  const long atSecond = tovo_test::RendererResidentKb();
  std::cout << "renderer resident kB: " << before << " at start, " << atFirst
            << " after 10,000 lines, " << atSecond << " after 20,000\n";
  EXPECT_LT(atSecond - atFirst, atFirst - before) << before << " " << atFirst << " " << atSecond;
  // Not one line lost: the page holds exactly lines 10,000 to 19,999.
  EXPECT_EQ(QString("line %1").arg(MessageView::kMaxLines),
            Evaluate(page, "document.querySelector('#Chat .text').textContent").toString());
  EXPECT_TRUE(Evaluate(page, "Array.from(document.querySelectorAll('#Chat .text')).every("
                             "function(t,i){return t.textContent==='line '+(i+10000);})")
                  .toBool());
}

INSTANTIATE_TEST_SUITE_P(Prosody, TextChatE2eTest, ::testing::Values("prosody"));
INSTANTIATE_TEST_SUITE_P(Ejabberd, TextChatE2eTest, ::testing::Values("ejabberd"));

}  // namespace
