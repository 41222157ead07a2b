// The robot's device panel over the real proxies and model (the stand-in
// policy records what the panel asks), offscreen, with a screenshot of each
// look kept in the build tree: power and Wi-Fi reports and their texts,
// the dock button's looks, camera lists, zoom, lights, microphones, stair
// detection, the speaker level both ways, the speed indicator, and reports
// of other robots and resources, which change nothing; the robot speaker
// popup the pane owns.
#include "Desktop/app/deviceview.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Desktop/app/devicecontroldialog.h"
#include "Common/UI/volumeslider.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "net/xmpp/moxconstants.h"

// googletest finds this by argument-dependent lookup in the global namespace, where QString lives,
// so it has to stay outside the unnamed namespace below. With it a failed comparison prints
// readable text instead of a list of characters.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Level = mox::UiPolicyRemoteStatusNotifications::Level;
using ConnType = mox::UiPolicyRemoteStatusNotifications::ConnectionType;

// The bare address names the contact; the panel's requests and the robot's reports use the full
// one with its resource.
constexpr char kRobot[] = "mirla-r1@tovo.test";
constexpr char kRobotFull[] = "mirla-r1@tovo.test/robot";
// Same robot, other resource: it tells a comparison of full addresses from one of bare addresses.
constexpr char kSecondResource[] = "mirla-r1@tovo.test/second";
constexpr char kOtherRobot[] = "mirla-u1@tovo.test/robot";
constexpr char kCall[] = "call-1";

// The stand-in policy, recording the panel's requests with their arguments.
class PanelPolicy : public tovo_test::ModelPolicy {
 public:
  void SetCameraZoom(const std::string& id, float zoom) override { Note("SetCameraZoom", id, zoom); }
  void SelectCamera(const std::string& id, const std::string& camera) override {
    Note("SelectCamera", id, camera);
  }
  void SetLights(const std::string& id, mox::UiPolicyCameraControl::LightLevel level) override {
    Note("SetLights", id, static_cast<int>(level));
  }
  void SetRemoteSpeakerLevel(const std::string& jid, float level) override {
    Note("SetRemoteSpeakerLevel", jid, level);
  }
  void SetRemoteMicSelection(const std::string& jid, mox::MicSelection::Enum selection) override {
    Note("SetRemoteMicSelection", jid, static_cast<int>(selection));
  }
  void EnableIrObstacleAvoidance(const std::string& id, bool enable) override {
    Note("EnableIrObstacleAvoidance", id, enable);
  }
  void RequestRemoteAudioControl(const std::string& jid, bool request, bool second) override {
    Note("RequestRemoteAudioControl", jid, request, second);
  }
  void RequestRemoteSpeakerLevel(const std::string& jid) override {
    Note("RequestRemoteSpeakerLevel", jid);
  }
  // Writes the name and its arguments separated by spaces. There is no boolalpha, so a bool reads
  // 1 or 0, and a float has at most six significant digits: a zoom of one third is recorded as
  // 0.333333 and two thirds as 0.666667. The expected strings of the tests depend on both.
  template <typename... Args>
  void Note(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name;
    ((text << ' ' << args), ...);
    Record(text.str());
  }
  // The recorded requests that start with one of the panel's names.
  std::vector<std::string> Panel() const {
    std::vector<std::string> out;
    // The outer loop runs over the calls and not over the names, so the result keeps the order in
    // which the requests were made.
    for (const std::string& c : calls()) {
      for (const char* name : {"SetCameraZoom", "SelectCamera", "SetLights", "SetRemoteSpeakerLevel",
                               "SetRemoteMicSelection", "EnableIrObstacleAvoidance",
                               "RequestRemoteAudioControl", "RequestRemoteSpeakerLevel"}) {
        // The space after the name is part of the match, so a request whose name merely begins
        // with a listed one is left out, and one call cannot be taken twice.
        if (c.compare(0, strlen(name), name) == 0 && c.size() > strlen(name) && c[strlen(name)] == ' ')
          out.push_back(c);
      }
    }
    return out;
  }
};

