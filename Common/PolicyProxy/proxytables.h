// The tables that make the proxies. Each proxy's signals, the notification
// overrides that emit them and the operations it hands to the policy are
// written once, here, and expanded by the macros of proxymacros.h; moc reads
// the same expansion, so a signal, its notification and its signature
// cannot drift apart.
//
// A signals table takes two macros:
//   N(ret, Name, (params), (args))  notification Name, re-emitted at once as
//                                   SignalName with the same arguments; it
//                                   returns ret() (HandleXmppStanza: false).
//   S(Name, (params))               SignalName, emitted by the proxy's own
//                                   code (an operation, or a reordering).
// A requests table takes one:
//   F(ret, Name, (params), (args))  operation Name, handed to the policy, or
//                                   ret() when the proxy has none.
// Parameter types are spelled as the signatures spell them: the normalized
// signatures the UI connects to come from this text.
#ifndef COMMON_POLICYPROXY_PROXYTABLES_H_
#define COMMON_POLICYPROXY_PROXYTABLES_H_

#include "Common/PolicyProxy/proxynames.h"

// Session manager.
#define TOVO_SESSION_SIGNALS(N, S)                                                           \
  N(void, LoginStarted, (), ())                                                              \
  N(void, SessionOpening, (), ())                                                            \
  N(void, SessionOpen, (const std::string& fullJid), (fullJid))                              \
  N(void, ServerInfo,                                                                        \
    (const std::string& name, const std::string& version,                                   \
     const mox::UiPolicySessionNotifications::Services& services),                          \
    (name, version, services))                                                               \
  N(void, ReceivedPrivateData, (const std::string& name, const std::string& xml), (name, xml)) \
  N(void, SessionClosed,                                                                     \
    (mox::UiPolicySessionNotifications::SessionCloseReason reason, int extraCode),           \
    (reason, extraCode))                                                                     \
  N(void, SessionReconnecting, (unsigned timeoutSeconds), (timeoutSeconds))                  \
  N(void, ConnectRetry, (unsigned countdownSeconds), (countdownSeconds))                     \
  N(bool, HandleXmppStanza, (const std::string& stanza), (stanza))

#define TOVO_SESSION_REQUESTS(F)                                                    \
  F(void, Login,                                                                    \
    (const std::string& username, const std::string& password, const std::string& server, \
     uint16_t port),                                                                \
    (username, password, server, port))                                             \
  F(void, CancelLogin, (), ())                                                      \
  F(void, Logout, (), ())                                                           \
  F(std::vector<std::string>, GetServerFeatures, (), ())

// Buddy manager.
#define TOVO_BUDDY_SIGNALS(N, S)                                                              \
  N(void, ReceivedSearchFields, (const std::string& xmlSearchFields), (xmlSearchFields))      \
  N(void, ReceivedSearchResults, (const std::string& xmlSearchResults), (xmlSearchResults))   \
  N(void, BuddyUpdate,                                                                        \
    (const std::string& primaryJid, const std::string& bareJid, const std::string& nickname, \
     const mox::UiPolicyBuddyManager::Groups& groups,                                        \
     mox::UiPolicyBuddyNotifications::Subscription subscription),                            \
    (primaryJid, bareJid, nickname, groups, subscription))                                    \
  N(void, BuddyRemoved, (const std::string& primaryJid, const std::string& bareJid),         \
    (primaryJid, bareJid))                                                                    \
  N(void, ReceivedAvatar,                                                                     \
    (const std::string& bareJid, const std::string& mimeType, const std::string& base64Data), \
    (bareJid, mimeType, base64Data))                                                          \
  N(void, ReceivedPresence,                                                                   \
    (const std::string& fullJid, int priority, mox::UiPolicyBuddyManager::PresenceType presence, \
     const std::string& customStatus),                                                       \
    (fullJid, priority, presence, customStatus))                                              \
  N(void, ReceivedCapabilities,                                                               \
    (const std::string& fullJid, const mox::UiPolicyBuddyNotifications::Capabilities& caps),  \
    (fullJid, caps))                                                                          \
  N(void, CallSupportUpdated,                                                                 \
    (const std::string& fullJid, mox::UiPolicyBuddyNotifications::CallSupport support),       \
    (fullJid, support))                                                                       \
  N(void, ReceivedBuddyRequest, (const std::string& bareJid), (bareJid))

