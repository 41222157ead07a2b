// The whole content of a chat window: a call pane (the call's video with
// the robot's side and bottom panes and a toolbar of call buttons) above
// the text chat, in a vertical splitter. It switches buttons and panes
// between four call modes (0 no call, 1 in progress, 2 ringing here, 3
// calling out), forwards the buttons to the chat's call control and the
// chat manager, writes the call's events into the transcript as status
// lines, keeps the window title's status suffix with the call clock, and
// once a second turns the call's statistics into the device pane's
// network health.
//
// UI thread only. Made by its ChatWindow with the session and the chat
// (neither owned); the window calls detach() before it deletes the view,
// and the view never ends a call by being destroyed.
#ifndef COMMON_UI_CHATVIEW_H_
#define COMMON_UI_CHATVIEW_H_

#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/textcontrol.h"
#include "basepolicy/uipolicytypes.h"
#include "libmoxxmpp/calldisposition.h"

class CallView;
class DebugDialog;
class DeviceView;
class QAction;
class QFrame;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QGridLayout;
class SideDeviceView;
class TextChatView;

// The view's form: the object names are binding (slots connect by them).
class Ui_ChatView {
 public:
  void setupUi(QWidget* view);

  QVBoxLayout* verticalLayout;
  QFrame* viewWrapper;
  QGridLayout* gridLayout;
  QSplitter* chatViewSplitter;
  QWidget* callPane;
  QVBoxLayout* verticalLayout_2;
  QHBoxLayout* horizontalLayout_2;
  CallView* videoPane;
  SideDeviceView* sideDevicePane;
  QFrame* callToolbarWrapper;
  QVBoxLayout* verticalLayout_3;
  QFrame* callToolbar;
  QHBoxLayout* horizontalLayout_13;
  QWidget* callBtnWrapper;
  QHBoxLayout* horizontalLayout_3;
  QWidget* leftBtnPanel;
  QHBoxLayout* horizontalLayout;
  QPushButton* answerBtn;
  QPushButton* rejectBtn;
  QPushButton* leaveBtn;
  QPushButton* hangupBtn;
  QPushButton* callBtn;
  QPushButton* videoBtn;
  QPushButton* visitBtn;
  QPushButton* muteBtn;
  QFrame* frameSplitMute;
  QHBoxLayout* horizontalLayout_4;
  QPushButton* videoMuteBtn;
  QPushButton* audioMuteBtn;
  QPushButton* snapshotBtn;
  QPushButton* sendFilesBtn;
  QWidget* centerBtnPanel;
  QHBoxLayout* horizontalLayout_12;
  QWidget* rightBtnPanel;
  QHBoxLayout* horizontalLayout_11;
  QPushButton* helpBtn;
  QPushButton* textChatBtn;
  QToolButton* optionBtn;
  DeviceView* devicePane;
  TextChatView* textChatView;
};

class ChatView : public QWidget {
  Q_OBJECT

 public:
  enum CallMode { kNoCall = 0, kInProgress = 1, kIncoming = 2, kOutgoing = 3 };
  // How long a call runs before its statistics count for the health.
  static constexpr qint64 kHealthGraceMs = 15000;
  // Round trips above these are poor and bad.
  static constexpr int kPoorRoundTripMs = 250;
  static constexpr int kBadRoundTripMs = 2000;

  ChatView(MoxSession* session, Chat* chat, QWidget* parent = nullptr);
  ~ChatView() override;
  ChatView(const ChatView&) = delete;
  ChatView& operator=(const ChatView&) = delete;

  Chat* chat() const { return m_chat; }
  CallView* callView() const;
  const Ui_ChatView& ui() const { return ui_; }
  int callMode() const { return m_callMode; }
  int muteState() const { return m_muteState; }
  bool clockRunning() const { return m_clockRunning; }
  bool clockStarted() const { return m_clockStarted; }
  bool callTimerActive() const;
  // The call's diagnostics window: made with the chat's first call, owned,
  // deleted by detach(); null before. The call's window shows first: the
  // dialog is made one turn of the event loop later, or here when asked
  // for before that.
  DebugDialog* debugDialog();

  void setCallMode(int mode);
  // 0 nothing muted, 1 audio, 2 video, 3 both.
  void setMuteState(int state);
  // The window title's suffix: |suffix|, or "- " and the contact's status.
  void updateTitle(const QString& suffix);
  // Hands |text| to the transcript as a line of the program's own (markup
  // kept) unless it is blank.
  void addStatusLine(const QString& text);
  void setFullScreen(bool on);
  // Lets go of everything the view listens to; the chat pointer stays.
  void detach();

  // The milliseconds since the call clock started; by default the view's
  // own elapsed timer. Tests hand in their own.
  void setClock(std::function<qint64()> elapsedMs) { m_clock = std::move(elapsedMs); }
  // What asks the user for files to send (a multiple-file open dialog by
  // default): parent, caption, starting folder.
  using FileChooser = std::function<QStringList(QWidget*, const QString&, const QString&)>;
  void setFileChooser(FileChooser chooser) { m_chooseFiles = std::move(chooser); }
  // The folder the send dialog starts in, shared by every view.
  static QString lastSendFolder();

