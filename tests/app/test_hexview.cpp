// The hex view on its list box and scroll bar: where the keys, the step
// operations and the thumb put the view, on small hand-built files.
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "AppTestSupport.h"
#include "HexView.h"

using namespace sv;

namespace {

QString LineOffset(std::int64_t offset) {
  return QStringLiteral("0x") + QString::number(offset, 16).toUpper().rightJustified(16, QLatin1Char('0'));
}

// A box of 8 whole lines beside its scroll bar, shown offscreen.
struct Fixture {
  QWidget window;
  HexListBox* box = nullptr;
  QScrollBar* bar = nullptr;
  THexView view;

  Fixture() {
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    box = new HexListBox(&window);
    bar = new QScrollBar(Qt::Vertical, &window);
    layout->addWidget(box);
    layout->addWidget(bar);
    view.Init(box, bar);
    box->setFixedHeight(8 * box->LineHeight() + 2 * box->frameWidth());
    window.resize(800, box->height());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
  }
  QString First() const { return box->count() ? box->item(0)->text() : QString(); }
  QString Last() const { return box->count() ? box->item(box->count() - 1)->text() : QString(); }
};

// Runs of columns [first, last] of an image band where ink is, split where
// at least minGap blank columns lie between them.
std::vector<std::pair<int, int>> InkRuns(const QImage& image, int top, int bottom, int from, int to, int minGap,
                                         bool (*ink)(QRgb)) {
  std::vector<std::pair<int, int>> runs;
  int gap = minGap;
  for (int x = from; x < to; ++x) {
    bool any = false;
    for (int y = top; y < bottom && !any; ++y) any = ink(image.pixel(x, y));
    if (any) {
      if (gap >= minGap || runs.empty())
        runs.push_back({x, x});
      else
        runs.back().second = x;
      gap = 0;
    } else {
      ++gap;
    }
  }
  return runs;
}

bool Dark(QRgb c) { return qGray(c) < 110; }
bool Highlighted(QRgb c) { return qRed(c) > 180 && qBlue(c) < 170 && qGreen(c) > 120 && qRed(c) - qBlue(c) > 60; }

QString MakeFile(const QTemporaryDir& dir, int size) {
  const QString path = dir.filePath(QStringLiteral("bytes_%1.bin").arg(size));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xFF);
  f.write(bytes);
  return path;
}

}  // namespace

