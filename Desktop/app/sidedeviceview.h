// The pivot pad beside a call with a robot: seven buttons on a round
// "Pivot" picture that turn the robot in place by 45, 90, 135 or 180
// degrees through the chat's motion control (which sends a turn only while
// the user holds the robot's motion). The pad shows no state of its own.
//
// UI thread only. Made by the chat view; the session and the chat it is
// bound to are not owned, and a chat deleted while bound is forgotten.
#ifndef DESKTOP_APP_SIDEDEVICEVIEW_H_
#define DESKTOP_APP_SIDEDEVICEVIEW_H_

#include <QPointer>
#include <QWidget>

#include "Common/Application/chat.h"
#include "Common/Application/moxsession.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The pad's form: the object names are the ones the slots connect by.
class Ui_SideDeviceView {
 public:
  void setupUi(QWidget* view);

  QVBoxLayout* verticalLayout;
  QWidget* wrapper;
  QVBoxLayout* verticalLayout_3;
  QFrame* frame;
  QGridLayout* gridLayout_2;
  QPushButton* turnLeft45;
  QLabel* label;
  QPushButton* turnRight45;
  QPushButton* turnLeft90;
  QPushButton* turnRight90;
  QPushButton* turnLeft135;
  QPushButton* turn180;
  QPushButton* turnRight135;
};

class SideDeviceView : public QWidget {
  Q_OBJECT

 public:
  explicit SideDeviceView(QWidget* parent = nullptr);

  void setChat(MoxSession* session, Chat* chat);
  // After this the buttons do nothing.
  void clearChat();
  Chat* chat() const { return chat_; }
  const Ui_SideDeviceView& ui() const { return ui_; }

 protected Q_SLOTS:
  void on_turnLeft45_clicked();
  void on_turnLeft90_clicked();
  void on_turnLeft135_clicked();
  void on_turn180_clicked();
  void on_turnRight45_clicked();
  void on_turnRight90_clicked();
  void on_turnRight135_clicked();

 private:
  // |quarters| of a turn, negative to the left.
  void turn(float quarters);

  Ui_SideDeviceView ui_;
  QPointer<MoxSession> session_;
  QPointer<Chat> chat_;
};

#endif  // DESKTOP_APP_SIDEDEVICEVIEW_H_