  // " at 3:05 PM on Tuesday" for |now|.
  static QString timeStamp(const QDateTime& now);
  // The line of a call state (1 calling, 2 ringing here), empty otherwise.
  QString callEventText(int state) const;
  // The text inside the red line of |disposition| for |name| (HTML).
  static QString dispositionText(int disposition, const QString& name, const QString& stamp);
  // "00:59", "03:02:05", "100:00:00".
  static QString clockText(qint64 ms);
  // The health of a call from its two statistics queries: 0 good, 1 poor,
  // 2 bad; |optimizing| tells whether the optimizing notice shows.
  static int networkHealth(bool videoRead, const mox::StatisticsMap& video, bool audioRead,
                           const mox::StatisticsMap& audio, bool inProgress, bool* optimizing);
  // The display name of the chat's contact, HTML-encoded for a status line.
  QString encodedName() const;
  // The help page shown by "?".
  static QString helpPage();

 public Q_SLOTS:
  void showDebugWin();

 Q_SIGNALS:
  void cameraTiltUp();
  void cameraTiltDown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private Q_SLOTS:
  // A robot takes the picture and sends it as a transfer; with a person the
  // remote video is grabbed here (takeSnapshot).
  void on_snapshotBtn_clicked();
  // Grabs the remote video into a private temporary file and saves it as
  // the next free SnapshotN.jpg of the download folder, created exclusively.
  // The saved path, or empty when nothing was saved.
  QString takeSnapshot();
  void on_sendFilesBtn_clicked();
  // The robot's cliff detection changed: warns once per call when it turns
  // off, unless "warnings/showCliffDisabled" says not again.
  void updateObstacleAvoidanceMenu(std::string callId, bool enabled);
  // The robot prepares a picture: the device pane waits (unless full screen).
  void handleRemoteSnapshotInitiated(std::string callId, std::string snapshotId);
  void handleRemoteSnapshotTransfer(std::string callId, std::string snapshotId,
                                    std::string transferId);
  void handleRemoteSnapshotFailed(std::string callId, std::string snapshotId, int error,
                                  std::string text);
  void on_showChatBtn_clicked() {}
  void on_speakersBtn_clicked(bool) {}
  void on_micBtn_clicked(bool) {}
  void volumePopupFinished(int) {}
  void presenceChanged(Resource::Presence) {}
  void on_pipBtn_clicked();
  void on_audio_call();
  void on_video_call();
  void callTimerTimeout();
  void on_muteBtn_clicked();
  void on_videoMuteBtn_clicked();
  void on_audioMuteBtn_clicked();
  void on_rejectBtn_clicked();
  void on_answerBtn_clicked();
  void on_hangupBtn_clicked();
  void on_leaveBtn_clicked();
  void on_helpBtn_clicked();
  void on_optionBtn_clicked();
  void on_textChatBtn_clicked();
  void muteAudio(bool enabled);
  void muteVideo(bool enabled);
  void callControlChangedHandler();
  void callStateChangedHandler(CallControl::CallState state);
  void callDispositionChangedHandler(mox::CallDisposition::Enum disposition);
  void textControlChangedHandler();
  void textChatHandler();
  void incomingActivityHandler(TextControl::ChatActivity activity);
  void motionControlChangedHandler();
  void motionAccessChanged(bool access);
  void motionChangedHandler(float speed, float angle, bool autoCamera);
  void callSupportChanged(Resource::CallSupport support);
  void remoteVideoAvailable(const std::string& callId, int channelId, bool available);
  void contactUpdated();
  void updateOptionMenu();
  void optionMenuTriggered(QAction* action);
  void toggleTextChat(bool show);
  void toggleDeviceView(bool show);

 private:
  Contact* contact() const;
  CallControl* callControl() const;
  bool robotCapability() const;
  bool robotContact() const;
  bool robotOrType3() const;
  bool videoCall() const;
  void hangUp();
  void limitCallPane(bool limit);
  // Makes the diagnostics window that callControlChangedHandler left due.
  void makeDebugDialog();
  qint64 elapsedMs() const;
  void startClock();
  void disconnectAll(QList<QMetaObject::Connection>* connections);

  Ui_ChatView ui_;
  QPointer<MoxSession> m_session;
  QPointer<Chat> m_chat;
  int m_callMode = kNoCall;
  int m_muteState = 0;
  QTimer* m_callTimer;             // Qt child, 1000 ms.
  QElapsedTimer m_callTime;        // Started with the call clock.
  bool m_clockStarted = false;
  bool m_clockRunning = false;
  QMenu* m_optionMenu = nullptr;   // Qt child.
  DebugDialog* m_debugDialog = nullptr;  // Owned; a top-level window.
  bool m_debugDialogDue = false;         // Made at the next turn of the loop.
  // The robot's last motion, for a diagnostics window made after it came.
  bool m_motionKnown = false;
  float m_lastSpeed = 0, m_lastAngle = 0;
  bool m_localVideoOptionEnabled = false;
  bool m_cliffDetectionEnabled = true;
  std::string m_lastCliffCallId;
  std::function<qint64()> m_clock;
  FileChooser m_chooseFiles;
  // What the view listens to, undone by detach(): the chat, its contact,
  // the proxies and the automation server; and those of the current text,
  // call and motion controls, undone when they change.
  QList<QMetaObject::Connection> m_connections;
  QList<QMetaObject::Connection> m_textConnections;
  QList<QMetaObject::Connection> m_callConnections;
  QList<QMetaObject::Connection> m_motionConnections;
  QList<QMetaObject::Connection> m_devicePaneConnections;
};

#endif  // COMMON_UI_CHATVIEW_H_
