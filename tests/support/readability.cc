/*
 * Measures whether the texts of a widget tree can be read, by size and by colour, and returns one
 * line for each failure, so an empty list means a pass. The size check compares a text's own
 * extent with the rectangle the style leaves for it. The colour checks work on rendered pixels, so
 * style sheets and palettes are judged by their result. Both widget checks take their candidates
 * from one filter of visible, non-blank text widgets. Scaling the style sheet fonts beforehand
 * lets the same checks run at larger text sizes.
 */
#include "tests/support/readability.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHash>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>

namespace tovo_test {
namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each 8-bit channel is
// made linear before weighting, and the weights add up to 1.
double Luminance(const QColor& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// A line edit gives its display text, so a password field yields its mask characters, which are
// what is drawn. Other kinds of widget yield a null string.
QString ShownText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->displayText();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  return QString();
}

void SetShownText(QWidget* w, const QString& text) {
  // Slots connected to the widget must not react to a text swapped in only for measuring. The
  // earlier blocking state is put back, as the caller may have blocked signals already.
  const bool blocked = w->blockSignals(true);
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
  if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
  if (auto* combo = qobject_cast<QComboBox*>(w)) combo->setItemText(combo->currentIndex(), text);
  w->blockSignals(blocked);
}

// The text's own size in the widget's font: rich text through a document,
// as QLabel lays it out.
QSize TextSize(QWidget* w, const QString& text) {
  auto* label = qobject_cast<QLabel*>(w);
  const bool rich = label && (label->textFormat() == Qt::RichText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)));
  if (rich) {
    QTextDocument doc;
    doc.setDefaultFont(w->font());
    // The document's default margin would otherwise be counted as part of the text.
    doc.setDocumentMargin(0);
    doc.setHtml(text);
    // Rounded up, so that a text needing 80.2 pixels does not pass as fitting in 80.
    return QSize(static_cast<int>(std::ceil(doc.idealWidth())),
                 static_cast<int>(std::ceil(doc.size().height())));
  }
  const QFontMetrics metrics(w->font());
  // Plain text counts as one line: its full advance by the font's line height, whichever letters
  // it holds.
  return QSize(metrics.horizontalAdvance(text), metrics.height());
}

// The rectangle the widget's style draws its text in.
QRect TextRect(QWidget* w) {
  QStyle* style = w->style();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // The label's margin lies inside its contents rectangle and is taken off each side: a margin
    // of 4 costs 8 pixels in width and in height.
    const int m = label->margin();
    return label->contentsRect().adjusted(m, m, -m, -m);
  }
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    return style->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
  }
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    if (button->isFlat()) opt.features |= QStyleOptionButton::Flat;
    return style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
  }
  if (auto* button = qobject_cast<QToolButton*>(w)) {
    QStyleOptionToolButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    opt.toolButtonStyle = button->toolButtonStyle();
    opt.subControls = QStyle::SC_ToolButton;
    QRect r = style->subControlRect(QStyle::CC_ToolButton, &opt, QStyle::SC_ToolButton, button);
    // In MenuButtonPopup mode the arrow has a sub-control of its own, so the rectangle already
    // leaves it out.
    if (button->menu() && button->popupMode() != QToolButton::MenuButtonPopup) {
      // The menu's arrow is drawn inside the label.
      r.setRight(r.right() - style->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button));
    }
    return r;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit)
                                     : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    // QLineEdit keeps one pixel above and below the line, two beside it.
    return style->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
        .marginsRemoved(edit->textMargins())
        .adjusted(2, 1, -2, -1);
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.currentText = combo->currentText();
    opt.subControls = QStyle::SC_All;
    return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
  }
  return w->contentsRect();
}

QString Describe(QWidget* w, const QString& text) {
  const QString name = w->objectName().isEmpty()
                           ? QString::fromLatin1(w->metaObject()->className())
                           : w->objectName();
  return QStringLiteral("%1 \"%2\"").arg(name, text);
}

}  // namespace

// Runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05). The order of
// the arguments does not matter.
double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QList<QWidget*> TextWidgets(QWidget* root) {
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  QList<QWidget*> out;
  for (QWidget* w : all) {
    // Qt's own parts (a combo box's inner field, a tool bar's extension)
    // are measured through their owner.
    if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
    // isVisible also depends on the ancestors being shown, so show the window before calling a
    // check, or its texts are passed over.
    if (!w->isVisibleTo(root) || !w->isVisible()) continue;
    const bool textKind = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w);
    if (!textKind) continue;
    QString text = ShownText(w);
    // Markup around nothing, such as an empty bold tag, is not blank as a string; only its plain
    // text tells whether there is something to read.
    if (auto* label = qobject_cast<QLabel*>(w); label && Qt::mightBeRichText(text)) {
      QTextDocument doc;
      doc.setHtml(text);
      text = doc.toPlainText();
    }
    if (!text.trimmed().isEmpty()) out << w;
  }
  return out;
}

