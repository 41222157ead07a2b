#include "Common/PolicyProxy/policyproxy.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QMetaMethod>
#include <QMetaType>
#include <QSignalSpy>

#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "Common/PolicyProxy/managerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/networkmanagerproxy.h"
#include "Common/PolicyProxy/proxymetatypes.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/PolicyProxy/testing/standinpolicy.h"
#include "Common/PolicyProxy/versioninfoproxy.h"
#include "gtest/gtest.h"
#include "logger/testing/logcapture.h"

namespace {

using tovo_test::ProcessEventsUntil;
using tovo_test::StandInPolicy;
using tovo_test::StandInPolicyWithCallInputs;

// A signal argument as a QSignalSpy keeps it: a copy made through the
// registered meta type.
template <typename T>
T Arg(const QVariant& v) {
  // The cast is unchecked: T must be exactly the type the variant holds. The value is returned as
  // a copy, so it stays valid after the spy is gone.
  return *static_cast<const T*>(v.constData());
}

// Running the setup before each test puts the Qt application in place before proxies are built or
// events processed.
class PolicyProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { tovo_test::QtApplication(); }
};

// The signals of each proxy, as the UI connects to them, in declaration
// order.
struct SignalCase {
  // Serves as the expected class name and as the label in failure messages.
  const char* proxy;
  // The static meta-object is enough for the signature checks, so they need no proxy instance.
  const QMetaObject* meta;
  // The position counts: entry i must be the i-th method the class itself declares, so a signal
  // added or moved in a proxy needs the same change here.
  std::vector<const char*> signatures;
};

// Built on the first call and then shared by the two tests that walk through it.
const std::vector<SignalCase>& SignalCases() {
  static const std::vector<SignalCase> cases = {
      {"SessionManagerProxy", &SessionManagerProxy::staticMetaObject,
       {"SignalLoginStarted()", "SignalSessionOpening()", "SignalSessionOpen(std::string)",
        "SignalServerInfo(std::string,std::string,mox::UiPolicySessionNotifications::Services)",
        "SignalReceivedPrivateData(std::string,std::string)",
        "SignalSessionClosed(mox::UiPolicySessionNotifications::SessionCloseReason,int)",
        "SignalSessionReconnecting(uint)", "SignalConnectRetry(uint)",
        "SignalHandleXmppStanza(std::string)"}},
      {"BuddyManagerProxy", &BuddyManagerProxy::staticMetaObject,
       {"SignalReceivedSearchFields(std::string)", "SignalReceivedSearchResults(std::string)",
        "SignalBuddyUpdate(std::string,std::string,std::string,mox::UiPolicyBuddyManager::Groups,"
        "mox::UiPolicyBuddyNotifications::Subscription)",
        "SignalBuddyRemoved(std::string,std::string)",
        "SignalReceivedAvatar(std::string,std::string,std::string)",
        "SignalReceivedPresence(std::string,int,mox::UiPolicyBuddyManager::PresenceType,std::"
        "string)",
        "SignalReceivedCapabilities(std::string,mox::UiPolicyBuddyNotifications::Capabilities)",
        "SignalCallSupportUpdated(std::string,mox::UiPolicyBuddyNotifications::CallSupport)",
        "SignalReceivedBuddyRequest(std::string)"}},
      {"MessageProxy", &MessageProxy::staticMetaObject,
       {"SignalReceivedChat(std::string,std::string,bool,std::string)",
        "SignalReceivedChatActivity(std::string,mox::UiPolicyMessageManager::ChatActivity)",
        "SignalReceivedMessage(mox::UiPolicyMessageNotifications::MessageType,std::string,std::"
        "string,std::string,bool,std::string)",
        "SignalSentChat(std::string,std::string,bool,std::string)"}},
      {"CallManagerProxy", &CallManagerProxy::staticMetaObject,
       {"SignalCallCreated(std::string,std::string,bool,bool,bool)",
        "SignalCallDestroyed(std::string,mox::CallDisposition::Enum)",
        "SignalCallStateChanged(std::string,mox::UiPolicyCallNotifications::CallState)",
        "SignalCallActivated(std::string)", "SignalRemoteAudioMute(std::string,int,bool)",
        "SignalRemoteVideoMute(std::string,int,bool)", "SignalRemoteHold(std::string,bool)",
        "SignalRemoteVideoAvailable(std::string,int,bool)",
        "SignalRemoteVideoSize(std::string,int,unsigned short,unsigned short)",
        "SignalLocalAudioMute(std::string,int,bool)",
        "SignalLocalVideoMute(std::string,int,bool)", "SignalLocalHold(std::string,bool)",
        "SignalSpeakerUpdate(std::string,int,bool,float)",
        "SignalEncryptionStatus(std::string,bool)"}},
      {"MultimediaManagerProxy", &MultimediaManagerProxy::staticMetaObject,
       {"SignalCurrentAudioCaptureDeviceRemoved()", "SignalCurrentAudioRenderDeviceRemoved()",
        "SignalCurrentVideoCaptureDeviceRemoved()",
        "SignalAudioCaptureDeviceAvailable(std::string)",
        "SignalAudioRenderDeviceAvailable(std::string)",
        "SignalVideoCaptureDeviceAvailable(std::string)",
        "SignalSetAudioCodecPriorities(AudioCodecList)",
        "SignalSetVideoCodecPriorities(VideoCodecList)", "SignalMicGainChanged(float)",
        "SignalSpeakerLevelChanged(float)", "SignalDeviceArrived(std::string)",
        "SignalDeviceRemoved(std::string)"}},
      {"ManagerProxy", &ManagerProxy::staticMetaObject,
       {"SignalShowProgress(bool,std::string,float)", "SignalSystemFailure(std::string)",
        "SignalError(int,int,std::string,std::string)"}},
      {"FileTransferProxy", &FileTransferProxy::staticMetaObject,
       {"SignalTransferCreated(std::string,mox::TransferManifest,std::string,bool)",
        "SignalTransferDestroyed(std::string,int)", "SignalTransferring(std::string)",
        "SignalCanceled(std::string)", "SignalFailed(std::string)",
        "SignalComplete(std::string)", "SignalPaused(std::string,bool,bool)",
        "SignalProgressUpdated(std::string,std::string,uint,uint)",
        "SignalEncryption(std::string,bool)"}},
      {"MotionControlProxy", &MotionControlProxy::staticMetaObject,
       {"SignalMotionControlGranted(std::string,bool)",
        "SignalMotionChange(std::string,float,float)",
        "SignalMotionStateChanged(std::string,mox::UiPolicyMotionNotifications::MotionState)",
        "SignalMotorOverCurrent(std::string,bool,bool)", "SignalMotorStuck(std::string,bool,bool)",
        "SignalEmergencyStop(std::string,mox::UiPolicyMotionNotifications::EStopReason)",
        "SignalParked(std::string,bool)", "SignalNorthStarInRange(std::string,bool,float,float)",
        "SignalFoundDock(std::string,float,float)",
        "SignalIrObstacleAvoidanceUpdate(std::string,bool)",
        "SignalAutoDockStatusUpdate(std::string,bool,bool,bool)",
        "SignalTurboModeActive(std::string,bool)", "SignalTurnInPlaceStatus(std::string,bool)",
        "SignalTurboModeEnabled(std::string,bool)"}},
      {"CameraControlProxy", &CameraControlProxy::staticMetaObject,
       {"SignalCameraPanUpdated(std::string,float)", "SignalCameraTiltUpdated(std::string,float)",
        "SignalCameraZoomUpdated(std::string,float)",
        "SignalCameraAutoModeUpdated(std::string,bool)",
        "SignalCameraSelectionUpdated(std::string,std::vector<std::string>,std::string)",
        "SignalCameraSelectionInitiated(std::string,std::string)",
        "SignalRemoteSnapshotEnabled(std::string,bool)",
        "SignalRemoteSnapshotInitiated(std::string,std::string)",
        "SignalRemoteSnapshotTransfer(std::string,std::string,std::string)",
        "SignalRemoteSnapshotFailed(std::string,std::string,int,std::string)"}},
      {"RemoteAudioControlProxy", &RemoteAudioControlProxy::staticMetaObject,
       {"SignalRemoteAudioControlUpdated(std::string,bool,mox::UiPolicyRemoteAudioNotifications::"
        "RevokeReason)",
        "SignalRemoteSpeakerLevelUpdated(std::string,float)",
        "SignalRemoteMicSelectionUpdated(std::string,mox::MicSelection::Enum)"}},
      {"RemoteStatusControlProxy", &RemoteStatusControlProxy::staticMetaObject,
       {"SignalStatusSubscribed(std::string,bool)", "SignalBumperSensors(std::string,bool,bool)",
        "SignalProximitySensors(std::string,bool,bool,bool,bool,bool,bool,bool)",
        "SignalVoiceUpdate(std::string,bool,float,float)",
        "SignalPowerInfo(std::string,mox::UiPolicyRemoteStatusNotifications::Level,unsigned "
        "short,float,bool,float,bool,bool)",
        "SignalWifiStrength(std::string,mox::UiPolicyRemoteStatusNotifications::Level,mox::"
        "UiPolicyRemoteStatusNotifications::ConnectionType,bool)",
        "SignalMotionDetected(std::string)"}},
  };
  return cases;
}

