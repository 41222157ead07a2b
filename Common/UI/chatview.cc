/*
 * Runs a chat window: it shows the toolbar buttons and panes that fit the call, writes call events
 * into the text chat, and keeps the title, call clock and network health current. Signals from the
 * chat lead to the "ChangedHandler" methods, which reconnect to the new call, text or motion
 * control; callStateChangedHandler() then picks a mode and setCallMode() arranges the widgets.
 * Connections are kept in lists by origin, so one group can be replaced alone and detach() can
 * drop them all. Snapshots, file sending and the cliff warning hang on the same session.
 */
#include "Common/UI/chatview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QSound>
#include <QTemporaryDir>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/motioncontrol.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/callview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/messagestyle.h"
#include "Common/UI/textchatview.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/app/sidedeviceview.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/shell/notifications.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

namespace {

const QString kRes = QStringLiteral(":/MoxDesktop/Resources/");
// The call notice of an optimizing connection on the robot's video.
constexpr int kOptimizingStatus = 4;

QIcon resourceIcon(const char* name) { return QIcon(kRes + QLatin1String(name)); }

// The object name does double work: the style sheet selects buttons by it, and
// connectSlotsByName() finds slots such as on_muteBtn_clicked through it. Without a focus policy a
// click on the toolbar does not take the keyboard focus away from the video.
QPushButton* toolbarButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

const char kSplitterStyle[] =
    "QSplitter::handle { background-color: white; background-image: "
    "url(:/MoxDesktop/Resources/innerShadow.png); background-repeat: repeat-x; "
    "border-top: 1px solid rgb(40,40,40); }";
const char kToolbarWrapperStyle[] =
    "#callToolbarWrapper { background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, "
    "y2:1, stop:0 rgb(70,70,70), stop:1 rgb(40,40,40)); border-top: 1px solid "
    "rgba(255,255,255,40); border-bottom: 1px solid black; }";
// The buttons' pictures are drawn from colours: the tree of pictures has
// none of the call buttons' images.
const char kButtonsStyle[] =
    "QPushButton { font-weight: bold; font-size: 11px; color: white; height: 22px; "
    "padding: 0px 8px; border: 1px solid rgb(20,20,20); border-radius: 4px; "
    "background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(90,90,90), "
    "stop:1 rgb(55,55,55)); }\n"
    "QPushButton:disabled { color: rgb(130,130,130); }\n"
    "#answerBtn { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
    "rgb(90,170,70), stop:1 rgb(40,120,30)); }\n"
    "#rejectBtn, #leaveBtn, #hangupBtn { background-color: qlineargradient(x1:0, y1:0, x2:0, "
    "y2:1, stop:0 rgb(200,70,60), stop:1 rgb(150,30,25)); }\n"
    "QPushButton:checked, QPushButton[mute=\"true\"] { color: #ffa82c; background-color: "
    "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(110,80,40), stop:1 rgb(70,50,20)); }";

// The presence names of the title; empty for a value outside them.
QString presenceName(int presence) {
  switch (presence) {
    case 0: return QObject::tr("Available");
    case 1: return QObject::tr("Chatting");
    case 2: return QObject::tr("Away");
    case 3: return QObject::tr("Extended Away");
    case 4: return QObject::tr("Busy");
    case 5: return QObject::tr("Offline");
    default: return QString();
  }
}

// "Round-Trip Time (ms)" as a decimal integer, 0 when absent or no number.
int roundTripOf(const mox::StatisticsMap& stats) {
  // The value is text and is parsed strictly: " 120 " gives 120 after trimming, while "12.5" fails
  // to parse and gives 0, the same as a missing entry.
  auto it = stats.find("Round-Trip Time (ms)");
  if (it == stats.end()) return 0;
  bool ok = false;
  const int value = QString::fromStdString(it->second).trimmed().toInt(&ok);
  return ok ? value : 0;
}

// A map without a "State" entry counts as not connected. networkHealth() therefore asks this just
// for statistics that were really read.
bool connectedIn(const mox::StatisticsMap& stats) {
  auto it = stats.find("State");
  return it != stats.end() && it->second == "Connected";
}

}  // namespace

