// The hex view on its list box and scroll bar: where the keys, the step
// operations and the thumb put the view, on small hand-built files.
#include <QFile>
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
