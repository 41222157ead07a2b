// A transparent widget with a 2-pixel white border, which the self-view
// window renders into its own overlay bitmap. UI thread only.
#ifndef DESKTOP_OVERLAY_FRAMEOVERLAY_H_
#define DESKTOP_OVERLAY_FRAMEOVERLAY_H_

#include <memory>

#include <QWidget>

namespace Ui {
class FrameOverlayClass;
}

class FrameOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit FrameOverlay(QWidget* parent = nullptr);
  ~FrameOverlay() override;

 private:
  std::unique_ptr<Ui::FrameOverlayClass> ui_;
};

#endif  // DESKTOP_OVERLAY_FRAMEOVERLAY_H_