// Builds a vertical splitter with the call pane above and the text chat below. The call pane
// stacks the video with its side panel, the toolbar and the dashboard. Buttons for all modes are
// created here once; setCallMode() later shows and hides them, so their order in the layouts is
// their order on screen in each mode.
void Ui_ChatView::setupUi(QWidget* view) {
  view->setObjectName(QStringLiteral("ChatView"));
  view->resize(1350, 335);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view->setFocusPolicy(Qt::NoFocus);
  view->setAttribute(Qt::WA_StyledBackground, true);
  view->setStyleSheet(QStringLiteral("#ChatView { background: rgb(35,35,35); }"));

  verticalLayout = new QVBoxLayout(view);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  viewWrapper = new QFrame(view);
  viewWrapper->setObjectName(QStringLiteral("viewWrapper"));
  viewWrapper->setStyleSheet(QStringLiteral("#viewWrapper { background: transparent; border: none; }"));
  gridLayout = new QGridLayout(viewWrapper);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->setSpacing(0);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  chatViewSplitter = new QSplitter(Qt::Vertical, viewWrapper);
  chatViewSplitter->setObjectName(QStringLiteral("chatViewSplitter"));
  chatViewSplitter->setHandleWidth(5);
  chatViewSplitter->setChildrenCollapsible(false);
  chatViewSplitter->setLineWidth(0);
  chatViewSplitter->setStyleSheet(QLatin1String(kSplitterStyle));

  callPane = new QWidget(chatViewSplitter);
  callPane->setObjectName(QStringLiteral("callPane"));
  verticalLayout_2 = new QVBoxLayout(callPane);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(0);
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setSpacing(0);
  horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
  videoPane = new CallView(callPane);
  videoPane->setObjectName(QStringLiteral("videoPane"));
  sideDevicePane = new SideDeviceView(callPane);
  sideDevicePane->setObjectName(QStringLiteral("sideDevicePane"));
  horizontalLayout_2->addWidget(videoPane, 1);
  horizontalLayout_2->addWidget(sideDevicePane);
  verticalLayout_2->addLayout(horizontalLayout_2, 1);

  callToolbarWrapper = new QFrame(callPane);
  callToolbarWrapper->setObjectName(QStringLiteral("callToolbarWrapper"));
  callToolbarWrapper->setFrameShape(QFrame::StyledPanel);
  callToolbarWrapper->setFrameShadow(QFrame::Raised);
  callToolbarWrapper->setStyleSheet(QLatin1String(kToolbarWrapperStyle));
  callToolbarWrapper->setProperty("mode", QStringLiteral("1"));
  verticalLayout_3 = new QVBoxLayout(callToolbarWrapper);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(0);
  verticalLayout_3->setContentsMargins(0, 0, 0, 0);
  callToolbar = new QFrame(callToolbarWrapper);
  callToolbar->setObjectName(QStringLiteral("callToolbar"));
  callToolbar->setFixedHeight(36);
  callToolbar->setStyleSheet(QStringLiteral("#callToolbar { background: transparent; }"));
  horizontalLayout_13 = new QHBoxLayout(callToolbar);
  horizontalLayout_13->setObjectName(QStringLiteral("horizontalLayout_13"));
  horizontalLayout_13->setSpacing(0);
  horizontalLayout_13->setContentsMargins(0, 0, 0, 0);
  callBtnWrapper = new QWidget(callToolbar);
  callBtnWrapper->setObjectName(QStringLiteral("callBtnWrapper"));
  callBtnWrapper->setStyleSheet(QLatin1String(kButtonsStyle));
  horizontalLayout_3 = new QHBoxLayout(callBtnWrapper);
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  horizontalLayout_3->setSpacing(2);
  horizontalLayout_3->setContentsMargins(5, 0, 5, 0);

  leftBtnPanel = new QWidget(callBtnWrapper);
  leftBtnPanel->setObjectName(QStringLiteral("leftBtnPanel"));
  horizontalLayout = new QHBoxLayout(leftBtnPanel);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(4);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  answerBtn = toolbarButton(leftBtnPanel, "answerBtn", QObject::tr("Answer"));
  answerBtn->setFixedSize(80, 24);
  rejectBtn = toolbarButton(leftBtnPanel, "rejectBtn", QObject::tr("Reject"));
  rejectBtn->setFixedSize(80, 24);
  leaveBtn = toolbarButton(leftBtnPanel, "leaveBtn", QObject::tr("End Visit"));
  leaveBtn->setFixedHeight(24);
  leaveBtn->setIconSize(QSize(18, 18));
  hangupBtn = toolbarButton(leftBtnPanel, "hangupBtn", QObject::tr("Hangup"));
  hangupBtn->setFixedHeight(24);
  hangupBtn->setIcon(resourceIcon("hangupIcon.png"));
  hangupBtn->setIconSize(QSize(20, 14));
  callBtn = toolbarButton(leftBtnPanel, "callBtn", QObject::tr("Voice"));
  QIcon callIcon = resourceIcon("callActive.png");
  callIcon.addFile(kRes + QStringLiteral("callActiveDisabled.png"), QSize(), QIcon::Disabled);
  callIcon.addFile(kRes + QStringLiteral("balloonDisabled.png"), QSize(), QIcon::Disabled, QIcon::Off);
  callBtn->setIcon(callIcon);
  callBtn->setIconSize(QSize(16, 16));
  videoBtn = toolbarButton(leftBtnPanel, "videoBtn", QObject::tr("Video"));
  QIcon videoIcon = resourceIcon("videoActive.png");
  videoIcon.addFile(kRes + QStringLiteral("videoActiveDisabled.png"), QSize(), QIcon::Disabled);
  videoBtn->setIcon(videoIcon);
  videoBtn->setIconSize(QSize(16, 16));
  visitBtn = toolbarButton(leftBtnPanel, "visitBtn", QObject::tr("Visit"));
  QIcon fileIcon = resourceIcon("fileIcon.png");
  fileIcon.addFile(kRes + QStringLiteral("fileIconDisabled.png"), QSize(), QIcon::Disabled);
  visitBtn->setIcon(fileIcon);
  muteBtn = toolbarButton(leftBtnPanel, "muteBtn", QObject::tr("Mute"));
  muteBtn->setCheckable(true);
  muteBtn->setFixedWidth(55);
  muteBtn->setIconSize(QSize(16, 14));
  frameSplitMute = new QFrame(leftBtnPanel);
  frameSplitMute->setObjectName(QStringLiteral("frameSplitMute"));
  frameSplitMute->setFrameShape(QFrame::NoFrame);
  horizontalLayout_4 = new QHBoxLayout(frameSplitMute);
  horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
  horizontalLayout_4->setSpacing(4);
  horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
  videoMuteBtn = toolbarButton(frameSplitMute, "videoMuteBtn", QObject::tr("Mute Video"));
  videoMuteBtn->setCheckable(true);
  videoMuteBtn->setFixedHeight(27);
  videoMuteBtn->setIconSize(QSize(16, 14));
  // The style colours a button that is checked or has mute set to "true". The property starts
  // false here, and setMuteState() marks the button through its checked state.
  videoMuteBtn->setProperty("mute", false);
  audioMuteBtn = toolbarButton(frameSplitMute, "audioMuteBtn", QObject::tr("Mute Audio"));
  audioMuteBtn->setCheckable(true);
  audioMuteBtn->setFixedHeight(27);
  audioMuteBtn->setIconSize(QSize(16, 14));
  audioMuteBtn->setProperty("mute", false);
  horizontalLayout_4->addWidget(videoMuteBtn);
  horizontalLayout_4->addWidget(audioMuteBtn);
  snapshotBtn = toolbarButton(leftBtnPanel, "snapshotBtn", QObject::tr("Snapshot"));
  snapshotBtn->setIcon(resourceIcon("snapshotIcon.png"));
  snapshotBtn->setIconSize(QSize(16, 16));
  snapshotBtn->setToolTip(QObject::tr("<html><head/><body><p>Take a video snapshot</p></body></html>"));
  sendFilesBtn = toolbarButton(leftBtnPanel, "sendFilesBtn", QObject::tr("Send Files"));
  sendFilesBtn->setMinimumHeight(27);
  sendFilesBtn->setIcon(fileIcon);
  sendFilesBtn->setIconSize(QSize(16, 16));
  // A braced list in a range-for needs one element type, hence the casts from QPushButton and
  // QFrame to QWidget. The order is left to right on screen; hidden buttons take no room.
  for (QWidget* w : {static_cast<QWidget*>(answerBtn), static_cast<QWidget*>(rejectBtn),
                     static_cast<QWidget*>(leaveBtn), static_cast<QWidget*>(hangupBtn),
                     static_cast<QWidget*>(callBtn), static_cast<QWidget*>(videoBtn),
                     static_cast<QWidget*>(visitBtn), static_cast<QWidget*>(muteBtn),
                     static_cast<QWidget*>(frameSplitMute), static_cast<QWidget*>(snapshotBtn),
                     static_cast<QWidget*>(sendFilesBtn)}) {
    horizontalLayout->addWidget(w);
  }
  horizontalLayout_3->addWidget(leftBtnPanel);
  // The expanding spacer pushes the help, text chat and options buttons to the right edge, however
  // many buttons are visible on the left.
  horizontalLayout_3->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  centerBtnPanel = new QWidget(callBtnWrapper);
  centerBtnPanel->setObjectName(QStringLiteral("centerBtnPanel"));
  horizontalLayout_12 = new QHBoxLayout(centerBtnPanel);
  horizontalLayout_12->setObjectName(QStringLiteral("horizontalLayout_12"));
  horizontalLayout_12->setSpacing(0);
  horizontalLayout_12->setContentsMargins(0, 0, 0, 0);
  horizontalLayout_3->addWidget(centerBtnPanel);
  rightBtnPanel = new QWidget(callBtnWrapper);
  rightBtnPanel->setObjectName(QStringLiteral("rightBtnPanel"));
  horizontalLayout_11 = new QHBoxLayout(rightBtnPanel);
  horizontalLayout_11->setObjectName(QStringLiteral("horizontalLayout_11"));
  horizontalLayout_11->setSpacing(4);
  horizontalLayout_11->setContentsMargins(0, 0, 0, 0);
  helpBtn = toolbarButton(rightBtnPanel, "helpBtn", QStringLiteral("?"));
  QFont helpFont = helpBtn->font();
  helpFont.setPixelSize(20);
  helpBtn->setFont(helpFont);
  // The page is stored as the button's "What's This" text, and on_helpBtn_clicked() reads it back
  // from there.
  helpBtn->setWhatsThis(ChatView::helpPage());
  textChatBtn = toolbarButton(rightBtnPanel, "textChatBtn", QString());
  textChatBtn->setCheckable(true);
  textChatBtn->setIcon(resourceIcon("balloon.png"));
  textChatBtn->setIconSize(QSize(16, 16));
  optionBtn = new QToolButton(rightBtnPanel);
  optionBtn->setObjectName(QStringLiteral("optionBtn"));
  optionBtn->setIcon(resourceIcon("optionIcon.png"));
  optionBtn->setIconSize(QSize(16, 16));
  // With InstantPopup a press opens the menu and the button's own click does not happen. Once
  // updateOptionMenu() takes the menu away, the click reaches on_optionBtn_clicked().
  optionBtn->setPopupMode(QToolButton::InstantPopup);
  optionBtn->setAutoRaise(true);
  optionBtn->setStyleSheet(QStringLiteral(
      "QToolButton::menu-indicator { image: url(:/MoxDesktop/Resources/smallMenuIcon.png); }"));
  optionBtn->setToolTip(QObject::tr("<html><head/><body><p>Options</p></body></html>"));
  horizontalLayout_11->addWidget(helpBtn);
  horizontalLayout_11->addWidget(textChatBtn);
  horizontalLayout_11->addWidget(optionBtn);
  horizontalLayout_3->addWidget(rightBtnPanel);
  horizontalLayout_13->addWidget(callBtnWrapper);
  verticalLayout_3->addWidget(callToolbar);
  verticalLayout_2->addWidget(callToolbarWrapper);
  devicePane = new DeviceView(callPane);
  devicePane->setObjectName(QStringLiteral("devicePane"));
  verticalLayout_2->addWidget(devicePane);

  textChatView = new TextChatView(chatViewSplitter);
  textChatView->setObjectName(QStringLiteral("textChatView"));
  // Both panes already entered the splitter through their parent. Adding them again moves each to
  // the end in turn, which fixes the order: call pane on top, text chat below.
  chatViewSplitter->addWidget(callPane);
  chatViewSplitter->addWidget(textChatView);
  gridLayout->addWidget(chatViewSplitter, 0, 0);
  verticalLayout->addWidget(viewWrapper);
  // Connects slots named on_<object>_<signal> to the children found by name, so it has to come
  // after all children exist and are named. callBtn, videoBtn and visitBtn have slots that do not
  // follow this pattern and are connected by the constructor.
  QMetaObject::connectSlotsByName(view);
}

