#include "Common/UI/multilineedit.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

MultiLineEdit::MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
  connect(this, &QPlainTextEdit::textChanged, this, &MultiLineEdit::textChangedHandler);
  fitHeight();
}

QSize MultiLineEdit::sizeHint() const { return QSize(); }

void MultiLineEdit::textChangedHandler() { fitHeight(); }

bool MultiLineEdit::event(QEvent* e) {
  const bool handled = QPlainTextEdit::event(e);
  if (e->type() == QEvent::Polish) fitHeight();
  return handled;
}

void MultiLineEdit::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // The keypad's Enter carries the keypad modifier: only Shift held alone
  // (with or without it) breaks the line.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods != Qt::ShiftModifier) {
    e->accept();
    Q_EMIT returnPressed();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void MultiLineEdit::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  if (bar) {
    const int dy = e->angleDelta().y();
    // Consumed only where it would scroll past an end, so that the field
    // still scrolls both ways and the transcript behind it never moves.
    const bool pastTop = dy > 0 && bar->value() <= bar->minimum();
    const bool pastBottom = dy < 0 && bar->value() >= bar->maximum();
    if (!bar->isVisible() || pastTop || pastBottom || dy == 0) {
      e->accept();
      return;
    }
  }
  QPlainTextEdit::wheelEvent(e);
}

void MultiLineEdit::fitHeight() {
  QTextDocument* doc = document();
  if (!doc || !doc->documentLayout()) return;
  const qreal lines = doc->documentLayout()->documentSize().height();
  const int lineHeight = QFontMetrics(font()).lineSpacing();
  const int margin = static_cast<int>(doc->documentMargin());
  int height = static_cast<int>(lines * lineHeight) + 2 * margin;
  Qt::ScrollBarPolicy policy = Qt::ScrollBarAlwaysOff;
  if (height > kMaxHeight) {
    height = kMaxHeight;
    policy = Qt::ScrollBarAlwaysOn;
  }
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  if (minimumHeight() != height || maximumHeight() != height) {
    setMinimumHeight(height);
    setMaximumHeight(height);
  }
}