#define TOVO_BUDDY_REQUESTS(F)                                                              \
  F(void, RequestRoster, (), ())                                                            \
  F(void, AddBuddy,                                                                         \
    (const std::string& bareJid, const std::string& nickname,                              \
     const mox::UiPolicyBuddyManager::Groups& groups),                                     \
    (bareJid, nickname, groups))                                                            \
  F(void, AcceptBuddy,                                                                      \
    (const std::string& bareJid, const std::string& nickname,                              \
     const mox::UiPolicyBuddyManager::Groups& groups),                                     \
    (bareJid, nickname, groups))                                                            \
  F(void, RejectBuddy, (const std::string& bareJid), (bareJid))                             \
  F(void, UpdateBuddy,                                                                      \
    (const std::string& bareJid, const std::string& nickname,                              \
     const mox::UiPolicyBuddyManager::Groups& groups),                                     \
    (bareJid, nickname, groups))                                                            \
  F(void, RemoveBuddy, (const std::string& bareJid), (bareJid))                             \
  F(void, SetPresence,                                                                      \
    (mox::UiPolicyBuddyManager::PresenceType presence, int priority, std::string statusMessage), \
    (presence, priority, statusMessage))                                                    \
  F(bool, IsDeviceAccount, (const std::string& bareJid), (bareJid))                         \
  F(bool, IsDeviceContact, (const std::string& jid), (jid))

// Message manager. SentChat follows a forwarded SendChat.
#define TOVO_MESSAGE_SIGNALS(N, S)                                                           \
  N(void, ReceivedChat,                                                                      \
    (const std::string& fromBareJid, const std::string& text, bool isXhtml,                 \
     const std::string& lang),                                                              \
    (fromBareJid, text, isXhtml, lang))                                                      \
  N(void, ReceivedChatActivity,                                                              \
    (const std::string& fromBareJid, mox::UiPolicyMessageManager::ChatActivity activity),    \
    (fromBareJid, activity))                                                                 \
  N(void, ReceivedMessage,                                                                   \
    (mox::UiPolicyMessageNotifications::MessageType type, const std::string& from,          \
     const std::string& subject, const std::string& text, bool isXhtml,                     \
     const std::string& lang),                                                              \
    (type, from, subject, text, isXhtml, lang))                                              \
  S(SentChat, (const std::string& bareJid, const std::string& text, bool isXhtml,           \
               const std::string& lang))

#define TOVO_MESSAGE_REQUESTS(F)                                                        \
  F(void, SendChatActivity,                                                             \
    (const std::string& bareJid, mox::UiPolicyMessageManager::ChatActivity activity),   \
    (bareJid, activity))

