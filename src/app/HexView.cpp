/*
 * Pages through a file as lines of 16 bytes, keeping no more than one boxful in memory. Keys,
 * wheel and scroll bar arrive through the hooks that Init sets, become a new FTopOffset, and end
 * in RefreshFileData, which reads the viewed bytes, formats them, hands the lines to the box and
 * moves the bar to match. FBusy marks the moments when the bar must not be moved, or its actions
 * not answered, so that bar and view do not drive each other in a loop. Init has to come before
 * OpenFile, since a refresh without a box does nothing.
 */
#include "HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

#include "hex/HexViewUtils.h"
#include "platform/Guard.h"

namespace sv {

namespace {
// Draws a line's text at a known place so that byte columns can be found,
// over the highlighted bytes and the framed packet start.
class HexLineDelegate : public QStyledItemDelegate {
 public:
  explicit HexLineDelegate(HexListBox* box) : QStyledItemDelegate(box), FBox(box) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const QString text = o.text;
    // With the text emptied, the style paints just the background and selection. The text itself
    // goes on last, above the grey, the highlights and the frame.
    o.text.clear();
    o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
    const std::int64_t line = FBox->LineOffset(index.row());
    const double x0 = o.rect.x() + HexListBox::kTextPad;
    // Each run from the same layout that draws the text: no drift towards
    // the end of the line, whatever the font's advance.
    auto runRect = [&](const THexSpan& span) {
      const double left = x0 + HexListBox::ColumnX(o.font, text, span.column);
      const double right = x0 + HexListBox::ColumnX(o.font, text, span.column + span.width);
      return QRectF(left, o.rect.y(), right - left, o.rect.height());
    };
    if (FBox->isForeign) {
      // Runs of the line's bytes that are not the video's.
      std::int64_t from = -1;
      // Runs one step past the line so that a run touching the last byte is closed too: with bytes
      // 12 to 15 foreign, from is line + 12 and the step at line + 16 fills the run.
      for (std::int64_t b = line; b <= line + 16; ++b) {
        const bool foreign = b < line + 16 && FBox->isForeign(b);
        if (foreign && from < 0) from = b;
        if (!foreign && from >= 0) {
          for (const THexSpan& span : HexHighlightSpans(line, from, b)) p->fillRect(runRect(span), QColor(0, 0, 0, 28));
          from = -1;
        }
      }
    }
    for (const auto& [begin, end] : FBox->Highlights())
      for (const THexSpan& span : HexHighlightSpans(line, begin, end))
        p->fillRect(runRect(span), QColor(255, 200, 0, 150));
    if (FBox->PacketStart() >= 0) {
      p->save();
      p->setPen(QPen(QColor(0xD6, 0x27, 0x28), 1));
      for (const THexSpan& span : HexHighlightSpans(line, FBox->PacketStart(), FBox->PacketStart() + 4))
        p->drawRect(runRect(span).adjusted(-0.5, 0.5, 0.5, -0.5));
      p->restore();
    }
    p->setFont(o.font);
    p->setPen(o.palette.color((o.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(QRectF(x0, o.rect.y(), o.rect.width() - HexListBox::kTextPad, o.rect.height()),
                Qt::AlignLeft | Qt::AlignVCenter, text);
  }

 private:
  HexListBox* FBox;
};
}  // namespace

// The box holds no more lines than fit, so its own vertical bar is off; the view's separate bar
// stands for the file.
HexListBox::HexListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new HexLineDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWordWrap(false);
}

int HexListBox::LineHeight() const { return fontMetrics().height() + 1; }

// At least 1 even for a box of no height, so a page is never zero bytes.
int HexListBox::VisibleLines() const {
  const int h = LineHeight();
  return h > 0 ? std::max(1, viewport()->height() / h) : 1;
}

namespace {
// One character per byte keeps text columns equal to byte positions in the line. The cast keeps
// bytes above 0x7F from turning negative.
QString LineText(const std::string& line) {
  QString text;
  text.reserve(static_cast<qsizetype>(line.size()));
  for (char c : line) text += QChar(HexTextGlyph(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

// Replaces all former highlights; a negative begin or an empty range leaves none. The delegate
// reads the ranges while painting, so a repaint is enough and no line is rebuilt.
void HexListBox::SetHighlight(std::int64_t begin, std::int64_t end) {
  FHighlights.clear();
  if (begin >= 0 && end > begin) FHighlights.emplace_back(begin, end);
  viewport()->update();
}

void HexListBox::SetHighlights(std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
  FHighlights = std::move(ranges);
  viewport()->update();
}

void HexListBox::SetPacketStart(std::int64_t packetStart) {
  FPacketStart = packetStart;
  viewport()->update();
}

// A column past the end of a short line is placed by the width of '0': for a text of 10
// characters, column 12 lies two zeros beyond the end.
double HexListBox::ColumnX(const QFont& font, const QString& text, int column) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return 0;
  const int n = static_cast<int>(text.size());
  if (column <= n) return line.cursorToX(column);
  return line.cursorToX(n) + (column - n) * QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
}

// The inverse of the painting: finds the row, takes off the row's left edge and kTextPad, and lays
// the text out again to find the glyph under x. Points that hit no byte give -1.
std::int64_t HexListBox::OffsetAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return -1;
  const QString text = item(index.row())->text();
  const double x = pos.x() - visualRect(index).x() - kTextPad;
  if (x < 0) return -1;
  // The column whose painted glyph holds x.
  QTextLayout layout(text, font());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return -1;
  int column = -1;
  for (int c = 0; c < static_cast<int>(text.size()); ++c)
    if (x >= line.cursorToX(c) && x < line.cursorToX(c + 1)) {
      column = c;
      break;
    }
  if (column < 0) return -1;
  const int byte = HexByteAtColumn(column);
  if (byte < 0) return -1;
  // The last line may be short.
  const int bytesOnLine = static_cast<int>(text.size()) - static_cast<int>(kHexTextColumn);
  // The text part has one glyph per byte, so the length beyond kHexTextColumn counts the bytes.
  // With 5 of them, bytes 0 to 4 are accepted and a click on the blank place of byte 5 gives -1.
  if (byte >= bytesOnLine) return -1;
  return LineOffset(index.row()) + byte;
}

void HexListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !onByteClicked) return;
  const std::int64_t offset = OffsetAt(event->position().toPoint());
  if (offset >= 0) onByteClicked(offset);
}

// clear() also drops the current row, so callers that want a selection must call SelectLine
// afterwards.
void HexListBox::SetLines(const std::vector<std::string>& lines, std::int64_t firstLineOffset) {
  FFirstLineOffset = firstLineOffset;
  const int h = LineHeight();
  // Holds back painting between the clearing and the last added line.
  setUpdatesEnabled(false);
  clear();
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(LineText(line));
    item->setSizeHint(QSize(fontMetrics().horizontalAdvance(item->text()) + 8, h));
    addItem(item);
  }
  setUpdatesEnabled(true);
}

void HexListBox::keyPressEvent(QKeyEvent* event) {
  // The hook must see the row as it was before the key. With 10 rows and row 8 current, Down moves
  // to row 9 without scrolling; were the list to move first, the hook would find the last row and
  // scroll as well.
  if (onKeyDown) onKeyDown(event->key());
  QListWidget::keyPressEvent(event);
  // Undoes any scrolling by the list itself, since the first row has to stay at the top of the
  // box.
  verticalScrollBar()->setValue(0);
}

// Turns the wheel's angle into lines, 3 for each 120 units, and keeps the rest for the next event.
// A delta of 300 gives -6 lines (upwards) and leaves 60; two deltas of 60 give one step of 3.
void HexListBox::wheelEvent(QWheelEvent* event) {
  wheelRemainder_ += event->angleDelta().y();
  int lines = 0;
  while (wheelRemainder_ >= 120) {
    wheelRemainder_ -= 120;
    lines -= 3;
  }
  while (wheelRemainder_ <= -120) {
    wheelRemainder_ += 120;
    lines += 3;
  }
  if (lines != 0 && onWheelLines) onWheelLines(lines);
  event->accept();
}

void HexListBox::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  if (onResized) onResized();
}

