#include "FrameGraph.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "StreamSession.h"
#include "document/GraphScale.h"

namespace sv {

namespace {

// The axes' margins: room for their longest labels in the widget's font.
int LeftMargin(const QFontMetrics& fm) { return std::max(52, fm.horizontalAdvance(QStringLiteral("1023 MB")) + 10); }
int RightMargin(const QFontMetrics& fm) { return std::max(56, fm.horizontalAdvance(QStringLiteral("1023 kb/s")) + 8); }
constexpr int kTopMargin = 6;
constexpr int kStripHeight = 30;
constexpr double kMaxPixelsPerPicture = 48;
constexpr double kWheelZoom = 1.25;

const QColor kTypeColours[3] = {QColor(0xD6, 0x27, 0x28), QColor(0x1F, 0x77, 0xB4), QColor(0x2C, 0xA0, 0x2C)};
const QColor kRateColour(0x30, 0x30, 0x30);
// Magenta: no picture type uses it (I is red), so a mark is never taken for a bar.
const QColor kDamageColour(0xD0, 0x00, 0xD0);
const QColor kNominalColour(0xFF, 0x7F, 0x0E);
const QColor kQualityColour(0xC0, 0x00, 0xC0);
const QColor kBufferColour(0x00, 0x90, 0x90);
const QColor kSeriesColour(0x80, 0x50, 0x00);

int TypeSlot(int type) { return type == 2 ? 1 : type == 3 ? 2 : 0; }

}  // namespace

TFrameGraph::TFrameGraph(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameGraph"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setMinimumHeight(110);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setToolTip(QStringLiteral("Zoom: wheel or +/-; pan: drag or arrow keys; 0 fits the stream"));
}

void TFrameGraph::SetQuality(std::vector<float> psnrY) {
  FQuality = std::move(psnrY);
  FQualityScale = QualityScale(FQuality);
  update();
}

void TFrameGraph::SetSeries(const QString& name, std::vector<float> values) {
  FSeriesName = name;
  FSeries = name.isEmpty() ? std::vector<float>{} : std::move(values);
  FSeriesScale = FigureScale(FSeries);
  update();
}

void TFrameGraph::SetBuffer(std::vector<float> fullness, std::vector<std::uint8_t> late) {
  FBuffer = std::move(fullness);
  FBufferLate = std::move(late);
  update();
}

void TFrameGraph::Clear() {
  FTable.Clear();  // a shared table is its owner's to clear
  FQuality.clear();
  FQualityScale = QualityScale(FQuality);
  FSeries.clear();
  FSeriesScale = FigureScale(FSeries);
  FBufferBits = 0;
  FBuffer.clear();
  FBufferLate.clear();
  FSelected = -1;
  FFitted = true;
  FFirst = 0;
  FPerPixel = 1;
  update();
  emit viewChanged();
}

void TFrameGraph::SetStream(double nominalBitRate, bool progressiveSequence, double frameRate) {
  FNominalBitRate = nominalBitRate;
  FProgressiveSequence = progressiveSequence;
  FFrameRate = frameRate;
  update();
}

void TFrameGraph::Append(std::vector<TPictureEntry>&& settled) {
  FTable.Append(std::move(settled));
  PicturesAdded();
}

void TFrameGraph::SetTable(const TPictureTable* table) {
  FShared = table;
  update();
}

void TFrameGraph::PicturesAdded() {
  if (FFitted) Fit();
  update();
  emit viewChanged();
}

void TFrameGraph::SetOrder(TPictureTable::Order order) {
  FOrder = order;
  update();
}

QRect TFrameGraph::PlotRect() const {
  const QFontMetrics fm(font());
  const int left = LeftMargin(fm), right = RightMargin(fm);
  return QRect(left, kTopMargin, std::max(1, width() - left - right),
               std::max(1, height() - kTopMargin - kStripHeight - 2 - (fm.height() + 2)));
}

void TFrameGraph::ClampView() {
  const double w = PlotRect().width();
  const double n = static_cast<double>(Table().Size());
  FPerPixel = std::clamp(FPerPixel, 1 / kMaxPixelsPerPicture, std::max(n / w, 1 / kMaxPixelsPerPicture));
  FFirst = std::clamp(FFirst, 0.0, std::max(0.0, n - w * FPerPixel));
}

void TFrameGraph::SetView(double first, double perPixel) {
  FFirst = first;
  FPerPixel = perPixel;
  FFitted = false;
  ClampView();
  update();
  emit viewChanged();
}

void TFrameGraph::Fit() {
  const double w = PlotRect().width();
  FFirst = 0;
  FPerPixel = std::max(static_cast<double>(Table().Size()) / w, 1 / kMaxPixelsPerPicture);
  FFitted = true;
  ClampView();
  update();
  emit viewChanged();
}

void TFrameGraph::ZoomAt(double factor, int x) {
  const double at = FFirst + (x - PlotRect().left()) * FPerPixel;
  const double perPixel = FPerPixel / factor;
  SetView(at - (x - PlotRect().left()) * perPixel, perPixel);
}

int TFrameGraph::XOfPosition(double position) const {
  return PlotRect().left() + static_cast<int>(std::floor((position - FFirst) / FPerPixel));
}

std::int64_t TFrameGraph::PictureAtX(int x) const {
  const QRect r = PlotRect();
  if (x < r.left() || x > r.right() || Table().Empty()) return -1;
  if (FPerPixel >= 1) {
    // The tallest picture of the column, as drawn.
    const double first = FFirst + (x - r.left()) * FPerPixel;
    const auto from = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(first)));
    const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(Table().Size()),
                                           static_cast<std::int64_t>(std::floor(first + FPerPixel)));
    std::int64_t best = -1;
    for (std::int64_t p = from; p < to; ++p) {
      const std::size_t coded = Table().CodedAt(FOrder, static_cast<std::size_t>(p));
      if (best < 0 || Table().At(coded).Size() > Table().At(static_cast<std::size_t>(best)).Size())
        best = static_cast<std::int64_t>(coded);
    }
    return best;
  }
  const auto pos = static_cast<std::int64_t>(std::floor(FFirst + (x - r.left()) * FPerPixel));
  if (pos < 0 || pos >= static_cast<std::int64_t>(Table().Size())) return -1;
  return static_cast<std::int64_t>(Table().CodedAt(FOrder, static_cast<std::size_t>(pos)));
}

