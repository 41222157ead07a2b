/*
 * Builds the generated child layout in the constructor and frees it with the widget.
 */
#include "Desktop/overlay/frameoverlay.h"

#include "ui_frameoverlay.h"

FrameOverlay::FrameOverlay(QWidget* parent) : QWidget(parent), ui_(new Ui::FrameOverlayClass) { ui_->setupUi(this); }

FrameOverlay::~FrameOverlay() = default;