// Call manager. CallCreated is re-emitted with the full JID first.
#define TOVO_CALL_SIGNALS(N, S)                                                                \
  S(CallCreated, (const std::string& fullJid, const std::string& callId, bool initiator,      \
                  bool audio, bool video))                                                     \
  N(void, CallDestroyed, (const std::string& callId, mox::CallDisposition::Enum disposition), \
    (callId, disposition))                                                                     \
  N(void, CallStateChanged,                                                                    \
    (const std::string& callId, mox::UiPolicyCallNotifications::CallState state),             \
    (callId, state))                                                                           \
  N(void, CallActivated, (const std::string& callId), (callId))                                \
  N(void, RemoteAudioMute, (const std::string& callId, int channelId, bool mute),             \
    (callId, channelId, mute))                                                                 \
  N(void, RemoteVideoMute, (const std::string& callId, int channelId, bool mute),             \
    (callId, channelId, mute))                                                                 \
  N(void, RemoteHold, (const std::string& callId, bool hold), (callId, hold))                  \
  N(void, RemoteVideoAvailable, (const std::string& callId, int channelId, bool available),   \
    (callId, channelId, available))                                                            \
  N(void, RemoteVideoSize,                                                                     \
    (const std::string& callId, int channelId, unsigned short width, unsigned short height),  \
    (callId, channelId, width, height))                                                        \
  N(void, LocalAudioMute, (const std::string& callId, int channelId, bool mute),              \
    (callId, channelId, mute))                                                                 \
  N(void, LocalVideoMute, (const std::string& callId, int channelId, bool mute),              \
    (callId, channelId, mute))                                                                 \
  N(void, LocalHold, (const std::string& callId, bool hold), (callId, hold))                   \
  N(void, SpeakerUpdate, (const std::string& callId, int channelId, bool mute, float volume), \
    (callId, channelId, mute, volume))                                                         \
  N(void, EncryptionStatus, (const std::string& callId, bool enabled), (callId, enabled))

#define TOVO_CALL_REQUESTS(F)                                                                 \
  F(void, SetAutoAnswer, (int mode), (mode))                                                  \
  F(bool, Call, (const std::string& fullJid, bool withVideo), (fullJid, withVideo))           \
  F(void, HangUp, (const std::string& callId), (callId))                                      \
  F(void, Answer, (const std::string& callId, bool withVideo), (callId, withVideo))           \
  F(void, Reject, (const std::string& callId), (callId))                                      \
  F(void, SetVideoWindow,                                                                     \
    (const std::string& callId, mox::NativeHandle window, uint16_t left, uint16_t top,       \
     uint16_t right, uint16_t bottom, int flags),                                            \
    (callId, window, left, top, right, bottom, flags))                                        \
  F(void, SetVideoWindowPosition,                                                             \
    (const std::string& callId, mox::NativeHandle window, float x, float y, float width,     \
     float height),                                                                          \
    (callId, window, x, y, width, height))                                                    \
  F(void, GrabVideoImage, (const std::string& callId, std::string first, std::string second), \
    (callId, first, second))                                                                  \
  F(void, SetVideoWindowOverlay,                                                              \
    (const std::string& callId, mox::NativeHandle window, mox::NativeHandle bitmap,          \
     mox::NativeHandle mask, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,   \
     uint32_t colorKey, int flags, float alpha),                                             \
    (callId, window, bitmap, mask, left, top, right, bottom, colorKey, flags, alpha))         \
  F(void, RepaintVideo, (const std::string& callId), (callId))                                \
  F(void, sw_ShowVideo, (const std::string& callId, bool show), (callId, show))               \
  F(void, sw_SetVideoBitmapOverlay,                                                           \
    (const std::string& callId, mox::NativeHandle window, mox::NativeHandle bitmap,          \
     int32_t value, int x, int y, uint32_t colorKey, int flags, float alpha),                \
    (callId, window, bitmap, value, x, y, colorKey, flags, alpha))                            \
  F(void, sw_SetVideoBitmapOverlay,                                                           \
    (const std::string& callId, mox::NativeHandle window, mox::NativeHandle bitmap, int x,   \
     int y, uint32_t colorKey, int flags, float alpha),                                      \
    (callId, window, bitmap, x, y, colorKey, flags, alpha))                                   \
  F(void, sw_SetVideoWindowPosition,                                                          \
    (const std::string& callId, float x, float y, float width, float height),                \
    (callId, x, y, width, height))                                                            \
  F(void, sw_SetVideoWindowOpacity, (float opacity), (opacity))                               \
  F(void, SetSpeaker, (const std::string& callId, int channelId, bool mute, float volume),   \
    (callId, channelId, mute, volume))                                                        \
  F(void, MuteAudio, (const std::string& callId, int channelId, bool mute),                  \
    (callId, channelId, mute))                                                                \
  F(void, MuteVideo, (const std::string& callId, int channelId, bool mute),                  \
    (callId, channelId, mute))                                                                \
  F(void, Hold, (const std::string& callId, bool onHold), (callId, onHold))                   \
  F(bool, GetAudioStatistics, (const std::string& callId, mox::StatisticsMap& statistics),   \
    (callId, statistics))                                                                     \
  F(bool, GetVideoStatistics, (const std::string& callId, mox::StatisticsMap& statistics),   \
    (callId, statistics))

