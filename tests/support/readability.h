// Test support: whether a window's texts can be read as a user sees them.
// Every visible label, button, check box, field and combo box of a window
// is walked; a text must fit the rectangle its style draws it in (its
// horizontalAdvance and line height in the widget's resolved font), and its
// rendered pixels must stand out from the pixels under them by the WCAG 2
// contrast ratio. Screenshots go to the build tree's screenshots folder.
// UI thread only.
#ifndef TESTS_SUPPORT_READABILITY_H_
#define TESTS_SUPPORT_READABILITY_H_

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QImage;
class QWidget;

namespace tovo_test {

// WCAG 2: (L1 + 0.05) / (L2 + 0.05) of the relative luminances, the
// lighter over the darker; 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The visible, non-empty text widgets under |root| (itself included).
QList<QWidget*> TextWidgets(QWidget* root);

// "name \"text\": needs WxH, has wxh" for each text of |root| that does not
// fit where its style draws it.
QStringList TextsThatDoNotFit(QWidget* root);

// "name \"text\": 1.9:1" for each enabled text of |root| whose best-inked
// pixel stands out from the background under it by less than |minimum|.
// Each text is rendered with and without its text; the pixels that differ
// are its ink, and the same pixels without the text are its background.
// Disabled controls are left out, as WCAG leaves them.
QStringList TextsBelowContrast(QWidget* root, double minimum);

// "row \"text\": 2.3:1" for each row |view| shows (groups expanded) whose
// text, right of its icon, stands out from the row's background (its most
// frequent colour) by less than |minimum| at its best-inked pixel: the
// rows an item delegate paints have no widget of their own.
QStringList RowsBelowContrast(QAbstractItemView* view, double minimum);

// Multiplies every font size of the application's and |root|'s style
// sheets by |factor| (both "pt" and "px" sizes), as a user with larger
// fonts would see the window, and lets the layouts settle.
void ScaleStyleSheetFonts(QWidget* root, double factor);

// Saves |widget| as rendered to <build>/screenshots/<name>.png and returns
// the path (empty when it could not be written).
QString SaveScreenshot(QWidget* widget, const QString& name);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_READABILITY_H_