// Builds a signed-in session with the robot online, a call to it and an active panel. The
// activation already sends requests, so a test that compares the full list of requests calls
// ClearCalls first.
class DeviceViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    QCoreApplication::setOrganizationName(QStringLiteral("Tovo Zuzedaridevoro"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovo App"));
    // Settings go to a temporary directory. This has to happen before the first QSettings object
    // is made, or a test could read and write the settings of the user who runs it.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    // The contact has to exist before the lookup below can find it; presence and capabilities then
    // give it an online resource that announces motion and audio control.
    root_.buddyManager()->BuddyUpdate(kRobot, kRobot, "", {},
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
    root_.buddyManager()->ReceivedPresence(kRobotFull, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    root_.buddyManager()->ReceivedCapabilities(
        kRobotFull, {jabber::NS_MOX_MOTION.str(), jabber::NS_AUDIOCTRL.str()});
    Contact* robot = session_.buddyManager()->find(Jid(QString::fromLatin1(kRobot)));
    ASSERT_NE(nullptr, robot);
    chat_.reset(new Chat(&session_, robot));
    // The call is bound to the robot's full address and to the id kCall. Reports in the tests
    // reach the panel by one or the other.
    chat_->startCall(QString::fromLatin1(kRobotFull), QString::fromLatin1(kCall), true, true, true);
    ASSERT_TRUE(chat_->hasCallControl());
    view_.reset(new DeviceView);
    view_->resize(905, 83);
    // The chat is attached before the activation, because the activation sends its requests for
    // that chat's call and robot.
    view_->attachChat(chat_.get());
    view_->setActive(true);
  }
  void TearDown() override {
    // The view goes first, since it still refers to the chat; the chat in turn goes before the
    // session it was made with.
    view_.reset();
    chat_.reset();
  }
  template <typename T>
  T* W(const char* name) {
    T* w = view_->findChild<T*>(QString::fromLatin1(name));
    // A fatal assertion needs a function that returns void, so a missing widget is reported here
    // by name and the null pointer still goes back to the caller.
    EXPECT_NE(nullptr, w) << name;
    return w;
  }
  // Keeps the panel's look as <name>.png in the build tree.
  void Shot(const std::string& name) {
    // Saving a pixmap does not create directories, so the path is made first; mkpath also succeeds
    // when it is there already.
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    EXPECT_TRUE(view_->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") +
                                   QString::fromStdString(name) + QStringLiteral(".png")));
  }
  // Feeds a report in at the proxy, as the policy would. The level is a plain int cast to the
  // enum, which keeps the case tables short. Level and percent are independent: the level chooses
  // the wording and the critical look, the percent the meter's value.
  void Power(const char* jid, int level, unsigned short percent, float voltage, float involts,
             bool docked, bool extpower) {
    root_.remoteStatusControl()->PowerInfo(jid, Level(level), percent, voltage, false, involts,
                                           docked, extpower);
  }
  void Wifi(const char* jid, int level, int type) {
    // The casts also let a test pass numbers that the panel has no text for, such as type 7 with
    // level 9.
    root_.remoteStatusControl()->WifiStrength(jid, Level(level), ConnType(type), false);
  }
  // Finds the camera submenu as the first option that has a menu of its own, so the test depends
  // on neither its title nor its position. It is looked up afresh on each call, and so follows a
  // list that was rebuilt.
  QMenu* Cameras() {
    QToolButton* button = W<QToolButton>("deviceCtrlBtn");
    for (QAction* a : button->menu()->actions()) {
      if (a->menu()) return a->menu();
    }
    return nullptr;
  }
  // Matches the visible text exactly and gives null when no option has it; the callers use the
  // result directly.
  QAction* Option(const char* text) {
    for (QAction* a : W<QToolButton>("deviceCtrlBtn")->menu()->actions()) {
      if (a->text() == QLatin1String(text)) return a;
    }
    return nullptr;
  }

  // The order of these members matters: each of the policy, proxy, session, chat and view is used
  // by the one after it, and destruction runs in reverse.
  QTemporaryDir config_;
  PanelPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  std::unique_ptr<Chat> chat_;
  std::unique_ptr<DeviceView> view_;
};

// Docked wins over plugged in when both are reported, in the meter's text and in the button's tip.
// The word charging in the meter's text follows the input voltage instead: 15.0 volts adds it and
// 14.99 does not, even with neither flag set. The button's text follows the flags alone, so it
// says Charging at 14.0 volts when docked or plugged in.
TEST_F(DeviceViewTest, PowerReportsSetTheMeterTheTextsAndTheDockButton) {
  struct Case {
    const char* name;
    int level;
    unsigned short percent;
    float voltage, involts;
    bool docked, extpower;
    const char* tip;
    const char* dock_text;
    const char* dock_tip;
    bool critical_look;
  } const kCases[] = {
      {"docked", 1, 90, 16.5f, 16.0f, true, false, "Charge level is excellent\nDocked (charging) (90%)\n16.5 Volts",
       "Charging", "Docked", false},
      {"plugged_in", 2, 60, 14.2f, 14.0f, false, true,
       "Charge level is good\nPlugged in (60%)\n14.2 Volts", "Charging",
       "Power cord is attached.\nDriving is disabled", false},
      {"docked_and_plugged_in", 2, 70, 14.8f, 14.0f, true, true,
       "Charge level is good\nDocked (70%)\n14.8 Volts", "Charging", "Docked", false},
      {"level_4", 4, 8, 11.1f, 0.0f, false, false, "Charge level is critical\nBattery (8%)\n11.1 Volts",
       "Dock", "No dock detected", true},
      {"input_15_0_volts", 3, 30, 12.0f, 15.0f, false, false,
       "Charge level is low\nBattery (charging) (30%)\n12 Volts", "Dock", "No dock detected", false},
      {"input_14_99_volts", 3, 30, 12.0f, 14.99f, false, false,
       "Charge level is low\nBattery (30%)\n12 Volts", "Dock", "No dock detected", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that no text or look can pass by being left over; the
    // panel is then made active again to take the next report.
    view_->reset();
    view_->setActive(true);
    Power(kRobotFull, c.level, c.percent, c.voltage, c.involts, c.docked, c.extpower);
    EXPECT_EQ(c.percent, W<QProgressBar>("batteryMeter")->value());
    EXPECT_EQ(QString::fromUtf8(c.tip), W<QProgressBar>("batteryMeter")->toolTip());
    EXPECT_EQ(QString::fromUtf8(c.tip), W<QLabel>("batteryTitle")->toolTip());
    // The mode property carries the critical look, which these cases expect for level 4 and for no
    // other level.
    EXPECT_EQ(c.critical_look, W<QProgressBar>("batteryMeter")->property("mode").toBool());
    QPushButton* dock = W<QPushButton>("dockBtn");
    EXPECT_EQ(QString::fromUtf8(c.dock_text), dock->text());
    EXPECT_EQ(QString::fromUtf8(c.dock_tip), dock->toolTip());
    // Either source of power sets the docked look, as in the plugged_in case, where the robot is
    // not on its dock.
    EXPECT_EQ(c.docked || c.extpower, dock->property("docked").toBool());
    Shot(std::string("power_") + c.name);
  }
}

// The cases run in order on one panel without a reset between them. The first has an empty report
// and checks the state right after activation; each later one starts from the look before it.
TEST_F(DeviceViewTest, TheDockButtonsFourLooks) {
  QPushButton* dock = W<QPushButton>("dockBtn");
  struct Case {
    const char* name;
    std::function<void()> report;
    bool enabled, checked;
    const char* text;
    const char* tip;
  } const kCases[] = {
      {"no_dock", [] {}, false, false, "Dock", "No dock detected"},
      {"dock_found", [&] { chat_->motionControl()->autoDockStatusUpdate(false, true, false); }, true,
       false, "Dock", "Dock found"},
      {"docking", [&] { chat_->motionControl()->autoDockStatusUpdate(true, true, false); }, true, true,
       "Docking", "Docking"},
      {"charging",
       [&] {
         // The charging look takes two reports: the dock status from motion control and the power
         // report, which supplies the texts Charging and Docked.
         chat_->motionControl()->autoDockStatusUpdate(false, true, true);
         Power(kRobotFull, 1, 95, 16.0f, 16.0f, true, false);
       },
       false, true, "Charging", "Docked"},
  };
  // Checked before the loop, since the reports below call through motionControl() without a test
  // of their own.
  ASSERT_TRUE(chat_->hasMotionControl());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.report();
    EXPECT_EQ(c.enabled, dock->isEnabled());
    EXPECT_EQ(c.checked, dock->isChecked());
    EXPECT_EQ(QString::fromUtf8(c.text), dock->text());
    EXPECT_EQ(QString::fromUtf8(c.tip), dock->toolTip());
    Shot(std::string("dock_") + c.name);
  }
}

// Levels 1 to 4 put the meter at 100, 70, 40 and 20, and an unknown level puts it at 0. Type 7 has
// no title, so its tip begins with the space that would have followed the title.
TEST_F(DeviceViewTest, WifiReportsOfEachConnectionType) {
  struct Case {
    int type, level;
    const char* title;
    const char* tip;
    int meter;
  } const kCases[] = {
      {0, 1, "?", "? signal level is excellent", 100}, {1, 2, "1x", "1x signal level is good", 70},
      {2, 3, "3G", "3G signal level is low", 40},      {3, 4, "4G LTE", "4G LTE signal level is critical", 20},
      {4, 2, "WiFi", "WiFi signal level is good", 70}, {7, 9, "", " signal level is unknown", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    Wifi(kRobotFull, c.level, c.type);
    EXPECT_EQ(QString::fromUtf8(c.title), W<QLabel>("wifiTitle")->text());
    EXPECT_EQ(QString::fromUtf8(c.tip), W<QLabel>("wifiTitle")->toolTip());
    EXPECT_EQ(QString::fromUtf8(c.tip), W<QProgressBar>("wifiMeter")->toolTip());
    EXPECT_EQ(c.meter, W<QProgressBar>("wifiMeter")->value());
    EXPECT_EQ(c.level == 4, W<QProgressBar>("wifiMeter")->property("mode").toBool());
    Shot("wifi_type_" + std::to_string(c.type));
  }
}

// Reports and a revoke that name another resource of the robot or another
// robot change nothing here; the panel stays enabled.
TEST_F(DeviceViewTest, OtherRobotsAndResourcesChangeNothing) {
  // A second resource of the robot signs in with a higher priority and
  // becomes the contact's active one; the call's own stays the robot.
  root_.buddyManager()->ReceivedPresence(kSecondResource, 10,
                                         mox::UiPolicyBuddyManager::PresenceType(5), "");
  // The second resource announces the same features as the first, so only its address can make the
  // panel ignore it.
  root_.buddyManager()->ReceivedCapabilities(
      kSecondResource, {jabber::NS_MOX_MOTION.str(), jabber::NS_AUDIOCTRL.str()});
  // Makes sure the situation under test really exists: the contact's active resource is now not
  // the one in the call. Without this the checks below could pass for a panel that simply follows
  // the active resource.
  ASSERT_NE(nullptr, chat_->contact()->activeResource());
  EXPECT_EQ(QString::fromLatin1(kSecondResource), chat_->contact()->activeResource()->jid().full());
  // Known values to compare with. The foreign reports below differ in each checked point: 5
  // percent against 55, 3G against WiFi, docked against undocked, refused against granted.
  Power(kRobotFull, 2, 55, 14.0f, 0.0f, false, false);
  Wifi(kRobotFull, 2, 4);
  root_.remoteAudioControl()->RemoteAudioControlUpdated(kRobotFull, true,
                                                        mox::UiPolicyRemoteAudioNotifications::ReasonNormal);
  for (const char* other : {kSecondResource, kOtherRobot}) {
    SCOPED_TRACE(other);
    Power(other, 4, 5, 10.0f, 16.0f, true, true);
    Wifi(other, 4, 2);
    root_.remoteAudioControl()->RemoteAudioControlUpdated(
        other, false, mox::UiPolicyRemoteAudioNotifications::ReasonForbidden);
    root_.remoteAudioControl()->RemoteSpeakerLevelUpdated(other, 1.0f);
    EXPECT_EQ(55, W<QProgressBar>("batteryMeter")->value());
    EXPECT_EQ(QStringLiteral("WiFi"), W<QLabel>("wifiTitle")->text());
    EXPECT_EQ(QStringLiteral("Dock"), W<QPushButton>("dockBtn")->text());
    EXPECT_TRUE(view_->isEnabled());
    // The call's robot has reported no level, so the slider is still at 0; the foreign level of
    // 1.0 would have moved it to its upper end.
    EXPECT_EQ(0, W<QSlider>("remoteSpeakerLevel")->value());
  }
  // The robot's own revoke disables the panel.
  root_.remoteAudioControl()->RemoteAudioControlUpdated(
      kRobotFull, false, mox::UiPolicyRemoteAudioNotifications::ReasonForbidden);
  // The counterpart to the loop: the same refusal does take effect when it carries the call's own
  // address, which shows that the reports above were ignored for their address.
  EXPECT_FALSE(view_->isEnabled());
}

TEST_F(DeviceViewTest, ActivationAsksForTheMainCameraAndRemoteAudio) {
  // No ClearCalls here: the requests come from the activation in SetUp. They are searched for one
  // by one, so their order and other requests beside them do not matter.
  std::vector<std::string> asked = policy_.Panel();
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "SelectCamera call-1 0"));
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(),
                                   std::string("RequestRemoteAudioControl ") + kRobotFull + " 1 1"));
}