// Sized once for the largest box. Rows() stops at kMaxLines, so a read of rows * 16 bytes always
// fits.
THexView::THexView() : FBuffer(static_cast<std::size_t>(kMaxLines) * 16) {}

// The box and bar are not owned here and must still exist at this point. The hooks capture this,
// so a key, wheel turn or resize after destruction would otherwise call into a dead object.
THexView::~THexView() {
  Guarded("THexView.Destroy", [&] {
    if (FScrollBar) FScrollBar->removeEventFilter(this);
    if (FListBox) {
      FListBox->onKeyDown = nullptr;
      FListBox->onWheelLines = nullptr;
      FListBox->onResized = nullptr;
    }
    FStream.Close();
  });
}

HRESULT THexView::Init(HexListBox* listBox, QScrollBar* scrollBar) {
  return Guarded("THexView.Init", E_FAIL, [&] {
    if (!listBox || !scrollBar) throw OperationFailed();
    FListBox = listBox;
    FScrollBar = scrollBar;
    FListBox->onKeyDown = [this](int key) { FListBoxKeyDown(key); };
    FListBox->onWheelLines = [this](int lines) { ScrollLines(lines); };
    // A new height changes how many lines fit, so the box is filled again from the current top.
    FListBox->onResized = [this] {
      if (HasFile()) RefreshFileData(-1);
    };
    FBusy = true;
    FScrollBar->setPageStep(1);
    FScrollBar->setSingleStep(1);
    FScrollBar->setRange(0, kScrollRange);
    FScrollBar->setValue(0);
    FBusy = false;
    // Without this a second Init would connect the handlers twice, and one click on the bar would
    // move two lines.
    disconnect(FScrollBar, nullptr, this, nullptr);
    FScrollBar->installEventFilter(this);
    connect(FScrollBar, &QScrollBar::actionTriggered, this, [this](int action) {
      // Qt emits actionTriggered after setting the slider position but before the value follows
      // it, so the position written back here decides where the bar ends up.
      int position = FScrollBar->sliderPosition();
      CustomScrollEvent(action, position);
      FScrollBar->setSliderPosition(position);
    });
    connect(FScrollBar, &QScrollBar::sliderReleased, this, [this] {
      // The thumb keeps the place the view shows.
      if (HasFile()) {
        FBusy = true;
        FScrollBar->setValue(ScrollPosition());
        FBusy = false;
      }
    });
    return S_OK;
  });
}