// Each signature is found by its normalized text, in declaration order, and
// the proxy declares no other method.
TEST_F(PolicyProxyTest, EverySignatureIsFoundInDeclarationOrder) {
  for (const SignalCase& c : SignalCases()) {
    // Adds the proxy's name to each failure in this pass, since the checks below do not all print
    // it.
    SCOPED_TRACE(c.proxy);
    EXPECT_STREQ(c.proxy, c.meta->className());
    // methodCount() includes the methods inherited from QObject and methodOffset() is the number
    // of those, so the difference is what the proxy declares itself: signals, slots and invokable
    // methods alike. An extra slot would therefore fail the next check too.
    const int own = c.meta->methodCount() - c.meta->methodOffset();
    EXPECT_EQ(static_cast<int>(c.signatures.size()), own);
    for (size_t i = 0; i < c.signatures.size(); ++i) {
      // Normalizing removes spaces and turns const T& into T, the form in which Qt stores
      // signatures. The table can therefore say std::string where the signal is declared with a
      // const reference.
      QByteArray normalized = QMetaObject::normalizedSignature(c.signatures[i]);
      int index = c.meta->indexOfSignal(normalized.constData());
      // For SessionManagerProxy, SignalSessionOpen is entry 2 and must sit at methodOffset() + 2.
      // A missing signal gives index -1. The check does not stop the loop, so one run lists all
      // mismatches.
      EXPECT_EQ(c.meta->methodOffset() + static_cast<int>(i), index) << c.signatures[i];
      // There is no method to look up when the index is -1.
      if (index >= 0) {
        EXPECT_EQ(QMetaMethod::Signal, c.meta->method(index).methodType());
      }
    }
  }
}

// After the root is built, every parameter type of every signal resolves,
// so a queued connection can copy each argument.
TEST_F(PolicyProxyTest, EverySignalParameterTypeResolves) {
  // No policy is needed, because building the proxies is what registers the types.
  PolicyProxy root(nullptr);
  for (const SignalCase& c : SignalCases()) {
    // Starting at the offset leaves out QObject's own signals, such as destroyed.
    for (int i = c.meta->methodOffset(); i < c.meta->methodCount(); ++i) {
      QMetaMethod method = c.meta->method(i);
      for (const QByteArray& type : method.parameterTypes()) {
        // QMetaType::type looks a type up by its text and answers UnknownType if that text was
        // never registered. The spelling in the signal's declaration therefore matters, not just
        // the C++ type behind it.
        EXPECT_NE(QMetaType::UnknownType, QMetaType::type(type.constData()))
            << c.proxy << " " << method.methodSignature().constData() << ": " << type.constData();
      }
    }
  }
}