void TFrameGraph::SetSelectedOffset(std::int64_t offset) {
  const std::int64_t picture = offset < 0 ? -1 : Table().PictureAtOffset(offset);
  if (picture == FSelected) return;
  FSelected = picture;
  if (picture >= 0) {
    // Scrolled into view when it lies outside.
    const double pos = static_cast<double>(Table().PositionOf(FOrder, static_cast<std::size_t>(picture)));
    const double visible = PlotRect().width() * FPerPixel;
    if (pos < FFirst || pos >= FFirst + visible) SetView(pos - visible / 2, FPerPixel);
  }
  update();
}

void TFrameGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  const QRect r = PlotRect();
  p.setPen(palette().mid().color());
  p.drawRect(r.adjusted(0, 0, -1, 0));
  if (Table().Empty()) {
    p.setPen(palette().text().color());
    p.drawText(r, Qt::AlignCenter, QStringLiteral("No pictures yet"));
    return;
  }
  const int w = r.width();
  const bool wide = FPerPixel < 1;  // more than a pixel per picture
  const double pxPer = 1 / FPerPixel;

  // What is visible, reduced to columns (one per pixel, or one per picture).
  const int columns = wide ? static_cast<int>(std::ceil(w * FPerPixel)) + 1 : w;
  DecimateColumns(Table(), FOrder, wide ? std::floor(FFirst) : FFirst, wide ? 1.0 : FPerPixel, columns, FColumns);
  double maxSize = 0, maxRate = 0;
  std::vector<double> columnMaxima;
  columnMaxima.reserve(FColumns.size());
  for (const TGraphColumn& c : FColumns) {
    double tallest = 0;
    for (int s = 0; s < 3; ++s)
      if (FTypesShown[s]) tallest = std::max(tallest, static_cast<double>(c.maxSize[s]));
    columnMaxima.push_back(tallest);
    maxSize = std::max(maxSize, tallest);
    maxRate = std::max<double>(maxRate, c.maxBitRate);
  }
  // The nominal rate joins the scale when it is near the measured one; far
  // above it (encoders often write the largest value) it would flatten the line.
  const bool nominalOnScale = FNominalBitRate > 0 && FNominalBitRate <= 2 * maxRate;
  if (nominalOnScale) maxRate = std::max(maxRate, FNominalBitRate);
  // Linear: a few giant pictures are clipped rather than flatten the rest.
  // Logarithmic: every size fits.
  const TSizeScale scale = FLogScale ? ChooseSizeScale({maxSize}) : ChooseSizeScale(std::move(columnMaxima));
  const double sizeTop = scale.top;
  const double rateTop = NiceCeiling(maxRate * 1.05);
  auto yOfSize = [&](double v) {
    return r.bottom() - static_cast<int>(ScaleFraction(v, sizeTop, FLogScale) * (r.height() - 1));
  };
  auto yOfRate = [&](double v) { return r.bottom() - static_cast<int>(v / rateTop * (r.height() - 1)); };
  auto columnX = [&](int c) -> std::pair<int, int> {  // left, width
    if (!wide) return {r.left() + c, 1};
    const double left = r.left() + (std::floor(FFirst) + c - FFirst) * pxPer;
    const int x0 = static_cast<int>(std::floor(left));
    const int x1 = static_cast<int>(std::floor(left + pxPer));
    const int gap = pxPer >= 4 ? 1 : 0;
    return {x0, std::max(1, x1 - x0 - gap)};
  };

  p.save();
  p.setClipRect(r);
  // GOP boundaries, when they are far enough apart to tell.
  int gopLines = 0;
  for (const TGraphColumn& c : FColumns) gopLines += c.gopStart;
  if (gopLines > 0 && gopLines * 4 < w) {
    p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
    for (int c = 0; c < columns; ++c)
      if (FColumns[static_cast<std::size_t>(c)].gopStart) {
        const int x = columnX(c).first;
        p.drawLine(x, r.top(), x, r.bottom());
      }
  }
  // Bars, tallest first so that the smaller types stay visible in front.
  for (int c = 0; c < columns; ++c) {
    const TGraphColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (!col.any) continue;
    const auto [x, bw] = columnX(c);
    int drawOrder[3] = {0, 1, 2};
    std::sort(std::begin(drawOrder), std::end(drawOrder),
              [&](int a, int b) { return col.maxSize[a] > col.maxSize[b]; });
    for (int s : drawOrder) {
      if (col.maxSize[s] == 0 || !FTypesShown[s]) continue;
      const int y = yOfSize(col.maxSize[s]);
      p.fillRect(x, y, bw, r.bottom() - y + 1, kTypeColours[s]);
    }
    // A clipped bar: broken near its top.
    bool above = false;
    for (int s = 0; s < 3; ++s) above = above || (FTypesShown[s] && col.maxSize[s] > sizeTop);
    if (scale.clipped && above) p.fillRect(x, r.top() + 4, bw, 2, Qt::white);
  }
  // Damaged pictures: a magenta triangle on the top edge over their column.
  if (FDamaged != nullptr && !FDamaged->empty()) {
    const double per = wide ? 1.0 : FPerPixel;
    const double from = wide ? std::floor(FFirst) : FFirst;
    p.setPen(Qt::NoPen);
    p.setBrush(kDamageColour);
    for (const qint64 coded : *FDamaged) {
      if (coded < 0 || static_cast<std::size_t>(coded) >= Table().Size()) continue;
      const double pos = static_cast<double>(Table().PositionOf(FOrder, static_cast<std::size_t>(coded)));
      const int c = static_cast<int>(std::floor((pos - from) / per));
      if (c < 0 || c >= columns) continue;
      const auto [x, bw] = columnX(c);
      const int mid = x + bw / 2;
      p.drawPolygon(QPolygon({QPoint(mid - 4, r.top()), QPoint(mid + 4, r.top()), QPoint(mid, r.top() + 7)}));
    }
    p.setBrush(Qt::NoBrush);
  }
  // The nominal rate, and the rate over the last second.
  if (nominalOnScale) {
    p.setPen(QPen(kNominalColour, 1, Qt::DashLine));
    p.drawLine(r.left(), yOfRate(FNominalBitRate), r.right(), yOfRate(FNominalBitRate));
  }
  QPolygon line;
  line.reserve(columns);
  for (int c = 0; c < columns; ++c) {
    const TGraphColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (!col.any) continue;
    const auto [x, bw] = columnX(c);
    line << QPoint(x + bw / 2, yOfRate(col.maxBitRate));
  }
  // A light halo keeps the line readable over the bars.
  p.setPen(QPen(QColor(255, 255, 255, 200), 3));
  p.drawPolyline(line);
  p.setPen(QPen(kRateColour, 1));
  p.drawPolyline(line);
  // A per-picture line: the lowest (or highest) value among each column's
  // pictures (NaN: none), so a bad picture shows at any zoom; marked, where
  // a column holds a picture marked. band: with several pictures to a
  // column, their range is shaded behind the line.
  const auto extremeLine = [&](const std::vector<float>& values, const std::vector<std::uint8_t>* marks,
                               const auto& share, const QColor& colour, bool highest, bool band) {
    QPolygon line;
    const double per = wide ? 1.0 : FPerPixel;
    const double from = wide ? std::floor(FFirst) : FFirst;
    QColor shade = colour;
    shade.setAlpha(60);
    for (int c = 0; c < columns; ++c) {
      const TGraphColumn& col = FColumns[static_cast<std::size_t>(c)];
      if (!col.any) continue;
      double lowest = std::numeric_limits<double>::infinity(), most = -lowest;
      bool marked = false;
      const auto begin = static_cast<std::int64_t>(std::floor(from + c * per));
      const auto end = std::max(begin + 1, static_cast<std::int64_t>(std::floor(from + (c + 1) * per)));
      for (std::int64_t pos = std::max<std::int64_t>(begin, 0);
           pos < end && static_cast<std::size_t>(pos) < Table().Size(); ++pos) {
        const std::size_t coded = Table().CodedAt(FOrder, static_cast<std::size_t>(pos));
        if (marks != nullptr && coded < marks->size() && (*marks)[coded] != 0) marked = true;
        if (coded >= values.size() || std::isnan(values[coded])) continue;
        const double f = std::clamp(share(values[coded]), 0.0, 1.0);
        lowest = std::min(lowest, f);
        most = std::max(most, f);
      }
      const auto [x, bw] = columnX(c);
      if (marked) p.fillRect(x, r.bottom() - 6, std::max(bw, 3), 6, kDamageColour);
      if (std::isinf(lowest)) continue;
      const int yLow = r.bottom() - static_cast<int>(lowest * (r.height() - 1));
      const int yHigh = r.bottom() - static_cast<int>(most * (r.height() - 1));
      if (band && !wide && yLow - yHigh > 1) p.fillRect(x, yHigh, std::max(bw, 1), yLow - yHigh + 1, shade);
      line << QPoint(x + bw / 2, highest ? yHigh : yLow);
    }
    p.setPen(QPen(QColor(255, 255, 255, 200), 3));
    p.drawPolyline(line);
    p.setPen(QPen(colour, 1.5));
    p.drawPolyline(line);
  };
  // A compared copy's quality: PSNR of Y on its own scale (negative:
  // identical, at the top).
  if (!FQuality.empty())
    extremeLine(
        FQuality, nullptr, [&](double db) { return db < 0 ? 1.0 : FQualityScale.Fraction(db); }, kQualityColour,
        false, false);
  // The decoder's buffer before each picture leaves it, empty to full; late
  // pictures (underflows) marked at the bottom; at whole-file zoom each
  // column's range as a band.
  if (!FBuffer.empty())
    extremeLine(
        FBuffer, &FBufferLate, [](double full) { return full; }, kBufferColour, false, true);
  // A picture figure on its own scale from 0.
  if (!FSeries.empty())
    extremeLine(
        FSeries, nullptr, [&](double v) { return FSeriesScale.Fraction(v); }, kSeriesColour, true, false);
  // The selected picture.
  if (FSelected >= 0 && static_cast<std::size_t>(FSelected) < Table().Size()) {
    const double pos = static_cast<double>(Table().PositionOf(FOrder, static_cast<std::size_t>(FSelected)));
    const int x = XOfPosition(pos);
    const int xw = std::max(2, static_cast<int>(std::ceil(pxPer)));
    p.fillRect(x - (xw < 3 ? 1 : 0), r.top(), xw, r.height(), QColor(255, 200, 0, 110));
    p.setPen(QPen(QColor(0xB0, 0x80, 0x00), 1));
    p.drawLine(x, r.top(), x, r.bottom());
  }
  p.restore();

  // Axes: bytes on the left, Mbit/s on the right.
  p.setPen(palette().text().color());
  const QFontMetrics fm(font());
  const int kLeftMargin = LeftMargin(fm), kRightMargin = RightMargin(fm);
  p.drawText(QRect(0, r.top(), kLeftMargin - 4, fm.height()), Qt::AlignRight,
             QString::fromStdString(SizeText(sizeTop)));
  p.drawText(QRect(0, r.bottom() - fm.height(), kLeftMargin - 4, fm.height()), Qt::AlignRight,
             FLogScale ? QStringLiteral("log") : QStringLiteral("0"));
  p.drawText(QRect(r.right() + 4, r.top(), kRightMargin - 4, fm.height()), Qt::AlignLeft,
             QString::fromStdString(RateText(rateTop)));
  if (scale.clipped) {
    p.setPen(kDamageColour);
    p.drawText(QRect(r.left() + 4, r.top() + 8, r.width() - 8, fm.height()), Qt::AlignLeft,
               QStringLiteral("clipped: the tallest is %1 (log scale shows all)")
                   .arg(QString::fromStdString(SizeText(maxSize))));
    p.setPen(palette().text().color());
  }
  if (nominalOnScale) {
    p.setPen(kNominalColour);
    p.drawText(QRect(r.right() + 4, yOfRate(FNominalBitRate) - fm.height() / 2, kRightMargin - 4, fm.height()),
               Qt::AlignLeft, QStringLiteral("nominal"));
  } else if (FNominalBitRate > 0) {
    p.setPen(kNominalColour);
    p.drawText(QRect(r.right() + 4, r.top() + fm.height(), kRightMargin - 4, 2 * fm.height()), Qt::AlignLeft,
               QStringLiteral("nominal\n%1 ↑").arg(FNominalBitRate / 1e6, 0, 'g', 3));
  }
  // The lines' own scales, stacked up from the foot of the right axis so
  // no label takes another's place: the buffer, the PSNR, the figure.
  int labelBottom = r.bottom();
  const auto rightLabel = [&](const QColor& colour, const QString& text) {
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    const int h = lines * fm.height();
    // Below the rate axis' top label and the nominal label.
    if (labelBottom - h < r.top() + 3 * fm.height()) return;
    p.setPen(colour);
    p.drawText(QRect(r.right() + 4, labelBottom - h, kRightMargin - 4, h), Qt::AlignLeft, text);
    labelBottom -= h + 2;
  };
  if (!FBuffer.empty())
    rightLabel(kBufferColour, FBufferBits > 0 ? QStringLiteral("buffer\n0-100%\n%1 kbit").arg(FBufferBits / 1000, 0, 'f', 0)
                                              : QStringLiteral("buffer\n0-100%"));
  if (!FQuality.empty())
    rightLabel(kQualityColour,
               QStringLiteral("PSNR Y\n%1-%2 dB").arg(FQualityScale.low, 0, 'f', 0).arg(FQualityScale.high, 0, 'f', 0));
  if (!FSeries.empty()) {
    QString name = FSeriesName;
    name = fm.elidedText(name, Qt::ElideRight, kRightMargin - 4);
    rightLabel(kSeriesColour, QStringLiteral("%1\n0-%2").arg(name).arg(FSeriesScale.high, 0, 'g', 4));
  }
  // The log scale gets a label at each decade between its ends.
  if (FLogScale && sizeTop > 10) {
    p.setPen(palette().mid().color());
    int lastY = r.bottom();
    for (double v = 10; v < sizeTop / 3; v *= 10) {
      const int y = yOfSize(v);
      if (y - fm.height() < r.top() || y + fm.height() > r.bottom() || lastY - y < fm.height()) continue;
      lastY = y;
      p.drawLine(r.left() - 3, y, r.left(), y);
      p.drawText(QRect(0, y - fm.height() / 2, kLeftMargin - 4, fm.height()), Qt::AlignRight,
                 QString::fromStdString(SizeText(v)));
    }
    p.setPen(palette().text().color());
  }
  DrawStrip(p, QRect(r.left(), r.bottom() + 2, r.width(), kStripHeight));
  DrawTimeAxis(p, QRect(r.left(), r.bottom() + 2 + kStripHeight, r.width(), fm.height() + 2));
  // Where the keys go.
  if (hasFocus()) {
    p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TFrameGraph::DrawStrip(QPainter& p, const QRect& strip) const {
  p.save();
  p.setClipRect(strip);
  const double pxPer = 1 / FPerPixel;
  if (pxPer < 3) {
    p.setPen(palette().placeholderText().color());
    p.drawText(strip, Qt::AlignCenter, QStringLiteral("zoom in for the GOP structure"));
    p.restore();
    return;
  }
  const auto n = static_cast<std::int64_t>(Table().Size());
  const auto from = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(FFirst)));
  const auto to =
      std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(FFirst + strip.width() * FPerPixel)) + 1);
  const int half = strip.height() / 2;
  const bool text = pxPer >= 14;
  for (std::int64_t pos = from; pos < to; ++pos) {
    const TPictureEntry& e = Table().At(Table().CodedAt(FOrder, static_cast<std::size_t>(pos)));
    const int x0 = XOfPosition(static_cast<double>(pos));
    const int x1 = XOfPosition(static_cast<double>(pos + 1));
    const QRect cell(x0, strip.top(), std::max(1, x1 - x0 - 1), half);
    p.fillRect(cell, kTypeColours[TypeSlot(e.type)].lighter(140));
    if (text) {
      p.setPen(Qt::black);
      p.drawText(cell, Qt::AlignCenter, QString(QChar(PictureTypeLetter(e.type))));
      p.drawText(QRect(x0, strip.top() + half, cell.width(), strip.height() - half), Qt::AlignCenter,
                 QString::fromStdString(FieldPattern(e, FProgressiveSequence)));
    } else if (e.flags & kPicRepeatFirstField) {
      p.fillRect(QRect(x0, strip.top() + half + 2, cell.width(), 4), Qt::black);
    }
    // A group's first position in either order: solid for a closed GOP,
    // dashed for an open one, red for broken_link.
    const TPictureEntry& first = Table().At(static_cast<std::size_t>(pos));
    if (first.flags & kPicGopStart) {
      const QColor c = (first.flags & kPicBrokenLink) ? Qt::red : Qt::black;
      p.setPen(QPen(c, 2, (first.flags & kPicClosedGop) ? Qt::SolidLine : Qt::DashLine));
      p.drawLine(x0, strip.top(), x0, strip.bottom());
    }
  }
  p.restore();
}