class TestHexView : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private slots:
  void opensAtTheStartWithWholeLines() {
    Fixture fx;
    QCOMPARE(fx.view.OpenFile(MakeFile(dir_, 1000).toStdString()), S_OK);
    QCOMPARE(fx.box->count(), fx.box->VisibleLines());
    QCOMPARE(fx.box->count(), 8);
    // Offset, three blanks, the bytes, the text part (bytes below 0x14 as ".").
    QCOMPARE(fx.First(),
             LineOffset(0) + QStringLiteral("   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ................"));
    QCOMPARE(fx.bar->value(), 0);
  }

  void jumpShowsTheLineHoldingTheOffset() {
    Fixture fx;
    fx.view.OpenFile(MakeFile(dir_, 0x2000).toStdString());
    fx.view.RefreshFileData(0x12C7);
    QVERIFY(fx.First().startsWith(LineOffset(0x12C0) + QStringLiteral("   C0 C1 C2 C3 C4 C5 C6 C7 ")));
    QCOMPARE(fx.view.TopOffset(), 0x12C7);
    QCOMPARE(fx.bar->value(), static_cast<int>(100000.0 * 0x12C7 / 0x2000));
    fx.view.RefreshFileData(0x2000);  // at the file size: nothing changes
    QCOMPARE(fx.view.TopOffset(), 0x12C7);
  }

  void keysMoveTheView() {
    Fixture fx;
    fx.view.OpenFile(MakeFile(dir_, 1000).toStdString());
    // End: one line, the one with the file's last byte, selected.
    QTest::keyClick(fx.box, Qt::Key_End);
    QCOMPARE(fx.box->count(), 1);
    QVERIFY(fx.First().startsWith(LineOffset(992)));
    QCOMPARE(fx.box->currentRow(), 0);
    // Up on line 0 moves the view one line up.
    QTest::keyClick(fx.box, Qt::Key_Up);
    QCOMPARE(fx.view.TopOffset(), 999 - 16);
    QVERIFY(fx.First().startsWith(LineOffset(976)));
    // Home goes back to the start; Page Down on the last line moves a page.
    QTest::keyClick(fx.box, Qt::Key_Home);
    QCOMPARE(fx.view.TopOffset(), 0);
    fx.box->setCurrentRow(7);
    QTest::keyClick(fx.box, Qt::Key_PageDown);
    QCOMPARE(fx.view.TopOffset(), 8 * 16);
    QCOMPARE(fx.box->currentRow(), fx.box->count() - 1);
    // Paging on stops with the last byte on the first line.
    for (int i = 0; i < 20; ++i) QTest::keyClick(fx.box, Qt::Key_PageDown);
    QCOMPARE(fx.view.TopOffset(), 999);
    QVERIFY(fx.First().startsWith(LineOffset(992)));
  }

  void scrollBarStepsThenMoves() {
    Fixture fx;
    fx.view.OpenFile(MakeFile(dir_, 1000).toStdString());
    fx.box->setCurrentRow(0);
    // A first step moves the selection to the edge, the next ones the view.
    fx.bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(fx.box->currentRow(), 7);
    QCOMPARE(fx.view.TopOffset(), 0);
    fx.bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(fx.view.TopOffset(), 16);
    QCOMPARE(fx.bar->value(), static_cast<int>(100000.0 * 16 / 1000));
    fx.bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(fx.box->currentRow(), 6);
    QCOMPARE(fx.view.TopOffset(), 16);
    // Dragging the thumb to the bottom shows the line of the last byte.
    fx.bar->setSliderDown(true);
    fx.bar->setSliderPosition(THexView::kScrollRange);
    fx.bar->setSliderDown(false);
    QCOMPARE(fx.view.TopOffset(), 999);
    QVERIFY(fx.First().startsWith(LineOffset(992)));
  }

  // Clicks and highlights land on the byte whose glyphs are painted there,
  // to the end of the line, in fonts whose characters are not a whole
  // number of pixels wide. Where the glyphs are is read from the pixels.
  void clicksAndHighlightsFollowThePaintedGlyphs() {
    const QString path = dir_.filePath(QStringLiteral("letters.bin"));
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(32, 'I'));  // "49" in the hex part, a narrow "I" in the text part
    }
    for (const double points : {7.3, 9.0, 10.7, 13.1}) {
      Fixture fx;
      QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPointSizeF(points);
      fx.box->setFont(font);
      fx.window.resize(1400, fx.box->height());
      fx.view.OpenFile(path.toStdString());
      QVERIFY(fx.box->count() >= 1);
      const QRect row = fx.box->visualRect(fx.box->model()->index(0, 0));
      const double advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
      QImage image = fx.box->viewport()->grab().toImage();
      const double dpr = image.devicePixelRatio();
      auto px = [&](double x) { return static_cast<int>(x * dpr); };
      const int top = px(row.top()), bottom = px(row.bottom());
      // The hex part: the offset, then one run of ink per byte ("49").
      auto tokens = InkRuns(image, top, bottom, 0, image.width(), px(advance * 0.6), Dark);
      QVERIFY2(tokens.size() >= 17, qPrintable(QStringLiteral("%1 pt: %2 runs").arg(points).arg(tokens.size())));
      // The text part: one narrow glyph per byte after the hex part.
      const int textFrom = tokens[16].second + px(advance * 2);
      auto glyphs = InkRuns(image, top, bottom, textFrom, image.width(), 1, Dark);
      QCOMPARE(glyphs.size(), std::size_t{16});
      for (int b = 0; b < 16; ++b) {
        const auto& hex = tokens[static_cast<std::size_t>(b) + 1];
        const auto& glyph = glyphs[static_cast<std::size_t>(b)];
        const int y = row.center().y();
        QCOMPARE(fx.box->OffsetAt(QPoint(static_cast<int>((hex.first + hex.second) / 2 / dpr), y)), b);
        QCOMPARE(fx.box->OffsetAt(QPoint(static_cast<int>((glyph.first + glyph.second) / 2 / dpr), y)), b);
        fx.box->SetHighlight(b, b + 1);
        image = fx.box->viewport()->grab().toImage();
        const auto marked = InkRuns(image, top + 1, bottom - 1, 0, image.width(), 2, Highlighted);
        QCOMPARE(marked.size(), std::size_t{2});
        const QString at = QStringLiteral("%1 pt, byte %2").arg(points).arg(b);
        // Each run covers the byte's ink and none of its neighbours'.
        QVERIFY2(marked[0].first <= hex.first && marked[0].second >= hex.second, qPrintable(at));
        if (b > 0) QVERIFY2(marked[0].first > tokens[static_cast<std::size_t>(b)].second, qPrintable(at));
        if (b < 15) QVERIFY2(marked[0].second < tokens[static_cast<std::size_t>(b) + 2].first, qPrintable(at));
        QVERIFY2(marked[1].first <= glyph.first && marked[1].second >= glyph.second, qPrintable(at));
        if (b > 0) QVERIFY2(marked[1].first > glyphs[static_cast<std::size_t>(b) - 1].second, qPrintable(at));
        if (b < 15) QVERIFY2(marked[1].second < glyphs[static_cast<std::size_t>(b) + 1].first, qPrintable(at));
      }
      fx.box->SetHighlight(-1, -1);
    }
  }

  void shortFileAndNoFile() {
    Fixture fx;
    QCOMPARE(fx.view.GoOneLineDown(), 0);  // no file: nothing, 0
    fx.view.OpenFile(MakeFile(dir_, 5).toStdString());
    QCOMPARE(fx.box->count(), 1);
    // The hex part keeps its 50 columns on a short line.
    QCOMPARE(fx.First(),
             LineOffset(0) + QStringLiteral("   00 01 02 03 04 ") + QString(50 - 15, ' ') + QStringLiteral("....."));
    QCOMPARE(fx.view.OpenFile(dir_.filePath(QStringLiteral("missing")).toStdString()), S_OK);
    QVERIFY(!fx.view.HasFile());
    QCOMPARE(fx.box->count(), 0);
  }
};

QTEST_MAIN(TestHexView)
#include "test_hexview.moc"
