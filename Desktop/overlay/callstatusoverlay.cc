/*
 * Keeps one flag for each condition (mute, roaming, connection trouble, camera switch) and derives
 * from them which of five prebuilt panes is visible. showStatus() and clearStatus() change the
 * flags and then call refreshPanes(), which sets the visibility of the panes and of the layer and
 * forces a repaint. That repaint lays the panes out again from the parent's current size, and the
 * layout in turn refits the far end's name to the new widths.
 */
#include "Desktop/overlay/callstatusoverlay.h"

#include <QFontMetrics>

#include "Desktop/overlay/textoverlayitem.h"

namespace {

const QColor kWhite(255, 255, 255, 255);
const QColor kGrey(128, 128, 128, 128);
const QColor kDark(0, 0, 0, 128);
const char* const kFullPanes[] = {"RemoteMute", "NetworkSwitch", "CameraSwitch"};
const char* const kCentredPanes[] = {"RemoteAudioMute", "OptimizingConnection"};
// The box's rounded corners take this much of each side.
constexpr int kPaneMargin = 25;

}  // namespace

CallStatusOverlay::CallStatusOverlay(QObject* parent) : VideoOverlay(parent) { build(); }

CallStatusOverlay::CallStatusOverlay(int referenceWidth, int referenceHeight, QObject* parent)
    : VideoOverlay(referenceWidth, referenceHeight, parent) {
  build();
}

QFont CallStatusOverlay::noticeFont() {
  QFont font(QStringLiteral("Arial"), 24, QFont::Bold);
  font.setStyleHint(QFont::Helvetica, QFont::PreferDefault);
  font.setStyleStrategy(QFont::PreferOutline);
  return font;
}

void CallStatusOverlay::build() {
  const QFont font = noticeFont();
  auto add = [this, &font](const char* name, const QString& text, const QSize& size, const QColor& box) {
    auto* pane = new TextOverlayItem(QLatin1String(name), text, size, kWhite, box, font);
    pane->setEnabled(false);
    pane->setVisible(false);
    addItem(pane);
  };
  add("RemoteMute", tr("Far End Muted"), QSize(640, 480), kGrey);
  add("NetworkSwitch", tr("Roaming to the next\nWiFi access point.\n\nPlease Wait"), QSize(640, 480), kGrey);
  add("CameraSwitch", tr("Switching cameras.\n\nPlease Wait"), QSize(640, 480), kGrey);
  add("RemoteAudioMute", tr("Far End Muted"), QSize(350, 220), kDark);
  add("OptimizingConnection", tr("Connection Issue\nPlease Wait..."), QSize(350, 220), kDark);
  layoutItems();
  setEnabled(true);
}

void CallStatusOverlay::showStatus(int kind) {
  if (kind < 1) return;
  // Kinds 1 and 2 share mute_, so this number decides which of the two mute panes is drawn.
  // clearStatus() leaves it alone: currentStatus() is the last kind shown, not a sign that a
  // notice is still up.
  current_kind_ = kind;
  if (kind == 1 || kind == 2) mute_ = true;
  if (kind == 3) network_switch_ = true;
  if (kind == 4) optimizing_ = true;
  if (kind == 5) camera_switch_ = true;
  refreshPanes();
}

void CallStatusOverlay::clearStatus(int kind) {
  if (kind < 1) return;
  if (kind == 1 || kind == 2) mute_ = false;
  if (kind == 3) network_switch_ = false;
  if (kind == 4) optimizing_ = false;
  if (kind == 5) camera_switch_ = false;
  refreshPanes();
}

void CallStatusOverlay::clearAllStatus() {
  for (int kind = 1; kind <= 5; ++kind) clearStatus(kind);
}

void CallStatusOverlay::refreshPanes() {
  OverlayItem* remoteMute = item(QStringLiteral("RemoteMute"));
  OverlayItem* audioMute = item(QStringLiteral("RemoteAudioMute"));
  OverlayItem* network = item(QStringLiteral("NetworkSwitch"));
  OverlayItem* optimizing = item(QStringLiteral("OptimizingConnection"));
  OverlayItem* camera = item(QStringLiteral("CameraSwitch"));
  if (network_switch_) {
    network->setVisible(true);
    remoteMute->setVisible(false);
    audioMute->setVisible(false);
    optimizing->setVisible(false);
    camera->setVisible(false);
  } else {
    network->setVisible(false);
    remoteMute->setVisible(mute_ && current_kind_ == 1);
    audioMute->setVisible(mute_ && current_kind_ == 2 && !remoteMute->isVisible());
    optimizing->setVisible(optimizing_);
    camera->setVisible(camera_switch_);
  }
  // The layer hides itself when no flag is set. The update argument is false because the forced
  // repaint on the next line draws the change, layout included.
  setVisible(mute_ || network_switch_ || optimizing_ || camera_switch_, false);
  repaint(true);
}

void CallStatusOverlay::setRemoteName(const QString& name) {
  // One line of plain text: line breaks and other control characters
  // become spaces.
  QString plain = name;
  // Replacing in place keeps the length: a tab or a line feed turns into one space, a CR LF pair
  // into two.
  for (QChar& c : plain) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  }
  remote_name_ = plain;
  applyName();
}

QString CallStatusOverlay::mutedText(const TextOverlayItem* pane) const {
  const QFontMetrics metrics(pane->font());
  // A 350-pixel pane leaves 350 - 2 * 25 = 300 pixels for the name; a pane narrower than 50 gives
  // 0 rather than a negative width.
  const int room = qMax(0, pane->size().width() - 2 * kPaneMargin);
  return tr("%1 has Muted").arg(metrics.elidedText(remote_name_, Qt::ElideRight, room));
}

void CallStatusOverlay::applyName() {
  // Until a name is set, the mute panes keep the "Far End Muted" text from build().
  if (remote_name_.isNull()) return;
  for (const char* name : {"RemoteMute", "RemoteAudioMute"}) {
    if (auto* pane = qobject_cast<TextOverlayItem*>(item(QLatin1String(name)))) pane->setText(mutedText(pane));
  }
}

// Centring halves in integers: in a 1280 x 960 parent a 350 x 220 pane goes to (640 - 175, 480 -
// 110) = (465, 370).
void CallStatusOverlay::layoutItems() {
  const int w = parentWidth(), h = parentHeight();
  for (const char* name : kFullPanes) {
    if (OverlayItem* pane = item(QLatin1String(name))) {
      pane->move(0, 0);
      pane->resize(w, h);
    }
  }
  for (const char* name : kCentredPanes) {
    if (OverlayItem* pane = item(QLatin1String(name)))
      pane->move(w / 2 - pane->size().width() / 2, h / 2 - pane->size().height() / 2);
  }
  // Comes last because the name is shortened to the width that the resize above has just set.
  applyName();
}

void CallStatusOverlay::repaint(bool force) {
  layoutItems();
  VideoOverlay::repaint(force);
}