// An entry has three parts separated by tildes. An empty last part is accepted, as in 0~cam0~, but
// 1~cam1 has only two parts and is dropped, which leaves one entry. The submenu is shown only when
// there is a choice, so one entry hides it.
TEST_F(DeviceViewTest, CameraListsFillTheSubmenu) {
  struct Case {
    const char* name;
    std::vector<std::string> cameras;
    size_t entries;
    bool shown;
  } const kCases[] = {
      {"one_entry", {"0~cam0~"}, 1, false},
      {"two_entries", {"0~cam0~", "1~cam1~HD Pro Webcam C920"}, 2, true},
      {"a_string_of_two_parts", {"0~cam0~", "1~cam1"}, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    root_.cameraControl()->CameraSelectionUpdated(kCall, c.cameras, "cam0");
    QMenu* menu = Cameras();
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(c.entries, static_cast<size_t>(menu->actions().size()));
    EXPECT_EQ(c.shown, menu->menuAction()->isVisible());
    EXPECT_EQ(QStringLiteral("Main Camera"), menu->actions()[0]->text());
    // The entry is checked because its middle part equals the current camera given with the list,
    // cam0.
    EXPECT_TRUE(menu->actions()[0]->isChecked());
  }
  // The last case left a single entry, so the list of two is sent again before the second entry is
  // used.
  root_.cameraControl()->CameraSelectionUpdated(kCall, {"0~cam0~", "1~cam1~HD Pro Webcam C920"}, "cam0");
  QAction* second = Cameras()->actions()[1];
  EXPECT_EQ(QStringLiteral("Handheld Camera"), second->text());
  EXPECT_FALSE(second->isChecked());
  // Another call's list leaves this one.
  root_.cameraControl()->CameraSelectionUpdated("call-9", {"5~x~a", "6~y~b", "7~z~c"}, "x");
  // The foreign list has three entries, so a count that is still 2 proves it was not taken.
  EXPECT_EQ(2, Cameras()->actions().size());
  policy_.ClearCalls();
  second->trigger();
  // The request carries the entry's first part, 1, and not its middle part, cam1.
  EXPECT_EQ(std::vector<std::string>{"SelectCamera call-1 1"}, policy_.Panel());
}

// Zoom moves in thirds from 0 to 1. Four clicks give three requests, because the third reaches 1
// and disables the button, and click() on a disabled button does nothing.
TEST_F(DeviceViewTest, ZoomStepsToItsEndsAndStops) {
  QPushButton* in = W<QPushButton>("zoomInBtn");
  QPushButton* out = W<QPushButton>("zoomOutBtn");
  EXPECT_FALSE(out->isEnabled());
  policy_.ClearCalls();
  for (int i = 0; i < 4; ++i) in->click();
  EXPECT_EQ((std::vector<std::string>{"SetCameraZoom call-1 0.333333", "SetCameraZoom call-1 0.666667",
                                      "SetCameraZoom call-1 1"}),
            policy_.Panel());
  EXPECT_EQ(QStringLiteral("100%"), W<QLabel>("zoomLevel")->text());
  EXPECT_FALSE(in->isEnabled());
  EXPECT_TRUE(out->isEnabled());
  out->click();
  // Two thirds is shown cut off and not rounded: 66.67 becomes 66%.
  EXPECT_EQ(QStringLiteral("66%"), W<QLabel>("zoomLevel")->text());
  Shot("zoom_66");
}

TEST_F(DeviceViewTest, AutomationRequestsReachOnlyAnActivePanelOnce) {
  // The signals are emitted directly on the shared server object, so no socket or client takes
  // part.
  RemoteProcedureServer* automation = RemoteProcedureServer::instance();
  // Activated twice, off and on again: one step per request, ends kept.
  view_->setActive(true);
  // After the second activation in a row, one deactivation has to be enough to end the panel's
  // interest in the server.
  view_->setActive(false);
  policy_.ClearCalls();
  Q_EMIT automation->zoomIn();
  Q_EMIT automation->volume(0.25f);
  EXPECT_TRUE(policy_.Panel().empty()) << "an inactive panel takes no request";
  view_->setActive(true);
  view_->setActive(true);
  policy_.ClearCalls();
  // A connection made twice would show here as two steps for one request. With a single one, four
  // requests give 0.333333, 0.666667 and 1, and the fourth finds the zoom at its end and sends
  // nothing. The step back then gives 0.666667.
  for (int i = 0; i < 4; ++i) Q_EMIT automation->zoomIn();
  Q_EMIT automation->zoomOut();
  Q_EMIT automation->volume(0.25f);
  EXPECT_EQ((std::vector<std::string>{"SetCameraZoom call-1 0.333333", "SetCameraZoom call-1 0.666667",
                                      "SetCameraZoom call-1 1", "SetCameraZoom call-1 0.666667",
                                      std::string("SetRemoteSpeakerLevel ") + kRobotFull + " 0.25"}),
            policy_.Panel());
  EXPECT_EQ(QStringLiteral("66%"), W<QLabel>("zoomLevel")->text());
  // A snapshot under way holds the zoom for the automation too.
  view_->setZoomControlsEnabled(false);
  policy_.ClearCalls();
  Q_EMIT automation->zoomIn();
  Q_EMIT automation->zoomOut();
  // The zoom stood at two thirds, so both directions had room to move; the empty list is due to
  // the hold and not to an end of the range.
  EXPECT_TRUE(policy_.Panel().empty());
}

// The requests are compared as one list, so their order counts too. Lights send 2 for on and 0 for
// off. The microphone option sends 3 when it is checked and 15 when it is unchecked. Stair
// detection starts checked, so its first trigger sends 0.
TEST_F(DeviceViewTest, LightsMicrophonesAndStairDetection) {
  policy_.ClearCalls();
  W<QPushButton>("lightsBtn")->click();
  EXPECT_EQ(QStringLiteral("Turn off Tovo camera lights"), W<QPushButton>("lightsBtn")->toolTip());
  W<QPushButton>("lightsBtn")->click();
  Option("Front Mics Only")->trigger();
  Option("Front Mics Only")->trigger();
  Option("Stair Detection")->trigger();
  EXPECT_EQ((std::vector<std::string>{"SetLights call-1 2", "SetLights call-1 0",
                                      std::string("SetRemoteMicSelection ") + kRobotFull + " 3",
                                      std::string("SetRemoteMicSelection ") + kRobotFull + " 15",
                                      "EnableIrObstacleAvoidance call-1 0"}),
            policy_.Panel());
  view_->enableIRSensors(false);
  // The panel is never shown in this test, so isVisible() would be false for all its children;
  // isHidden() tells whether the icon itself was hidden.
  EXPECT_FALSE(W<QToolButton>("warningIcon")->isHidden());
  Shot("stair_detection_off");
}

TEST_F(DeviceViewTest, TheSpeakerLevelBothWays) {
  root_.remoteAudioControl()->RemoteAudioControlUpdated(kRobotFull, true,
                                                        mox::UiPolicyRemoteAudioNotifications::ReasonNormal);
  QSlider* slider = W<QSlider>("remoteSpeakerLevel");
  policy_.ClearCalls();
  // The slider has 20 steps for the full level, so step 10 is sent as 0.5.
  slider->setValue(10);  // The user's move.
  EXPECT_EQ(std::vector<std::string>{std::string("SetRemoteSpeakerLevel ") + kRobotFull + " 0.5"},
            policy_.Panel());
  policy_.ClearCalls();
  root_.remoteAudioControl()->RemoteSpeakerLevelUpdated(kRobotFull, 0.35f);
  // 0.35 of 20 steps is step 7. The report moves the slider from code, and that must not be taken
  // for a user's move, or the robot would get its own level back as a request.
  EXPECT_EQ(7, slider->value());
  EXPECT_TRUE(policy_.Panel().empty()) << "a robot's report is not sent back";
  // Stands for a user who is dragging the handle. The report of 0.9 would put it at step 18, away
  // from under the mouse.
  slider->setSliderDown(true);
  root_.remoteAudioControl()->RemoteSpeakerLevelUpdated(kRobotFull, 0.9f);
  EXPECT_EQ(7, slider->value()) << "not while the user holds it";
  slider->setSliderDown(false);
  Shot("speaker_level");
}

// The upper end of a band belongs to it: 0.15 still lights 1, and a value just above it lights 2.
// Standing still and a speed over 1.0 light nothing, and a negative speed lights R whatever its
// size.
TEST_F(DeviceViewTest, TheSpeedIndicator) {
  const QString start = QStringLiteral("<span style='white-space:pre;'>");
  const QString hi = QStringLiteral("<span style='color:#ff9806;'>");
  struct Case {
    float speed;
    QString text;
  } const kCases[] = {
      {0.0f, start + "1  2  3  4  5  R</span>"},
      {0.15f, start + hi + "1</span>  2  3  4  5  R</span>"},
      {0.1500001f, start + "1  " + hi + "2</span>  3  4  5  R</span>"},
      {0.5f, start + "1  2  " + hi + "3</span>  4  5  R</span>"},
      {0.7f, start + "1  2  3  " + hi + "4</span>  5  R</span>"},
      {1.0f, start + "1  2  3  4  " + hi + "5</span>  R</span>"},
      {1.2f, start + "1  2  3  4  5  R</span>"},
      {-0.2f, start + "1  2  3  4  5  " + hi + "R</span></span>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.speed);
    view_->setCurrentSpeed(c.speed);
    EXPECT_EQ(c.text, W<QLabel>("speedLabel")->text());
  }
  // Shows the last case of the table, so the reverse speed has to stay at its end.
  Shot("speed_reverse");
}

TEST_F(DeviceViewTest, NetworkHealthTheWheelAndTurbo) {
  struct Health {
    int health;
    const char* tip;
  } const kHealth[] = {{1, "Your connection is poor.\nYou may experience problems."},
                       {2, "Your connection is bad.\nYou may lose your connection."},
                       {0, "Your connection is good."}};
  // Good comes last, which also checks that the tip returns from a worse state.
  for (const Health& h : kHealth) {
    view_->setNetworkHealth(h.health);
    EXPECT_EQ(QString::fromUtf8(h.tip), W<QLabel>("networkHealth")->toolTip());
    Shot("network_health_" + std::to_string(h.health));
  }

  // The wheel tilts the camera, its direction as the setting says.
  struct Wheel {
    bool inverted;
    int delta;
    int up, down;
  } const kWheel[] = {{true, -120, 1, 0}, {true, 120, 0, 1}, {false, -120, 0, 1},
                      {false, 120, 1, 0}, {true, 0, 0, 0}};
  for (const Wheel& w : kWheel) {
    // The view was made in SetUp, before this value is written, so the case passes only if the
    // setting is read when the wheel turns. Not inverted, a positive delta tilts up; inverted, it
    // tilts down.
    QSettings().setValue(QStringLiteral("driving/invetTiltAxis"), w.inverted);
    int up = 0, down = 0;
    QMetaObject::Connection a = QObject::connect(view_.get(), &DeviceView::cameraTiltUp, [&] { ++up; });
    QMetaObject::Connection b = QObject::connect(view_.get(), &DeviceView::cameraTiltDown, [&] { ++down; });
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, w.delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view_.get(), &event);
    // Accepted even for a delta of 0, which tilts nothing, so the event does not go on to a parent
    // widget.
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(w.up, up);
    EXPECT_EQ(w.down, down);
    // The lambdas hold references to up and down of this round, so they have to be disconnected
    // before those variables go out of scope.
    QObject::disconnect(a);
    QObject::disconnect(b);
  }

  // Turbo, for this call only (the proxy's reports name the call).
  root_.motionControl()->TurboModeEnabled("call-9", true);
  QCoreApplication::processEvents();
  view_->setCurrentSpeed(0.2f);
  // A plain search is enough, since neither the digits, the R nor the markup contains a capital T.
  EXPECT_EQ(std::string::npos, W<QLabel>("speedLabel")->text().toStdString().find("T"));
  root_.motionControl()->TurboModeEnabled(kCall, true);
  root_.motionControl()->TurboModeActive(kCall, true);
  // The report may need the event loop to reach the label. The loop stops as soon as the T appears
  // and gives up after five rounds, so a failure ends in the check below and not in a hang.
  for (int i = 0; i < 5 && W<QLabel>("speedLabel")->text().indexOf(QLatin1Char('T')) < 0; ++i)
    QCoreApplication::processEvents();
  // Setting the speed writes the label again, so the check also shows that the T survives a change
  // of speed.
  view_->setCurrentSpeed(0.2f);
  EXPECT_NE(-1, W<QLabel>("speedLabel")->text().indexOf(QStringLiteral("<span style='color:#ff2222;'>T</span>")));
  view_->setFocusIndicator(false);
  EXPECT_EQ(QStringLiteral("1"), W<QLabel>("speedLabel")->property("mode").toString());
  Shot("turbo_unfocused");
}

TEST_F(DeviceViewTest, ZoomControlsFollowASnapshot) {
  view_->setZoomControlsEnabled(false);
  EXPECT_FALSE(W<QPushButton>("zoomInBtn")->isEnabled());
  policy_.ClearCalls();
  // click() respects the disabled state, so this is the same as a user's press on the greyed
  // button.
  W<QPushButton>("zoomInBtn")->click();
  EXPECT_TRUE(policy_.Panel().empty());
  view_->setZoomControlsEnabled(true);
  EXPECT_TRUE(W<QPushButton>("zoomInBtn")->isEnabled());
  // Ending the hold does not simply enable both buttons: the zoom is still 0, so there is nothing
  // to zoom out to.
  EXPECT_FALSE(W<QPushButton>("zoomOutBtn")->isEnabled());
}

}  // namespace