// The names each proxy registers, and that each resolves to a type of the
// right size once the proxies exist.
TEST_F(PolicyProxyTest, EveryRegisteredTypeNameResolves) {
  struct Case {
    const char* proxy;
    // In the order in which ProxyMetaTypes() lists them for this proxy, since the lists are
    // compared element by element.
    std::vector<const char*> names;
  };
  // Names are matched as text, so an alias and the type it stands for count as two entries:
  // MultimediaManagerProxy has both std::vector<AudioCodec> and AudioCodecList. For the same
  // reason the camera's LightLevel has to stay without the mox:: prefix the other enums have.
  const Case cases[] = {
      {"BuddyManagerProxy",
       {"std::string", "mox::UiPolicyBuddyManager::Groups",
        "mox::UiPolicyBuddyNotifications::Subscription", "mox::UiPolicyBuddyManager::PresenceType",
        "mox::UiPolicyBuddyNotifications::Capabilities",
        "mox::UiPolicyBuddyNotifications::CallSupport"}},
      {"CallManagerProxy",
       {"std::string", "mox::UiPolicyCallNotifications::CallState", "mox::CallDisposition::Enum"}},
      {"CameraControlProxy",
       {"std::string", "UiPolicyCameraControl::LightLevel", "std::vector<std::string>"}},
      {"FileTransferProxy", {"std::string", "mox::TransferManifest"}},
      {"ManagerProxy", {"std::string"}},
      {"MessageProxy",
       {"std::string", "mox::UiPolicyMessageManager::ChatActivity",
        "mox::UiPolicyMessageNotifications::MessageType"}},
      {"MotionControlProxy",
       {"std::string", "mox::UiPolicyMotionNotifications::MotionState",
        "mox::UiPolicyMotionNotifications::EStopReason"}},
      {"MultimediaManagerProxy",
       {"std::string", "std::vector<AudioCodec>", "std::vector<VideoCodec>", "AudioCodecList",
        "VideoCodecList"}},
      {"RemoteAudioControlProxy",
       {"std::string", "mox::MicSelection::Enum",
        "mox::UiPolicyRemoteAudioNotifications::RevokeReason"}},
      {"RemoteStatusControlProxy",
       {"std::string", "mox::UiPolicyRemoteStatusNotifications::Level",
        "mox::UiPolicyRemoteStatusNotifications::ConnectionType"}},
      {"SessionManagerProxy",
       {"std::string", "mox::UiPolicySessionNotifications::Services",
        "mox::UiPolicySessionNotifications::SessionCloseReason"}},
  };
  // Has to exist before the lookups below, as the names resolve once the proxies have been built.
  PolicyProxy root(nullptr);
  size_t listed = 0;
  for (const Case& c : cases) {
    std::vector<std::string> registered;
    for (const ProxyMetaType& entry : ProxyMetaTypes()) {
      // Picks this proxy's entries out of the common table and keeps their order. Comparing
      // through std::string compares the characters rather than the pointers.
      if (std::string(entry.proxy) == c.proxy) registered.push_back(entry.name);
    }
    // Comparing whole vectors catches a missing, extra, repeated or reordered name in one check.
    EXPECT_EQ(std::vector<std::string>(c.names.begin(), c.names.end()), registered) << c.proxy;
    for (const char* name : c.names) {
      int id = QMetaType::type(name);
      EXPECT_NE(QMetaType::UnknownType, id) << c.proxy << ": " << name;
      EXPECT_GT(QMetaType::sizeOf(id), 0) << name;
    }
    // std::string appears once under each proxy and is counted each time, as it is in the common
    // table.
    listed += c.names.size();
  }
  // Catches entries whose proxy has no row above: the rows add up to 35 names, so a further entry
  // for an unlisted proxy would make the sizes differ.
  EXPECT_EQ(listed, ProxyMetaTypes().size());
  // Pins the size Qt uses when it copies this enum as a signal argument to that of a 32-bit
  // integer.
  EXPECT_EQ(sizeof(int32_t),
            static_cast<size_t>(QMetaType::sizeOf(QMetaType::type("mox::CallDisposition::Enum"))));
}

// The meta-object cast answers each proxy's class name and the unqualified
// names of its interfaces with the matching sub-object.
TEST_F(PolicyProxyTest, MetaCastAnswersTheInterfaceNames) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  CallManagerProxy* call = root.callManager();
  struct Case {
    const char* name;
    QObject* proxy;
    // Kept as void*, because qt_metacast answers void*. The static_casts in the table move the
    // pointer to the base sub-object first, and with several bases that address can differ from
    // the proxy's own. Storing the plain proxy pointer for an interface row could then expect the
    // wrong address.
    void* expected;
  };
  // The last row asks the call proxy for an interface it does not implement, which must answer
  // null rather than some other sub-object.
  const Case cases[] = {
      {"CallManagerProxy", call, call},
      {"UiPolicyCallManager", call, static_cast<UiPolicyCallManager*>(call)},
      {"UiPolicyCallControlDebug", call, static_cast<UiPolicyCallControlDebug*>(call)},
      {"policy::WifiNotifications", call, static_cast<policy::WifiNotifications*>(call)},
      {"UiPolicyCallNotifications", call, static_cast<UiPolicyCallNotifications*>(call)},
      {"UiPolicyBuddyManager", root.buddyManager(),
       static_cast<UiPolicyBuddyManager*>(root.buddyManager())},
      {"UiPolicyBuddyNotifications", root.buddyManager(),
       static_cast<UiPolicyBuddyNotifications*>(root.buddyManager())},
      {"UiPolicySessionNotifications", root.sessionManager(),
       static_cast<UiPolicySessionNotifications*>(root.sessionManager())},
      {"UiPolicyRemoteStatusControl", root.remoteStatusControl(),
       static_cast<UiPolicyRemoteStatusControl*>(root.remoteStatusControl())},
      {"UiPolicyBuddyManager", call, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.proxy->qt_metacast(c.name)) << c.name;
  }
  // The desktop root answers to its own class name only; the interface of a proxy it holds is not
  // its own, so asking for UiPolicyBuddyManager gives null.
  DesktopPolicyProxy desktop(nullptr);
  EXPECT_STREQ("DesktopPolicyProxy", desktop.metaObject()->className());
  EXPECT_EQ(&desktop, desktop.qt_metacast("DesktopPolicyProxy"));
  EXPECT_EQ(nullptr, desktop.qt_metacast("UiPolicyBuddyManager"));
}