// Works in a fixed order: build the widgets, bind the panes, settle on the look without a call,
// run the change handlers once to take in what the chat already has, and then connect to later
// changes. The session and chat may be null; the connections below check for that.
ChatView::ChatView(MoxSession* session, Chat* chat, QWidget* parent)
    : QWidget(parent), m_session(session), m_chat(chat) {
  ui_.setupUi(this);
  m_callTimer = new QTimer(this);
  m_callTimer->setInterval(1000);
  connect(m_callTimer, &QTimer::timeout, this, &ChatView::callTimerTimeout);
  setMuteState(0);
  // The video pane connects to the call before this view does. Qt runs slots in the order they
  // were connected, so on a state change CallView::stateChangedHandler() runs ahead of
  // callStateChangedHandler() here.
  ui_.videoPane->setChat(chat);
  ui_.textChatView->setChat(chat);

  RemoteVideoWindow* video = ui_.videoPane->remoteVideoWindow();
  connect(ui_.videoPane, &CallView::showDiagnostics, this, &ChatView::showDebugWin);
  connect(this, &ChatView::cameraTiltUp, video, &RemoteVideoWindow::cameraUpHandler);
  connect(this, &ChatView::cameraTiltDown, video, &RemoteVideoWindow::cameraDownHandler);
  connect(ui_.callBtn, &QPushButton::clicked, this, &ChatView::on_audio_call);
  connect(ui_.videoBtn, &QPushButton::clicked, this, &ChatView::on_video_call);
  connect(ui_.visitBtn, &QPushButton::clicked, this, &ChatView::on_video_call);
  connect(ui_.videoPane, &CallView::drive, this, &ChatView::motionChangedHandler);
  connect(ui_.devicePane, &DeviceView::autoTiltChanged, video,
          &RemoteVideoWindow::autoTiltChangedHandler);

  ui_.chatViewSplitter->setChildrenCollapsible(false);
  // The panes are resized when the splitter handle is released, so a drag does not lay the video
  // out again and again.
  ui_.chatViewSplitter->setOpaqueResize(false);
  m_optionMenu = new QMenu(this);
  connect(m_optionMenu, &QMenu::triggered, this, &ChatView::optionMenuTriggered);
  ui_.optionBtn->setMenu(m_optionMenu);

  // The view starts without a call even if the chat has one already: just the toolbar height is
  // left of the call pane, and the next stateChanged brings the right mode.
  ui_.videoPane->hide();
  limitCallPane(true);
  setCallMode(kNoCall);
  if (QWidget* top = window(); top && top->layout()) {
    // Ties the window's own minimum and maximum size to those of its layout, so the height limits
    // set on the panes can reach the window.
    top->layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
  }
  ui_.muteBtn->setToolTip(tr("Mute Audio and Video"));
  ui_.snapshotBtn->setToolTip(tr("Take a Video Snapshot"));

  // Called directly to take over the controls the chat already has. Each handler first clears its
  // own connection list, so the signals connected below can run them again without doubling
  // anything.
  textControlChangedHandler();
  callControlChangedHandler();
  motionControlChangedHandler();
  if (Contact* c = contact()) callSupportChanged(Resource::CallSupport(c->callSupport()));
  // These go into m_connections, which is emptied by detach() alone. Connections that change with
  // the text, call or motion control are kept in separate lists.
  if (chat) {
    m_connections << connect(chat, &Chat::textControlChanged, this, &ChatView::textControlChangedHandler)
                  << connect(chat, &Chat::callControlChanged, this, &ChatView::callControlChangedHandler)
                  << connect(chat, &Chat::motionControlChanged, this,
                             &ChatView::motionControlChangedHandler);
  }
  if (Contact* c = contact()) {
    m_connections << connect(c, &Contact::presenceChanged, this, &ChatView::presenceChanged)
                  << connect(c, &Contact::callSupportChanged, this, &ChatView::callSupportChanged)
                  << connect(c, &Contact::updated, this, &ChatView::contactUpdated);
  }
  if (session && session->policyProxy() && session->policyProxy()->callManager()) {
    m_connections << connect(session->policyProxy()->callManager(),
                             &CallManagerProxy::SignalRemoteVideoAvailable, this,
                             &ChatView::remoteVideoAvailable);
  }
  if (session && session->policyProxy() && session->policyProxy()->cameraControl()) {
    CameraControlProxy* camera = session->policyProxy()->cameraControl();
    m_connections << connect(camera, &CameraControlProxy::SignalRemoteSnapshotInitiated, this,
                             &ChatView::handleRemoteSnapshotInitiated)
                  << connect(camera, &CameraControlProxy::SignalRemoteSnapshotTransfer, this,
                             &ChatView::handleRemoteSnapshotTransfer)
                  << connect(camera, &CameraControlProxy::SignalRemoteSnapshotFailed, this,
                             &ChatView::handleRemoteSnapshotFailed);
  }
  if (session && session->policyProxy() && session->policyProxy()->motionControl()) {
    m_connections << connect(session->policyProxy()->motionControl(),
                             &MotionControlProxy::SignalIrObstacleAvoidanceUpdate, this,
                             &ChatView::updateObstacleAvoidanceMenu);
  }

  m_clockRunning = false;
  // The opening line is for a pure text chat. With a call, the lines from
  // callStateChangedHandler() take its place.
  if (chat && !chat->hasCallControl() && chat->textControl() && contact()) {
    chat->textControl()->appendStatusMessage(tr("Chat started with ") + encodedName());
  }
  contactUpdated();
  if (chat) ui_.devicePane->attachChat(chat);
  ui_.sideDevicePane->setChat(session, chat);
  toggleDeviceView(false);
  updateTitle(QString());

  // Remote commands use the same slots as the buttons. They are listed in m_connections as well,
  // so a detached view no longer reacts to them.
  RemoteProcedureServer* server = RemoteProcedureServer::instance();
  m_connections << connect(server, &RemoteProcedureServer::snapshot, this,
                           &ChatView::on_snapshotBtn_clicked)
                << connect(server, &RemoteProcedureServer::hangUp, this,
                           &ChatView::on_hangupBtn_clicked)
                << connect(server, &RemoteProcedureServer::muteAudio, this, &ChatView::muteAudio)
                << connect(server, &RemoteProcedureServer::muteVideo, this, &ChatView::muteVideo);
  // Lets eventFilter() see the video window gain and lose the focus, which the dashboard shows as
  // an indicator.
  video->installEventFilter(this);
}

// makeDebugDialog() hands the dialog the chat and no parent widget, so this view deletes it. After
// detach() the pointer is null and the delete does nothing.
ChatView::~ChatView() { delete m_debugDialog; }

CallView* ChatView::callView() const { return ui_.videoPane; }
bool ChatView::callTimerActive() const { return m_callTimer->isActive(); }

Contact* ChatView::contact() const { return m_chat ? m_chat->contact() : nullptr; }
CallControl* ChatView::callControl() const { return m_chat ? m_chat->callControl() : nullptr; }

// Asks the active resource, so the answer is false while the contact has none, even if the contact
// is a robot. robotContact() closes that gap through the contact's type.
bool ChatView::robotCapability() const {
  Contact* c = contact();
  Resource* r = c ? c->activeResource() : nullptr;
  return r && r->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str()));
}
// Also true for robots without an active resource. A SharedRobot without one gives true here, but
// false in robotCapability() and in robotOrType3(), which accepts OwnRobot alone.
bool ChatView::robotContact() const {
  Contact* c = contact();
  return robotCapability() || (c && (c->type() == Contact::SharedRobot || c->type() == Contact::OwnRobot));
}
bool ChatView::robotOrType3() const {
  Contact* c = contact();
  return robotCapability() || (c && c->type() == Contact::OwnRobot);
}
bool ChatView::videoCall() const {
  CallControl* cc = callControl();
  return cc && cc->hasVideo();
}

// Status lines can carry markup, as the font tag in callDispositionChangedHandler() shows, so the
// name goes through MessageStyle::encode() before it is joined to them. Empty without a contact.
QString ChatView::encodedName() const {
  Contact* c = contact();
  return c ? MessageStyle::encode(c->displayName(), false) : QString();
}

// Limits the call pane to the height of the toolbar, which squeezes the video out and leaves the
// room to the text chat. QWIDGETSIZE_MAX is Qt's value for no limit.
void ChatView::limitCallPane(bool limit) {
  ui_.callPane->setMaximumHeight(limit ? ui_.callToolbarWrapper->sizeHint().height()
                                       : QWIDGETSIZE_MAX);
}

// Cuts exactly the listed connections and leaves others between the same objects alone. The list
// is emptied, so a second call does nothing.
void ChatView::disconnectAll(QList<QMetaObject::Connection>* connections) {
  for (const QMetaObject::Connection& c : *connections) disconnect(c);
  connections->clear();
}

// --- Modes and mute ---------------------------------------------------------

