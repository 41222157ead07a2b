/*
 * Nests a wrapper and a content pane inside a frame and passes geometry between the window, the
 * settings and the screens. Saving and restoring hand Qt's own geometry bytes through unchanged,
 * while savedPosition() and savedSize() decode the same bytes and fit them to a screen. Both
 * routes find their entry through the virtual windowName(). The rest is stateless painting and
 * widget helpers, apart from one icon list that all windows share.
 */
#include "Common/UI/window.h"

#include <algorithm>

#include <QDataStream>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector>

#include "Common/UI/uisettings.h"

namespace {

// A general setting: at the file's top level (see uisettings.h).
QString geometryKey(const QString& name) {
  // "Default" gives "lastDefaultWindowGeometry". Another pattern would orphan the geometry users
  // already have stored.
  return QStringLiteral("last%1WindowGeometry").arg(name);
}

// Moves |rect| (keeping its size) onto |area| when it lies outside it, then
// its top edge down to at least |top|.
void correctRect(const QRect& area, int top, QRect* rect) {
  // A partly visible rectangle skips this block. With an area of 1920 x 1040 at the origin, an 800
  // x 600 rectangle at (2500, 100) has its right edge moved from 3299 to 1919, so it lands at
  // (1120, 100).
  if (!rect->intersects(area)) {
    rect->moveBottom(std::min(rect->bottom(), area.bottom()));
    rect->moveLeft(std::max(rect->left(), area.left()));
    rect->moveRight(std::min(rect->right(), area.right()));
  }
  // Comes last so that the top edge wins over the bottom one when the rectangle is taller than the
  // area.
  rect->moveTop(std::max(rect->top(), top));
}

}  // namespace

Window::Window(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("WindowClass"));
  setWindowTitle(QStringLiteral("Window"));
  resize(542, 462);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  wrapper_ = new QWidget(this);
  // The style sheets here and on the content pane select by object name, so a renamed object loses
  // its transparent background.
  wrapper_->setObjectName(QStringLiteral("WindowWrapper"));
  wrapper_->setAutoFillBackground(false);
  wrapper_->setStyleSheet(QStringLiteral("#WindowWrapper {\n\tbackground: transparent;\n}"));
  auto* wrapperLayout = new QVBoxLayout(wrapper_);
  wrapperLayout->setObjectName(QStringLiteral("verticalLayout_2"));
  wrapperLayout->setSpacing(0);
  wrapperLayout->setContentsMargins(0, 0, 0, 0);
  contentPane_ = new QFrame(wrapper_);
  contentPane_->setObjectName(QStringLiteral("contentPane"));
  contentPane_->setFrameShape(QFrame::StyledPanel);
  contentPane_->setStyleSheet(
      QStringLiteral("#contentPane {\n\tborder:none;\n\tbackground:transparent;\n}"));
  wrapperLayout->addWidget(contentPane_);
  layout->addWidget(wrapper_);
  setWindowFlags(Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  paneLayout_ = new QVBoxLayout(contentPane_);
  paneLayout_->setContentsMargins(0, 0, 0, 0);
}

Window::~Window() = default;

void Window::setContentWidget(QWidget* widget) {
  // Taking the old widget out of the layout neither hides nor deletes it; that is left to the
  // caller.
  if (contentWidget_) paneLayout_->removeWidget(contentWidget_);
  contentWidget_ = widget;
  if (widget) paneLayout_->addWidget(widget);
}

void Window::saveWindowGeometry() {
  openUiSettings()->setValue(geometryKey(windowName()), saveGeometry());
}

// With nothing stored, restoreGeometry() gets an empty array, returns false and leaves the window
// as it is.
void Window::restoreWindowGeometry() { restoreGeometry(storedGeometry()); }

QByteArray Window::storedGeometry() const {
  return openUiSettings()->value(geometryKey(windowName())).toByteArray();
}

bool Window::readStoredGeometry(const QByteArray& bytes, QRect* frame, QRect* normal,
                                int* screen) {
  if (bytes.size() <= 3) return false;
  QDataStream stream(bytes);
  stream.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  qint32 screenNumber = 0;
  quint8 maximized = 0, fullScreen = 0;
  // Follows the head of the layout saveGeometry() writes, so the order and integer widths must
  // stay as they are.
  stream >> magic >> major >> minor >> *frame >> *normal >> screenNumber >> maximized >>
      fullScreen;
  *screen = screenNumber;
  return true;
}