// The proxies subscribe in creation order and unsubscribe in deletion
// order; the general-notices proxy never subscribes, and a policy without
// a network manager leaves that proxy with nothing to call.
TEST_F(PolicyProxyTest, SubscribesInCreationOrderAndUnsubscribesInDeletionOrder) {
  StandInPolicy policy;
  // Held by pointer so that the test can destroy the root while the policy, and with it the log,
  // still exists.
  auto root = std::make_unique<DesktopPolicyProxy>(&policy);
  // Ten entries, with no "Subscribe manager" among them. The comparison covers the whole log, so
  // an added subscription fails here as well as a changed order.
  EXPECT_EQ((std::vector<std::string>{"Subscribe buddy", "Subscribe call", "Subscribe message",
                                      "Subscribe session", "Subscribe multimedia",
                                      "Subscribe motion", "Subscribe camera",
                                      "Subscribe remoteStatus", "Subscribe fileTransfer",
                                      "Subscribe remoteAudio"}),
            policy.calls());
  root->networkManager()->SetNetworkOption(3);
  // Leaves only the unsubscriptions in the log for the second comparison.
  policy.ClearCalls();
  root.reset();
  // Deletion order is neither the creation order nor its reverse: camera subscribes seventh but
  // unsubscribes third. Reordering the deletions in the root changes this list.
  EXPECT_EQ((std::vector<std::string>{"Unsubscribe buddy", "Unsubscribe call",
                                      "Unsubscribe camera", "Unsubscribe message",
                                      "Unsubscribe motion", "Unsubscribe multimedia",
                                      "Unsubscribe remoteStatus", "Unsubscribe fileTransfer",
                                      "Unsubscribe session", "Unsubscribe remoteAudio"}),
            policy.calls());
}

// Every accessor answers a proxy, with or without a policy.
TEST_F(PolicyProxyTest, AccessorsAreNeverNull) {
  StandInPolicy policy;
  // The casts give both elements the same type, without which the braced list would have no
  // element type to deduce.
  for (mox::ApplicationPolicy* p : {static_cast<mox::ApplicationPolicy*>(nullptr),
                                    static_cast<mox::ApplicationPolicy*>(&policy)}) {
    PolicyProxy root(p);
    // Thirteen proxies, including the network and version proxies, which have no signals in the
    // table above.
    std::vector<QObject*> all = {root.buddyManager(),       root.callManager(),
                                 root.cameraControl(),      root.manager(),
                                 root.messageManager(),     root.motionControl(),
                                 root.multimediaManager(),  root.networkManager(),
                                 root.remoteStatusControl(), root.sessionManager(),
                                 root.fileTransferManager(), root.versionInfo(),
                                 root.remoteAudioControl()};
    for (QObject* proxy : all) {
      // An assertion rather than an expectation, because the next line dereferences the pointer.
      ASSERT_NE(nullptr, proxy);
      // With no QObject parent, Qt's object tree does not delete the proxies, so their lifetime
      // stays with the code that holds them.
      EXPECT_EQ(nullptr, proxy->parent());
    }
  }
}

// Operations of each result type reach the policy and bring back its
// answer; the departures do not reach it.
struct OperationCase {
  // A label for failure messages; it may say more than the operation's name and is not compared
  // with the log.
  const char* name;
  // The answer is turned into text so that operations with different result types fit in one
  // table; those returning nothing give "".
  std::function<std::string(PolicyProxy&)> call;  // What the proxy answered.
  const char* recorded;  // What the policy saw ("" for nothing).
  const char* withPolicy;
  const char* withoutPolicy;
};

// Each element is followed by a semicolon, so {"answer"} gives "answer;" and an empty list gives
// "". A list holding one empty string would give ";" and so stays distinct from an empty one.
std::string Text(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += s + ";";
  return out;
}

