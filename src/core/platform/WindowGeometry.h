#pragma once
// Where a window restored from saved settings goes: inside the screen's
// available area, whatever screen the settings were saved on.
#include <algorithm>

namespace sv {

struct TRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const TRect&) const = default;
};

// Shrinks the window to the available area when it is larger, then moves
// it so that it lies wholly inside (its title bar and status bar visible).
inline TRect FitInside(TRect window, const TRect& available) {
  if (available.width <= 0 || available.height <= 0) return window;
  window.width = std::clamp(window.width, 1, available.width);
  window.height = std::clamp(window.height, 1, available.height);
  window.left = std::clamp(window.left, available.left, available.left + available.width - window.width);
  window.top = std::clamp(window.top, available.top, available.top + available.height - window.height);
  return window;
}

}  // namespace sv