void ChatView::setCallMode(int mode) {
  Ui_ChatView& u = ui_;
  // Read once for the whole switch. video is true just when callControl() returned a call, so the
  // branches under it may use cc without a null test.
  const bool robot = robotContact();
  const bool video = videoCall();
  CallControl* cc = callControl();
  m_callMode = mode;
  u.textChatBtn->setToolTip(robot ? tr("Enter text for Tovo to speak") : tr("Toggle text chat"));
  // Each mode sets the buttons it cares about itself rather than relying on the mode before it,
  // because a call can end from ringing as well as from a running conversation.
  switch (mode) {
    case kNoCall:
      if (video) {
        limitCallPane(true);
        u.videoPane->hide();
        // Full screen has to be left before toggleDeviceView(false) further down: that method
        // returns early while the window is full screen, and the dashboard would stay visible.
        setFullScreen(false);
      }
      for (QWidget* w : {static_cast<QWidget*>(u.textChatBtn), static_cast<QWidget*>(u.snapshotBtn),
                         static_cast<QWidget*>(u.answerBtn), static_cast<QWidget*>(u.rejectBtn),
                         static_cast<QWidget*>(u.hangupBtn), static_cast<QWidget*>(u.leaveBtn),
                         static_cast<QWidget*>(u.muteBtn), static_cast<QWidget*>(u.frameSplitMute),
                         static_cast<QWidget*>(u.optionBtn), static_cast<QWidget*>(u.videoPane)}) {
        w->hide();
      }
      u.sendFilesBtn->setVisible(!robot);
      u.callBtn->show();
      // A robot offers Visit where a person offers Video; both buttons lead to on_video_call().
      // Files can be sent to people but not to robots.
      u.visitBtn->setVisible(robot);
      u.videoBtn->setVisible(!robot);
      toggleDeviceView(false);
      toggleTextChat(true);
      // setChecked() does not emit clicked, so this resets the look of the buttons without running
      // the mute slots.
      u.muteBtn->setChecked(false);
      u.videoMuteBtn->setChecked(false);
      u.audioMuteBtn->setChecked(false);
      u.muteBtn->setText(tr("Mute"));
      // The local video entry is disabled until remoteVideoAvailable() enables it again. The flag
      // is cleared before updateOptionMenu() because that method reads it.
      m_localVideoOptionEnabled = false;
      u.callToolbarWrapper->show();
      updateOptionMenu();
      break;
    case kInProgress:
      if (video) {
        u.textChatBtn->show();
        u.snapshotBtn->show();
        toggleDeviceView(robot);
      } else if (cc) {
        // A voice call has no first remote picture to wait for, so its start is written here. For
        // a video call remoteVideoAvailable() writes the same line when the picture arrives.
        addStatusLine(tr("Call started with ") + encodedName());
        u.snapshotBtn->hide();
        limitCallPane(true);
      }
      // Each conversation starts unmuted, with the call and the buttons brought to the same state.
      setMuteState(0);
      for (QWidget* w : {u.answerBtn, u.rejectBtn, u.callBtn, u.videoBtn, u.visitBtn}) w->hide();
      u.callToolbarWrapper->show();
      u.sendFilesBtn->setVisible(!robot);
      // The two conditions are opposites, so exactly one of End Visit and Hangup is visible. Both
      // slots call hangUp().
      u.leaveBtn->setVisible(robot && video);
      u.hangupBtn->setVisible(!(robot && video));
      if (cc) {
        Resource* r = contact() ? contact()->activeResource() : nullptr;
        // Separate audio and video buttons need a video call and a far end that announces the
        // audio mute capability. Otherwise the single Mute button stands in for both.
        const bool split =
            video && r &&
            r->capabilities().contains(QString::fromStdString(jabber::NS_CAPS_AUDIO_MUTE.str()));
        u.frameSplitMute->setVisible(split);
        u.muteBtn->setVisible(!split);
      }
      u.videoPane->show();
      break;
    case kIncoming:
    case kOutgoing:
      if (video) {
        u.textChatBtn->show();
        u.videoPane->show();
        u.videoPane->setLocalVideoVisible(cc->localVideo(), true);
        // The height limit has to be lifted before the sizes are set, or the call pane could not
        // grow to its share. The splitter scales the sizes to the room it has, so 480 and 140 act
        // as a proportion.
        limitCallPane(false);
        u.chatViewSplitter->setSizes({480, 140});
        // A robot call leaves the text pane as it is; for a person it is opened along with the
        // video.
        if (!robot) toggleTextChat(true);
      } else {
        u.textChatBtn->hide();
        // An incoming voice call shows just the toolbar with Answer and Reject. An outgoing one
        // shows the pane already.
        u.videoPane->setVisible(mode == kOutgoing);
        if (mode == kIncoming) limitCallPane(true);
        u.chatViewSplitter->setSizes({50, 400});
      }
      // Muting, snapshots and sending files come back in kInProgress; while ringing they are
      // hidden together with the buttons that would start another call.
      for (QWidget* w : {static_cast<QWidget*>(u.muteBtn), static_cast<QWidget*>(u.frameSplitMute),
                         static_cast<QWidget*>(u.callBtn), static_cast<QWidget*>(u.videoBtn),
                         static_cast<QWidget*>(u.visitBtn), static_cast<QWidget*>(u.sendFilesBtn),
                         static_cast<QWidget*>(u.snapshotBtn)}) {
        w->hide();
      }
      if (mode == kIncoming) {
        u.hangupBtn->hide();
        u.leaveBtn->hide();
        u.answerBtn->show();
        u.rejectBtn->show();
        u.optionBtn->setToolTip(tr("Options"));
      } else {
        u.answerBtn->hide();
        u.rejectBtn->hide();
        const bool visit = robot && video;
        u.leaveBtn->setVisible(visit);
        u.hangupBtn->setVisible(!visit);
        u.optionBtn->setToolTip(visit ? tr("Settings") : tr("Options"));
      }
      u.optionBtn->show();
      break;
    default:
      break;
  }
}

// The state is a pair of bits: 1 for audio, 2 for video, so 0 is unmuted and 3 mutes both. All
// mute buttons and remote commands end here, which keeps the call and the buttons in step.
void ChatView::setMuteState(int state) {
  m_muteState = state;
  const bool audioMuted = state == 1 || state == 3;
  const bool videoMuted = state == 2 || state == 3;
  CallControl* cc = callControl();
  // Without a call the state is remembered and the buttons are left alone. This is also the path
  // the constructor takes for a chat that has no call.
  if (!cc) return;
  // Both flags are sent on each change, so the call gets the complete state and not a difference.
  // State 2 sends audio false and video true.
  cc->muteAudio(audioMuted);
  cc->muteVideo(videoMuted);
  const QIcon videoIcon = resourceIcon(videoMuted ? "videoMuted.png" : "videoIconLight.png");
  const QString videoTip =
      videoMuted ? tr("Your audio and video are muted") : tr("Mute your audio and video");
  const QIcon audioIcon = resourceIcon(audioMuted ? "micIconOn.png" : "micIcon.png");
  const QString audioTip = audioMuted ? tr("Your audio is muted") : tr("Mute your audio");
  const bool video = cc->hasVideo();
  // The single button stands for the video icon and tip in a video call and for the microphone in
  // a voice call. Its text is "Unmute" as soon as either bit is set.
  ui_.muteBtn->setIcon(video ? videoIcon : audioIcon);
  ui_.muteBtn->setToolTip(video ? videoTip : audioTip);
  ui_.muteBtn->setText(state != 0 ? tr("Unmute") : tr("Mute"));
  ui_.muteBtn->setChecked(state != 0);
  ui_.videoMuteBtn->setIcon(videoIcon);
  ui_.videoMuteBtn->setText(videoMuted ? tr("Unmute Video") : tr("Mute Video"));
  ui_.videoMuteBtn->setToolTip(videoTip);
  ui_.videoMuteBtn->setChecked(videoMuted);
  ui_.audioMuteBtn->setIcon(audioIcon);
  ui_.audioMuteBtn->setText(audioMuted ? tr("Unmute Audio") : tr("Mute Audio"));
  ui_.audioMuteBtn->setToolTip(audioTip);
  ui_.audioMuteBtn->setChecked(audioMuted);
}

// Switches between nothing and both: 3 becomes 0, and each other state becomes 3.
void ChatView::on_muteBtn_clicked() { setMuteState(m_muteState == 3 ? 0 : 3); }
// Exclusive or flips one bit and keeps the other. From state 1, the video button gives 3 and the
// audio button gives 0.
void ChatView::on_videoMuteBtn_clicked() { setMuteState(m_muteState ^ 2); }
void ChatView::on_audioMuteBtn_clicked() { setMuteState(m_muteState ^ 1); }
// Commands with a target state, unlike the toggling buttons: repeating one changes nothing.
// Enabling muteVideo sets 3, which mutes the audio as well, and disabling either one sets 0.
void ChatView::muteAudio(bool enabled) { setMuteState(enabled ? 1 : 0); }
void ChatView::muteVideo(bool enabled) { setMuteState(enabled ? 3 : 0); }