// An empty file returns early because std::clamp needs an upper bound not below 0. With a size of
// 100 and the top at 80, 3 lines down give 128, clamped to 99, which shows the line at 96.
void THexView::ScrollLines(int lines) {
  if (!HasFile() || Size() <= 0) return;
  MoveTop(std::clamp<std::int64_t>(FTopOffset + 16 * static_cast<std::int64_t>(lines), 0, Size() - 1));
}

bool THexView::eventFilter(QObject* watched, QEvent* event) {
  // The wheel over the bar moves the view three lines a notch, as over the box.
  if (watched == FScrollBar && event->type() == QEvent::Wheel) {
    const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (dy != 0) ScrollLines(dy > 0 ? -3 : 3);
    // Swallows the event; otherwise the bar would also act on the wheel by itself.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// A file that cannot be opened still gives S_OK with an empty view, so callers learn the outcome
// from HasFile().
HRESULT THexView::OpenFile(const std::string& path) {
  return Guarded("THexView.OpenFile", E_FAIL, [&] {
    if (CloseFile() != S_OK) throw OperationFailed();
    std::string error;
    if (!FStream.Open(path, {}, error)) return S_OK;  // no such file: no view
    // Applied again because whether the stream lies in a container is known once it is open. This
    // also resets the top and draws the first lines.
    SetShowFile(FShowFile);
    return S_OK;
  });
}

HRESULT THexView::CloseFile() {
  return Guarded("THexView.CloseFile", E_FAIL, [&] {
    FStream.Close();
    if (FListBox) FListBox->clear();
    return S_OK;
  });
}

std::int64_t THexView::Size() const { return FStream.IsOpen() ? Viewed().Size() : 0; }

// The top returns to 0 because the same number means different places in the file and in the
// stream. May be called before a file is open: the choice is kept and the refresh does nothing.
void THexView::SetShowFile(bool showFile) {
  FShowFile = showFile;
  if (FListBox) {
    if (ShowsFile())
      FListBox->isForeign = [this](std::int64_t offset) { return FromView(offset) < 0; };
    else
      FListBox->isForeign = nullptr;
  }
  FTopOffset = 0;
  RefreshFileData(0);
}

// Size and reads both go through here, so they count in the same offsets.
const TByteSource& THexView::Viewed() const {
  if (ShowsFile()) return FStream.File();
  return FStream;
}

// Outside a container the offsets are the same. Negative values pass through unchanged, and
// RefreshFileData takes them as the current top.
std::int64_t THexView::ToView(std::int64_t streamOffset) const {
  if (!ShowsFile() || streamOffset < 0) return streamOffset;
  return FStream.FileOffset(streamOffset).value;
}

std::int64_t THexView::FromView(std::int64_t viewOffset) const {
  if (!ShowsFile() || viewOffset < 0) return viewOffset;
  return FStream.Container()->map.StreamOffset(TFileOffset{viewOffset});
}

// Neighbouring stream bytes can lie apart in the file: 100 bytes, 60 of them at 1000 and the rest
// at 2000, give [1000, 1060) and [2000, 2040). FileRanges takes a length, not an end.
std::vector<std::pair<std::int64_t, std::int64_t>> THexView::ViewRanges(std::int64_t begin, std::int64_t end) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (begin < 0 || end <= begin) return ranges;
  if (!ShowsFile()) return {{begin, end}};
  for (const TFileRange& r : FStream.FileRanges(begin, end - begin))
    ranges.emplace_back(r.offset.value, r.offset.value + r.length);
  return ranges;
}

int THexView::Rows() const { return FListBox ? std::min(FListBox->VisibleLines(), kMaxLines) : 1; }

// The top as a share of the size: 250,000 of 1,000,000 gives 25,000. An empty or closed file gives
// 0 and avoids the division.
int THexView::ScrollPosition() const {
  const std::int64_t size = Size();
  if (size <= 0) return 0;
  return static_cast<int>(100000.0 * static_cast<double>(FTopOffset) / static_cast<double>(size));
}

int THexView::LastLine() const { return FListBox ? FListBox->count() - 1 : -1; }

// Clamps to the rows present, so a missing current row (-1) leads to the first line.
void THexView::SelectLine(int line) {
  if (!FListBox || FListBox->count() == 0) return;
  FListBox->setCurrentRow(std::clamp(line, 0, FListBox->count() - 1));
}

void THexView::MoveTop(std::int64_t top) {
  FTopOffset = top;
  RefreshFileData(FTopOffset);
}

// A position at or past the end leaves the view as it is. The top keeps the exact position while
// the lines start at its multiple of 16: 0x1234 is shown from 0x1230.
void THexView::RefreshFileData(std::int64_t position) {
  Guarded("THexView.RefreshFileData", [&] {
    if (!FStream.IsOpen() || !FListBox) return;
    const std::int64_t size = Size();
    if (position >= size) return;
    if (position < 0) position = FTopOffset;
    const int rows = Rows();
    const std::int64_t line = position - position % 16;
    const std::int64_t n = Viewed().ReadAt(line, FBuffer.data(), static_cast<std::size_t>(rows) * 16);
    // Thrown before the box is touched, so a failed read leaves the old lines standing.
    if (n < 0) throw OperationFailed();
    std::vector<std::string> lines = HexLines(FBuffer.data(), n, line);
    if (static_cast<int>(lines.size()) > rows) lines.resize(static_cast<std::size_t>(rows));
    FListBox->SetLines(lines, line);
    FTopOffset = position;
    // During a drag FBusy is already set and the thumb stays where the user holds it. Clear resets
    // the flag on each way out, exceptions included.
    if (!FBusy && FScrollBar) {
      FBusy = true;
      struct Clear {
        bool& b;
        ~Clear() { b = false; }
      } clear{FBusy};
      FScrollBar->setValue(ScrollPosition());
    }
  });
}

// Scrolls just when the selection is at the edge the key points to; elsewhere the list moves the
// selection by itself. At the bottom the last row is selected again, so that the next Down scrolls
// too.
void THexView::FListBoxKeyDown(int key) {
  Guarded("THexView.FListBoxKeyDown", [&] {
    if (!HasFile()) return;
    const std::int64_t size = Size();
    const int current = FListBox->currentRow();
    const int last = LastLine();
    switch (key) {
      case Qt::Key_Up:
        if (current == 0) MoveTop(std::max<std::int64_t>(0, FTopOffset - 16));
        break;
      case Qt::Key_Down:
        if (current == last) {
          MoveTop(std::min(FTopOffset + 16, size - 1));
          SelectLine(LastLine());
        }
        break;
      case Qt::Key_PageUp:
        if (current == 0) MoveTop(std::max<std::int64_t>(0, FTopOffset - Page()));
        break;
      case Qt::Key_PageDown:
        if (current == last) {
          MoveTop(std::min(FTopOffset + Page(), size - 1));
          SelectLine(LastLine());
        }
        break;
      case Qt::Key_Home: MoveTop(0); break;
      case Qt::Key_End:
        // Makes the last byte's line the top: with a size of 1000, position 999 shows the single
        // line at 992, holding 8 bytes.
        MoveTop(size - 1);
        SelectLine(LastLine());
        break;
      default: break;
    }
  });
}

// The line and page steps replace position with the view's own place, so the bar's step of 1 is
// not used. Actions not listed leave it unchanged.
void THexView::CustomScrollEvent(int action, int& position) {
  Guarded("THexView.CustomScrollEvent", [&] {
    if (!HasFile() || FBusy) return;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: position = GoOneLineUp(); break;
      case QAbstractSlider::SliderSingleStepAdd: position = GoOneLineDown(); break;
      case QAbstractSlider::SliderPageStepSub: position = GoOnePageUp(); break;
      case QAbstractSlider::SliderPageStepAdd: position = GoOnePageDown(); break;
      case QAbstractSlider::SliderMove: {
        // A drag of the thumb (or a wheel turn over the bar).
        const std::int64_t size = Size();
        // For 2,000,000 bytes, position 50,000 gives 1,000,000. At the bar's end the product
        // equals the size, which RefreshFileData would refuse, hence the limit of size - 1.
        FTopOffset = std::min<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(size) * position / double(kScrollRange)), size - 1);
        FBusy = true;
        struct Clear {
          bool& b;
          ~Clear() { b = false; }
        } clear{FBusy};
        RefreshFileData(FTopOffset);
        FListBox->setFocus();
        break;
      }
      default: break;
    }
  });
}

