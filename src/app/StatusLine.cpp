/*
 * Keeps two text labels at the right of a status bar and shares the bar's width between them. A
 * new text, a changed bar message and a resize of the bar each end in Fit, which works out both
 * widths afresh, so no layout state is carried from one call to the next.
 */
#include "StatusLine.h"

#include <QEvent>
#include <QStatusBar>
#include <algorithm>

#include "ElidedLabel.h"

namespace sv {

TStatusLine::TStatusLine(QStatusBar* bar) : QObject(bar), FBar(bar) {
  FSummary = new TElidedLabel(bar);
  FSummary->setObjectName(QStringLiteral("StreamSummary"));
  FSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FPosition = new TElidedLabel(bar);
  FPosition->setObjectName(QStringLiteral("SelectedPosition"));
  FPosition->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bar->addPermanentWidget(FPosition);
  bar->addPermanentWidget(FSummary);
  connect(bar, &QStatusBar::messageChanged, this, [this] { Fit(); });
  bar->installEventFilter(this);
}

QLabel* TStatusLine::Summary() const { return FSummary; }
QLabel* TStatusLine::Position() const { return FPosition; }

void TStatusLine::SetSummary(const QString& text) {
  FSummary->setText(text);
  Fit();
}

void TStatusLine::SetPosition(const QString& text) {
  FPosition->setText(text);
  Fit();
}

bool TStatusLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FBar && event->type() == QEvent::Resize) Fit();
  // The event is only watched: the base result goes back, so the bar still handles its own resize.
  return QObject::eventFilter(watched, event);
}

void TStatusLine::Fit() {
  constexpr int kGap = 12;
  const QString message = FBar->currentMessage();
  int room = FBar->width() - 24;  // the size grip and margins
  if (!message.isEmpty()) room -= FBar->fontMetrics().horizontalAdvance(message) + kGap;
  // With a bar 624 wide and no message, room is 600; a position 150 wide leaves 600 - 162 = 438
  // for the summary. When the room is used up the widths stop at 0.
  const int position = std::min(FPosition->FullWidth(), std::max(0, room));
  FPosition->SetRoom(position);
  room -= position + kGap;
  FSummary->SetRoom(std::max(0, room));
  FSummary->setToolTip(FSummary->text());
  FPosition->setToolTip(FPosition->text());
}

}  // namespace sv
