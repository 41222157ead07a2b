#include "Common/PolicyProxy/proxymetatypes.h"

#include <cstring>
#include <string>
#include <vector>

#include <QMetaType>

#include "Common/PolicyProxy/proxynames.h"

namespace {

// Enumerations are 32-bit values copied bit for bit; strings and lists by
// their copy constructors.
template <typename T>
int RegisterAs(const char* name) {
  return qRegisterMetaType<T>(name);
}

typedef std::vector<std::string> StringList;

}  // namespace

const std::vector<ProxyMetaType>& ProxyMetaTypes() {
  static const std::vector<ProxyMetaType> table = {
      {"BuddyManagerProxy", "std::string", &RegisterAs<std::string>},
      {"BuddyManagerProxy", "mox::UiPolicyBuddyManager::Groups", &RegisterAs<StringList>},
      {"BuddyManagerProxy", "mox::UiPolicyBuddyNotifications::Subscription",
       &RegisterAs<mox::UiPolicyBuddyNotifications::Subscription>},
      {"BuddyManagerProxy", "mox::UiPolicyBuddyManager::PresenceType",
       &RegisterAs<mox::UiPolicyBuddyManager::PresenceType>},
      {"BuddyManagerProxy", "mox::UiPolicyBuddyNotifications::Capabilities",
       &RegisterAs<StringList>},
      {"BuddyManagerProxy", "mox::UiPolicyBuddyNotifications::CallSupport",
       &RegisterAs<mox::UiPolicyBuddyNotifications::CallSupport>},

      {"CallManagerProxy", "std::string", &RegisterAs<std::string>},
      {"CallManagerProxy", "mox::UiPolicyCallNotifications::CallState",
       &RegisterAs<mox::UiPolicyCallNotifications::CallState>},
      {"CallManagerProxy", "mox::CallDisposition::Enum", &RegisterAs<mox::CallDisposition::Enum>},

      {"CameraControlProxy", "std::string", &RegisterAs<std::string>},
      {"CameraControlProxy", "UiPolicyCameraControl::LightLevel",
       &RegisterAs<mox::UiPolicyCameraControl::LightLevel>},
      {"CameraControlProxy", "std::vector<std::string>", &RegisterAs<StringList>},

      {"FileTransferProxy", "std::string", &RegisterAs<std::string>},
      {"FileTransferProxy", "mox::TransferManifest", &RegisterAs<mox::TransferManifest>},

      {"ManagerProxy", "std::string", &RegisterAs<std::string>},

      {"MessageProxy", "std::string", &RegisterAs<std::string>},
      {"MessageProxy", "mox::UiPolicyMessageManager::ChatActivity",
       &RegisterAs<mox::UiPolicyMessageManager::ChatActivity>},
      {"MessageProxy", "mox::UiPolicyMessageNotifications::MessageType",
       &RegisterAs<mox::UiPolicyMessageNotifications::MessageType>},

      {"MotionControlProxy", "std::string", &RegisterAs<std::string>},
      {"MotionControlProxy", "mox::UiPolicyMotionNotifications::MotionState",
       &RegisterAs<mox::UiPolicyMotionNotifications::MotionState>},
      {"MotionControlProxy", "mox::UiPolicyMotionNotifications::EStopReason",
       &RegisterAs<mox::UiPolicyMotionNotifications::EStopReason>},

      {"MultimediaManagerProxy", "std::string", &RegisterAs<std::string>},
      {"MultimediaManagerProxy", "std::vector<AudioCodec>", &RegisterAs<mox::AudioCodecList>},
      {"MultimediaManagerProxy", "std::vector<VideoCodec>", &RegisterAs<mox::VideoCodecList>},
      // The spellings of the two codec signals themselves, so that a queued
      // connection to them finds their type as well.
      {"MultimediaManagerProxy", "AudioCodecList", &RegisterAs<mox::AudioCodecList>},
      {"MultimediaManagerProxy", "VideoCodecList", &RegisterAs<mox::VideoCodecList>},

      {"RemoteAudioControlProxy", "std::string", &RegisterAs<std::string>},
      {"RemoteAudioControlProxy", "mox::MicSelection::Enum", &RegisterAs<mox::MicSelection::Enum>},
      {"RemoteAudioControlProxy", "mox::UiPolicyRemoteAudioNotifications::RevokeReason",
       &RegisterAs<mox::UiPolicyRemoteAudioNotifications::RevokeReason>},

      {"RemoteStatusControlProxy", "std::string", &RegisterAs<std::string>},
      {"RemoteStatusControlProxy", "mox::UiPolicyRemoteStatusNotifications::Level",
       &RegisterAs<mox::UiPolicyRemoteStatusNotifications::Level>},
      {"RemoteStatusControlProxy", "mox::UiPolicyRemoteStatusNotifications::ConnectionType",
       &RegisterAs<mox::UiPolicyRemoteStatusNotifications::ConnectionType>},

      {"SessionManagerProxy", "std::string", &RegisterAs<std::string>},
      {"SessionManagerProxy", "mox::UiPolicySessionNotifications::Services",
       &RegisterAs<StringList>},
      {"SessionManagerProxy", "mox::UiPolicySessionNotifications::SessionCloseReason",
       &RegisterAs<mox::UiPolicySessionNotifications::SessionCloseReason>},
  };
  return table;
}

void RegisterProxyMetaTypes(const char* proxy) {
  for (const ProxyMetaType& entry : ProxyMetaTypes()) {
    if (std::strcmp(entry.proxy, proxy) == 0) entry.registrar(entry.name);
  }
}