// A bool passes through std::to_string as "1" or "0" and a float with six decimals, which explains
// the texts in the two answer columns. The lambdas capture nothing, so the table can be static and
// used with any root.
const std::vector<OperationCase>& OperationCases() {
  static const std::vector<OperationCase> cases = {
      {"Login", [](PolicyProxy& r) { r.sessionManager()->Login("u", "p", "s", 5222); return std::string(); },
       "Login", "", ""},
      {"GetServerFeatures", [](PolicyProxy& r) { return Text(r.sessionManager()->GetServerFeatures()); },
       "GetServerFeatures", "answer;", ""},
      {"IsDeviceAccount", [](PolicyProxy& r) { return std::to_string(r.buddyManager()->IsDeviceAccount("a@b")); },
       "IsDeviceAccount", "1", "0"},
      {"SetPresence", [](PolicyProxy& r) {
         r.buddyManager()->SetPresence(mox::UiPolicyBuddyManager::PresenceAway, 1, "out");
         return std::string(); }, "SetPresence", "", ""},
      {"SendChatActivity", [](PolicyProxy& r) {
         r.messageManager()->SendChatActivity("a@b", mox::UiPolicyMessageManager::ChatPaused);
         return std::string(); }, "SendChatActivity", "", ""},
      {"GetAudioStatistics", [](PolicyProxy& r) {
         mox::StatisticsMap m;
         return std::to_string(r.callManager()->GetAudioStatistics("c", m)); },
       "GetAudioStatistics", "1", "0"},
      {"sw_SetVideoBitmapOverlay", [](PolicyProxy& r) {
         r.callManager()->sw_SetVideoBitmapOverlay("c", nullptr, nullptr, 1, 2, 3u, 4, 0.5f);
         return std::string(); }, "sw_SetVideoBitmapOverlay", "", ""},
      {"GetMicLevel", [](PolicyProxy& r) { return std::to_string(r.multimediaManager()->GetMicLevel()); },
       "GetMicLevel", "0.500000", "0.000000"},
      {"GetCurrentVideoCaptureDevice", [](PolicyProxy& r) {
         return r.multimediaManager()->GetCurrentVideoCaptureDevice(); },
       "GetCurrentVideoCaptureDevice", "answer", ""},
      {"GetAudioCodecs asks nobody", [](PolicyProxy& r) {
         return std::to_string(r.multimediaManager()->GetAudioCodecs().size()); }, "", "0", "0"},
      {"GetVideoCodecs asks nobody", [](PolicyProxy& r) {
         return std::to_string(r.multimediaManager()->GetVideoCodecs().size()); }, "", "0", "0"},
      {"SetMaxVideoBitrate does nothing", [](PolicyProxy& r) {
         r.multimediaManager()->SetMaxVideoBitrate(512000); return std::string(); }, "", "", ""},
      {"GetNameValueList", [](PolicyProxy& r) {
         return std::to_string(r.manager()->GetNameValueList().size()); },
       "GetNameValueList", "1", "0"},
      {"GetDefaultTransferFolder", [](PolicyProxy& r) {
         return r.fileTransferManager()->GetDefaultTransferFolder(); },
       "GetDefaultTransferFolder", "answer", ""},
      {"IsTransferPaused", [](PolicyProxy& r) {
         return std::to_string(r.fileTransferManager()->IsTransferPaused("x")); },
       "IsTransferPaused", "1", "0"},
      {"GetTransferStartTime", [](PolicyProxy& r) {
         mox::StartTime t = r.fileTransferManager()->GetTransferStartTime("x");
         return std::to_string(t.tm_year + t.tm_mon + t.tm_mday + t.tm_hour + t.tm_min + t.tm_sec); },
       "GetTransferStartTime", "126", "0"},
      {"GetTransferDuration", [](PolicyProxy& r) {
         return std::to_string(r.fileTransferManager()->GetTransferDuration("x")); },
       "GetTransferDuration", "7", "0"},
      {"GetTransferDestination", [](PolicyProxy& r) {
         return r.fileTransferManager()->GetTransferDestination("x", 0); },
       "GetTransferDestination", "answer", ""},
      {"Drive", [](PolicyProxy& r) {
         r.motionControl()->Drive("c", 0.5f, -0.5f, true, false); return std::string(); },
       "Drive", "", ""},
      {"SetLights", [](PolicyProxy& r) {
         r.cameraControl()->SetLights("c", mox::UiPolicyCameraControl::High); return std::string(); },
       "SetLights", "", ""},
      {"RequestCameraNotifications does nothing", [](PolicyProxy& r) {
         r.cameraControl()->RequestCameraNotifications("c", true); return std::string(); },
       "", "", ""},
      {"SetRemoteMicSelection", [](PolicyProxy& r) {
         r.remoteAudioControl()->SetRemoteMicSelection("r", mox::MicSelection::AllMics);
         return std::string(); }, "SetRemoteMicSelection", "", ""},
      {"SubscribeStatus", [](PolicyProxy& r) {
         r.remoteStatusControl()->SubscribeStatus("r", true); return std::string(); },
       "SubscribeStatus", "", ""},
      {"SetApplicationVersion", [](PolicyProxy& r) {
         r.versionInfo()->SetApplicationVersion("3.2.0.1"); return std::string(); },
       "SetApplicationVersion 3.2.0.1", "", ""},
      {"PauseMedia without the debug interface", [](PolicyProxy& r) {
         // StandInPolicy does not implement the call-control debug interface, so there is nothing
         // to receive the call. The counterpart with that interface is tested further down.
         r.callManager()->PauseMedia("c", "video", true); return std::string(); }, "", "", ""},
      {"the proxy's own Subscribe does nothing", [](PolicyProxy& r) {
         // The proxy implements the same manager interface as the policy and so has these two
         // methods as well. Neither may reach the policy, otherwise "Subscribe session" would
         // appear in the log.
         r.sessionManager()->Subscribe(r.sessionManager());
         r.sessionManager()->Unsubscribe(r.sessionManager()); return std::string(); }, "", "", ""},
  };
  return cases;
}

TEST_F(PolicyProxyTest, OperationsReachThePolicyAndAnswerItsValue) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  for (const OperationCase& c : OperationCases()) {
    // Clearing before each case ties the log to that one operation; the first pass also drops the
    // entries the root's subscriptions left.
    policy.ClearCalls();
    EXPECT_EQ(c.withPolicy, c.call(root)) << c.name;
    std::vector<std::string> expected;
    // Tests the first character: "" leaves the expected list empty, which demands that the policy
    // saw nothing at all.
    if (*c.recorded) expected.push_back(c.recorded);
    EXPECT_EQ(expected, policy.calls()) << c.name;
  }
}

