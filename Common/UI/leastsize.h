// A least size for a widget laid out by a grid, that still lets the widget
// grow to what its contents need. QWidget::setMinimumSize would take the
// place of the layout's own minimum, so a larger font than the one the
// size was chosen for would clip the widget's texts.
#ifndef COMMON_UI_LEASTSIZE_H_
#define COMMON_UI_LEASTSIZE_H_

#include <algorithm>

#include <QGridLayout>
#include <QSpacerItem>

// Call once the grid holds its widgets: the size spans all of its cells.
inline void setLeastSize(QGridLayout* grid, int width, int height) {
  grid->addItem(new QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Minimum), 0, 0,
                std::max(1, grid->rowCount()), std::max(1, grid->columnCount()));
}

#endif  // COMMON_UI_LEASTSIZE_H_