void Window::correctToArea(const QRect& available, QRect* frame, QRect* normal) {
  correctRect(available, available.top(), frame);
  // The normal rectangle excludes the window frame, so its top is held 20 pixels lower than the
  // frame's.
  correctRect(available, available.top() + 20, normal);
}

namespace {

// The stored rectangles corrected to the screen they were stored on.
bool correctedGeometry(const QByteArray& bytes, QRect* frame, QRect* normal) {
  int screen = 0;
  if (!Window::readStoredGeometry(bytes, frame, normal, &screen)) return false;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Screen numbers are list positions: a stored 1 with a single screen attached falls back to the
  // primary screen.
  QScreen* target = screen >= 0 && screen < screens.size() ? screens[screen]
                                                           : QGuiApplication::primaryScreen();
  const QRect area = target ? target->availableGeometry() : QRect();
  Window::correctToArea(area, frame, normal);
  return true;
}

}  // namespace

QPoint Window::savedPosition() {
  QRect frame, normal;
  if (!correctedGeometry(storedGeometry(), &frame, &normal)) return QPoint();
  return frame.topLeft();
}

QSize Window::savedSize() {
  QRect frame, normal;
  if (!correctedGeometry(storedGeometry(), &frame, &normal)) return QSize();
  // The normal rectangle gives the unmaximised size, without the frame, which is what resize()
  // expects.
  return normal.size();
}

// Windows that don't override this share one stored geometry.
QString Window::windowName() const { return QStringLiteral("Default"); }

QIcon Window::tiledIcon(const QString& path) {
  QIcon icon;
  const QImage image(path);
  if (image.isNull()) return icon;
  static const QIcon::Mode kModes[] = {QIcon::Normal, QIcon::Active, QIcon::Selected};
  // A height of 30 gives two tiles and ignores the last 4 rows; below 13 the icon stays empty.
  const int tiles = std::min(3, image.height() / 13);
  for (int i = 0; i < tiles; ++i) {
    QPixmap tile(13, 13);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.drawImage(QPoint(0, 0), image, QRect(0, i * 13, 13, 13));
    painter.end();
    icon.addPixmap(tile, kModes[i], QIcon::Off);
  }
  return icon;
}

QIcon Window::titleButtonIcon(int index) {
  // Made on the first request and kept until the program ends.
  static const QVector<QIcon>* const icons = [] {
    auto* list = new QVector<QIcon>;
    for (const char* name :
         {"miniButton", "minimizeButton", "maximizeButton", "restoreButton", "closeButton"}) {
      // A missing image still appends an empty icon, which keeps the later indexes in place.
      list->append(tiledIcon(QStringLiteral(":/MoxDesktop/Resources/%1.png").arg(name)));
    }
    return list;
  }();
  if (index < 0 || index >= icons->size()) return QIcon();
  return (*icons)[index];
}

void Window::fillBackground(QWidget* widget, const QBrush& brush) {
  if (!widget) return;
  QPainter painter(widget);
  painter.setBrush(brush);
  painter.drawRect(widget->rect());
}

QSize Window::sizeHint() const {
  return contentWidget_ ? contentWidget_->sizeHint() : QSize();
}

void Window::setVisible(bool visible) { QFrame::setVisible(visible); }

// With this window as context, the timer's call is dropped if the window is destroyed first.
void Window::showSmall() { QTimer::singleShot(100, this, &QWidget::showMinimized); }

void Window::showMaxRestore() {}

void Window::setTitle(const QString&) {}

void Window::moveEvent(QMoveEvent*) {}

void Window::paintEvent(QPaintEvent* event) { QFrame::paintEvent(event); }

QWidget* topLevelWindowOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    // Qt::SubWindow has several bits, one shared with Qt::Dialog, so the whole value is compared.
    if (w->isWindow() || (w->windowFlags() & Qt::SubWindow) == Qt::SubWindow) return w;
  }
  return nullptr;
}

void setWidgetProperty(QWidget* widget, const char* name, const QVariant& value) {
  if (!widget) return;
  widget->setProperty(name, value);
  // A changed property alone doesn't make Qt evaluate the style sheet again; unpolishing and
  // polishing does.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}
