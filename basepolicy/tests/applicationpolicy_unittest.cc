#include "basepolicy/applicationpolicy.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mox {
namespace {

using ::testing::_;
using ::testing::NiceMock;

// A policy with the six interfaces every policy has, and motion control.
class TestPolicy : public ApplicationPolicy, public UiPolicyMotionControl {
 public:
  // Session manager.
  void Subscribe(UiPolicySessionNotifications*) override {}
  void Unsubscribe(UiPolicySessionNotifications*) override {}
  void Login(const std::string&, const std::string&, const std::string&, uint16_t) override {}
  void CancelLogin() override {}
  void Logout() override {}
  std::vector<std::string> GetServerFeatures() override { return {}; }
  // Buddy manager.
  void Subscribe(UiPolicyBuddyNotifications*) override {}
  void Unsubscribe(UiPolicyBuddyNotifications*) override {}
  void RequestRoster() override {}
  void AddBuddy(const std::string&, const std::string&, const Groups&) override {}
  void AcceptBuddy(const std::string&, const std::string&, const Groups&) override {}
  void RejectBuddy(const std::string&) override {}
  void UpdateBuddy(const std::string&, const std::string&, const Groups&) override {}
  void RemoveBuddy(const std::string&) override {}
  void SetPresence(PresenceType, int, std::string) override {}
  bool IsDeviceAccount(const std::string&) override { return false; }
  bool IsDeviceContact(const std::string&) override { return false; }
  // Message manager.
  void Subscribe(UiPolicyMessageNotifications*) override {}
  void Unsubscribe(UiPolicyMessageNotifications*) override {}
  void SendChat(const std::string&, const std::string&, bool, const std::string&) override {}
  void SendChatActivity(const std::string&, ChatActivity) override {}
  // Call manager.
  void Subscribe(UiPolicyCallNotifications* subscriber) override { calls = subscriber; }
  void Unsubscribe(UiPolicyCallNotifications*) override { calls = nullptr; }
  void SetAutoAnswer(int) override {}
  bool Call(const std::string& fullJid, bool withVideo) override {
    calls->CallCreated("17", fullJid, true, true, withVideo);
    return true;
  }
  void HangUp(const std::string&) override {}
  void Answer(const std::string&, bool) override {}
  void Reject(const std::string&) override {}
  void SetVideoWindow(const std::string&, NativeHandle, uint16_t, uint16_t, uint16_t, uint16_t,
                      int) override {}
  void SetVideoWindowPosition(const std::string&, NativeHandle, float, float, float,
                              float) override {}
  void GrabVideoImage(const std::string&, std::string, std::string) override {}
  void SetVideoWindowOverlay(const std::string&, NativeHandle, NativeHandle, NativeHandle,
                             uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, int,
                             float) override {}
  void RepaintVideo(const std::string&) override {}
  void sw_ShowVideo(const std::string&, bool) override {}
  void sw_SetVideoBitmapOverlay(const std::string&, NativeHandle, NativeHandle, int32_t, int, int,
                                uint32_t, int, float) override {}
  void sw_SetVideoBitmapOverlay(const std::string&, NativeHandle, NativeHandle, int, int,
                                uint32_t, int, float) override {}
  void sw_SetVideoWindowPosition(const std::string&, float, float, float, float) override {}
  void sw_SetVideoWindowOpacity(float) override {}
  void SetSpeaker(const std::string&, int, bool, float) override {}
  void MuteAudio(const std::string&, int, bool) override {}
  void MuteVideo(const std::string&, int, bool) override {}
  void Hold(const std::string&, bool) override {}
  bool GetAudioStatistics(const std::string&, StatisticsMap&) override { return false; }
  bool GetVideoStatistics(const std::string&, StatisticsMap&) override { return false; }
  // Multimedia manager.
  void sw_SetVideoWindow(NativeHandle) override {}
  void sw_ShowCaptureVideo(bool) override {}
  void sw_SetCaptureVideoBitmapOverlay(NativeHandle, NativeHandle, int, int, uint32_t, int,
                                       float) override {}
  void sw_SetCaptureWindowPosition(float, float, float, float) override {}
  void sw_SetCaptureWindowOpacity(float) override {}
  std::vector<std::string> GetAudioCaptureDevices() override { return {}; }
  std::vector<std::string> GetAudioRenderDevices() override { return {}; }
  std::vector<std::string> GetVideoCaptureDevices() override { return {}; }
  std::string GetCurrentVideoCaptureDevice() override { return {}; }
  void SetAudioCaptureDevice(const std::string&) override {}
  void SetAudioRenderDevice(const std::string&) override {}
  void SetVideoCaptureDevice(const std::string&) override {}
  void SetCaptureWindow(NativeHandle, uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void SetCaptureWindowPosition(float, float, float, float) override {}
  void SetCaptureWindowOverlay(NativeHandle, NativeHandle, NativeHandle, uint16_t, uint16_t,
                               uint16_t, uint16_t, uint32_t, int, float) override {}
  void ShowCaptureVideo(bool) override {}
  void RepaintCaptureVideo() override {}
  void GrabCaptureVideoImage(const std::string&, const std::string&) override {}
  void Subscribe(UiPolicyMultimediaNotifications*) override {}
  void Unsubscribe(UiPolicyMultimediaNotifications*) override {}
  AudioCodecList GetAudioCodecs() override { return {}; }
  VideoCodecList GetVideoCodecs() override { return {}; }
  void SetAudioCodecPriorities(const AudioCodecList&) override {}
  void SetVideoCodecPriorities(const VideoCodecList&) override {}
  void SetMaxVideoBitrate(int) override {}
  float GetMicLevel() override { return 0; }
  void SetMicLevel(float) override {}
  float GetSpeakerLevel() override { return 0; }
  void SetSpeakerLevel(float) override {}
  // Version information.
  void SetApplicationVersion(std::string) override {}
  void SetComponentVersion(const std::string&, const std::string&) override {}
  // Motion control.
  void RequestMotionControl(const std::string&, bool) override {}
  void Drive(const std::string&, float, float, bool, bool) override {}
  void Move(const std::string&, float) override {}
  void Turn(const std::string&, float) override {}
  void Stop(const std::string&) override {}
  void Halt(const std::string&) override {}
  void EnableIrObstacleAvoidance(const std::string&, bool) override {}
  void EnableAutoDocking(const std::string&, bool) override {}
  void StartTurnInPlace(const std::string&, float) override {}
  void Subscribe(UiPolicyMotionNotifications*) override {}
  void Unsubscribe(UiPolicyMotionNotifications*) override {}

  UiPolicyCallNotifications* calls = nullptr;
};

class MockCallNotifications : public UiPolicyCallNotifications {
 public:
  MOCK_METHOD(void, CallCreated, (const std::string&, const std::string&, bool, bool, bool),
              (override));
  MOCK_METHOD(void, CallDestroyed, (const std::string&, CallDisposition::Enum), (override));
  MOCK_METHOD(void, CallStateChanged, (const std::string&, CallState), (override));
  MOCK_METHOD(void, CallActivated, (const std::string&), (override));
  MOCK_METHOD(void, RemoteAudioMute, (const std::string&, int, bool), (override));
  MOCK_METHOD(void, RemoteVideoMute, (const std::string&, int, bool), (override));
  MOCK_METHOD(void, RemoteHold, (const std::string&, bool), (override));
  MOCK_METHOD(void, RemoteVideoAvailable, (const std::string&, int, bool), (override));
  MOCK_METHOD(void, RemoteVideoSize, (const std::string&, int, uint16_t, uint16_t), (override));
  MOCK_METHOD(void, LocalAudioMute, (const std::string&, int, bool), (override));
  MOCK_METHOD(void, LocalVideoMute, (const std::string&, int, bool), (override));
  MOCK_METHOD(void, LocalHold, (const std::string&, bool), (override));
  MOCK_METHOD(void, SpeakerUpdate, (const std::string&, int, bool, float), (override));
  MOCK_METHOD(void, EncryptionStatus, (const std::string&, bool), (override));
};

TEST(ApplicationPolicyTest, OptionalInterfacesAreFoundOrAbsent) {
  TestPolicy policy;
  ApplicationPolicy* application = &policy;
  EXPECT_NE(nullptr, GetOptionalInterface<UiPolicyMotionControl>(application));
  // Absent interfaces are null, not a failure.
  EXPECT_EQ(nullptr, GetOptionalInterface<UiPolicyNetworkManager>(application));
  EXPECT_EQ(nullptr, GetOptionalInterface<UiPolicyCameraControl>(application));
  UiPolicyCallManager* calls = application;
  EXPECT_EQ(nullptr, dynamic_cast<UiPolicyCallControlDebug*>(calls));
  EXPECT_EQ(nullptr, dynamic_cast<policy::WifiNotifications*>(calls));
}

TEST(ApplicationPolicyTest, CallCreatedNamesTheCallFirst) {
  TestPolicy policy;
  NiceMock<MockCallNotifications> subscriber;
  UiPolicyCallManager* calls = &policy;
  calls->Subscribe(&subscriber);
  EXPECT_CALL(subscriber, CallCreated("17", "mirla-1@tovo.example/mirla", true, true, false));
  calls->Call("mirla-1@tovo.example/mirla", false);
  calls->Unsubscribe(&subscriber);
}

TEST(UiPolicyEnumerationsTest, ValuesThatCross) {
  struct Case {
    const char* name;
    int value, expected;
  };
  const Case kCases[] = {
      {"presence none", UiPolicyBuddyManager::PresenceNone, 0},
      {"presence busy", UiPolicyBuddyManager::PresenceBusy, 4},
      {"free to chat", UiPolicyBuddyManager::PresenceFreeToChat, 6},
      {"not callable now", UiPolicyBuddyNotifications::NotCallableNow, 3},
      {"terminated", UiPolicyCallNotifications::Terminated, 7},
      {"unknown motion state", UiPolicyMotionNotifications::UnknownMotionState, -1},
      {"docking", UiPolicyMotionNotifications::Docking, 3},
      {"critical", UiPolicyRemoteStatusNotifications::Critical, 4},
      {"wifi", UiPolicyRemoteStatusNotifications::ConnWiFi, 4},
      {"another resource", UiPolicyRemoteAudioNotifications::ReasonResource, 4},
      {"front mics", MicSelection::FrontMics, 3},
      {"all mics", MicSelection::AllMics, 15},
      {"lights high", UiPolicyCameraControl::High, 2},
      {"chat gone", UiPolicyMessageManager::ChatGone, 4},
      {"missing password", UiPolicySessionNotifications::ERROR_MISSING_PASSWORD, 15},
      {"undetermined disposition", CallDisposition::Unknown, -1},
      {"session gone", CallDisposition::LocalDropped, 10},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, c.value) << c.name;
  static_assert(sizeof(UiPolicyMotionNotifications::EStopReason) == 4, "32-bit");
  static_assert(sizeof(UiPolicyCameraControl::LightLevel) == 4, "32-bit");
  static_assert(sizeof(CallDisposition::Enum) == 4, "32-bit");
}

TEST(UiPolicyEnumerationsTest, Names) {
  EXPECT_STREQ("ERROR_UNAUTHORIZED",
               SessionCloseReasonName(UiPolicySessionNotifications::ERROR_UNAUTHORIZED));
  EXPECT_STREQ("ERROR_MISSING_PASSWORD",
               SessionCloseReasonName(UiPolicySessionNotifications::ERROR_MISSING_PASSWORD));
  EXPECT_STREQ("ERROR_UNKNOWN", SessionCloseReasonName(
                                    static_cast<UiPolicySessionNotifications::SessionCloseReason>(16)));
  EXPECT_STREQ("InProgress", CallStateName(UiPolicyCallNotifications::InProgress));
  EXPECT_STREQ("???", CallStateName(static_cast<UiPolicyCallNotifications::CallState>(8)));
  EXPECT_STREQ("LocalDropped", CallDispositionName(CallDisposition::LocalDropped));
  EXPECT_STREQ("Unknown", CallDispositionName(CallDisposition::Unknown));
}

}  // namespace
}  // namespace mox
