// The stream overview in the main window: the graph filled by the background
// scan (ffprobe counts the pictures), graph and packet list selecting each
// other, the PNG, Find, the hex view's click and highlight, and a 5 GiB file
// that opens at once while its scan runs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include <QAction>

#include "AppTestSupport.h"
#include "ExportCommands.h"
#include "FrameGraph.h"
#include "GoCommands.h"
#include "HexView.h"
#include "PacketListView.h"
#include "RecentFiles.h"
#include "StreamSession.h"
#include "Unit1.h"

using namespace sv;
using namespace sv::test;

namespace {
long ProbeFrameCount(const std::string& path) {
  auto r = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
               ShellQuote(path));
  return r.exitCode == 0 ? std::stol(r.out) : -1;
}

}  // namespace

class TestOverview : public QObject {
  Q_OBJECT
  std::unique_ptr<ScopedSettingsLocation> settings_;

 private slots:
  void init() { settings_ = std::make_unique<ScopedSettingsLocation>(); }
  void cleanup() { settings_.reset(); }

  // Copy Picture Numbers copies the selected picture's numbers; the type
  // boxes take bars out of the graph by type.
  void graphCopiesNumbersAndFiltersTypes() {
    auto form = ShowForm(QSize(1200, 900));
    const std::string path = Stream("prog_ipb.m2v");
    const auto pictures = Matches(ReadFileBytes(path), {0, 0, 1, 0});
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QVERIFY(form->Go()->GoTo(QStringLiteral("#7")));
    TFrameGraph* graph = form->Overview()->Graph();
    QAction* copy = nullptr;
    for (QAction* a : graph->actions())
      if (a->text() == QStringLiteral("Copy Picture Numbers")) copy = a;
    QVERIFY(copy != nullptr);
    copy->trigger();
    const QString text = QGuiApplication::clipboard()->text();
    QVERIFY2(text.startsWith(QStringLiteral("Picture 7 in coded order")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("at 0x%1").arg(QString::number(pictures[7], 16).toUpper())),
             qPrintable(text));

    // P and B bars out: none of their colours is left in the plot.
    auto count = [&](QRgb colour) {
      const QImage image = graph->grab().toImage();
      int n = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
      return n;
    };
    const QRgb pColour = qRgb(0x1F, 0x77, 0xB4), iColour = qRgb(0xD6, 0x27, 0x28);
    QVERIFY(count(pColour) > 0);
    form->Overview()->TypeBox(1)->setChecked(false);
    form->Overview()->TypeBox(2)->setChecked(false);
    QCOMPARE(count(pColour), 0);
    QVERIFY(count(iColour) > 0);
  }

  // A click on a bar selects its picture in the list, and the keys stay
  // with the graph: + zooms the graph and leaves the list where it is.
  void clickOnABarKeepsTheKeysInTheGraph() {
    auto form = ShowForm(QSize(1200, 900));
    QVERIFY(form->LoadFile(QString::fromStdString(Stream("prog_ipb.m2v"))));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    TFrameGraph* graph = form->Overview()->Graph();
    const QRect plot = graph->PlotRect();
    const QPoint bar(graph->XOfPosition(10) + 2, plot.bottom() - 2);
    const std::int64_t picture = graph->PictureAtX(bar.x());
    QVERIFY(picture >= 0);
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, bar);
    QCOMPARE(form->SelectedPacketOffset(), graph->Table().At(static_cast<std::size_t>(picture)).offset);
    QVERIFY(graph->hasFocus());
    const double perPixel = graph->PerPixel();
    // The zoom keeps the selected picture where it was.
    const int before = graph->XOfPosition(static_cast<double>(
        graph->Table().PositionOf(graph->Order(), static_cast<std::size_t>(graph->SelectedPicture()))));
    QTest::keyClick(graph, Qt::Key_Plus);
    QVERIFY(graph->PerPixel() < perPixel);
    QCOMPARE(form->SelectedPacketOffset(), graph->Table().At(static_cast<std::size_t>(picture)).offset);
    const int after = graph->XOfPosition(static_cast<double>(
        graph->Table().PositionOf(graph->Order(), static_cast<std::size_t>(graph->SelectedPicture()))));
    QVERIFY2(std::abs(after - before) <= 2, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
  }