void ChatView::on_rejectBtn_clicked() {
  if (CallControl* cc = callControl()) cc->reject();
}
void ChatView::on_answerBtn_clicked() {
  if (CallControl* cc = callControl()) cc->answer(true);
}
void ChatView::on_hangupBtn_clicked() { hangUp(); }
void ChatView::on_leaveBtn_clicked() { hangUp(); }

// Whether this is a robot is read before the call ends, since hanging up can change what the
// contact reports. Robot windows close after the call unless closeCallWindow is set to false;
// other windows stay open for the text chat.
void ChatView::hangUp() {
  const bool robot = robotContact();
  // A QPointer, because the window could be destroyed while the call is ended or the view
  // detached; it then reads as null and close() is skipped.
  QPointer<QWidget> top = window();
  if (CallControl* cc = callControl()) cc->hangUp();
  const bool close = openUiSettings()->value(QStringLiteral("closeCallWindow"), true).toBool();
  if (robot && close) {
    // Detaching first means that the closing window gets no further call or session signals.
    detach();
    if (top) top->close();
  }
}

void ChatView::on_pipBtn_clicked() {
  ui_.videoPane->setLocalVideoVisible(!ui_.videoPane->localVideoVisible(), true);
}

void ChatView::on_audio_call() {
  Contact* c = contact();
  // A contact without resources is not online anywhere, so there is nobody to call. The chat is
  // then started on the bare JID, without choosing a resource here; on_video_call() differs just
  // in the last argument.
  if (!c || c->resources().isEmpty() || !m_session || !m_session->chatManager()) return;
  m_session->chatManager()->startChat(c->jid().bare(), true, false);
}

void ChatView::on_video_call() {
  Contact* c = contact();
  if (!c || c->resources().isEmpty() || !m_session || !m_session->chatManager()) return;
  m_session->chatManager()->startChat(c->jid().bare(), true, true);
}

void ChatView::on_helpBtn_clicked() { showHelp(ui_.helpBtn->whatsThis()); }

void ChatView::on_optionBtn_clicked() {
  // Reached by a click when the button has no menu, as in a robot's video call. The main window is
  // called by method name, so its class need not be known here.
  if (!robotCapability() || !m_session) return;
  if (QWidget* main = m_session->mainWindow()) {
    QMetaObject::invokeMethod(main, "showSettings");
  }
}

// A checkable button has already flipped when clicked is emitted, so isChecked() is the wanted
// state and not the old one.
void ChatView::on_textChatBtn_clicked() { toggleTextChat(ui_.textChatBtn->isChecked()); }

DebugDialog* ChatView::debugDialog() {
  makeDebugDialog();
  return m_debugDialog;
}

// Makes the dialog at most once per request. The queued call and an early use through
// debugDialog() or showDebugWin() can both arrive; the first one clears m_debugDialogDue and the
// other returns at once. detach() clears the flag too, so a queued call that comes later makes
// nothing.
void ChatView::makeDebugDialog() {
  if (!m_debugDialogDue) return;
  m_debugDialogDue = false;
  if (m_debugDialog || !m_chat) return;
  m_debugDialog = new DebugDialog(m_chat);
  m_debugDialog->setCallActive(callControl() != nullptr);
  // Motion reported before the dialog existed was kept in m_lastSpeed and m_lastAngle and is
  // handed over now.
  if (m_motionKnown) m_debugDialog->setMotion(m_lastSpeed, m_lastAngle);
}

void ChatView::showDebugWin() {
  makeDebugDialog();
  if (!m_debugDialog) return;
  // Size and position are set just when the window was hidden, so a dialog the user has moved
  // stays in place and is merely raised. The resize comes first because the centring uses the
  // frame's size.
  if (m_debugDialog->isHidden()) {
    m_debugDialog->resize(500, 550);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = m_debugDialog->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      m_debugDialog->move(frame.topLeft());
    }
    m_debugDialog->show();
  }
  m_debugDialog->raise();
}

// --- Menus, panes, title ----------------------------------------------------

void ChatView::updateOptionMenu() {
  if (!m_optionMenu) return;
  m_optionMenu->clear();
  // In a robot's video call the button opens the settings instead of a menu. Taking the menu off
  // is what lets the click through to on_optionBtn_clicked().
  if (robotCapability() && videoCall()) {
    ui_.optionBtn->setMenu(nullptr);
    return;
  }
  ui_.optionBtn->setMenu(m_optionMenu);
  if (videoCall()) {
    QAction* local = m_optionMenu->addAction(tr("Show Local Video"));
    local->setCheckable(true);
    local->setChecked(true);
    // The data number is how optionMenuTriggered() tells entries apart. An entry without data
    // would read as 0 and act as the local video switch, so a new one needs its own number.
    local->setData(0);
    local->setEnabled(m_localVideoOptionEnabled);
    m_optionMenu->addSeparator();
  }
  m_optionMenu->addAction(tr("Diagnostics..."))->setData(1);
}

void ChatView::optionMenuTriggered(QAction* action) {
  if (!m_chat || !action) return;
  if (action->data().toInt() == 0) {
    ui_.videoPane->setLocalVideoVisible(action->isChecked(), true);
  } else if (action->data().toInt() == 1) {
    showDebugWin();
  }
}

// Keeps button and pane in step whoever asks for the change: the button itself, the dashboard, an
// arriving message or a new call mode. setChecked() emits no clicked, so this does not call
// itself.
void ChatView::toggleTextChat(bool show) {
  ui_.textChatBtn->setChecked(show);
  ui_.textChatView->setVisible(show);
}

void ChatView::toggleDeviceView(bool show) {
  QWidget* top = window();
  // In full screen the panes are managed by setFullScreen(), so requests made meanwhile are
  // dropped.
  if (top && top->isFullScreen()) return;
  ui_.devicePane->setVisible(show);
  ui_.sideDevicePane->setVisible(show);
  if (!robotOrType3()) return;
  RemoteVideoWindow* video = ui_.videoPane->remoteVideoWindow();
  // Cleared before connecting, since a second call with show true would otherwise double the
  // connections and tilt the camera twice per press. With show false they simply stay cut.
  disconnectAll(&m_devicePaneConnections);
  if (show) {
    m_devicePaneConnections
        << connect(ui_.devicePane, &DeviceView::toggleTextChat, this, &ChatView::toggleTextChat)
        << connect(ui_.devicePane, &DeviceView::cameraTiltUp, video,
                   &RemoteVideoWindow::cameraUpHandler)
        << connect(ui_.devicePane, &DeviceView::cameraTiltDown, video,
                   &RemoteVideoWindow::cameraDownHandler)
        << connect(video, &RemoteVideoWindow::cameraLightsChanged, ui_.devicePane,
                   &DeviceView::setCameraLightsState);
  }
  ui_.devicePane->setActive(show);
}

void ChatView::setFullScreen(bool on) {
  QWidget* top = window();
  if (!top) return;
  const bool robot = robotContact();
  if (on && !top->isFullScreen()) {
    // The panes are hidden directly, not through toggleDeviceView(), so the dashboard stays active
    // and connected while it is out of sight. The way back shows the two panes again but leaves
    // the text chat closed.
    if (videoCall() && robot) {
      ui_.devicePane->hide();
      ui_.sideDevicePane->hide();
      toggleTextChat(false);
    }
    top->showFullScreen();
  } else if (!on && top->isFullScreen()) {
    if (videoCall() && robot) {
      ui_.devicePane->show();
      ui_.sideDevicePane->show();
    }
    top->showNormal();
  }
}

void ChatView::updateTitle(const QString& suffix) {
  // The title belongs to ChatWindow; inside another kind of window this method does nothing.
  auto* chatWindow = qobject_cast<ChatWindow*>(window());
  if (!chatWindow) return;
  // A suffix that is not empty is used as it is, for example the running clock. An empty one asks
  // for the presence: with a status message "Lunch" and presence 2 the title becomes "- Lunch
  // (Away)", without a message "- Away".
  QString text = suffix;
  Contact* c = contact();
  Resource* r = c ? c->activeResource() : nullptr;
  if (text.isEmpty() && c && !r) {
    // No resource: the window's own offline title, which the contact's
    // update after the change would otherwise replace.
    text = tr("(Offline)");
  }
  if (text.isEmpty()) {
    QString status;
    if (r) {
      const int presence = r->presence();
      const QString name = presenceName(presence);
      // Presences 5 and 6 ignore the status message. 6 has no name either, so the status stays
      // empty and becomes "Offline" below.
      const QString message = (presence == 5 || presence == 6) ? QString() : r->statusMessage();
      // Passing both texts in one arg() call keeps a "%2" typed into the status message from being
      // replaced by the name.
      status = message.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(message, name);
    }
    if (status.isEmpty()) status = tr("Offline");
    text = QStringLiteral("- ") + status;
  }
  chatWindow->setTitle(text);
}