// Every signal of every proxy, recorded directly on the emitting thread.
class AllSignals {
 public:
  // Attaches a spy to each signal the listed proxies declare. It has to be built before the
  // operations under test, as a spy counts only what is emitted after its creation.
  explicit AllSignals(PolicyProxy& root) {
    // The network and version proxies are left out; the eleven listed here are the ones in
    // SignalCases().
    QObject* proxies[] = {root.buddyManager(),  root.callManager(),        root.cameraControl(),
                          root.manager(),       root.messageManager(),     root.motionControl(),
                          root.multimediaManager(), root.remoteStatusControl(),
                          root.sessionManager(), root.fileTransferManager(),
                          root.remoteAudioControl()};
    for (QObject* proxy : proxies) {
      const QMetaObject* meta = proxy->metaObject();
      for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        // QSignalSpy expects the text the SIGNAL() macro produces, which is the signature with a
        // leading "2". Here the signature comes from the meta-object at run time, so the prefix is
        // added by hand.
        QByteArray signal = "2" + meta->method(i).methodSignature();
        // A spy is a QObject and cannot be copied or moved, so the vector holds pointers.
        spies_.push_back(std::make_unique<QSignalSpy>(proxy, signal.constData()));
        names_.push_back(meta->method(i).methodSignature().toStdString());
      }
    }
  }
  // "name×count" of every signal emitted so far.
  std::vector<std::string> Emitted() const {
    // The result follows the order in which the spies were made, by proxy and then by declaration,
    // not the order of emission. Signals that were not emitted are left out, so a quiet run gives
    // an empty list.
    std::vector<std::string> out;
    for (size_t i = 0; i < spies_.size(); ++i) {
      if (spies_[i]->count()) out.push_back(names_[i] + "x" + std::to_string(spies_[i]->count()));
    }
    return out;
  }

 private:
  // Runs parallel to names_: entry i of both belongs to the same signal, so they must grow
  // together.
  std::vector<std::unique_ptr<QSignalSpy>> spies_;
  std::vector<std::string> names_;
};

// Without a policy no operation has anything to reach, every query answers
// its empty value, and no signal comes but the two codec-priority signals;
// the network-switch input still logs.
TEST_F(PolicyProxyTest, NullPolicyAnswersEmptyAndEmitsOnlyTheCodecSignals) {
  PolicyProxy root(nullptr);
  AllSignals emitted(root);
  // Runs the same table as the test with a policy, but against the column for none.
  for (const OperationCase& c : OperationCases()) EXPECT_EQ(c.withoutPolicy, c.call(root)) << c.name;
  // SendChat is tried apart from the table because it has a signal of its own: SignalSentChat must
  // stay silent when there was no policy to send through.
  root.messageManager()->SendChat("a@b", "hello", false, "en");
  root.callManager()->Call("a@b/r", true);
  // Checked before the codec calls, so that their two signals cannot hide an unexpected one from
  // the operations above.
  EXPECT_EQ(std::vector<std::string>{}, emitted.Emitted());

  mox::logger::testing::LogCapture log;
  root.multimediaManager()->SetAudioCodecPriorities(AudioCodecList(3));
  root.multimediaManager()->SetVideoCodecPriorities(VideoCodecList(1));
  // Both inputs must leave one log line each although there is no policy at all, hence the count
  // of 2 below.
  root.callManager()->NetworkSwitching(true);
  root.callManager()->NetworkEdge(true);
  EXPECT_EQ((std::vector<std::string>{"SignalSetAudioCodecPriorities(AudioCodecList)x1",
                                      "SignalSetVideoCodecPriorities(VideoCodecList)x1"}),
            emitted.Emitted());
  EXPECT_EQ(2, log.Count("WifiNotifications not supported by policy", 3));
}

TEST_F(PolicyProxyTest, CodecPrioritiesEmitWithTheListAndNeverReachThePolicy) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  QSignalSpy spy(root.multimediaManager(), SIGNAL(SignalSetAudioCodecPriorities(AudioCodecList)));
  // Two entries with different names let the test see that the contents and the order survive the
  // copy, not just the size.
  AudioCodecList codecs(2);
  codecs[0].name = "speex";
  codecs[1].name = "PCMU";
  policy.ClearCalls();
  root.multimediaManager()->SetAudioCodecPriorities(codecs);
  // Stops the test if nothing was emitted, since spy.at(0) would then have no element to read.
  ASSERT_EQ(1, spy.count());
  AudioCodecList got = Arg<AudioCodecList>(spy.at(0).at(0));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("speex", got[0].name);
  EXPECT_EQ("PCMU", got[1].name);
  EXPECT_EQ(std::vector<std::string>{}, policy.calls());
}

TEST_F(PolicyProxyTest, SentChatFollowsAForwardedSendChat) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  // The signature may be written with const references here, because Qt normalizes it before the
  // lookup.
  QSignalSpy spy(root.messageManager(),
                 SIGNAL(SignalSentChat(const std::string&, const std::string&, bool, const std::string&)));
  policy.ClearCalls();
  root.messageManager()->SendChat("a@b", "hello", true, "en");
  // The log was cleared just before, so exactly one forwarded call is expected, and exactly one
  // signal for it.
  EXPECT_EQ(std::vector<std::string>{"SendChat"}, policy.calls());
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ("a@b", Arg<std::string>(spy.at(0).at(0)));
  EXPECT_EQ("hello", Arg<std::string>(spy.at(0).at(1)));
  // A bool is a built-in variant type and is read with toBool(); the strings need Arg because they
  // are held as the registered std::string.
  EXPECT_TRUE(spy.at(0).at(2).toBool());
  EXPECT_EQ("en", Arg<std::string>(spy.at(0).at(3)));
}

TEST_F(PolicyProxyTest, CallCreatedCarriesTheJidFirst) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  QSignalSpy spy(root.callManager(),
                 SIGNAL(SignalCallCreated(const std::string&, const std::string&, bool, bool, bool)));
  // Plays the policy's part: the lambda receives the subscribed proxy through its notification
  // interface and runs on this thread, so the spy has its record by the time Notify returns.
  policy.call.Notify(POLICY_CALL_SITE("BasePolicy"), [](mox::UiPolicyCallNotifications* s) {
    // The notification passes the call id first, the signal the jid first. "C" and the jid are
    // different texts, so the checks below would reveal arguments passed on in the old order.
    s->CallCreated("C", "robot@tovo/J", true, true, false);
  });
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ("robot@tovo/J", Arg<std::string>(spy.at(0).at(0)));
  EXPECT_EQ("C", Arg<std::string>(spy.at(0).at(1)));
  EXPECT_TRUE(spy.at(0).at(2).toBool());
  EXPECT_TRUE(spy.at(0).at(3).toBool());
  // The last flag differs from the two before it, so moving it to another position would be
  // noticed.
  EXPECT_FALSE(spy.at(0).at(4).toBool());
}