  // Once the stream is checked, a picture figure can be drawn as a line and
  // read in the hover text beside the buffer; the PSNR line gets its own
  // scale and every plane in the hover text.
  void graphDrawsFiguresAndQuality() {
    auto form = ShowForm(QSize(1200, 900));
    QVERIFY(form->LoadFile(QString::fromStdString(Stream("prog_ipb.m2v"))));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 30000);
    TFrameGraph* graph = form->Overview()->Graph();
    QComboBox* series = form->Overview()->SeriesBox();
    QCOMPARE(series->itemText(1), QStringLiteral("Quantiser (average)"));
    series->setCurrentIndex(1);
    QCOMPARE(graph->SeriesName(), QStringLiteral("Quantiser (average)"));
    const auto& figures = form->Session()->Figures();
    QVERIFY(!figures.empty());
    QVERIFY(graph->SeriesAxis().high >= figures[0].quantiserAverage);
    QVERIFY2(graph->LinesText(0).contains(QStringLiteral("Quantiser (average): %1").arg(figures[0].quantiserAverage, 0, 'g', 6)),
             qPrintable(graph->LinesText(0)));
    QVERIFY(graph->LinesText(0).contains(QStringLiteral("% full")));
    series->setCurrentIndex(0);
    QVERIFY(graph->SeriesName().isEmpty());
    QVERIFY(!graph->LinesText(0).contains(QStringLiteral("Quantiser")));