void TFrameGraph::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FFitted)
    Fit();
  else
    ClampView();
}

int TFrameGraph::KeyZoomX() const {
  // Around the selected picture when it is in view, so it stays there.
  const QRect r = PlotRect();
  if (FSelected >= 0 && static_cast<std::size_t>(FSelected) < Table().Size()) {
    const int x = XOfPosition(static_cast<double>(Table().PositionOf(FOrder, static_cast<std::size_t>(FSelected))));
    if (x >= r.left() && x <= r.right()) return x;
  }
  return r.center().x();
}

void TFrameGraph::wheelEvent(QWheelEvent* event) {
  const QPoint d = event->angleDelta();
  if (event->modifiers() & Qt::ShiftModifier || std::abs(d.x()) > std::abs(d.y())) {
    const int steps = (std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y()) / 120;
    SetView(FFirst - steps * 40 * FPerPixel, FPerPixel);
  } else if (d.y() != 0) {
    ZoomAt(d.y() > 0 ? kWheelZoom : 1 / kWheelZoom, static_cast<int>(event->position().x()));
  }
  event->accept();
}

void TFrameGraph::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();  // the focus frame
}

void TFrameGraph::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TFrameGraph::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FPressed = true;
  FDragged = false;
  FPressX = static_cast<int>(event->position().x());
  FPressFirst = FFirst;
}