TEST_F(PolicyProxyTest, HandleXmppStanzaIsEmittedAndAnswersFalse) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  QSignalSpy spy(root.sessionManager(), SIGNAL(SignalHandleXmppStanza(std::string)));
  // The signal is for listeners' information; the answer stays false even though it has been
  // emitted.
  EXPECT_FALSE(root.sessionManager()->HandleXmppStanza("<iq/>"));
  EXPECT_EQ(1, spy.count());
}

TEST_F(PolicyProxyTest, NetworkEdgeLogsOneWarningPerCallWithoutThePolicysInput) {
  StandInPolicy policy;
  PolicyProxy root(&policy);
  mox::logger::testing::LogCapture log;
  // Three equal calls must give three lines, so a warning that is logged only the first time would
  // fail the test.
  for (int i = 0; i < 3; ++i) root.callManager()->NetworkEdge(true);
  root.callManager()->NetworkSwitching(false);
  std::vector<mox::logger::testing::LogCapture::Record> lines;
  // Keeps only the lines with this exact text, in the order logged, so other output during the
  // test does no harm.
  for (const auto& r : log.records()) {
    if (r.text == "WifiNotifications not supported by policy") lines.push_back(r);
  }
  // The loop below depends on this number: three lines from NetworkEdge and one from
  // NetworkSwitching. On failure the whole captured log is printed.
  ASSERT_EQ(4u, lines.size()) << log.All();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(3, lines[i].level);
    EXPECT_EQ("TovoApp", lines[i].category);
    EXPECT_EQ(i < 3 ? "CallManagerProxy::NetworkEdge" : "CallManagerProxy::NetworkSwitching",
              lines[i].function);
  }
}

TEST_F(PolicyProxyTest, CallInputsReachAPolicyThatHasThem) {
  // This policy adds the two optional interfaces, so the same proxy calls that end in a warning or
  // in nothing elsewhere must arrive here.
  StandInPolicyWithCallInputs policy;
  PolicyProxy root(&policy);
  mox::logger::testing::LogCapture log;
  policy.ClearCalls();
  root.callManager()->NetworkEdge(true);
  root.callManager()->NetworkSwitching(true);
  root.callManager()->PauseMedia("c", "audio", true);
  EXPECT_EQ((std::vector<std::string>{"NetworkEdge", "NetworkSwitching", "PauseMedia audio"}),
            policy.calls());
  // A forwarded call must not also log the warning about missing support.
  EXPECT_EQ(0, log.Count("WifiNotifications"));
}

// Receives two notifications on the UI thread and checks that each policy
// thread's sequence arrives whole, in order, with its text intact.
class OrderedReceiver : public QObject {
  Q_OBJECT

 public:
  // With |consecutive|, every number must follow the last by one; else
  // only rise (a receiver that lived through part of the run).
  explicit OrderedReceiver(bool consecutive) : consecutive_(consecutive) {}

  // The number makes each text unique, and the long tail exceeds the space a std::string keeps
  // inside itself, so the characters lie on the heap. A signal argument that referred to the
  // sender's string instead of owning a copy would thus tend to show up as damaged text.
  static std::string PowerJid(int i) {
    return "robot-a@tovo/" + std::to_string(i) + "/a resource name longer than a short string";
  }
  // Another prefix than PowerJid, so a jid delivered to the wrong slot does not match.
  static std::string CameraJid(int i) {
    return "robot-b@tovo/" + std::to_string(i) + "/a resource name longer than a short string";
  }

  // Starts at -1 so that the first number, 0, already satisfies the rule "last plus one".
  int power = -1;   // Last number seen.
  int camera = -1;
  int powerCount = 0;
  int cameraCount = 0;
  // Filled by the slots and read by the test after the run; Fail() keeps at most ten entries.
  std::vector<std::string> errors;

 public Q_SLOTS:
  // The parameter types must match the signal's in normalized text, as the connection is made by
  // string. The slot runs on the thread the receiver lives in, so the members need no lock.
  void PowerInfoHandler(const std::string& fullJid,
                        mox::UiPolicyRemoteStatusNotifications::Level level, unsigned short percent,
                        float voltage, bool charging, float involts, bool docked, bool extpower) {
    // The percent argument carries the sequence number, from which the expected jid is rebuilt.
    Check(&power, percent, fullJid, PowerJid(percent));
    ++powerCount;
    // The sender passes the same constants each time. 12.5 and 19.0 are exact as floats, so
    // comparing them with != is precise.
    if (level != mox::UiPolicyRemoteStatusNotifications::Medium || voltage != 12.5f || !charging ||
        involts != 19.0f || docked || !extpower)
      Fail("PowerInfo arguments");
  }
  void CameraSelectionInitiatedHandler(const std::string& callId, const std::string& currentCamera) {
    // Skips the four characters of "cam-", so "cam-123" gives 123.
    int i = std::stoi(currentCamera.substr(4));
    Check(&camera, i, callId, CameraJid(i));
    ++cameraCount;
  }

 private:
  void Check(int* last, int now, const std::string& got, const std::string& expected) {
    if (got != expected) Fail("text " + got);
    // After 4, a consecutive receiver accepts only 5. A rising one also accepts 6 or 9, but not 4
    // again or 3, so it tolerates a late start while still catching repeats and reversals.
    if (consecutive_ ? now != *last + 1 : now <= *last)
      Fail("order " + std::to_string(*last) + " then " + std::to_string(now));
    *last = now;
  }
  void Fail(const std::string& what) {
    // A fault that affects a whole run would otherwise add up to one entry per notification; the
    // first ten are enough to see what went wrong.
    if (errors.size() < 10) errors.push_back(what);
  }
  const bool consecutive_;
};