    graph->SetQuality({38.5f, 41.25f, -1.0f});
    QCOMPARE(graph->QualityAxis().low, 35.0);
    QCOMPARE(graph->QualityAxis().high, 45.0);
    QVERIFY(graph->LinesText(1).contains(QStringLiteral("PSNR Y 41.25 dB")));
    std::vector<sv::TCompareRow> rows(3);
    rows[1].y = 41.25f;
    rows[1].u = 44.5f;
    rows[1].v = -1.0f;
    graph->SetCompareRows(&rows);
    QVERIFY2(graph->LinesText(1).contains(QStringLiteral("PSNR Y 41.25, U 44.50, V identical dB")),
             qPrintable(graph->LinesText(1)));
    graph->SetCompareRows(nullptr);
  }

  void graphFollowsTheListAndSelectsIt() {
    auto form = ShowForm(QSize(1200, 900));
    const std::string path = Stream("prog_ipb.m2v");
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    TFrameGraph* graph = form->Overview()->Graph();
    QCOMPARE(static_cast<long>(graph->Table().Size()), ProbeFrameCount(path));
    QVERIFY(form->Overview()->StatusLabel()->text().contains(QString::number(graph->Table().Size())));

    // The list's selection shows in the graph: #7 is the eighth picture in stream order.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#7")));
    QCOMPARE(graph->SelectedPicture(), 7);
    // The status bar says where it is: ffprobe decodes coded picture 7 as the
    // display position k of a 25 fps stream.
    {
      auto r = Run("ffprobe -v error -show_entries frame=coded_picture_number,pict_type -of csv=p=0 " +
                   ShellQuote(path));
      QCOMPARE(r.exitCode, 0);
      int k = 0;
      QString type;
      for (const QString& line : QString::fromStdString(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() >= 2 && f[1].toInt() == 7) {
          type = f[0];
          break;
        }
        ++k;
      }
      QCOMPARE(form->PositionLabel()->text(),
               QStringLiteral("Picture 7 (%1), display %2, %3 s | 0x%4")
                   .arg(type)
                   .arg(k)
                   .arg(k / 25.0, 0, 'f', 3)
                   .arg(QString::number(form->SelectedPacketOffset(), 16).toUpper().rightJustified(16, QLatin1Char('0'))));
    }

    // A click on a bar selects that picture in the list (coded order, wide bars).
    graph->SetOrder(TPictureTable::Order::Coded);
    graph->SetView(0, 1.0 / 20);
    const int x = graph->XOfPosition(12) + 10;
    QCOMPARE(graph->PictureAtX(x), 12);
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(x, graph->PlotRect().center().y()));
    QCOMPARE(form->SelectedPacketOffset(), graph->Table().At(12).offset);
    QCOMPARE(graph->SelectedPicture(), 12);

    // In display order the same place holds another picture: the one ffprobe
    // decodes twelfth (frame 12 of the stream's second group).
    graph->SetOrder(TPictureTable::Order::Display);
    const std::int64_t shown = graph->PictureAtX(x);
    QCOMPARE(static_cast<long>(graph->Table().At(static_cast<std::size_t>(shown)).display), 12L);

    // Zoom and pan stay inside the stream.
    graph->setFocus();
    QTest::keyClick(graph, Qt::Key_End);
    const double visible = graph->PlotRect().width() * graph->PerPixel();
    QVERIFY(graph->First() + visible <= graph->Table().Size() + 1);
    // Enter selects the picture in the middle, as a click would.
    const std::int64_t middle = graph->PictureAtX(graph->PlotRect().center().x());
    QTest::keyClick(graph, Qt::Key_Return);
    QCOMPARE(form->SelectedPacketOffset(), graph->Table().At(static_cast<std::size_t>(middle)).offset);
    QTest::keyClick(graph, Qt::Key_0);
    QCOMPARE(graph->First(), 0.0);
    QVERIFY(graph->PerPixel() * graph->PlotRect().width() >= graph->Table().Size() - 1e-6);
  }

  void graphSavesAsPng() {
    auto form = ShowForm(QSize(1200, 900));
    QVERIFY(form->LoadFile(StreamPath("interlaced.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("graph.png"));
    QVERIFY(form->Overview()->SavePng(png));
    const QImage image(png);
    QVERIFY(!image.isNull());
    // The graph as shown, with a legend strip below it.
    const QSize graph = form->Overview()->Graph()->size() * form->Overview()->Graph()->devicePixelRatioF();
    QCOMPARE(image.width(), graph.width());
    QVERIFY(image.height() > graph.height());
    QVERIFY(!form->Overview()->SavePng(dir.filePath(QStringLiteral("no/such/folder/graph.png"))));
  }

  // Find from the selected packet: forwards, backwards, again, and not found.
  void findSelectsTheMatchAndHighlightsIt() {
    auto form = ShowForm(QSize(1200, 900));
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    const std::vector<std::uint8_t> gop = {0, 0, 1, 0xB8};
    const auto gops = Matches(bytes, gop);
    QVERIFY(gops.size() >= 3);
    QVERIFY(FindAndWait(*form->Go(), gop, true));
    QCOMPARE(form->SelectedPacketOffset(), gops[0]);
    QVERIFY(FindAndWait(*form->Go(), gop, true));  // again: from the match, not from the packet's start
    QCOMPARE(form->SelectedPacketOffset(), gops[1]);
    QCOMPARE(form->ListBox1()->HighlightBegin(), gops[1]);
    QCOMPARE(form->ListBox1()->HighlightEnd(), gops[1] + 4);
    // The hex view's Copy Bytes as Hex: the match, as hex pairs.
    for (QAction* a : form->ListBox1()->actions())
      if (a->text() == QStringLiteral("Copy Bytes as Hex")) a->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("00 00 01 B8"));
    QVERIFY(FindAndWait(*form->Go(), gop, false));
    QCOMPARE(form->SelectedPacketOffset(), gops[0]);

    // Bytes inside a picture: its packet is selected, the match highlighted.
    const std::vector<std::uint8_t> ext = {0, 0, 1, 0xB5, 0x8F};
    const auto exts = Matches(bytes, ext);
    if (!exts.empty()) {
      QVERIFY(FindAndWait(*form->Go(), ext, true));
      const auto starts = PacketStarts(bytes);
      const auto holder = *std::prev(std::upper_bound(starts.begin(), starts.end(), exts[0]));
      QCOMPARE(form->SelectedPacketOffset(), holder);
      QCOMPARE(form->ListBox1()->HighlightBegin(), exts[0]);
    }
    const std::int64_t before = form->SelectedPacketOffset();
    QVERIFY(!FindAndWait(*form->Go(), {0xDE, 0xAD, 0xBE, 0xEF, 0x55}, true));
    QCOMPARE(form->SelectedPacketOffset(), before);
    QVERIFY(form->statusBar()->currentMessage().contains(QStringLiteral("not found")));
  }

  // A click on a byte of the hex view selects the packet that holds it; the
  // hex view stays where it was.
  void hexClickSelectsItsPacket() {
    auto form = ShowForm(QSize(1200, 900));
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    const auto starts = PacketStarts(bytes);
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#3")));
    HexListBox* hex = form->ListBox1();
    QVERIFY(hex->count() > 4);
    // The packet start is framed.
    QCOMPARE(hex->PacketStart(), form->SelectedPacketOffset());
    // Scroll the hex view into the next packet and click a byte there.
    const std::int64_t next = *std::upper_bound(starts.begin(), starts.end(), form->SelectedPacketOffset());
    form->HexView()->RefreshFileData(next - 16 * 2);
    const std::int64_t top = form->HexView()->TopOffset();
    const QRect line = hex->visualItemRect(hex->item(3));
    // Byte 5's first digit, where the line's text puts it.
    const int column = 2 + 16 + 3 + 3 * 5;
    const QString text = hex->item(3)->text();
    const double mid =
        (HexListBox::ColumnX(hex->font(), text, column) + HexListBox::ColumnX(hex->font(), text, column + 1)) / 2;
    const QPoint at(line.x() + HexListBox::kTextPad + static_cast<int>(mid), line.center().y());
    const std::int64_t clicked = hex->OffsetAt(at);
    QCOMPARE(clicked, hex->LineOffset(3) + 5);
    QTest::mouseClick(hex->viewport(), Qt::LeftButton, {}, at);
    const auto holder = *std::prev(std::upper_bound(starts.begin(), starts.end(), clicked));
    QCOMPARE(form->SelectedPacketOffset(), holder);
    QCOMPARE(form->HexView()->TopOffset(), top);
  }

  // A 5 GiB file (sparse: a stream, then holes) shows its packets at once;
  // the scan runs behind with progress while timers keep firing, and
  // closing the file stops it.
  void bigFileOpensResponsively() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse_5g.m2v"));
    {
      const auto bytes = ReadFileBytes(Stream("prog_ipb.m2v"));
      std::ofstream out(path.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    QVERIFY(QFile::resize(path, 5LL << 30));
    auto form = ShowForm(QSize(1200, 900));
    QVERIFY(form->LoadFile(path));
    QVERIFY(form->ListView1()->model()->rowCount() > 0);
    QVERIFY(form->Scanning());
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Progress shows while the scan runs (or the scan ends first on a fast disk).
    QTRY_VERIFY_WITH_TIMEOUT(form->SummaryLabel()->text().contains(QLatin1Char('%')) || !form->Scanning(), 120000);
    QVERIFY(ticks > 0);
    QVERIFY(form->CloseStreamFile());
    QVERIFY(!form->Scanning());
    QVERIFY(form->Overview()->Graph()->Table().Empty());
  }
};

QTEST_MAIN(TestOverview)
#include "test_overview.moc"