QStringList TextsThatDoNotFit(QWidget* root) {
  QStringList out;
  for (QWidget* w : TextWidgets(root)) {
    const QString text = ShownText(w);
    const QSize need = TextSize(w, text);
    const QRect has = TextRect(w);
    // A field scrolls a long text; only its line has to fit.
    const bool widthMatters = !qobject_cast<QLineEdit*>(w);
    // An exact fit passes. A label needing 80x16 with 72x20 available is listed, since 80 exceeds
    // 72.
    if ((widthMatters && need.width() > has.width()) || need.height() > has.height()) {
      out << QStringLiteral("%1: needs %2x%3, has %4x%5")
                 .arg(Describe(w, text))
                 .arg(need.width())
                 .arg(need.height())
                 .arg(has.width())
                 .arg(has.height());
    }
  }
  return out;
}

// Renders the window with and without each text: pixels that differ are ink, and the second image
// shows the background beneath them. The widget is changed for the second grab and then restored.
QStringList TextsBelowContrast(QWidget* root, double minimum) {
  QStringList out;
  for (QWidget* w : TextWidgets(root)) {
    if (!w->isEnabled()) continue;
    QWidget* top = w->window();
    const QString text = ShownText(w);
    // A field's cursor moves with its text and would count as ink: a
    // read-only field draws none.
    auto* edit = qobject_cast<QLineEdit*>(w);
    const bool readOnly = edit && edit->isReadOnly();
    if (edit) edit->setReadOnly(true);
    // The whole window is grabbed because a widget's background may be painted by its ancestors.
    const QImage with = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SetShownText(w, QString());
    const QImage without = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SetShownText(w, text);
    if (edit) edit->setReadOnly(readOnly);
    // Moves the widget's rectangle into window coordinates and clips it to the image, so the pixel
    // reads stay in range.
    const QRect area =
        QRect(w->mapTo(top, QPoint(0, 0)), w->size()).intersected(with.rect());
    double best = 0;
    bool inked = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QRgb ink = with.pixel(x, y), under = without.pixel(x, y);
        if (ink == under) continue;
        inked = true;
        // Smoothed glyph edges blend into the background and have low ratios, so the strongest
        // pixel stands for the text's colour.
        best = std::max(best, ContrastRatio(QColor(ink), QColor(under)));
      }
    }
    if (!inked) {
      out << Describe(w, text) + QStringLiteral(": not drawn");
    } else if (best < minimum) {
      // Grey 119,119,119 on white gives 4.48:1, which is listed for a minimum of 4.5.
      out << Describe(w, text) + QStringLiteral(": %1:1").arg(best, 0, 'f', 2);
    }
  }
  return out;
}

// Item texts are judged from a single grab of the viewport: the most frequent colour in a row's
// rectangle is taken as its background. Rows are column 0 of the top level and of one level below
// it.
QStringList RowsBelowContrast(QAbstractItemView* view, double minimum) {
  QStringList out;
  const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QAbstractItemModel* model = view->model();
  QList<QModelIndex> rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex group = model->index(r, 0);
    rows << group;
    for (int c = 0; c < model->rowCount(group); ++c) rows << model->index(c, 0, group);
  }
  for (const QModelIndex& index : rows) {
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect area = view->visualRect(index).intersected(shot.rect());
    // Rows scrolled out of view or inside a collapsed group have no area in the grab and are not
    // judged.
    if (text.isEmpty() || area.isEmpty()) continue;
    // An icon's colours would count as ink, so its width and 4 pixels more are skipped: 20 for a
    // 16-pixel icon.
    area.setLeft(area.left() + view->iconSize().width() + 4);
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (it.value() > most) {
        most = it.value();
        background = it.key();
      }
    }
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      // The background compared with itself gives 1, so a row of a single colour is reported as
      // 1.00:1.
      best = std::max(best, ContrastRatio(QColor(it.key()), QColor(background)));
    }
    if (best < minimum) out << QStringLiteral("row \"%1\": %2:1").arg(text).arg(best, 0, 'f', 2);
  }
  return out;
}

void ScaleStyleSheetFonts(QWidget* root, double factor) {
  // The number has to follow the colon directly. With a factor of 1.5, "font-size: 10pt" becomes
  // "font-size: 15pt".
  static const QRegularExpression size(
      QStringLiteral("(font(?:-size)?\\s*:\\s*)(\\d+(?:\\.\\d+)?)\\s*(pt|px)"));
  auto scaled = [&](QString sheet) {
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = size.globalMatch(sheet);
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      out += sheet.mid(last, m.capturedStart() - last);
      out += m.captured(1) + QString::number(m.captured(2).toDouble() * factor) + m.captured(3);
      last = m.capturedEnd();
    }
    // The tail after the last match; a sheet with no match comes back unchanged.
    return out + sheet.mid(last);
  };
  qApp->setStyleSheet(scaled(qApp->styleSheet()));
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    // Sheets set on single widgets override the application's, so they need scaling too.
    if (!w->styleSheet().isEmpty()) w->setStyleSheet(scaled(w->styleSheet()));
  }
  // Restyling posts layout events whose handling can post more, so several rounds run before a
  // caller measures.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Returns the path written, or a null string when the directory or the image could not be made.
QString SaveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
  if (!QDir().mkpath(dir)) return QString();
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget->grab().save(path) ? path : QString();
}

}  // namespace tovo_test