namespace {

// The dialog is made once, with the pane as its Qt parent, and then kept: deactivation hides it
// and takes its chat away, and the next activation gives the chat back to the same object.
TEST_F(DeviceViewTest, ActivationBindsTheControlsDialogAndDeactivationResetsIt) {
  DeviceControlDialog* controls = view_->deviceControlDialog();
  ASSERT_NE(nullptr, controls) << "made by the first activation";
  EXPECT_EQ(view_.get(), controls->parent());
  EXPECT_EQ(chat_.get(), controls->chat());
  EXPECT_TRUE(controls->isHidden()) << "the pane does not show it";
  auto* cliff = controls->findChild<QCheckBox*>(QStringLiteral("cliffCB"));
  ASSERT_NE(nullptr, cliff);
  policy_.ClearCalls();

  // The robot reports stair detection off: shown in the menu, the icon and
  // the dialog, sent nowhere.
  view_->enableIRSensors(false);
  EXPECT_FALSE(cliff->isChecked());
  EXPECT_FALSE(Option("Stair Detection")->isChecked());
  // The dialog's box and the menu entry were changed by the robot's report, and neither change may
  // come back as a request.
  EXPECT_TRUE(policy_.Panel().empty());

  // The automation server switches it through the dialog, once.
  Q_EMIT RemoteProcedureServer::instance()->cliffSensors(true);
  // The pane has this switch in its menu and in its dialog; a single entry in the list shows that
  // only one request leaves for one command.
  EXPECT_EQ(std::vector<std::string>{"EnableIrObstacleAvoidance call-1 1"}, policy_.Panel());

  // Shown first, so that the hidden state after the deactivation is a result of it.
  controls->show();
  view_->setActive(false);
  EXPECT_TRUE(controls->isHidden());
  EXPECT_EQ(nullptr, controls->chat());
  EXPECT_TRUE(cliff->isChecked());
  policy_.ClearCalls();
  // The box is checked at this point, so false would be a real change; that nothing is sent comes
  // from the dialog being detached.
  Q_EMIT RemoteProcedureServer::instance()->cliffSensors(false);
  EXPECT_TRUE(policy_.Panel().empty()) << "an inactive pane's dialog takes no request";

  view_->setActive(true);
  EXPECT_EQ(controls, view_->deviceControlDialog()) << "bound again, not made again";
  EXPECT_EQ(chat_.get(), controls->chat());
}

}  // namespace

