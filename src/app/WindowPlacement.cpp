#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/WindowGeometry.h"

namespace sv {

QRect InitialPlace(QPoint classic, QSize size, int minWidth) {
  int left = classic.x(), top = classic.y(), width = size.width();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    width = std::min(width, std::max(minWidth, avail.width() - 40));
    left = std::max(avail.left(), std::min(left, avail.right() - width - 20));
    top = std::max(avail.top(), std::min(top, avail.bottom() - size.height() - 40));
  }
  return QRect(left, top, width, size.height());
}

QRect FitSavedPlace(const QWidget& window, QRect saved) {
  const QScreen* best = QGuiApplication::primaryScreen();
  long long bestArea = 0;
  for (const QScreen* sc : QGuiApplication::screens()) {
    const QRect overlap = sc->availableGeometry().intersected(saved);
    const long long area = static_cast<long long>(overlap.width()) * overlap.height();
    if (area > bestArea) {
      bestArea = area;
      best = sc;
    }
  }
  if (best == nullptr) return saved;
  const QRect a = best->availableGeometry();
  const QRect frame = window.frameGeometry(), inner = window.geometry();
  const int extraW = std::max(0, frame.width() - inner.width());
  const int extraH = std::max(0, frame.height() - inner.height());
  const TRect fitted = FitInside({saved.left(), saved.top(), saved.width() + extraW, saved.height() + extraH},
                                 {a.left(), a.top(), a.width(), a.height()});
  return QRect(fitted.left, fitted.top, fitted.width - extraW, fitted.height - extraH);
}

}  // namespace sv