// --- Text, motion, contact ----------------------------------------------------

void ChatView::textControlChangedHandler() {
  // The old control's connections go first, also when the chat has no text control any more. The
  // handler is therefore fit to run at any change.
  disconnectAll(&m_textConnections);
  TextControl* text = m_chat ? m_chat->textControl() : nullptr;
  if (!text) return;
  m_textConnections << connect(text, &TextControl::incomingChat, this, &ChatView::textChatHandler)
                    << connect(text, &TextControl::incomingMessage, this, &ChatView::textChatHandler)
                    << connect(text, qOverload<TextControl::ChatActivity>(&TextControl::incomingActivity),
                               this, &ChatView::incomingActivityHandler);
}

void ChatView::textChatHandler() {
  if (ui_.textChatView->isHidden()) toggleTextChat(true);
}

void ChatView::incomingActivityHandler(TextControl::ChatActivity activity) {
  // During a call the title shows the call state or the clock, so typing notices are left out.
  if (!m_chat || m_chat->hasCallControl()) return;
  switch (activity) {
    case 2: updateTitle(tr("is typing...")); break;
    case 3: updateTitle(tr("is thinking...")); break;
    case 4: updateTitle(tr("has entered text")); break;
    default: updateTitle(QString()); break;
  }
}

void ChatView::motionControlChangedHandler() {
  disconnectAll(&m_motionConnections);
  MotionControl* motion = m_chat ? m_chat->motionControl() : nullptr;
  if (motion && motion->hasAccess()) motionAccessChanged(true);
  if (motion) {
    m_motionConnections << connect(motion, &MotionControl::accessChanged, this,
                                   &ChatView::motionAccessChanged);
  }
  // Puts the speed display back to zero whether or not there is a control, so the last motion of a
  // previous one does not linger.
  motionChangedHandler(0, 0, false);
}

void ChatView::motionAccessChanged(bool access) {
  if (access) motionChangedHandler(0, 0, false);
}

// Passes the speed to the dashboard and keeps both values, because the diagnostics dialog may be
// made later than the motion it should show.
void ChatView::motionChangedHandler(float speed, float angle, bool) {
  ui_.devicePane->setCurrentSpeed(speed);
  m_motionKnown = true;
  m_lastSpeed = speed;
  m_lastAngle = angle;
  if (m_debugDialog) m_debugDialog->setMotion(speed, angle);
}

void ChatView::callSupportChanged(Resource::CallSupport support) {
  Contact* c = contact();
  const QString name = c ? c->displayName() : QString();
  ui_.callBtn->setToolTip(tr("Voice chat with ") + name);
  ui_.videoBtn->setToolTip(tr("Video chat with ") + name);
  // Support 1 allows voice alone, 2 allows voice and video; with other values all three buttons
  // are disabled. Visit is a video call, so it follows the video button.
  ui_.callBtn->setEnabled(support == 1 || support == 2);
  ui_.videoBtn->setEnabled(support == 2);
  ui_.visitBtn->setEnabled(support == 2);
}

void ChatView::contactUpdated() {
  // While there is a call its title must not be overwritten by a presence change.
  if (m_chat && !m_chat->hasCallControl()) updateTitle(QString());
  Contact* c = contact();
  ui_.sendFilesBtn->setEnabled(c && c->presence() != Resource::Offline);
}

// --- Wheel and focus ---------------------------------------------------------

void ChatView::wheelEvent(QWheelEvent* event) {
  const bool invert =
      openUiSettings()->value(QStringLiteral("driving/invetTiltAxis"), true).toBool();
  const int delta = event->angleDelta().y();
  if (delta != 0) {
    // With invert true, the default, a wheel delta of -120 gives true == true and tilts up, and
    // +120 tilts down. With invert false the two swap. A purely horizontal scroll has a delta of 0
    // and moves nothing.
    if ((delta < 0) == invert) {
      Q_EMIT cameraTiltUp();
    } else {
      Q_EMIT cameraTiltDown();
    }
  }
  event->accept();
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
  // Just observes: the event is passed on to the base class, so the video window still gets its
  // focus changes. A hidden dashboard is not updated.
  if (watched == ui_.videoPane->remoteVideoWindow() && ui_.devicePane->isVisible()) {
    if (event->type() == QEvent::FocusIn) ui_.devicePane->setFocusIndicator(true);
    if (event->type() == QEvent::FocusOut) ui_.devicePane->setFocusIndicator(false);
  }
  return QWidget::eventFilter(watched, event);
}

// --- Detach ---------------------------------------------------------------------

void ChatView::detach() {
  // Clearing the flag before deleting the dialog keeps a makeDebugDialog() call still waiting in
  // the event queue from making a new one for a view that has been let go.
  m_debugDialogDue = false;
  delete m_debugDialog;
  m_debugDialog = nullptr;
  // Cut before the panes are reset, so no signal from the call or session reaches this view
  // halfway through. m_chat itself is kept.
  disconnectAll(&m_connections);
  disconnectAll(&m_textConnections);
  disconnectAll(&m_callConnections);
  disconnectAll(&m_motionConnections);
  disconnectAll(&m_devicePaneConnections);
  m_callTimer->stop();
  ui_.videoPane->detach();
  ui_.devicePane->reset();
  ui_.sideDevicePane->clearChat();
  m_cliffDetectionEnabled = true;
}

// --- Help page ------------------------------------------------------------------

QString ChatView::helpPage() {
  return QStringLiteral(
      "<html><body style='font-size:12px'>"
      "<h3>Help overview: while you are connected to a Tovo</h3>"
      "<p><b>To Drive</b>: click and hold on the video where you want to go, or use the arrow "
      "keys, a joystick or a gamepad.</p>"
      "<p><b>Pivot</b>: the buttons beside the video turn the Tovo in place.</p>"
      "<p><b>End Visit</b>: ends the call.</p>"
      "<p><b>Mute Video</b>: stops sending your audio and video.</p>"
      "<p><b>Mute Audio</b>: stops sending your audio only.</p>"
      "<p><b>Snapshot</b>: takes a picture of the Tovo's video.</p>"
      "<p><b>Talk Bubble</b>: opens the text chat; the Tovo speaks what you type.</p>"
      "<p><b>Settings</b>: your camera, microphone, speakers and driving settings.</p>"
      "<p><b>Zoom</b>: zooms the Tovo's camera.</p>"
      "<p><b>Lights</b>: switches the Tovo's lights.</p>"
      "<p><b>Auto Tilt</b>: lets the camera tilt while you drive.</p>"
      "<p><b>Tovo's Volume</b>: the loudness of the Tovo's speaker.</p>"
      "<p><b>Controls</b>: the Tovo's microphones and sensors.</p>"
      "<p><b>Dock</b>: drives the Tovo onto its charging dock.</p>"
      "<p><b>Keyboard Controls</b>: the arrow keys drive and pivot; Up arrow with the space bar "
      "drops from gear 5 to 3; Up arrow with T is turbo; Up arrow with 1 to 4 selects that gear; "
      "A tilts the camera down, S up; C toggles the camera source; L toggles the lights; D "
      "docks.</p>"
      "<p><a href='https://www.tovo.example/guide'>User guide</a> &middot; "
      "<a href='https://www.tovo.example/driving-tips'>Driving tips</a></p>"
      "</body></html>");
}

// --- Call events and the call clock ----------------------------------------------

QString ChatView::timeStamp(const QDateTime& now) {
  // The C locale gives English day names and AM or PM whatever the user's locale is. 15:05 on a
  // Monday becomes " at 3:05 PM on Monday"; the leading space lets callers append it directly.
  const QLocale c = QLocale::c();
  return QStringLiteral(" at ") + c.toString(now.time(), QStringLiteral("h:mm AP")) +
         QStringLiteral(" on ") + c.toString(now.date(), QStringLiteral("dddd"));
}

QString ChatView::callEventText(int state) const {
  // States other than these two give an empty text, which addStatusLine() leaves out.
  const QString stamp = timeStamp(QDateTime::currentDateTime());
  if (state == CallControl::Initiated) return tr("Calling ") + encodedName() + stamp;
  if (state == CallControl::Incoming) return tr("Incoming call from ") + encodedName() + stamp;
  return QString();
}

