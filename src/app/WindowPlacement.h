#pragma once
// Where the main window goes on the screens there are now: its first place,
// and a place saved on a screen that is gone, or on a larger one, fitted
// into the screen it overlaps most (or the primary one), shrunk if need be.
#include <QRect>

class QWidget;

namespace sv {

// The first place: the classic top-left corner and size, kept on the
// primary screen (width at least minWidth when the screen allows).
QRect InitialPlace(QPoint classic, QSize size, int minWidth);

// A saved place (client area) made to fit: window's frame gets room too.
QRect FitSavedPlace(const QWidget& window, QRect saved);

}  // namespace sv