// Multimedia manager. The two codec-priority signals come from the proxy's
// own setters.
#define TOVO_MULTIMEDIA_SIGNALS(N, S)                                                       \
  N(void, CurrentAudioCaptureDeviceRemoved, (), ())                                         \
  N(void, CurrentAudioRenderDeviceRemoved, (), ())                                          \
  N(void, CurrentVideoCaptureDeviceRemoved, (), ())                                         \
  N(void, AudioCaptureDeviceAvailable, (const std::string& device), (device))               \
  N(void, AudioRenderDeviceAvailable, (const std::string& device), (device))                \
  N(void, VideoCaptureDeviceAvailable, (const std::string& device), (device))               \
  S(SetAudioCodecPriorities, (const AudioCodecList& codecs))                                \
  S(SetVideoCodecPriorities, (const VideoCodecList& codecs))                                \
  N(void, MicGainChanged, (float fVal), (fVal))                                             \
  N(void, SpeakerLevelChanged, (float fVal), (fVal))                                        \
  N(void, DeviceArrived, (const std::string& device), (device))                             \
  N(void, DeviceRemoved, (const std::string& device), (device))

#define TOVO_MULTIMEDIA_REQUESTS(F)                                                         \
  F(void, sw_SetVideoWindow, (mox::NativeHandle window), (window))                          \
  F(void, sw_ShowCaptureVideo, (bool show), (show))                                         \
  F(void, sw_SetCaptureVideoBitmapOverlay,                                                  \
    (mox::NativeHandle window, mox::NativeHandle bitmap, int x, int y, uint32_t colorKey,  \
     int flags, float alpha),                                                              \
    (window, bitmap, x, y, colorKey, flags, alpha))                                         \
  F(void, sw_SetCaptureWindowPosition, (float x, float y, float width, float height),      \
    (x, y, width, height))                                                                  \
  F(void, sw_SetCaptureWindowOpacity, (float opacity), (opacity))                           \
  F(std::vector<std::string>, GetAudioCaptureDevices, (), ())                               \
  F(std::vector<std::string>, GetAudioRenderDevices, (), ())                                \
  F(std::vector<std::string>, GetVideoCaptureDevices, (), ())                               \
  F(std::string, GetCurrentVideoCaptureDevice, (), ())                                      \
  F(void, SetAudioCaptureDevice, (const std::string& device), (device))                     \
  F(void, SetAudioRenderDevice, (const std::string& device), (device))                      \
  F(void, SetVideoCaptureDevice, (const std::string& device), (device))                     \
  F(void, SetCaptureWindow,                                                                 \
    (mox::NativeHandle window, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom), \
    (window, left, top, right, bottom))                                                     \
  F(void, SetCaptureWindowPosition, (float x, float y, float width, float height),         \
    (x, y, width, height))                                                                  \
  F(void, SetCaptureWindowOverlay,                                                          \
    (mox::NativeHandle window, mox::NativeHandle bitmap, mox::NativeHandle mask,           \
     uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint32_t colorKey,      \
     int flags, float alpha),                                                              \
    (window, bitmap, mask, left, top, right, bottom, colorKey, flags, alpha))               \
  F(void, ShowCaptureVideo, (bool show), (show))                                            \
  F(void, RepaintCaptureVideo, (), ())                                                      \
  F(void, GrabCaptureVideoImage, (const std::string& first, const std::string& second),    \
    (first, second))                                                                        \
  F(float, GetMicLevel, (), ())                                                             \
  F(void, SetMicLevel, (float level), (level))                                              \
  F(float, GetSpeakerLevel, (), ())                                                         \
  F(void, SetSpeakerLevel, (float level), (level))

