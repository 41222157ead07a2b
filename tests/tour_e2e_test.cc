// The README's tour of the demo, as a new user takes it on a real X server
// (Xvfb) against the test bed that ./scripts/run.sh starts: the program's
// main window (the real desktop policy, call stack and media engines, the
// test-pattern camera and the paced WAV-file device "tovo-wav") signs demo
// in at the test bed's Prosody; the robot-call peer is mirla-d1 "Demo Tovo"
// with its photo, answering calls in the demo scenario's robot mode, and a
// second one is bob, echoing chat and taking files into a private folder.
// Each step writes its screenshot (the X server's pixels of the window) into
// TOVO_TOUR_DIR, the folder the README's images come from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/UI/callview.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/multilineedit.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/textchatview.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/app/loginpanel.h"
#include "Desktop/app/moxdesktop.h"
#include "Desktop/app/moxdesktopsession.h"
#include "Desktop/app/testing/deviceoptions.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactlistmodel.h"
#include "tests/support/phonon_environment.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

// As the desktop program's other tests: OpenSSL's and fontconfig's state,
// the ring sounds' VLC backend and Qt WebEngine's browser side.
extern "C" const char* __lsan_default_suppressions() {
  return tovo_test::kDesktopLeakSuppressions;
}

namespace {

using tovo_test::ProcessEventsUntil;

auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);
auto* const kPhonon = ::testing::AddGlobalTestEnvironment(new tovo_test::PhononBackendEnvironment);

// The robot's battery (charging) and Wi-Fi, as ./scripts/run.sh pushes them.
const char* const kPushes[] = {"STATUS power Medium 72 12600 1 19000 0 0", "STATUS wifi 1 High ConnWiFi 0"};

// The robot's report that it has found its dock, pushed to |to| (a full
// JID), as ./scripts/run.sh pushes it.
std::string DockFoundPush(const std::string& to) {
  return "ROBOT PUSH <iq xmlns='jabber:client' type='set' id='dock-found' to='" + to +
         "'><query xmlns='http://mox.zuzedaridevoro.com/xmpp/mox/motion'><dockable "
         "value='true'/></query></iq>";
}

