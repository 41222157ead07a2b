/*
 * Builds the pivot pad's widgets by hand and turns each click into a signed number of quarter
 * turns for the bound chat's motion control. setupUi creates and names the widgets, then connects
 * the on_<name>_clicked slots by those names, so the object names tie the form to the class. Each
 * of those slots goes through turn(), which looks at the chat afresh on every click. setChat and
 * clearChat only change what turn() will find; the buttons stay enabled either way.
 */
#include "Desktop/app/sidedeviceview.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "Common/Application/chat.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"

namespace {

// The #wrapper rule matches one object name, so the gradient stays on that widget, while the
// QLabel and QAbstractButton rules also reach the widgets inside the frame.
const char kWrapperStyle[] =
    "#wrapper {\n"
    "\tborder: none;\n"
    "\tbackground-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(30, 30, "
    "30, 255), stop:0.903955 rgba(45, 45, 45, 255), stop:1 rgba(30, 30, 30, 255));\n"
    "}\n"
    "QLabel {\n"
    "\tcolor: #999999;\n"
    "}\n"
    "QAbstractButton {\n"
    "\tborder-image: url(:/MoxDesktop/Resources/dashButton.png) 6 6 8 6;\n"
    "\tborder-width: 6px 6px 8px 6px;\n"
    "\tcolor: white;\n"
    "}\n";

// Set on the frame, nearer to the buttons than the wrapper's sheet, so its rules win where the two
// disagree: the pad's buttons lose the dashButton border and become transparent areas over the
// picture.
const char kFrameStyle[] =
    "#frame{\n\tborder-width: 0px;\n\tborder-image: url(:/MoxDesktop/Resources/PivotPie.svg) "
    "stretch;\n}\n\nQAbstractButton {\n\tborder-image: none;\n\tborder: none;\n\tbackground-color: "
    "transparent;\n\tmin-width: 40px;\n\tmax-width: 40px;\n\tmin-height: 40px;\n\tmax-height: "
    "40px;\n\tcolor: white;\n}\n\nQLabel {\n\ttext-align:center;\n\tfont-weight: bold;\n\tfont-size: "
    "12px;\n\tcolor: white;\n}\n";

// The name must equal the middle part of the matching on_<name>_clicked slot. The frame is the
// parent and deletes the button.
QPushButton* pivotButton(QFrame* frame, const char* name, const char* text) {
  auto* button = new QPushButton(frame);
  button->setObjectName(QLatin1String(name));
  button->setText(QLatin1String(text));
  button->setMinimumSize(44, 38);
  button->setMaximumSize(44, 38);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

void Ui_SideDeviceView::setupUi(QWidget* view) {
  view->setObjectName(QStringLiteral("SideDeviceView"));
  view->setWindowTitle(QStringLiteral("Form"));
  view->resize(128, 300);
  verticalLayout = new QVBoxLayout(view);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  wrapper = new QWidget(view);
  wrapper->setObjectName(QStringLiteral("wrapper"));
  wrapper->setAttribute(Qt::WA_StyledBackground);
  wrapper->setStyleSheet(QLatin1String(kWrapperStyle));
  verticalLayout_3 = new QVBoxLayout(wrapper);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(0);
  verticalLayout_3->setContentsMargins(0, 0, 0, 0);
  // The expanding spacer takes the spare height, which keeps the fixed 128 by 128 frame at the
  // bottom of the column.
  verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  frame = new QFrame(wrapper);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::NoFrame);
  frame->setFixedSize(128, 128);
  frame->setStyleSheet(QLatin1String(kFrameStyle));
  gridLayout_2 = new QGridLayout(frame);
  gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  gridLayout_2->setSpacing(0);
  gridLayout_2->setContentsMargins(0, 0, 0, 0);
  turnLeft45 = pivotButton(frame, "turnLeft45", "");
  label = new QLabel(QStringLiteral("Pivot"), frame);
  label->setObjectName(QStringLiteral("label"));
  label->setAlignment(Qt::AlignCenter);
  turnRight45 = pivotButton(frame, "turnRight45", "");
  turnLeft90 = pivotButton(frame, "turnLeft90", "90");
  turnRight90 = pivotButton(frame, "turnRight90", "90");
  turnLeft135 = pivotButton(frame, "turnLeft135", "");
  turn180 = pivotButton(frame, "turn180", "180");
  turnRight135 = pivotButton(frame, "turnRight135", "");
  // Each button sits in the direction it turns to, with straight ahead at the top: 45 left is top
  // left, 180 is bottom centre. The middle cell (1, 1) stays empty.
  gridLayout_2->addWidget(turnLeft45, 0, 0);
  gridLayout_2->addWidget(label, 0, 1);
  gridLayout_2->addWidget(turnRight45, 0, 2);
  gridLayout_2->addWidget(turnLeft90, 1, 0);
  gridLayout_2->addWidget(turnRight90, 1, 2);
  gridLayout_2->addWidget(turnLeft135, 2, 0);
  gridLayout_2->addWidget(turn180, 2, 1);
  gridLayout_2->addWidget(turnRight135, 2, 2);
  verticalLayout_3->addWidget(frame);
  verticalLayout->addWidget(wrapper);
  // Has to come last: it searches the children that exist now by object name, so a button made or
  // renamed later would not reach its slot.
  QMetaObject::connectSlotsByName(view);
}

SideDeviceView::SideDeviceView(QWidget* parent) : QWidget(parent) { ui_.setupUi(this); }

void SideDeviceView::setChat(MoxSession* session, Chat* chat) {
  session_ = session;
  chat_ = chat;
}

void SideDeviceView::clearChat() {
  session_ = nullptr;
  chat_ = nullptr;
}

// The unit is 90 degrees, so -0.5 is 45 degrees to the left. The chat can go away between clicks,
// hence the test each time; motionControl() is asked for only after hasMotionControl() said yes.
void SideDeviceView::turn(float quarters) {
  if (!chat_ || !chat_->hasMotionControl()) return;
  chat_->motionControl()->startTurnInPlace(quarters);
}

void SideDeviceView::on_turnLeft45_clicked() { turn(-0.5f); }
void SideDeviceView::on_turnLeft90_clicked() { turn(-1.0f); }
void SideDeviceView::on_turnLeft135_clicked() { turn(-1.5f); }
void SideDeviceView::on_turn180_clicked() { turn(2.0f); }
void SideDeviceView::on_turnRight45_clicked() { turn(0.5f); }
void SideDeviceView::on_turnRight90_clicked() { turn(1.0f); }
void SideDeviceView::on_turnRight135_clicked() { turn(1.5f); }