void TFrameGraph::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  FHover = PictureAtX(x);
  if (FPressed && (FDragged || std::abs(x - FPressX) > 3)) {
    FDragged = true;
    SetView(FPressFirst - (x - FPressX) * FPerPixel, FPerPixel);
  }
}

void TFrameGraph::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FPressed) return;
  FPressed = false;
  if (FDragged) return;
  const std::int64_t picture = PictureAtX(static_cast<int>(event->position().x()));
  if (picture < 0) return;
  FSelected = picture;
  update();
  emit pictureActivated(Table().At(static_cast<std::size_t>(picture)).offset);
}

void TFrameGraph::keyPressEvent(QKeyEvent* event) {
  const int w = PlotRect().width();
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomAt(2, KeyZoomX()); break;
    case Qt::Key_Minus: ZoomAt(0.5, KeyZoomX()); break;
    case Qt::Key_0: Fit(); break;
    case Qt::Key_Left: SetView(FFirst - w / 8 * FPerPixel, FPerPixel); break;
    case Qt::Key_Right: SetView(FFirst + w / 8 * FPerPixel, FPerPixel); break;
    case Qt::Key_PageUp: SetView(FFirst - w * FPerPixel, FPerPixel); break;
    case Qt::Key_PageDown: SetView(FFirst + w * FPerPixel, FPerPixel); break;
    case Qt::Key_Home: SetView(0, FPerPixel); break;
    case Qt::Key_End: SetView(static_cast<double>(Table().Size()), FPerPixel); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // The keyboard's click: the picture in the middle of the view.
      const std::int64_t picture = PictureAtX(PlotRect().center().x());
      if (picture < 0) break;
      FSelected = picture;
      update();
      emit pictureActivated(Table().At(static_cast<std::size_t>(picture)).offset);
      break;
    }
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