// The full JID of the robot's first status subscriber in its lines.
std::string SubscriberOf(const std::string& lines) {
  const size_t at = lines.find("SUBSCRIBED ");
  if (at == std::string::npos) return std::string();
  const size_t end = lines.find(' ', at + 11);
  return end == std::string::npos ? std::string() : lines.substr(at + 11, end - at - 11);
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QByteArray Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// A robot-call peer of the demo: its lines read as they come (so that its
// output never fills the pipe), its record a file.
struct DemoPeer {
  tovo_test::ScriptPeer peer;
  std::string out;  // Every line it said.
  QString record;
  void Drain() {
    for (std::string line = peer.ReadLine(0); !line.empty(); line = peer.ReadLine(0)) {
      out += line.substr(0, 400) + "\n";
    }
  }
  bool Recorded(const std::string& part) {
    Drain();
    return ReadFile(record).find(part) != std::string::npos;
  }
};

class TourE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = tovo_test::ReadServerEnv("prosody");
    if (env_["DEMO_JID"].empty() || env_["MIRLA_D1_JID"].empty())
      GTEST_SKIP() << "the test bed's Prosody is not running";
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "the tour's screenshots need an X server (xvfb-run)";
    const char* dir = std::getenv("TOVO_TOUR_DIR");
    shots_ = QString::fromLocal8Bit(dir ? dir : TOVO_TOUR_DEFAULT_DIR);
    ASSERT_TRUE(QDir().mkpath(shots_));
    ASSERT_TRUE(home_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + "/config"));
    // The paced WAV-file device's capture: a tone of the test's own.
    ASSERT_TRUE(WriteTone(home_.path() + "/tone.wav", 440, 10));
    qputenv("TOVO_WAV_CAPTURE", QFile::encodeName(home_.path() + "/tone.wav"));
    // As run.sh writes the settings: its Prosody, the WAV-file device, the
    // test pattern.
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/server"), QString::fromStdString(Host()));
    settings->setValue(QStringLiteral("login/port"), std::stoi(env_["PROSODY_PORT"]));
    settings->setValue(QStringLiteral("login/domain"), QString::fromStdString(env_["PROSODY_DOMAIN"]));
    settings->setValue(QStringLiteral("login/caFile"), QString::fromStdString(env_["PROSODY_CA_FILE"]));
    settings->setValue(QStringLiteral("audio/captureDevice"), QStringLiteral("tovo-wav"));
    settings->setValue(QStringLiteral("audio/renderDevice"), QStringLiteral("tovo-wav"));
    settings->setValue(QStringLiteral("video/captureDevice"), QStringLiteral("Test Pattern~test-pattern"));
    settings->sync();
  }
  void TearDown() override {
    if (window_) {
      if (ChatWindowManager* chats = window_->session()->chatWindowManager()) {
        for (ChatWindow* w : chats->windows()) {
          Chat* chat = w->chat();
          if (chat && chat->callControl()) chat->callControl()->hangUp();
        }
        ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
        chats->CloseAllChatWindows();
      }
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      window_->awaitSignOut();
      window_.reset();
    }
    robot_.peer.Stop();
    bob_.peer.Stop();
  }
  std::string Host() { return env_["PROSODY_HOST"].empty() ? "127.0.0.1" : env_["PROSODY_HOST"]; }

  // A tone of |hz| for |seconds| for the paced WAV-file device, written as
  // run.sh writes its tones.
  static bool WriteTone(const QString& path, int hz, int seconds) {
    return QProcess::execute(
               QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-B"), QStringLiteral(TOVO_SOURCE_DIR "/tests/testbed/tone_wav.py"),
                QStringLiteral("write"), path, QString::number(hz), QString::number(seconds)}) == 0;
  }

  // mirla-d1's name and photo stored, then the robot and bob online, each
  // with run.sh's flags.
  void StartPeers() {
    const std::string envFile = tovo_test::ServerEnvPath("prosody");
    QProcess vcard;
    vcard.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-B"), QStringLiteral(TOVO_SOURCE_DIR "/tests/testbed/robot_peer.py"),
                 QString::fromStdString(envFile), QStringLiteral("MIRLA_D1"), QStringLiteral("--vcard-only"),
                 QStringLiteral("--nickname"), QStringLiteral("Demo Tovo"), QStringLiteral("--photo-file"),
                 QStringLiteral(TOVO_SOURCE_DIR "/tests/testbed/demo_tovo.png")});
    ASSERT_TRUE(vcard.waitForFinished(60000));
    const QByteArray said = vcard.readAll();
    ASSERT_TRUE(said.contains("STORED")) << said.toStdString();

    robot_.record = home_.path() + "/robot.record";
    bob_.record = home_.path() + "/bob.record";
    bobFiles_ = home_.path() + "/bob-files";
    // Each peer's microphone: a tone of its own through "tovo-wav".
    const QString robotTone = home_.path() + "/robot-tone.wav", bobTone = home_.path() + "/bob-tone.wav";
    ASSERT_TRUE(WriteTone(robotTone, 660, 60) && WriteTone(bobTone, 990, 60));
    Start(&robot_,
          {envFile, "MIRLA_D1", "--calls", "--lifetime", "600", "--record", robot_.record.toStdString(),
           "--grant", "--scenario", TOVO_SOURCE_DIR "/tests/testbed/demo_robot.scenario", "--real-media",
           robotTone.toStdString(), "--pattern-snapshot",
           (home_.path() + "/robot-snapshot.png").toStdString()});
    Start(&bob_,
          {envFile, "BOB", "--calls", "--lifetime", "600", "--record", bob_.record.toStdString(), "--person",
           "--echo-chat", "--accept-files", bobFiles_.toStdString(), "--real-media", bobTone.toStdString()});
  }
  void Start(DemoPeer* peer, const std::vector<std::string>& args) {
    // The media library may say something of its own first.
    std::string ready = peer->peer.Start(args, TOVO_ROBOT_CALL_PEER);
    std::string seen = ready + "\n";
    if (ready.rfind("READY ", 0) != 0 && ready.rfind("FAILED", 0) != 0)
      peer->peer.ReadUntil("READY ", 60000, &seen, &ready);
    ASSERT_EQ(0u, ready.find("READY ")) << seen;
  }
  // Waits while both peers' lines are read.
  bool Until(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return ProcessEventsUntil(
        [&] {
          robot_.Drain();
          bob_.Drain();
          return done();
        },
        timeout);
  }
  void Settle(int ms) {
    Until([] { return false; }, std::chrono::milliseconds(ms));
  }

  // The X server's pixels of the top-level |window| (raised first), with
  // |also| (a tooltip) when given, into the tour's folder as <name>.png.
  void Shot(QWidget* window, const char* name, QWidget* also = nullptr) {
    window->raise();
    if (also) also->raise();
    Settle(700);
    QRect at = window->frameGeometry();
    if (also) at = at.united(also->frameGeometry());
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    const QString path = shots_ + "/" + QLatin1String(name) + ".png";
    EXPECT_TRUE(!shot.isNull() && shot.save(path)) << path.toStdString();
  }

  ChatWindowManager* Windows() { return window_->session()->chatWindowManager(); }
  Contact* Find(const char* key) {
    return window_->session()->buddyManager()->find(Jid(QString::fromStdString(env_[key])));
  }
  // Where |contact|'s row of the list is, in the view's viewport, once the
  // list shows it.
  QPoint RowOf(Contact* contact) {
    BuddyListGroupedView* view = List();
    const QAbstractItemModel* model = view->model();
    QModelIndex at;
    auto find = [&] {
      for (int h = 0; h < model->rowCount(); ++h) {
        const QModelIndex header = model->index(h, 0);
        for (int row = 0; row < model->rowCount(header); ++row) {
          at = model->index(row, 0, header);
          if (at.data(ContactListModel::ContactRole).value<Contact*>() == contact) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(Until(find)) << "no row of " << contact->displayName().toStdString();
    view->expandAll();
    view->scrollTo(at);
    Settle(200);
    return view->visualRect(at).center();
  }
  // A double-click on |contact|'s row: a chat with a person, a video call
  // to a robot.
  void DoubleClick(Contact* contact) {
    window_->raise();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const QPoint at = List()->viewport()->mapToGlobal(RowOf(contact));
    EXPECT_TRUE(Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
  }
  BuddyListGroupedView* List() { return window_->addressBookPanel()->buddyListTreeView(); }
  // The window of |key|'s chat, shown and active, with the given size.
  ChatWindow* ChatWindowOf(const char* key, QSize size) {
    ChatWindow* w = nullptr;
    const QString bare = QString::fromStdString(env_[key]);
    EXPECT_TRUE(Until([&] { return (w = Windows()->findWindow(bare)) && w->isVisible(); }));
    if (!w) return nullptr;
    w->resize(size);
    w->move(0, 0);
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    return w;
  }
  static bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral(TOVO_XDOTOOL), args) == 0;
  }

  std::map<std::string, std::string> env_;
  QString shots_;
  QTemporaryDir home_;
  QString bobFiles_;
  DemoPeer robot_, bob_;
  std::unique_ptr<MoxDesktop> window_;
};

TEST_F(TourE2eTest, TheReadmesTourChatsSendsAFileCallsDrivesDocksAndShowsDiagnostics) {
  StartPeers();
  if (HasFatalFailure()) return;
  window_.reset(new MoxDesktop(nullptr));
  window_->move(0, 0);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  LoginPanel* login = window_->loginPanel();
  login->userEdit()->setText(QStringLiteral("demo"));
  login->passwordEdit()->setText(QString::fromStdString(env_["DEMO_PASSWORD"]));
  if (login->savePasswordBox()->isChecked()) login->savePasswordBox()->click();
  login->signInButton()->click();
  ASSERT_TRUE(
      Until([&] { return window_->session()->isLoggedIn() && window_->addressBookPanel()->isVisible(); },
            std::chrono::seconds(60)))
      << login->status().toStdString();

  // 1. The list: "Demo Tovo" and bob online; the pointer resting on the
  // robot's row shows its card with the photo drawn for the project.
  Contact* robot = nullptr;
  Contact* bob = nullptr;
  ASSERT_TRUE(Until([&] {
    robot = Find("MIRLA_D1_JID");
    bob = Find("BOB_JID");
    return robot && bob && robot->displayName() == "Demo Tovo" && robot->presence() != Resource::Offline &&
           bob->presence() != Resource::Offline && !robot->avatar()->cacheFileName().isEmpty();
  })) << (robot ? robot->displayName().toStdString() : std::string("no robot"))
      << "\n"
      << robot_.out;
  const QImage photo = QImage(robot->avatar()->cacheFileName()).convertToFormat(QImage::Format_ARGB32);
  const QImage drawn = QImage(QStringLiteral(TOVO_SOURCE_DIR "/tests/testbed/demo_tovo.png"))
                           .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(drawn, photo) << "the photo is the one drawn for the project";
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  const QPoint robotRow = List()->viewport()->mapToGlobal(RowOf(robot));
  ASSERT_TRUE(
      Xdotool({QStringLiteral("mousemove"), QString::number(robotRow.x()), QString::number(robotRow.y())}));
  QWidget* tip = nullptr;
  ASSERT_TRUE(Until([&] {
    tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    return tip && QToolTip::text().contains(robot->avatar()->cacheFileName()) &&
           QToolTip::text().contains("Demo Tovo");
  })) << QToolTip::text().toStdString()
      << "\n"
      << robot->avatar()->cacheFileName().toStdString();
  Shot(window_.get(), "tour-contacts", tip);
  ASSERT_TRUE(Xdotool({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("700")}));

  // 2. A chat line to bob, and his echo in the transcript.
  DoubleClick(bob);
  ChatWindow* bobWindow = ChatWindowOf("BOB_JID", QSize(640, 520));
  ASSERT_NE(nullptr, bobWindow);
  TextChatView* text = Windows()->textChatView(QString::fromStdString(env_["BOB_JID"]));
  ASSERT_NE(nullptr, text);
  text->sendTextEdit()->setFocus();
  const QString line = QStringLiteral("Hello bob, this is the tour");
  QTest::keyClicks(text->sendTextEdit(), line);
  QTest::keyClick(text->sendTextEdit(), Qt::Key_Return);
  ASSERT_TRUE(Until([&] {
    return bob_.Recorded(" chat active " + line.toStdString()) ||
           bob_.Recorded(" chat - " + line.toStdString());
  })) << ReadFile(bob_.record);
  ASSERT_TRUE(Until([&] {
    return tovo_test::TranscriptLines(text->messageView()).filter("echo: " + line).size() == 1;
  })) << tovo_test::TranscriptLines(text->messageView()).join("\n").toStdString();
  Shot(bobWindow, "tour-chat");

  // 3. A 1 MB file through the chat window's Send Files, chosen in its
  // dialog; bob's folder gets it with the same SHA-256.
  const QString file = home_.path() + "/tour-1MB.bin";
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 24);
    ASSERT_EQ(block.size(), out.write(block));
  }
  // The dialog's file name typed as the whole path, then Return.
  // A dialog not of that kind is closed after 15 s: the test then fails
  // instead of waiting for ever.
  bool chosen = false;
  QElapsedTimer choosing;
  choosing.start();
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    if (choosing.elapsed() > 15000 && QApplication::activeModalWidget())
      QMetaObject::invokeMethod(QApplication::activeModalWidget(), "reject", Qt::QueuedConnection);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name || !name->isVisible() || chosen) return;
    chosen = true;
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, file);
    QTest::keyClick(name, Qt::Key_Return);
  });
  chooser.start(100);
  bobWindow->chatView()->ui().sendFilesBtn->click();
  chooser.stop();
  ASSERT_TRUE(chosen) << "no file dialog";
  QString received;
  ASSERT_TRUE(Until(
      [&] {
        QDirIterator it(bobFiles_, {QStringLiteral("tour-1MB.bin")}, QDir::Files,
                        QDirIterator::Subdirectories);
        received = it.hasNext() ? it.next() : QString();
        return !received.isEmpty() && QFileInfo(received).size() == (1 << 20) && bob_.Recorded("RECEIVED");
      },
      std::chrono::seconds(60)))
      << ReadFile(bob_.record);
  EXPECT_EQ(Sha256(file), Sha256(received));
  // The transfer's window beside the chat.
  QWidget* transfer = nullptr;
  ASSERT_TRUE(Until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && QString::fromLatin1(w->metaObject()->className()).contains("Transfer"))
        transfer = w;
    }
    return transfer != nullptr;
  }));
  transfer->move(bobWindow->frameGeometry().right() + 1, 0);
  Settle(1000);
  Shot(bobWindow, "tour-file", transfer);

  // 4. The robot called by a double-click on its row; the device panel shows
  // the robot's battery and Wi-Fi as the test bed pushes them.
  window_->raise();
  window_->activateWindow();
  ASSERT_TRUE(Until([&] { return robot->canVideo(); }));
  DoubleClick(robot);
  ChatWindow* robotWindow = ChatWindowOf("MIRLA_D1_JID", QSize(900, 760));
  ASSERT_NE(nullptr, robotWindow);
  Chat* chat = robotWindow->chat();
  ASSERT_TRUE(
      Until([&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; },
            std::chrono::seconds(60)))
      << robot_.out;
  ASSERT_TRUE(Until([&] { return robot_.out.find("SUBSCRIBED ") != std::string::npos; })) << robot_.out;
  for (const char* push : kPushes) ASSERT_TRUE(robot_.peer.WriteLine(push));
  DeviceView* device = robotWindow->chatView()->ui().devicePane;
  auto* battery = device->findChild<QProgressBar*>(QStringLiteral("batteryMeter"));
  auto* wifi = device->findChild<QProgressBar*>(QStringLiteral("wifiMeter"));
  ASSERT_TRUE(battery && wifi);
  ASSERT_TRUE(Until([&] { return battery->value() == 72 && wifi->value() == 100 && device->isVisible(); }))
      << battery->value() << " " << wifi->value() << "\n"
      << robot_.out;
  RemoteVideoWindow* video = robotWindow->chatView()->callView()->remoteVideoWindow();
  ASSERT_NE(nullptr, video);
  Settle(2000);
  Shot(robotWindow, "tour-call");

  // 5. The up arrow, a real key of the X server, drives the robot.
  video->setFocus();
  ASSERT_TRUE(Until([&] { return video->hasFocus() && video->drivingEnabled(); }, std::chrono::seconds(10)));
  Settle(600);
  ASSERT_TRUE(Xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}));
  const bool driven = Until([&] { return robot_.Recorded("<drive"); }, std::chrono::seconds(10));
  Shot(robotWindow, "tour-drive");
  ASSERT_TRUE(Xdotool({QStringLiteral("keyup"), QStringLiteral("Up")}));
  ASSERT_TRUE(driven) << ReadFile(robot_.record);
  EXPECT_TRUE(Until([&] { return robot_.Recorded("<stop"); }, std::chrono::seconds(10)));

  // 6. Dock: the robot has found its dock and is told to dock.
  auto* dock = device->findChild<QPushButton*>(QStringLiteral("dockBtn"));
  ASSERT_NE(nullptr, dock);
  const std::string demo = SubscriberOf(robot_.out);
  ASSERT_FALSE(demo.empty()) << robot_.out;
  QElapsedTimer pushed;
  ASSERT_TRUE(Until([&] {
    if (!pushed.isValid() || pushed.elapsed() > 2000) {
      pushed.start();
      EXPECT_TRUE(robot_.peer.WriteLine(DockFoundPush(demo)));
    }
    return dock->isEnabled();
  })) << dock->toolTip().toStdString();
  dock->click();
  ASSERT_TRUE(Until([&] { return robot_.Recorded("<autodock value=\"true\""); })) << ReadFile(robot_.record);
  Settle(1000);
  Shot(robotWindow, "tour-dock");

  // 7. Diagnostics from the device panel's menu.
  QAction* diagnostics = tovo_test::DeviceOption(device, QStringLiteral("Diagnostics..."));
  ASSERT_NE(nullptr, diagnostics);
  diagnostics->trigger();
  DebugDialog* dialog = robotWindow->chatView()->debugDialog();
  ASSERT_TRUE(Until([&] { return dialog && dialog->isVisible(); }));
  EXPECT_EQ(QStringLiteral("Diagnostics"), dialog->windowTitle());
  Settle(1500);
  Shot(dialog, "tour-diagnostics");

  // 8. The call ended with End Visit; the settings' Audio tab lists the
  // paced WAV-file device beside the machine's own ALSA devices, to be
  // chosen while no call is up.
  QPointer<Chat> ending(chat);
  robotWindow->chatView()->ui().hangupBtn->click();
  ASSERT_TRUE(Until([&] { return (!ending || !ending->inCall()) && robot_.Recorded("SIGNAL Closed"); }))
      << robot_.out;
  window_->raise();
  window_->activateWindow();
  auto* settingsBtn = window_->addressBookPanel()->findChild<QToolButton*>(QStringLiteral("settingsBtn"));
  ASSERT_NE(nullptr, settingsBtn);
  settingsBtn->click();
  QDialog* settings = window_->settingsDialog();
  ASSERT_TRUE(Until([&] { return settings->isVisible(); }));
  auto* tabs = settings->findChild<QTabWidget*>();
  ASSERT_NE(nullptr, tabs);
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i) == QLatin1String("Audio")) tabs->setCurrentIndex(i);
  }
  auto* microphones = settings->findChild<QComboBox*>(QStringLiteral("inputDeviceCB"));
  auto* speakers = settings->findChild<QComboBox*>(QStringLiteral("outputDeviceCB"));
  ASSERT_TRUE(microphones && speakers);
  ASSERT_TRUE(Until([&] {
    return microphones->isVisible() && microphones->isEnabled() &&
           microphones->findText(QStringLiteral("tovo-wav")) >= 0 &&
           speakers->findText(QStringLiteral("tovo-wav")) >= 0;
  })) << microphones->count()
      << " microphones";
  Shot(settings, "tour-devices");
}

}  // namespace
