// The small always-on-top popup that sets the loudness of a robot's own
// speaker during a call. Bound to a chat it asks the robot for remote audio
// control, follows grants and revocations of that robot only, shows the
// robot's reported level and sends the user's new one; it hides itself as
// soon as the slider loses the keyboard focus.
//
// The robot is the one the device pane speaks to: in a call the call's far
// end, whom another resource of the same account signing in beside it does
// not replace.
//
// Slider position p (0 to 20) stands for p x 5 percent; the robot speaks
// levels from 0.0 to 1.0. UI thread; the device pane owns and binds it, and
// it is built with the pane's objects.
#ifndef COMMON_UI_VOLUMESLIDER_H_
#define COMMON_UI_VOLUMESLIDER_H_

#include <string>

#include <QDialog>
#include <QPointer>

#include "Common/Application/chat.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"

class QLabel;
class QSlider;

class VolumeSlider : public QDialog {
  Q_OBJECT

 public:
  explicit VolumeSlider(QWidget* parent = nullptr);
  VolumeSlider(Chat* chat, QWidget* parent);

  void setChat(Chat* chat);
  void DetachChannel();
  Chat* chat() const { return m_chat; }
  QSlider* slider() const { return remoteSpeakerLevel_; }
  QString valueText() const;

 Q_SIGNALS:
  void hideMe();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private Q_SLOTS:
  void remoteAudioControlUpdated(std::string fulljid, bool granted,
                                 mox::UiPolicyRemoteAudioNotifications::RevokeReason reason);
  void remoteSpeakerLevelUpdated(std::string fulljid, float level);
  void on_remoteSpeakerLevel_valueChanged(int value);

 private:
  void buildForm();
  // The full JID of the bound chat's robot (the call's far end, else the
  // contact's active resource), or empty.
  QString resourceJid() const;

  QPointer<Chat> m_chat;
  bool m_updating = false;
  QList<QMetaObject::Connection> m_grantConnections;
  QMetaObject::Connection m_levelConnection;
  QSlider* remoteSpeakerLevel_ = nullptr;  // Children, named as in the form.
  QLabel* remoteSpeakerLevelValue_ = nullptr;
};

#endif  // COMMON_UI_VOLUMESLIDER_H_