// Moves the selection first and scrolls once it is on the top row, where row 0 must be selected
// anew after the refill. The result is the bar position for CustomScrollEvent.
int THexView::GoOneLineUp() {
  return Guarded("THexView.GoOneLineUp", 0, [&] {
    if (!HasFile()) return 0;
    if (FListBox->currentRow() == 0) {
      MoveTop(std::max<std::int64_t>(0, FTopOffset - 16));
      SelectLine(0);
    } else {
      SelectLine(FListBox->currentRow() - 1);
    }
    FListBox->setFocus();
    return ScrollPosition();
  });
}

int THexView::GoOneLineDown() {
  return Guarded("THexView.GoOneLineDown", 0, [&] {
    if (!HasFile()) return 0;
    if (FListBox->currentRow() == LastLine()) {
      MoveTop(std::min(FTopOffset + 16, Size() - 1));
      SelectLine(LastLine());
    } else {
      SelectLine(FListBox->currentRow() + 1);
    }
    FListBox->setFocus();
    return ScrollPosition();
  });
}

// From a lower row the first step goes to the top row, and the next one scrolls. With 20 rows a
// page is 320 bytes.
int THexView::GoOnePageUp() {
  return Guarded("THexView.GoOnePageUp", 0, [&] {
    if (!HasFile()) return 0;
    if (FListBox->currentRow() == 0) {
      MoveTop(std::max<std::int64_t>(0, FTopOffset - Page()));
      SelectLine(0);
    } else {
      SelectLine(0);
    }
    FListBox->setFocus();
    return ScrollPosition();
  });
}

// Mirrors GoOnePageUp at the bottom row; the top stops at the last byte, so the final page may be
// a single line.
int THexView::GoOnePageDown() {
  return Guarded("THexView.GoOnePageDown", 0, [&] {
    if (!HasFile()) return 0;
    if (FListBox->currentRow() == LastLine()) {
      MoveTop(std::min(FTopOffset + Page(), Size() - 1));
      SelectLine(LastLine());
    } else {
      SelectLine(LastLine());
    }
    FListBox->setFocus();
    return ScrollPosition();
  });
}

}  // namespace sv