// The policy's general notices.
#define TOVO_MANAGER_SIGNALS(N, S)                                                        \
  N(void, ShowProgress, (bool show, const std::string& info, float pct), (show, info, pct)) \
  N(void, SystemFailure, (const std::string& description), (description))                 \
  N(void, Error,                                                                          \
    (int level, int code, const std::string& shortDescription,                           \
     const std::string& longDescription),                                                \
    (level, code, shortDescription, longDescription))

#define TOVO_MANAGER_REQUESTS(F) F(mox::UiPolicyManager::NameValueList, GetNameValueList, (), ())

// File transfers.
#define TOVO_FILETRANSFER_SIGNALS(N, S)                                                      \
  N(void, TransferCreated,                                                                   \
    (const std::string& xferid, const mox::TransferManifest& manifest,                      \
     const std::string& remote, bool initiatedLocally),                                     \
    (xferid, manifest, remote, initiatedLocally))                                            \
  N(void, TransferDestroyed, (const std::string& xferid, int disposition),                  \
    (xferid, disposition))                                                                   \
  N(void, Transferring, (const std::string& xferid), (xferid))                               \
  N(void, Canceled, (const std::string& xferid), (xferid))                                   \
  N(void, Failed, (const std::string& xferid), (xferid))                                     \
  N(void, Complete, (const std::string& xferid), (xferid))                                   \
  N(void, Paused, (const std::string& xferid, bool paused, bool locally),                   \
    (xferid, paused, locally))                                                               \
  N(void, ProgressUpdated,                                                                   \
    (const std::string& xferid, const std::string& itemName, unsigned int progress,         \
     unsigned int totalSize),                                                               \
    (xferid, itemName, progress, totalSize))                                                 \
  N(void, Encryption, (const std::string& xferid, bool enabled), (xferid, enabled))

#define TOVO_FILETRANSFER_REQUESTS(F)                                                      \
  F(void, SetDefaultTransferFolder, (const std::string& folder), (folder))                 \
  F(std::string, GetDefaultTransferFolder, (), ())                                         \
  F(void, ShareFiles, (const std::string& remoteJid, const std::vector<std::string>& files), \
    (remoteJid, files))                                                                    \
  F(void, AcceptTransfer, (const std::string& xferid, const std::string& folder),         \
    (xferid, folder))                                                                      \
  F(void, RejectTransfer, (const std::string& xferid), (xferid))                           \
  F(void, CancelTransfer, (const std::string& xferid), (xferid))                           \
  F(void, PauseTransfer, (const std::string& xferid, bool pause), (xferid, pause))         \
  F(std::string, GetTransferRemoteJid, (const std::string& xferid), (xferid))              \
  F(bool, IsTransferPaused, (const std::string& xferid), (xferid))                         \
  F(mox::StartTime, GetTransferStartTime, (const std::string& xferid), (xferid))           \
  F(int, GetTransferDuration, (const std::string& xferid), (xferid))                       \
  F(std::string, GetTransferDestination, (const std::string& xferid, int item), (xferid, item))