QString ChatView::dispositionText(int disposition, const QString& name, const QString& stamp) {
  // The name is put in as passed, so the caller has to encode it first. The default branch calls
  // the method again with Unknown, which has its own case, so the recursion ends after one step.
  switch (disposition) {
    case mox::CallDisposition::Unknown:
      return tr("Call with ") + name + tr(" ended (unknown reason)") + stamp;
    case mox::CallDisposition::RemoteRejected: return name + tr(" rejected your call") + stamp;
    case mox::CallDisposition::NoAnswer: return tr("No answer from ") + name + stamp;
    case mox::CallDisposition::Missed: return tr("Missed call from ") + name + stamp;
    case mox::CallDisposition::LocalCancelled:
      return tr("You cancelled the call with ") + name + stamp;
    case mox::CallDisposition::LocalRejected:
      return tr("You rejected the call from ") + name + stamp;
    case mox::CallDisposition::LocalEnded: return tr("You ended the call with ") + name + stamp;
    case mox::CallDisposition::RemoteEnded: return name + tr(" ended the call") + stamp;
    case mox::CallDisposition::MediaTimeout:
      return tr("Call with ") + name + tr(" ended (media channels timed out)") + stamp;
    case mox::CallDisposition::NetworkError:
      return tr("Call with ") + name + tr(" ended (networking error)") + stamp;
    case mox::CallDisposition::RemoteDropped:
      return name + tr(" dropped the call (their connection to the server was lost)") + stamp;
    case mox::CallDisposition::LocalDropped:
      return tr("Call ended with ") + name + tr(" (your connection to the server was lost)") +
             stamp;
    default:
      // A reason this program does not know: the line of an unknown one,
      // not an empty red line.
      return dispositionText(mox::CallDisposition::Unknown, name, stamp);
  }
}

QString ChatView::clockText(qint64 ms) {
  // Whole units are cut off, not rounded: 1999 ms is "00:01", 65000 ms is "01:05". From one hour
  // on the hours are added, so 3725000 ms gives "01:02:05"; they are not wrapped at a day.
  const qint64 hours = ms / 3600000;
  const qint64 minutes = (ms / 60000) % 60;
  const qint64 seconds = (ms / 1000) % 60;
  auto two = [](qint64 n) { return (n < 10 ? QStringLiteral("0") : QString()) + QString::number(n); };
  return (hours > 0 ? two(hours) + QStringLiteral(":") : QString()) + two(minutes) +
         QStringLiteral(":") + two(seconds);
}

// Rates the connection as 0, 1 or 2, where 2 is the worst. Statistics that could not be read count
// as connected with a round trip of 0, so a voice call is judged by its audio alone, and with
// nothing read the result is 0.
int ChatView::networkHealth(bool videoRead, const mox::StatisticsMap& video, bool audioRead,
                            const mox::StatisticsMap& audio, bool inProgress, bool* optimizing) {
  const int videoTrip = videoRead ? roundTripOf(video) : 0;
  const int audioTrip = audioRead ? roundTripOf(audio) : 0;
  const bool connected = (!videoRead || connectedIn(video)) && (!audioRead || connectedIn(audio));
  // The slower of the two media decides. The limits are exclusive: a round trip equal to
  // kPoorRoundTripMs still gives 0.
  const int roundTrip = qMax(videoTrip, audioTrip);
  // A lost connection counts just while the call is in progress. It then rates 2 at once, without
  // looking at the round trip, and raises the optimizing flag.
  if (!connected && inProgress) {
    if (optimizing) *optimizing = true;
    return 2;
  }
  if (optimizing) *optimizing = false;
  if (roundTrip > kBadRoundTripMs) return 2;
  if (roundTrip > kPoorRoundTripMs) return 1;
  return 0;
}

// m_clock, when set, replaces the real timer. Otherwise a clock that was never started, or was
// invalidated at the end of a call, reads 0.
qint64 ChatView::elapsedMs() const {
  if (m_clock) return m_clock();
  return m_callTime.isValid() ? m_callTime.elapsed() : 0;
}

// Starting again resets both the elapsed time and the one second tick. remoteVideoAvailable()
// relies on this to set a video call's clock back to zero.
void ChatView::startClock() {
  m_callTime.start();
  m_callTimer->start();
}

void ChatView::addStatusLine(const QString& text) {
  if (text.trimmed().isEmpty() || !m_chat || !m_chat->textControl()) return;
  m_chat->textControl()->appendStatusMessage(text);
}

void ChatView::callControlChangedHandler() {
  // The previous call's connections are dropped before anything else, so an old call ending late
  // cannot change the mode of the new one.
  disconnectAll(&m_callConnections);
  CallControl* cc = callControl();
  if (!cc) {
    if (m_debugDialog) m_debugDialog->setCallActive(false);
    return;
  }
  // The diagnostics window (a whole tabbed form, about as costly as the
  // rest of a ringing window's work) is not needed to show the call: it is
  // made right after, and reads the call's state then.
  if (!m_debugDialog && m_chat && !m_debugDialogDue) {
    // The flag is set before the call is queued, so several changes of the call in a row queue one
    // dialog and not several.
    m_debugDialogDue = true;
    QMetaObject::invokeMethod(this, &ChatView::makeDebugDialog, Qt::QueuedConnection);
  }
  if (m_debugDialog) m_debugDialog->setCallActive(true);
  m_callConnections << connect(cc, &CallControl::stateChanged, this,
                               &ChatView::callStateChangedHandler)
                    << connect(cc, &CallControl::dispositionChanged, this,
                               &ChatView::callDispositionChangedHandler);
}

void ChatView::callStateChangedHandler(CallControl::CallState state) {
  if (!contact()) return;
  CallControl* cc = callControl();
  switch (state) {
    case CallControl::Initiated:
      updateTitle(tr("- Calling..."));
      // The status line is written before the mode changes. callEventText() adds the present time,
      // so it is called when the event arrives.
      addStatusLine(callEventText(state));
      setCallMode(kOutgoing);
      break;
    case CallControl::Incoming:
      updateTitle(tr("- Incoming call..."));
      addStatusLine(callEventText(state));
      setCallMode(kIncoming);
      break;
    case CallControl::InProgress:
      setCallMode(kInProgress);
      // A voice call's clock starts for good here. A video call's clock runs too, but
      // m_clockStarted stays false so that remoteVideoAvailable() restarts it with the first
      // picture: if that comes after 3 seconds, the title goes back to 00:00.
      m_clockStarted = !videoCall();
      m_clockRunning = true;
      startClock();
      // Taken as enabled at the start of each conversation, so updateObstacleAvoidanceMenu() can
      // warn again in a new call.
      m_cliffDetectionEnabled = true;
      if (m_chat->motionControl() && cc && cc->video()) m_chat->motionControl()->requestMotionControl();
      break;
    case CallControl::Rejected:
    case CallControl::HungUp:
    case CallControl::Terminated:
      // Mute state and clock are reset before the title and mode, so the next call starts clean
      // and elapsedMs() reads 0 from the invalid timer.
      setMuteState(0);
      m_clockStarted = false;
      m_callTimer->stop();
      m_callTime.invalidate();
      updateTitle(QString());
      setCallMode(kNoCall);
      break;
    default:
      break;
  }
}

void ChatView::callDispositionChangedHandler(mox::CallDisposition::Enum disposition) {
  if (!contact()) return;
  // The reason a call ended arrives through its own signal, apart from the state change, and is
  // written as a red line in the text chat.
  addStatusLine(QStringLiteral("<font color='#770000'>") +
                dispositionText(disposition, encodedName(), timeStamp(QDateTime::currentDateTime())) +
                QStringLiteral("</font>"));
}

void ChatView::remoteVideoAvailable(const std::string& callId, int, bool available) {
  CallControl* cc = callControl();
  // m_clockStarted lets the first picture of a video call through and turns later reports away. In
  // a voice call it is already true from InProgress, so nothing restarts there.
  if (!cc || cc->callId() != QString::fromStdString(callId) || !available || m_clockStarted) return;
  m_clockRunning = true;
  m_clockStarted = true;
  startClock();
  addStatusLine(tr("Call started with ") + encodedName());
  // Set before updateOptionMenu(), which rebuilds the menu and reads the flag to enable "Show
  // Local Video".
  m_localVideoOptionEnabled = true;
  updateOptionMenu();
}

