// Whether the screen composites windows with per-pixel alpha: on X11, a
// compositing manager owns the screen's "_NET_WM_CM_S<n>" selection; a
// Wayland compositor always does; other platforms (offscreen) do not.
#ifndef DESKTOP_OVERLAY_SCREENCOMPOSITING_H_
#define DESKTOP_OVERLAY_SCREENCOMPOSITING_H_

namespace screencompositing {

bool available();

}  // namespace screencompositing

#endif  // DESKTOP_OVERLAY_SCREENCOMPOSITING_H_