// Motion control.
#define TOVO_MOTION_SIGNALS(N, S)                                                               \
  N(void, MotionControlGranted, (const std::string& callId, bool granted), (callId, granted))   \
  N(void, MotionChange, (const std::string& callId, float speed, float turn),                  \
    (callId, speed, turn))                                                                      \
  N(void, MotionStateChanged,                                                                   \
    (const std::string& callId, mox::UiPolicyMotionNotifications::MotionState state),          \
    (callId, state))                                                                            \
  N(void, MotorOverCurrent, (const std::string& callId, bool left, bool right),                \
    (callId, left, right))                                                                      \
  N(void, MotorStuck, (const std::string& callId, bool left, bool right), (callId, left, right)) \
  N(void, EmergencyStop,                                                                        \
    (const std::string& callId, mox::UiPolicyMotionNotifications::EStopReason reason),         \
    (callId, reason))                                                                           \
  N(void, Parked, (const std::string& callId, bool parked), (callId, parked))                   \
  N(void, NorthStarInRange,                                                                     \
    (const std::string& callId, bool inRange, float angle, float distance),                    \
    (callId, inRange, angle, distance))                                                         \
  N(void, FoundDock, (const std::string& callId, float angle, float distance),                 \
    (callId, angle, distance))                                                                  \
  N(void, IrObstacleAvoidanceUpdate, (const std::string& callId, bool enabled),                \
    (callId, enabled))                                                                          \
  N(void, AutoDockStatusUpdate,                                                                 \
    (const std::string& callId, bool enabled, bool dockDetected, bool docked),                 \
    (callId, enabled, dockDetected, docked))                                                    \
  N(void, TurboModeActive, (const std::string& callId, bool active), (callId, active))          \
  N(void, TurnInPlaceStatus, (const std::string& callId, bool completed), (callId, completed))  \
  N(void, TurboModeEnabled, (const std::string& callId, bool enabled), (callId, enabled))

#define TOVO_MOTION_REQUESTS(F)                                                              \
  F(void, RequestMotionControl, (const std::string& callId, bool request), (callId, request)) \
  F(void, Drive,                                                                             \
    (const std::string& callId, float speed, float turn, bool first, bool second),          \
    (callId, speed, turn, first, second))                                                    \
  F(void, Move, (const std::string& callId, float amount), (callId, amount))                 \
  F(void, Turn, (const std::string& callId, float amount), (callId, amount))                 \
  F(void, Stop, (const std::string& callId), (callId))                                       \
  F(void, Halt, (const std::string& callId), (callId))                                       \
  F(void, EnableIrObstacleAvoidance, (const std::string& callId, bool enable),              \
    (callId, enable))                                                                        \
  F(void, EnableAutoDocking, (const std::string& callId, bool enable), (callId, enable))     \
  F(void, StartTurnInPlace, (const std::string& callId, float amount), (callId, amount))

// Camera control.
#define TOVO_CAMERA_SIGNALS(N, S)                                                             \
  N(void, CameraPanUpdated, (const std::string& callId, float pan), (callId, pan))            \
  N(void, CameraTiltUpdated, (const std::string& callId, float tilt), (callId, tilt))         \
  N(void, CameraZoomUpdated, (const std::string& callId, float zoom), (callId, zoom))         \
  N(void, CameraAutoModeUpdated, (const std::string& callId, bool autoMode), (callId, autoMode)) \
  N(void, CameraSelectionUpdated,                                                             \
    (const std::string& callId, const std::vector<std::string>& cameras,                     \
     const std::string& currentCamera),                                                      \
    (callId, cameras, currentCamera))                                                         \
  N(void, CameraSelectionInitiated, (const std::string& callId, const std::string& currentCamera), \
    (callId, currentCamera))                                                                  \
  N(void, RemoteSnapshotEnabled, (const std::string& callId, bool enabled), (callId, enabled)) \
  N(void, RemoteSnapshotInitiated, (const std::string& callId, const std::string& snapshotId), \
    (callId, snapshotId))                                                                     \
  N(void, RemoteSnapshotTransfer,                                                             \
    (const std::string& callId, const std::string& snapshotId, const std::string& xferid),   \
    (callId, snapshotId, xferid))                                                             \
  N(void, RemoteSnapshotFailed,                                                               \
    (const std::string& callId, const std::string& snapshotId, int error,                    \
     const std::string& text),                                                               \
    (callId, snapshotId, error, text))