QString TFrameGraph::PictureNumbers() const {
  const std::int64_t picture = FHover >= 0 ? FHover : FSelected;
  if (picture < 0 || static_cast<std::size_t>(picture) >= Table().Size()) return {};
  return QString::fromStdString(DescribePicture(Table().At(static_cast<std::size_t>(picture)),
                                                static_cast<std::size_t>(picture), FProgressiveSequence));
}

void TFrameGraph::DrawTimeAxis(QPainter& p, const QRect& axis) const {
  // A label every 120 pixels or so: the picture number in the order drawn
  // and, with the frame rate known, when that picture is displayed.
  const QFontMetrics fm(font());
  p.setPen(palette().text().color());
  for (int x = axis.left(); x + 40 < axis.right(); x += 120) {
    const double position = FFirst + (x - axis.left()) * FPerPixel;
    if (position < 0 || position >= static_cast<double>(Table().Size())) continue;
    const std::size_t coded = Table().CodedAt(FOrder, static_cast<std::size_t>(position));
    QString text = QStringLiteral("#%1").arg(static_cast<qint64>(position));
    if (FFrameRate > 0) {
      const double seconds = Table().At(coded).display / FFrameRate;
      text += QStringLiteral(" %1:%2")
                  .arg(static_cast<int>(seconds) / 60)
                  .arg(std::fmod(seconds, 60.0), 4, 'f', 1, QLatin1Char('0'));
    }
    p.drawLine(x, axis.top(), x, axis.top() + 2);
    p.drawText(QRect(x + 2, axis.top(), fm.horizontalAdvance(text) + 4, axis.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

QString TFrameGraph::TimesText(std::size_t coded) const {
  if (FTimes == nullptr || coded >= FTimes->size()) return {};
  const auto& t = (*FTimes)[coded];
  QString text;
  if (t.pts >= 0) text += QStringLiteral("\nPTS %1 s").arg(t.pts / 90000.0, 0, 'f', 3);
  if (t.dts >= 0) text += QStringLiteral(", DTS %1 s").arg(t.dts / 90000.0, 0, 'f', 3);
  return text;
}

QString TFrameGraph::LinesText(std::size_t coded) const {
  QString text;
  const auto db = [](float v) {
    return v < 0 ? QStringLiteral("identical") : QStringLiteral("%1").arg(static_cast<double>(v), 0, 'f', 2);
  };
  if (FCompareRows != nullptr && coded < FCompareRows->size() && !std::isnan((*FCompareRows)[coded].y)) {
    const TCompareRow& row = (*FCompareRows)[coded];
    text += QStringLiteral("\nPSNR Y %1, U %2, V %3 dB").arg(db(row.y), db(row.u), db(row.v));
  } else if (coded < FQuality.size() && !std::isnan(FQuality[coded])) {
    text += QStringLiteral("\nPSNR Y %1 dB").arg(db(FQuality[coded]));
  }
  if (coded < FBuffer.size()) {
    text += QStringLiteral("\nbuffer %1% full").arg(100.0 * FBuffer[coded], 0, 'f', 1);
    if (coded < FBufferLate.size() && FBufferLate[coded] != 0) text += QStringLiteral(", late");
  }
  if (coded < FSeries.size() && !std::isnan(FSeries[coded]))
    text += QStringLiteral("\n%1: %2").arg(FSeriesName).arg(static_cast<double>(FSeries[coded]), 0, 'g', 6);
  return text;
}

bool TFrameGraph::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const std::int64_t picture = PictureAtX(help->pos().x());
    if (picture >= 0) {
      QString text = QString::fromStdString(DescribePicture(Table().At(static_cast<std::size_t>(picture)),
                                                            static_cast<std::size_t>(picture), FProgressiveSequence));
      text += TimesText(static_cast<std::size_t>(picture));
      text += LinesText(static_cast<std::size_t>(picture));
      QToolTip::showText(help->globalPos(), text, this);
    }
    else
      QToolTip::showText(help->globalPos(), toolTip(), this);
    return true;
  }
  return QWidget::event(event);
}

// ---------------------------------------------------------------- overview

TStreamOverview::TStreamOverview(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* bar = new QHBoxLayout();
  FDisplayOrder = new QCheckBox(QStringLiteral("&Display order"), this);
  FDisplayOrder->setChecked(true);
  FLogScale = new QCheckBox(QStringLiteral("&Log scale"), this);
  FLogScale->setToolTip(
      QStringLiteral("Picture sizes on a logarithmic scale: a giant picture no longer flattens the rest"));
  const char* const typeNames[3] = {"&I", "&P", "&B"};
  for (int s = 0; s < 3; ++s) {
    FTypes[s] = new QCheckBox(QString::fromLatin1(typeNames[s]), this);
    FTypes[s]->setChecked(true);
    FTypes[s]->setToolTip(QStringLiteral("Show the bars of these pictures"));
  }
  FFit = new QPushButton(QStringLiteral("&Fit"), this);
  FSave = new QPushButton(QStringLiteral("Save as P&NG..."), this);
  FStatus = new QLabel(this);
  FStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* legend = new QLabel(QStringLiteral("<span style='color:#d62728'>&#9632; I</span> "
                                           "<span style='color:#1f77b4'>&#9632; P</span> "
                                           "<span style='color:#2ca02c'>&#9632; B</span> "
                                           "&mdash; bit rate over 1 s "
                                           "<span style='color:#ff7f0e'>- - nominal</span>"),
                            this);
  // Beside the problems on a narrow screen the legend gives way (cut, its
  // words on hover), not the picture's share of the window.
  legend->setMinimumWidth(40);
  legend->setToolTip(QStringLiteral("Bars: I, P and B pictures' sizes; the line: the bit rate over 1 s; dashed: the "
                                    "sequence header's nominal rate"));
  bar->addWidget(FDisplayOrder);
  bar->addWidget(FLogScale);
  for (QCheckBox* box : FTypes) {
    bar->addWidget(box);
    connect(box, &QCheckBox::toggled, this,
            [this] { FGraph->SetTypesShown(FTypes[0]->isChecked(), FTypes[1]->isChecked(), FTypes[2]->isChecked()); });
  }
  // A picture figure as a line over the bars (from the check's walk).
  FSeriesBox = new QComboBox(this);
  FSeriesBox->setObjectName(QStringLiteral("Series"));
  FSeriesBox->addItems(SeriesNames());
  FSeriesBox->setToolTip(QStringLiteral("A figure of each picture drawn as a line on its own scale (known once the "
                                        "stream has been checked)"));
  FSeriesBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(FSeriesBox, &QComboBox::currentIndexChanged, this, [this] { ShowSeries(); });
  bar->addWidget(FSeriesBox);
  bar->addWidget(FFit);
  bar->addWidget(FSave);
  bar->addWidget(legend);
  bar->addWidget(FStatus, 1);
  layout->addLayout(bar);
  FGraph = new TFrameGraph(this);
  layout->addWidget(FGraph, 1);
  FScroll = new QScrollBar(Qt::Horizontal, this);
  layout->addWidget(FScroll);

  // The hovered (or selected) picture's numbers, for pasting elsewhere.
  auto* copy = new QAction(QStringLiteral("Copy Picture Numbers"), FGraph);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, FGraph, [this] {
    const QString text = FGraph->PictureNumbers();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
  });
  FGraph->addAction(copy);
  FGraph->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(FLogScale, &QCheckBox::toggled, FGraph, &TFrameGraph::SetLogScale);
  connect(FDisplayOrder, &QCheckBox::toggled, this,
          [this](bool on) { FGraph->SetOrder(on ? TPictureTable::Order::Display : TPictureTable::Order::Coded); });
  connect(FFit, &QPushButton::clicked, FGraph, &TFrameGraph::Fit);
  connect(FSave, &QPushButton::clicked, this, &TStreamOverview::SavePngClick);
  connect(FGraph, &TFrameGraph::viewChanged, this, &TStreamOverview::SyncScrollBar);
  connect(FScroll, &QScrollBar::valueChanged, this, [this](int v) {
    if (!FSyncing) FGraph->SetView(v, FGraph->PerPixel());
  });
}

QStringList TStreamOverview::SeriesNames() {
  QStringList names{QStringLiteral("No figure")};
  for (const char* name : kFigureNames) names << QString::fromLatin1(name);
  return names;
}

void TStreamOverview::SetFigures(const std::vector<TPictureFigures>* figures) {
  FFigures = figures;
  ShowSeries();
}

void TStreamOverview::ShowSeries() {
  const int k = FSeriesBox->currentIndex() - 1;
  if (k < 0 || k >= kFigureCount || FFigures == nullptr || FFigures->empty()) {
    FGraph->SetSeries(QString(), {});
    return;
  }
  std::vector<float> values(FFigures->size());
  for (std::size_t n = 0; n < values.size(); ++n) values[n] = static_cast<float>(FigureValue((*FFigures)[n], k));
  FGraph->SetSeries(FSeriesBox->currentText(), std::move(values));
}

void TStreamOverview::SyncScrollBar() {
  FSyncing = true;
  const double visible = FGraph->PlotRect().width() * FGraph->PerPixel();
  const auto n = static_cast<double>(FGraph->Table().Size());
  FScroll->setRange(0, static_cast<int>(std::max(0.0, std::ceil(n - visible))));
  FScroll->setPageStep(std::max(1, static_cast<int>(visible)));
  FScroll->setSingleStep(std::max(1, static_cast<int>(visible / 8)));
  FScroll->setValue(static_cast<int>(FGraph->First()));
  FSyncing = false;
}

void TStreamOverview::Follow(const TStreamSession* session) {
  FGraph->SetTable(&session->Pictures());
  connect(session, &TStreamSession::opened, this, [this](const QString& path) {
    FPath = path;
    SetStatus(QStringLiteral("Scanning the stream..."));
  });
  connect(session, &TStreamSession::streamKnown, FGraph, &TFrameGraph::SetStream);
  connect(session, &TStreamSession::progress, this,
          [this](int percent) { SetStatus(QStringLiteral("Scanning the stream... %1%").arg(percent)); });
  connect(session, &TStreamSession::picturesAdded, FGraph, [this] { FGraph->PicturesAdded(); });
  connect(session, &TStreamSession::scanFinished, this, [this, session](bool ok, const QString& text, qint64 count) {
    SetStatus(ok ? QStringLiteral("%1 pictures").arg(count) : text);
    FGraph->SetTimes(&session->Times());
  });
  FGraph->SetDamaged(&session->DamagedPictures());
  connect(session, &TStreamSession::damageFound, FGraph, [this] { FGraph->update(); });
  connect(session, &TStreamSession::checkFinished, this, [this, session](qint64 damaged) {
    FGraph->SetBuffer(session->BufferFullness(), session->BufferLate());
    FGraph->SetBufferBits(session->BufferBits());
    SetFigures(&session->Figures());
    if (damaged > 0) SetStatus(FStatus->text() + QStringLiteral(", %1 damaged (marked in magenta)").arg(damaged));
  });
  connect(session, &TStreamSession::closing, this, [this] {
    FPath.clear();
    FFigures = nullptr;
    FGraph->Clear();
    SetStatus(QString());
  });
}

void TStreamOverview::SetStatus(const QString& text) { FStatus->setText(text); }

bool TStreamOverview::SavePng(const QString& path) {
  // The graph as shown, with a legend below it: a picture passed on must
  // say what its colours mean and which stream it is.
  const QPixmap graph = FGraph->grab();
  const qreal dpr = graph.devicePixelRatio();
  const QFontMetrics fm(font());
  const int legendHeight = fm.height() + 8;
  QImage image(QSize(graph.width(), graph.height() + static_cast<int>(legendHeight * dpr)), QImage::Format_RGB32);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::white);
  QPainter p(&image);
  p.drawPixmap(0, 0, graph);
  int x = 6;
  const int y = graph.height() / dpr;
  auto swatch = [&](const QColor& colour, const QString& text, bool line) {
    if (line)
      p.fillRect(QRect(x, y + legendHeight / 2 - 1, 14, 3), colour);
    else
      p.fillRect(QRect(x, y + 4, 10, legendHeight - 8), colour);
    x += line ? 18 : 14;
    p.setPen(Qt::black);
    p.drawText(QRect(x, y, fm.horizontalAdvance(text) + 2, legendHeight), Qt::AlignVCenter, text);
    x += fm.horizontalAdvance(text) + 14;
  };
  swatch(kTypeColours[0], QStringLiteral("I"), false);
  swatch(kTypeColours[1], QStringLiteral("P"), false);
  swatch(kTypeColours[2], QStringLiteral("B picture size"), false);
  swatch(kRateColour, QStringLiteral("bit rate over the last second"), true);
  if (!FGraph->Quality().empty()) swatch(kQualityColour, QStringLiteral("PSNR Y of the compared copy"), true);
  if (!FGraph->Buffer().empty()) swatch(kBufferColour, QStringLiteral("decoder buffer fullness"), true);
  if (!FGraph->SeriesName().isEmpty()) swatch(kSeriesColour, FGraph->SeriesName(), true);
  if (!FPath.isEmpty()) {
    p.setPen(Qt::darkGray);
    p.drawText(QRect(x, y, std::max(0, static_cast<int>(graph.width() / dpr) - x - 6), legendHeight),
               Qt::AlignVCenter | Qt::AlignRight, QFileInfo(FPath).fileName());
  }
  p.end();
  return image.save(path, "PNG");
}

void TStreamOverview::SavePngClick() {
  const QString suggested =
      FPath.isEmpty()
          ? QString()
          : QFileInfo(FPath).dir().filePath(QFileInfo(FPath).completeBaseName() + QStringLiteral(".graph.png"));
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Graph as PNG"), suggested,
                                              QStringLiteral("PNG images (*.png)"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  if (!SavePng(path))
    QMessageBox::warning(this, QStringLiteral("Strandview"),
                         QStringLiteral("The graph could not be written to %1.").arg(path));
}

}  // namespace sv