namespace {

// Counts entries equal to the whole text, arguments included, so a request to another address or
// with other flags is not counted.
size_t CountOf(const std::vector<std::string>& asked, const std::string& what) {
  return static_cast<size_t>(std::count(asked.begin(), asked.end(), what));
}

// The popup follows the same life as the dialog: made once, bound to the chat on activation,
// detached on deactivation. It also stays disabled until the call's robot grants control.
TEST_F(DeviceViewTest, ActivationBindsTheSpeakerPopupAndDeactivationDetachesIt) {
  VolumeSlider* popup = view_->volumeSlider();
  ASSERT_NE(nullptr, popup) << "made by the first activation";
  EXPECT_EQ(view_.get(), popup->parent());
  EXPECT_EQ(chat_.get(), popup->chat());
  EXPECT_TRUE(popup->isHidden()) << "the pane does not show it";
  EXPECT_FALSE(popup->isEnabled()) << "not before the robot grants control";
  const std::string robot(kRobotFull);
  // The pane, its controls dialog and its popup each ask the call's robot
  // for control.
  EXPECT_EQ(3u, CountOf(policy_.Panel(), "RequestRemoteAudioControl " + robot + " 1 1"));

  // A second resource of the robot signs in with a higher priority and
  // becomes the contact's active one; the popup still speaks to the
  // call's robot and takes nothing from the other.
  root_.buddyManager()->ReceivedPresence(kSecondResource, 10,
                                         mox::UiPolicyBuddyManager::PresenceType(5), "");
  root_.buddyManager()->ReceivedCapabilities(
      kSecondResource, {jabber::NS_MOX_MOTION.str(), jabber::NS_AUDIOCTRL.str()});
  policy_.ClearCalls();
  root_.remoteAudioControl()->RemoteAudioControlUpdated(
      kSecondResource, true, mox::UiPolicyRemoteAudioNotifications::ReasonNormal);
  EXPECT_FALSE(popup->isEnabled()) << "another resource's grant";
  root_.remoteAudioControl()->RemoteAudioControlUpdated(
      kRobotFull, true, mox::UiPolicyRemoteAudioNotifications::ReasonNormal);
  EXPECT_TRUE(popup->isEnabled());
  // Two requests for the level follow the robot's grant. The list was cleared before the other
  // resource's grant, so a request caused by that one would show here as well.
  EXPECT_EQ(2u, CountOf(policy_.Panel(), "RequestRemoteSpeakerLevel " + robot));
  root_.remoteAudioControl()->RemoteSpeakerLevelUpdated(kSecondResource, 0.9f);
  EXPECT_EQ(QStringLiteral("0"), popup->valueText());
  root_.remoteAudioControl()->RemoteSpeakerLevelUpdated(kRobotFull, 0.35f);
  // The popup cuts off where the pane's slider reads 7. As a float 0.35 lies slightly below 0.35,
  // so the percentage comes out as 34 and the step as 6.
  EXPECT_EQ(QStringLiteral("34"), popup->valueText());
  EXPECT_EQ(6, popup->slider()->value());
  policy_.ClearCalls();
  // The slider stands at 6, so 7 is a change and emits its signal; setting the value it already
  // has would send nothing. Step 7 of 20 goes out as 0.35.
  popup->slider()->setValue(7);  // The user's move in the popup.
  EXPECT_EQ(std::vector<std::string>{"SetRemoteSpeakerLevel " + robot + " 0.35"}, policy_.Panel());
  EXPECT_EQ(QStringLiteral("35"), popup->valueText());
  // Shown for the picture, and so that the deactivation below has something to hide.
  popup->show();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  EXPECT_TRUE(popup->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/speaker_popup.png")));

  // Deactivated: hidden, detached and back at 0, sending nothing.
  policy_.ClearCalls();
  view_->setActive(false);
  EXPECT_TRUE(popup->isHidden());
  EXPECT_EQ(nullptr, popup->chat());
  EXPECT_FALSE(popup->isEnabled());
  EXPECT_EQ(0, popup->slider()->value());
  EXPECT_EQ(QStringLiteral("0"), popup->valueText());
  // The grant names the right robot, so the popup stays disabled only because it no longer has a
  // chat.
  root_.remoteAudioControl()->RemoteAudioControlUpdated(
      kRobotFull, true, mox::UiPolicyRemoteAudioNotifications::ReasonNormal);
  EXPECT_FALSE(popup->isEnabled()) << "a detached popup follows no grant";
  // Also covers the slider's return to 0, which must not reach the robot as a request for silence.
  EXPECT_TRUE(policy_.Panel().empty()) << "an inactive pane's popup asks nothing";

  view_->setActive(true);
  EXPECT_EQ(popup, view_->volumeSlider()) << "bound again, not made again";
  EXPECT_EQ(chat_.get(), popup->chat());
  // The list was cleared before the deactivation, which sent nothing, so these three come from the
  // new activation alone; a leftover binding would raise the count.
  EXPECT_EQ(3u, CountOf(policy_.Panel(), "RequestRemoteAudioControl " + robot + " 1 1"));
}

}  // namespace
