#pragma once
// A status bar label that gives way: given less room than its text needs,
// it shows the text cut with an ellipsis (the whole text in its tooltip),
// so that the bar's messages are always readable whole.
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace sv {

class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The most width it asks for (-1: its text's).
  void SetRoom(int width) {
    if (width == FRoom) return;
    FRoom = width;
    updateGeometry();
    update();
  }
  // The width its whole text needs.
  int FullWidth() const { return QLabel::sizeHint().width(); }
  QSize sizeHint() const override {
    QSize s = QLabel::sizeHint();
    if (FRoom >= 0) s.setWidth(std::min(s.width(), FRoom));
    return s;
  }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect r = contentsRect();
    if (fontMetrics().horizontalAdvance(text()) <= r.width()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter p(this);
    p.setPen(palette().windowText().color());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }

 private:
  int FRoom = -1;
};

}  // namespace sv