// Uses the default connection type: a signal emitted on another thread than the receiver's is
// queued and delivered by the event loop, with its arguments copied through their registered
// types. The function returns void because ASSERT_TRUE requires it.
void Connect(PolicyProxy& root, OrderedReceiver& receiver) {
  // Signal and slot are resolved by text at run time, so a wrong signature compiles and appears
  // only as a failed connection, which the assertion catches.
  ASSERT_TRUE(QObject::connect(
      root.remoteStatusControl(),
      SIGNAL(SignalPowerInfo(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level,
                             unsigned short, float, bool, float, bool, bool)),
      &receiver,
      SLOT(PowerInfoHandler(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level,
                            unsigned short, float, bool, float, bool, bool))));
  ASSERT_TRUE(QObject::connect(
      root.cameraControl(), SIGNAL(SignalCameraSelectionInitiated(const std::string&, const std::string&)),
      &receiver, SLOT(CameraSelectionInitiatedHandler(const std::string&, const std::string&))));
}

// 100,000 notifications from two policy threads reach UI-thread slots in
// each thread's order, with their strings intact (each is destroyed as soon
// as its notification returns), while whole proxy roots are made and
// destroyed over the same policy all along.
TEST_F(PolicyProxyTest, TwoPolicyThreadsReachTheUiInOrderWhileProxiesComeAndGo) {
  // Must stay within 65536, because the sequence number travels in a 16-bit argument; the largest
  // value sent is 49999.
  const int kPerThread = 50000;
  StandInPolicy policy;
  PolicyProxy root(&policy);
  // Connected before either thread is created, so it sees number 0 and can demand an unbroken
  // sequence.
  OrderedReceiver stable(true);
  Connect(root, stable);

  // Holds both threads back until the two exist, so that they start notifying at about the same
  // time.
  std::atomic<bool> go{false};
  std::thread powerThread([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kPerThread; ++i) {
      // Lives for one pass of the loop, so the string is gone long before most queued deliveries
      // run.
      std::string jid = OrderedReceiver::PowerJid(i);
      policy.remoteStatus.Notify(POLICY_CALL_SITE("DesktopPolicy"),
                                 [&](mox::UiPolicyRemoteStatusNotifications* s) {
                                   // Runs for each subscribed proxy, that is for the lasting root
                                   // and for whichever churn root is subscribed at that moment.
                                   s->PowerInfo(jid, mox::UiPolicyRemoteStatusNotifications::Medium,
                                                static_cast<uint16_t>(i), 12.5f, true, 19.0f,
                                                false, true);
                                 });
    }
  });
  std::thread cameraThread([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kPerThread; ++i) {
      std::string jid = OrderedReceiver::CameraJid(i);
      // Carries the number in the text, since this notification has no numeric argument.
      std::string camera = "cam-" + std::to_string(i);
      policy.camera.Notify(POLICY_CALL_SITE("DesktopPolicy"),
                           [&](mox::UiPolicyCameraNotifications* s) {
                             s->CameraSelectionInitiated(jid, camera);
                           });
    }
  });

  go = true;
  int rounds = 0;
  int churnSeen = 0;
  std::vector<std::string> churnErrors;
  // The counters change only in slots that run from this thread's event processing, so reading
  // them here needs no synchronization.
  while (stable.powerCount < kPerThread || stable.cameraCount < kPerThread) {
    auto churn = std::make_unique<PolicyProxy>(&policy);
    // Joins part of the way through and may start at any number, hence the rule that numbers only
    // have to rise.
    auto receiver = std::make_unique<OrderedReceiver>(false);
    Connect(*churn, *receiver);
    ASSERT_TRUE(ProcessEventsUntil([&] { return true; }));
    // Handles pending events for at most about two milliseconds. These deliver to the stable
    // receiver as well, so this is also what moves the loop towards its end.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    churn.reset();  // Unsubscribes while the threads notify.
    // Counted after the churn root is gone and before the receiver is. Deliveries still queued for
    // the receiver are dropped by Qt when it is destroyed, so they do not enter the sum.
    churnSeen += receiver->powerCount + receiver->cameraCount;
    churnErrors.insert(churnErrors.end(), receiver->errors.begin(), receiver->errors.end());
    receiver.reset();
    // Keeps a lost notification from turning into an endless loop; the counts checked below then
    // report it.
    if (++rounds > 200000) break;
  }
  // Both threads use the policy, so they must end before it goes out of scope.
  powerThread.join();
  cameraThread.join();
  // After the joins nothing more can be posted, so this delivers whatever is still queued for the
  // stable receiver.
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return stable.powerCount == kPerThread && stable.cameraCount == kPerThread; }));
  // Repeats the condition above as separate checks, so that a failure shows the number reached.
  EXPECT_EQ(kPerThread, stable.powerCount);
  EXPECT_EQ(kPerThread, stable.cameraCount);
  // Comparing with an empty list, rather than testing for emptiness, prints the recorded messages
  // when the check fails.
  EXPECT_EQ(std::vector<std::string>{}, stable.errors);
  EXPECT_EQ(std::vector<std::string>{}, churnErrors);
  // Makes sure that roots really were built and destroyed repeatedly during the run; without
  // enough rounds the test would say little about unsubscribing under load.
  EXPECT_GT(rounds, 10);
  // Goes into the test report for information only. How many notifications the churn receivers get
  // depends on timing, so no check is made on that number.
  RecordProperty("churn_rounds", rounds);
  RecordProperty("churn_notifications", churnSeen);
}

}  // namespace

#include "policyproxy_unittest.moc"