void ChatView::callTimerTimeout() {
  const qint64 ms = elapsedMs();
  if (m_clockRunning) updateTitle(QStringLiteral("- ") + clockText(ms));
  CallStatusOverlay* overlay = ui_.videoPane->remoteVideoWindow()->callStatusOverlay();
  CallControl* cc = callControl();
  // For the first kHealthGraceMs of a call the connection is still settling, so health is shown as
  // 0 and the notice is kept away. The title is updated before this return and keeps counting.
  if (!m_chat || !cc || ms <= kHealthGraceMs) {
    ui_.devicePane->setNetworkHealth(0);
    if (overlay) overlay->clearStatus(kOptimizingStatus);
    return;
  }
  CallManagerProxy* calls = m_session && m_session->policyProxy()
                                ? m_session->policyProxy()->callManager()
                                : nullptr;
  mox::StatisticsMap video, audio;
  const std::string id = cc->callId().toStdString();
  // A read counts just if the proxy exists and returns true; the map is then filled. Without a
  // proxy both flags are false and networkHealth() gives 0.
  const bool videoRead = calls && calls->GetVideoStatistics(id, video);
  const bool audioRead = calls && calls->GetAudioStatistics(id, audio);
  bool optimizing = false;
  const int health = networkHealth(videoRead, video, audioRead, audio,
                                   cc->state() == CallControl::InProgress, &optimizing);
  ui_.devicePane->setNetworkHealth(health);
  if (overlay) {
    // Decided anew on each tick, so the notice goes away within about a second of the connection
    // coming back.
    if (optimizing) {
      overlay->showStatus(kOptimizingStatus);
    } else {
      overlay->clearStatus(kOptimizingStatus);
    }
  }
}

namespace {

// Numbers past this are not tried: a folder full of snapshots ends the search.
constexpr int kMaxSnapshotNumber = 100000;

// One folder text for all chat windows, made on first use. It is returned by reference so that
// on_sendFilesBtn_clicked() can update it; it is not saved beyond the program's run.
QString& LastSendFolderText() {
  static QString folder;
  return folder;
}

void PlayShutter() {
  QSound::play(QCoreApplication::applicationDirPath() + "/Resources/sounds/camera_shutter.wav");
}

}  // namespace

QString ChatView::lastSendFolder() { return LastSendFolderText(); }

void ChatView::on_snapshotBtn_clicked() {
  CallControl* call = callControl();
  if (!call) return;
  // A robot takes the picture itself: this plays the sound and sends the request, and the
  // handleRemoteSnapshot methods below follow its progress. For other contacts the picture is
  // grabbed from the video here.
  if (robotCapability()) {
    PlayShutter();
    if (m_session && m_session->policyProxy()->cameraControl()) {
      m_session->policyProxy()->cameraControl()->RemoteSnapshot(call->callId().toStdString());
    }
    return;
  }
  takeSnapshot();
}

// Grabs the picture into a temporary file, checks that it can be read, and saves it as a JPEG
// under the first free number in the snapshots folder. Returns the final path, or an empty string
// on failure. The temporary folder and its file are removed on each return, when privateDir goes
// out of scope.
QString ChatView::takeSnapshot() {
  CallControl* call = callControl();
  if (!call || !m_session) return QString();
  // A private folder (0700) and a unique file in it: no other user can plant
  // a link where the grab writes.
  QTemporaryDir privateDir(QDir::tempPath() + QStringLiteral("/Snapshot-XXXXXX"));
  if (!privateDir.isValid()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
        << "ChatView::takeSnapshot cannot make a private folder: "
        << privateDir.errorString().toStdString();
    return QString();
  }
  // mkstemp() needs the six X at the end and overwrites them in place with the name it chose, so
  // the pattern is a writable byte array and is decoded into a path after the call.
  QByteArray pattern = QFile::encodeName(privateDir.filePath(QStringLiteral("SnapshotXXXXXX")));
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
        << "ChatView::takeSnapshot cannot make a temporary file: " << std::strerror(errno);
    return QString();
  }
  ::close(fd);
  const QString temporary = QFile::decodeName(pattern);
  PlayShutter();
  ui_.videoPane->grabVideoImage(temporary);
  // The temporary file has no extension, so the image format is worked out from its content. A
  // grab that wrote nothing usable gives a null image, and no numbered file is created.
  const QImage image(temporary);
  if (image.isNull()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "ChatView::takeSnapshot: the grab gave no picture";
    return QString();
  }
  const QString folder = m_session->fileTransferManager()->filesAndSnapshotsFolder();
  // The search starts at 0 each time: with Snapshot0.jpg and Snapshot1.jpg present the new file is
  // Snapshot2.jpg, and a number freed by deleting a picture is used again.
  for (int n = 0; n < kMaxSnapshotNumber; ++n) {
    const QString path = folder + QDir::separator() + QStringLiteral("%1%2.jpg").arg("Snapshot").arg(n);
    // Exclusive creation: an existing name, a link included, is skipped.
    const int out = ::open(QFile::encodeName(path).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
      // Just a taken name is worth another try. Errors such as a missing folder or missing rights
      // would repeat for each number, so they end the search.
      if (errno == EEXIST) continue;
      MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
          << "ChatView::takeSnapshot cannot create " << path.toStdString() << ": "
          << std::strerror(errno);
      return QString();
    }
    QFile file;
    // AutoCloseHandle hands the descriptor over to the QFile, which closes it when it goes out of
    // scope after a successful save.
    if (!file.open(out, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
        !image.save(&file, "JPG")) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
          << "ChatView::takeSnapshot cannot write " << path.toStdString();
      // The exclusive open has already created the file, so a failed save would leave a broken
      // picture and use up its number. It is closed first and then removed.
      file.close();
      QFile::remove(path);
      return QString();
    }
    return path;
  }
  MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
      << "ChatView::takeSnapshot: no free snapshot name in " << folder.toStdString();
  return QString();
}

void ChatView::on_sendFilesBtn_clicked() {
  QString& last = LastSendFolderText();
  if (last.isEmpty()) last = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
  Contact* c = contact();
  if (!c || !m_session) return;
  const QString caption = QStringLiteral("Send files to %1").arg(c->displayName());
  // m_chooseFiles, when set, takes the place of the file dialog and gets the same parent, caption
  // and start folder. An empty list means the user cancelled, and the remembered folder stays as
  // it was.
  const QStringList files =
      m_chooseFiles ? m_chooseFiles(this, caption, last)
                    : QFileDialog::getOpenFileNames(this, caption, last, QString());
  if (files.isEmpty()) return;
  // Read after the dialog closes, because the contact may have gone offline or changed its
  // resource while the user was choosing.
  Resource* resource = c->activeResource();
  if (!resource) return;
  m_session->fileTransferManager()->shareFiles(resource->jid().full(), files);
  // This is the path of a file rather than of its folder. Qt's file dialog accepts that: it opens
  // the folder and selects the file.
  last = files.first();
}

void ChatView::updateObstacleAvoidanceMenu(std::string callId, bool enabled) {
  const auto settings = openUiSettings();
  settings->beginGroup(QStringLiteral("warnings"));
  // Warns when detection goes from on to off in a call that has not reported yet. For a new call
  // id, a first report of false warns; a second false does not, and neither does true followed by
  // false, because the id is already known. A stored showCliffDisabled of true means the warning
  // is no longer wanted.
  const bool due = !enabled && callId != m_lastCliffCallId && m_cliffDetectionEnabled &&
                   !settings->value(QStringLiteral("showCliffDisabled"), false).toBool();
  // Set before the modal box runs its own loop: a report arriving meanwhile
  // must not open a second one.
  m_cliffDetectionEnabled = enabled;
  m_lastCliffCallId = callId;
  if (due) {
    const bool never = NotificationDialog::askProgramText(
        QStringLiteral("Tovo App"),
        tr("Cliff detection is disabled. Tovo <b>will not</b> automatically stop when a cliff "
           "such as a platform edge or stairs is detected.<br><br>A yellow caution triangle "
           "with an exclamation point will appear in the dashboard to indicate that cliff "
           "detection is disabled."),
        nullptr, 2);
    // The "warnings" group is still open on settings, so this writes the same key that was read
    // above.
    settings->setValue(QStringLiteral("showCliffDisabled"), never);
  }
}

void ChatView::handleRemoteSnapshotInitiated(std::string, std::string) {
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "handleRemoteSnapshotInitiated method called.";
  // The dashboard is disabled while the robot takes and sends its picture. Transfer and failure
  // both enable it again, so a failed snapshot does not leave it locked. In full screen it is left
  // alone.
  if (!window()->isFullScreen()) ui_.devicePane->setEnabled(false);
}

void ChatView::handleRemoteSnapshotTransfer(std::string, std::string, std::string) {
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "handleRemoteSnapshotTransfer method called.";
  if (!window()->isFullScreen()) ui_.devicePane->setEnabled(true);
}

void ChatView::handleRemoteSnapshotFailed(std::string, std::string, int, std::string) {
  MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "handleRemoteSnapshotFailed method called.";
  if (!window()->isFullScreen()) ui_.devicePane->setEnabled(true);
}