#define TOVO_CAMERA_REQUESTS(F)                                                             \
  F(void, SetCameraPan, (const std::string& callId, float pan), (callId, pan))              \
  F(void, SetCameraTilt, (const std::string& callId, float tilt), (callId, tilt))           \
  F(void, SetCameraZoom, (const std::string& callId, float zoom), (callId, zoom))           \
  F(void, SelectCamera, (const std::string& callId, const std::string& camera), (callId, camera)) \
  F(void, CameraUp, (const std::string& callId), (callId))                                  \
  F(void, CameraDown, (const std::string& callId), (callId))                                \
  F(void, EnableAutoCamera, (const std::string& callId, bool enable), (callId, enable))     \
  F(void, SetLights, (const std::string& callId, mox::UiPolicyCameraControl::LightLevel level), \
    (callId, level))                                                                        \
  F(void, RemoteSnapshot, (const std::string& callId), (callId))

// Remote audio control.
#define TOVO_REMOTEAUDIO_SIGNALS(N, S)                                                     \
  N(void, RemoteAudioControlUpdated,                                                       \
    (const std::string& fulljid, bool granted,                                            \
     mox::UiPolicyRemoteAudioNotifications::RevokeReason reason),                         \
    (fulljid, granted, reason))                                                            \
  N(void, RemoteSpeakerLevelUpdated, (const std::string& fulljid, float level),           \
    (fulljid, level))                                                                      \
  N(void, RemoteMicSelectionUpdated,                                                       \
    (const std::string& fulljid, mox::MicSelection::Enum selection), (fulljid, selection))

#define TOVO_REMOTEAUDIO_REQUESTS(F)                                                        \
  F(void, RequestRemoteAudioControl, (const std::string& fullJid, bool request, bool second), \
    (fullJid, request, second))                                                             \
  F(void, SetRemoteSpeakerLevel, (const std::string& fullJid, float level), (fullJid, level)) \
  F(void, RequestRemoteSpeakerLevel, (const std::string& fullJid), (fullJid))               \
  F(void, SetRemoteMicSelection, (const std::string& fullJid, mox::MicSelection::Enum selection), \
    (fullJid, selection))                                                                   \
  F(void, RequestRemoteMicSelection, (const std::string& fullJid), (fullJid))

// Remote status.
#define TOVO_REMOTESTATUS_SIGNALS(N, S)                                                       \
  N(void, StatusSubscribed, (const std::string& fullJid, bool subscribed), (fullJid, subscribed)) \
  N(void, BumperSensors, (const std::string& fullJid, bool lBumper, bool rBumper),           \
    (fullJid, lBumper, rBumper))                                                              \
  N(void, ProximitySensors,                                                                   \
    (const std::string& fullJid, bool lWall, bool rWall, bool lCliff, bool rCliff, bool table, \
     bool rearDrop, bool rearWall),                                                          \
    (fullJid, lWall, rWall, lCliff, rCliff, table, rearDrop, rearWall))                       \
  N(void, VoiceUpdate, (const std::string& callId, bool speech, float angle, float level),   \
    (callId, speech, angle, level))                                                           \
  N(void, PowerInfo,                                                                          \
    (const std::string& fullJid, mox::UiPolicyRemoteStatusNotifications::Level level,        \
     unsigned short percent, float voltage, bool charging, float involts, bool docked,       \
     bool extpower),                                                                         \
    (fullJid, level, percent, voltage, charging, involts, docked, extpower))                  \
  N(void, WifiStrength,                                                                       \
    (const std::string& fullJid, mox::UiPolicyRemoteStatusNotifications::Level level,        \
     mox::UiPolicyRemoteStatusNotifications::ConnectionType type, bool edge),                \
    (fullJid, level, type, edge))                                                             \
  N(void, MotionDetected, (const std::string& fullJid), (fullJid))

#define TOVO_REMOTESTATUS_REQUESTS(F) \
  F(void, SubscribeStatus, (const std::string& fullJid, bool subscribe), (fullJid, subscribe))

// Network manager (no policy of this program has one).
#define TOVO_NETWORK_REQUESTS(F) F(void, SetNetworkOption, (int32_t value), (value))

#endif  // COMMON_POLICYPROXY_PROXYTABLES_H_
