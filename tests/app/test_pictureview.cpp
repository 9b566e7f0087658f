// The picture view in the main window: it follows the selected picture
// (decoded pixels equal ffmpeg's), a click on a macroblock selects its node
// in the slice tree and its bits in the hex view, and selecting a
// macroblock's node marks it in the picture.
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "AppTestSupport.h"
#include "CompareRunner.h"
#include <QTableView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ComparePane.h"
#include "ContainerPane.h"
#include "ExportCommands.h"
#include "FrameGraph.h"
#include "GoCommands.h"
#include "HexView.h"
#include "PacketListView.h"
#include "container/StreamSource.h"
#include "PictureView.h"
#include "RecentFiles.h"
#include "StreamSession.h"
#include "TreeWidgets.h"
#include "Unit1.h"
#include "check/StreamCheck.h"

using namespace sv;
using namespace sv::test;

class TestPictureView : public QObject {
  Q_OBJECT
  std::unique_ptr<ScopedSettingsLocation> settings_;

  // Where the canvas shows macroblock (x, y).
  static QPoint CentreOf(TPictureView* view, int x, int y) {
    const double z = view->Zoom();
    return QPoint(static_cast<int>((x * 16 + 8) * z), static_cast<int>((y * 16 + 8) * z));
  }

  // The picture the view shows is ffmpeg's first frame of path (of the
  // video ffmpeg's -map option names).
  static bool ShowsFfmpegsFirstFrame(TPictureView* view, const std::string& path, const std::string& map) {
    if (!view->Result().picture) return false;
    const auto raw = Run("ffmpeg -nostdin -v error -flags low_delay -i " + ShellQuote(path) + " " + map +
                         " -frames:v 1 -f rawvideo -");
    std::vector<std::uint8_t> yuv;
    PictureToYuv(*view->Result().picture, yuv);
    return raw.out.size() == yuv.size() && std::memcmp(yuv.data(), raw.out.data(), yuv.size()) == 0;
  }

 private slots:
  void init() { settings_ = std::make_unique<ScopedSettingsLocation>(); }
  void cleanup() { settings_.reset(); }

  void followsTheSelectionAndLinksMacroblocksBothWays() {
    auto form = ShowForm(QSize(1500, 1000));
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    TPictureView* view = form->PictureView();
    QVERIFY(form->PictureDock()->isVisible());
    // #1 is the first P picture.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#1")));
    QTRY_COMPARE_WITH_TIMEOUT(view->ShownCoded(), std::int64_t{1}, 20000);
    const TPictureResult& r = view->Result();
    QVERIFY(r.picture);
    QCOMPARE(r.widthInMacroblocks, 22);
    QCOMPARE(static_cast<int>(r.macroblocks.size()), 22 * 18);
    // The pixels are ffmpeg's (low delay: coded order).
    auto raw = Run("ffmpeg -nostdin -v error -flags low_delay -i " + ShellQuote(Stream("prog_ipb.m2v")) +
                   " -f rawvideo -");
    std::vector<std::uint8_t> yuv;
    PictureToYuv(*r.picture, yuv);
    QVERIFY(raw.out.size() >= 2 * yuv.size());
    QVERIFY(std::memcmp(yuv.data(), raw.out.data() + yuv.size(), yuv.size()) == 0);

    // Every overlay on, at 2x, and a look by eye when asked.
    view->SetOverlays(TPictureView::kGrid | TPictureView::kTypes | TPictureView::kVectors);
    view->SetZoom(2);
    QApplication::processEvents();
    Screenshot(form.get(), "picture-types-vectors.png");
    view->SetOverlays(TPictureView::kGrid | TPictureView::kQuantiser);
    Screenshot(view, "picture-quantiser.png");
    view->SetOverlays(TPictureView::kBits);
    Screenshot(view, "picture-bits.png");
    view->SetOverlays(TPictureView::kGrid | TPictureView::kTypes);

    // A coded (not skipped) macroblock in the second row.
    const TMacroblockInfo* target = nullptr;
    for (const TMacroblockInfo& m : r.macroblocks)
      if (!m.skipped && m.y == 1 && m.x >= 3) {
        target = &m;
        break;
      }
    QVERIFY(target);
    const TMacroblockInfo wanted = *target;
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier, CentreOf(view, wanted.x, wanted.y));
    QTreeWidgetItem* node = form->tvSliceDetails()->currentItem();
    QVERIFY(node);
    QVERIFY2(node->text(0).startsWith(QStringLiteral("MacroBlock ")), qPrintable(node->text(0)));
    QCOMPARE(node->data(0, kBitPosRole).toLongLong(), static_cast<qlonglong>(wanted.bitOffset));
    QCOMPARE(node->data(0, kBitsRole).toLongLong(), static_cast<qlonglong>(wanted.bitLength));
    QCOMPARE(form->lbSlices()->currentRow(), wanted.slice);
    // Its bits are highlighted in the hex view.
    QCOMPARE(form->ListBox1()->HighlightBegin(), wanted.bitOffset / 8);
    QVERIFY(view->Selected() != nullptr);
    QCOMPARE(view->Selected()->address, wanted.address);

    // The reverse: a node inside another macroblock marks that one.
    QTreeWidgetItem* slice = node->parent();
    QTreeWidgetItem* other = nullptr;
    for (int k = slice->indexOfChild(node) + 1; k < slice->childCount() && !other; ++k)
      if (slice->child(k)->text(0).startsWith(QStringLiteral("MacroBlock "))) other = slice->child(k);
    QVERIFY(other);
    QVERIFY(other->childCount() > 0);
    form->tvSliceDetails()->setCurrentItem(other->child(0));
    QVERIFY(view->Selected() != nullptr);
    QCOMPARE(static_cast<qlonglong>(view->Selected()->bitOffset), other->data(0, kBitPosRole).toLongLong());
    QVERIFY(view->Message().startsWith(QStringLiteral("Macroblock ")));

    // A skipped one has no node: said in the status bar.
    for (const TMacroblockInfo& m : r.macroblocks)
      if (m.skipped) {
        QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier, CentreOf(view, m.x, m.y));
        QVERIFY(form->statusBar()->currentMessage().contains(QStringLiteral("skipped")));
        break;
      }
  }

  // File > Open of another stream while a picture of the first is shown
  // or being decoded: the dock shows the second stream's pictures only.
  void anotherStreamStartsClean() {
    auto form = ShowForm(QSize(1500, 1000));
    TPictureView* view = form->PictureView();
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QVERIFY(form->Go()->GoTo(QStringLiteral("#4")));
    QTRY_COMPARE_WITH_TIMEOUT(view->ShownCoded(), std::int64_t{4}, 20000);
    QVERIFY(form->Go()->GoTo(QStringLiteral("#0")));  // a decode in flight
    const std::string second = Stream("intravlc_alt.m2v");
    QVERIFY(form->LoadFile(QString::fromStdString(second)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QVERIFY(form->Go()->GoTo(QStringLiteral("#0")));
    QTRY_VERIFY_WITH_TIMEOUT(view->ShownCoded() == 0 && view->Result().picture, 20000);
    QTest::qWait(300);  // anything still queued from the first stream arrives
    QVERIFY(ShowsFfmpegsFirstFrame(view, second, ""));
    Screenshot(form.get(), "second-stream.png");
  }

  // A transport stream opens at its video: the list, the picture (ffmpeg's
  // first frame of the file), the container's problems in the Problems pane
  // with their file offsets; Hex Edit, whose offsets would not be the
  // file's, says why it does not open.
  void transportStreamOpensAtItsVideo() {
    auto form = ShowForm(QSize(1500, 1000));
    const std::string path = Stream("av.ts");
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 30000);
    QCOMPARE(form->Session()->Pictures().Size(), std::size_t{50});
    {
      // At once, the hex view frames the first unit where it lies in the file.
      TStreamSource first;
      std::string why;
      QVERIFY(first.Open(path, {}, why));
      const std::int64_t at = first.FileOffset(form->SelectedPacketOffset()).value;
      QCOMPARE(form->ListBox1()->PacketStart(), at);
      QCOMPARE(form->ListBox1()->LineOffset(0), at - at % 16);
    }
    bool container = false;
    for (const TCheckProblem& p : form->Session()->Problems())
      container = container || (p.rule == "pcr-repetition" && p.fileOffset > 0 && p.offset < 0);
    QVERIFY(container);
    // The graph's tooltip gives the first picture's PTS and DTS as ffprobe reads them.
    const auto probe = Run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries packet=pts,dts "
                           "-of default=nw=1:nk=1 " + ShellQuote(path));
    std::istringstream first(probe.out);
    double pts = 0, dts = 0;
    first >> pts >> dts;
    QCOMPARE(form->Overview()->Graph()->TimesText(0),
             QStringLiteral("\nPTS %1 s, DTS %2 s").arg(pts / 90000, 0, 'f', 3).arg(dts / 90000, 0, 'f', 3));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#0")));
    TPictureView* view = form->PictureView();
    QTRY_VERIFY_WITH_TIMEOUT(view->ShownCoded() == 0 && view->Result().picture, 20000);
    QVERIFY(ShowsFfmpegsFirstFrame(view, path, "-map 0:v"));
    form->HexEdit1Click();
    QVERIFY(form->statusBar()->currentMessage().contains(QStringLiteral("inside a container")));

    // The hex view shows the file: the selected unit's start code framed
    // where it lies in the file, an element across two packets highlighted
    // in both, a click on a packet header selects nothing.
    TStreamSource source;
    std::string error;
    QVERIFY(source.Open(path, {}, error));
    THexView* hex = form->HexView();
    QVERIFY(hex->ShowsFile());
    // The packet list adds where each unit lies in the file.
    QVERIFY(!form->ListView1()->isColumnHidden(5));
    QCOMPARE(form->ListView1()->model()->index(0, 5).data().toString(),
             QStringLiteral("0x") + QStringLiteral("%1")
                                        .arg(source.FileOffset(form->Document().Pack(0).Offset).value, 16, 16,
                                             QLatin1Char('0'))
                                        .toUpper());
    const std::int64_t picture = form->SelectedPacketOffset();
    QCOMPARE(form->ListBox1()->PacketStart(), source.FileOffset(picture).value);
    std::int64_t straddle = picture;  // 20 bytes that two packets share
    while (source.FileRanges(straddle, 20).size() < 2 && straddle < picture + 400) ++straddle;
    const auto ranges = source.FileRanges(straddle, 20);
    QCOMPARE(ranges.size(), std::size_t{2});
    emit form->Go()->bytesFound(straddle, 20);  // as Find shows what it found
    QCOMPARE(form->ListBox1()->Highlights().size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      QCOMPARE(form->ListBox1()->Highlights()[i].first, ranges[i].offset.value);
      QCOMPARE(form->ListBox1()->Highlights()[i].second, ranges[i].offset.value + ranges[i].length);
    }
    const std::int64_t header = ranges[1].offset.value - 4;  // the second packet's header
    QCOMPARE(hex->FromView(header), std::int64_t{-1});
    QVERIFY(form->ListBox1()->isForeign && form->ListBox1()->isForeign(header));
    form->ListBox1()->onByteClicked(header);
    QVERIFY(form->statusBar()->currentMessage().contains(QStringLiteral("not of the video")));
    QCOMPARE(form->SelectedPacketOffset(), picture);
    form->ListBox1()->onByteClicked(ranges[1].offset.value);
    QCOMPARE(form->SelectedPacketOffset(), picture);  // a byte of the same picture
    Screenshot(form.get(), "transport-stream.png");
    // The video alone, at its own offsets.
    QAction* fileView = nullptr;
    for (QAction* a : form->findChildren<QAction*>())
      if (a->text() == QStringLiteral("Hex View Shows the &File")) fileView = a;
    QVERIFY(fileView != nullptr);
    fileView->setChecked(false);
    QVERIFY(!hex->ShowsFile());
    QCOMPARE(form->ListBox1()->PacketStart(), picture);
  }

  // The Container pane lists every PID; double-clicking the other
  // program's video shows that one, in the list, the picture and the pane.
  void containerPaneChoosesTheVideo() {
    auto form = ShowForm(QSize(1500, 1000));
    const std::string path = Stream("two_programs.ts");
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QTreeWidget* list = form->ContainerDock()->List();
    QCOMPARE(list->topLevelItemCount(), 6);
    QTreeWidgetItem* other = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == QStringLiteral("0x0101")) other = list->topLevelItem(i);
    QVERIFY(other != nullptr);
    QCOMPARE(other->text(2), QStringLiteral("video"));
    QVERIFY(!other->font(0).bold());
    emit list->itemActivated(other, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 30000);
    QCOMPARE(form->Document().Source().Container()->videoPid, 0x101);
    QVERIFY(form->ContainerDock()->Format()->text().contains(QStringLiteral("video shown: PID 257")));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#0")));
    TPictureView* view = form->PictureView();
    QTRY_VERIFY_WITH_TIMEOUT(view->ShownCoded() == 0 && view->Result().picture, 20000);
    QVERIFY(ShowsFfmpegsFirstFrame(view, path, "-map 0:v:1"));
    // The PCR tab lists every PCR of the constant-rate file (read here
    // from its adaptation fields); choosing one shows its packet in the
    // file's hex view, even from the video-alone view.
    const std::string cbr = Stream("cbr.ts");
    QVERIFY(form->LoadFile(QString::fromStdString(cbr)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 30000);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(cbr);
    std::vector<std::int64_t> pcrPackets;
    for (std::size_t k = 0; (k + 1) * 188 <= bytes.size(); ++k)
      if ((bytes[k * 188 + 3] & 0x20) && bytes[k * 188 + 4] > 0 && (bytes[k * 188 + 5] & 0x10))
        pcrPackets.push_back(static_cast<std::int64_t>(k));
    QTableView* pcrs = form->ContainerDock()->Pcrs();
    QCOMPARE(pcrs->model()->rowCount(), static_cast<int>(pcrPackets.size()));
    for (QAction* a : form->findChildren<QAction*>())
      if (a->text() == QStringLiteral("Hex View Shows the &File")) a->setChecked(false);
    const int row = static_cast<int>(pcrPackets.size() / 2);
    emit pcrs->activated(pcrs->model()->index(row, 0));
    QVERIFY(form->HexView()->ShowsFile());
    QCOMPARE(form->HexView()->TopOffset(), pcrPackets[static_cast<std::size_t>(row)] * 188);
    // Another file forgets the pane's rows and the file column.
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QCOMPARE(form->ContainerDock()->List()->topLevelItemCount(), 0);
    QCOMPARE(form->ContainerDock()->Pcrs()->model()->rowCount(), 0);
    QVERIFY(form->ListView1()->isColumnHidden(5));
  }

  // A large container is read off the window's thread: LoadFile returns
  // at once, the status bar counts, then the file opens as any other.
  void largeContainerOpensWhenItsMapIsMade() {
    auto form = ShowForm(QSize(1500, 1000));
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("fresh.ts"));  // a file no scan has seen
    WriteFileBytes(copy.toStdString(), ReadFileBytes(Stream("cbr.ts")));
    form->SetBackgroundScanFrom(0);
    QVERIFY(form->LoadFile(copy));
    QTRY_VERIFY_WITH_TIMEOUT(form->Document().IsOpen(), 20000);
    QVERIFY(!form->Opening());
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QCOMPARE(form->Session()->Pictures().Size(), std::size_t{50});
    QVERIFY(form->Document().Source().InContainer());
    // Closing while a scan runs stops it; nothing opens after.
    QTemporaryDir other;
    const QString second = other.filePath(QStringLiteral("second.ts"));
    WriteFileBytes(second.toStdString(), ReadFileBytes(Stream("av.ts")));
    QVERIFY(form->LoadFile(second));
    form->Close1Click();
    QTest::qWait(300);
    QVERIFY(!form->Document().IsOpen());
  }

  void planesZoomAndFields() {
    auto form = ShowForm(QSize(1500, 1000));
    QVERIFY(form->LoadFile(StreamPath("interlaced.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    TPictureView* view = form->PictureView();
    QTRY_COMPARE_WITH_TIMEOUT(view->ShownCoded(), std::int64_t{0}, 20000);
    // Each overlay shown says what its colours mean, the heat map its scale.
    view->SetOverlays(TPictureView::kTypes | TPictureView::kBits);
    {
      std::int64_t most = 0;
      for (const TMacroblockInfo& m : view->Result().macroblocks) most = std::max(most, m.bitLength);
      const QString legend = view->Legend()->text();
      QVERIFY2(legend.contains(QStringLiteral("intra")) && legend.contains(QStringLiteral("skipped")), qPrintable(legend));
      QVERIFY2(legend.contains(QStringLiteral("0 to %1 bits a macroblock").arg(most)), qPrintable(legend));
      view->SetZoom(4);
      view->SetOverlays(TPictureView::kGrid | TPictureView::kTypes | TPictureView::kBits | TPictureView::kVectors);
      Screenshot(form.get(), "overlays-bits-4x.png");
      view->SetOverlays(TPictureView::kGrid | TPictureView::kQuantiser);
      Screenshot(form.get(), "overlays-quantiser-4x.png");
      view->SetOverlays(TPictureView::kGrid);
      QVERIFY(view->Legend()->text().isEmpty());
    }
    // Ctrl+wheel zooms around the pointer: the picture's point under it
    // stays where it was on the screen.
    view->SetZoom(2);
    QApplication::processEvents();
    const QPoint at(300, 200);
    const QPoint before = view->Canvas()->mapTo(view->ScrollArea()->viewport(), at);
    QWheelEvent wheel(at, view->Canvas()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->Canvas(), &wheel);
    QCOMPARE(view->Zoom(), 4.0);
    const QPoint after = view->Canvas()->mapTo(view->ScrollArea()->viewport(), QPoint(600, 400));
    QVERIFY2((after - before).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 then %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    // The zoom box keeps the selected macroblock in the middle of the view.
    const TMacroblockInfo* last = nullptr;
    for (const TMacroblockInfo& m : view->Result().macroblocks)
      if (!m.skipped) last = &m;
    QVERIFY(last != nullptr);
    view->MarkMacroblockAtBit(last->bitOffset);
    view->ZoomKeepingCentre(8);
    QCOMPARE(view->Zoom(), 8.0);
    const QPoint centre = view->Canvas()->mapTo(view->ScrollArea()->viewport(),
                                                QPoint((last->x * 16 + 8) * 8, (last->y * 16 + 8) * 8));
    QVERIFY2(view->ScrollArea()->viewport()->rect().contains(centre),
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    // A drag pans the picture and selects nothing; a click still selects.
    {
      QSignalSpy clicked(view, &TPictureView::macroblockClicked);
      QScrollBar* h = view->ScrollArea()->horizontalScrollBar();
      QScrollBar* v = view->ScrollArea()->verticalScrollBar();
      h->setValue(h->maximum() / 2);
      v->setValue(v->maximum() / 2);
      const int h0 = h->value(), v0 = v->value();
      // The pointer moves over the screen (the viewport); the canvas moves under it.
      QWidget* port = view->ScrollArea()->viewport();
      auto at = [&](QPoint onScreen) { return view->Canvas()->mapFrom(port, onScreen); };
      QTest::mousePress(view->Canvas(), Qt::LeftButton, Qt::NoModifier, at(QPoint(100, 100)));
      QTest::mouseMove(view->Canvas(), at(QPoint(70, 80)));
      QTest::mouseMove(view->Canvas(), at(QPoint(40, 60)));
      QTest::mouseRelease(view->Canvas(), Qt::LeftButton, Qt::NoModifier, at(QPoint(40, 60)));
      QCOMPARE(h->value(), h0 + 60);
      QCOMPARE(v->value(), v0 + 40);
      QCOMPARE(clicked.size(), 0);
    }
    // With nothing selected the middle of what is shown stays in the middle.
    view->MarkMacroblockAtBit(-1);
    {
      QWidget* port = view->ScrollArea()->viewport();
      const QPoint middle = view->Canvas()->mapFrom(port, QPoint(port->width() / 2, port->height() / 2));
      const double z = view->Zoom();
      view->ZoomKeepingCentre(4);
      const QPoint now = view->Canvas()->mapTo(port, QPoint(static_cast<int>(middle.x() / z * 4), static_cast<int>(middle.y() / z * 4)));
      QVERIFY2((now - QPoint(port->width() / 2, port->height() / 2)).manhattanLength() <= 4,
               qPrintable(QStringLiteral("%1,%2").arg(now.x()).arg(now.y())));
    }
    view->SetZoom(8);
    QCOMPARE(view->Canvas()->width(), 720 * 8);
    view->SetPlane(TPictureView::Plane::U);
    view->SetFieldsApart(true);
    QApplication::processEvents();
    Screenshot(view, "picture-u-fields-8x.png");
    // Fields apart: no macroblock is under the pointer (the grid is the frame's).
    QVERIFY(view->MacroblockAt(QPoint(10, 10)) == nullptr);
    view->SetFieldsApart(false);
    QVERIFY(view->MacroblockAt(QPoint(10, 10)) != nullptr);
    view->SetZoom(0);  // fit
    QVERIFY(view->Zoom() < 1.5);
    // A new file: the view follows.
    QVERIFY(form->LoadFile(StreamPath("yuv422.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(view->Result().picture && view->Result().picture->chromaFormat == 2, 20000);
  }

  // Display aspect: a 16:9 stream of 352x288 samples is drawn with samples
  // as wide as ffprobe's sample aspect ratio says; the choice, the zoom and
  // the overlays come back at the next start.
  void displayAspectAndRememberedChoices() {
    sv::test::TempDir dir;
    const std::string path = dir.File("wide.m2v");
    QCOMPARE(sv::test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 3 "
                           "-c:v mpeg2video -aspect 16:9 " + sv::test::ShellQuote(path))
                 .exitCode,
             0);
    const auto probe = sv::test::Run("ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio "
                                     "-of default=nw=1:nk=1 " + sv::test::ShellQuote(path));
    const QStringList sar = QString::fromStdString(probe.out).trimmed().split(QLatin1Char(':'));
    QCOMPARE(sar.size(), 2);
    const double expected = sar[0].toDouble() / sar[1].toDouble();
    QVERIFY(expected > 1.2);
    {
      auto form = ShowForm(QSize(1500, 1000));
      QVERIFY(form->LoadFile(QString::fromStdString(path)));
      QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
      TPictureView* view = form->PictureView();
      QTRY_COMPARE_WITH_TIMEOUT(view->ShownCoded(), std::int64_t{0}, 20000);
      view->SetZoom(2);
      QCOMPARE(view->Canvas()->width(), 704);
      view->SetDisplayAspect(true);
      QVERIFY(std::abs(view->Canvas()->Aspect() - expected) < 1e-6);
      QCOMPARE(view->Canvas()->width(), static_cast<int>(std::ceil(352 * 2 * expected)));
      QCOMPARE(view->Canvas()->height(), 576);
      // A point maps back to the same sample.
      const QPointF sample = view->Canvas()->ToPicture(QPoint(static_cast<int>(100 * 2 * expected), 80));
      QVERIFY(std::abs(sample.x() - 100) < 1 && std::abs(sample.y() - 40) < 1);
      view->SetOverlays(TPictureView::kGrid | TPictureView::kQuantiser);
      form->close();
    }
    {
      auto form = ShowForm(QSize(1500, 1000));
      TPictureView* view = form->PictureView();
      QVERIFY(view->DisplayAspect());
      QVERIFY(view->DisplayAspectBox()->isChecked());
      QCOMPARE(view->Zoom(), 2.0);
      QCOMPARE(view->Overlays(), TPictureView::kGrid | TPictureView::kQuantiser);
    }
  }

  // File > Compare With: the copy's PSNR in the graph (ffmpeg's psnr filter
  // for the same pairs), the copy beside the source in the picture view, and
  // a copy of another size refused with a message.
  void comparesATransratedCopy() {
    TempDir dir;
    const std::string source = Stream("prog_ipb.m2v"), copy = dir.File("copy.m2v");
    QCOMPARE(Run(ShellQuote(CliPath()) + " transrate --bitrate 700k " + ShellQuote(source) + " " + ShellQuote(copy))
                 .exitCode,
             0);
    auto form = ShowForm(QSize(1500, 1000));
    QVERIFY(form->LoadFile(QString::fromStdString(source)));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
    form->CompareWith(QString::fromStdString(copy));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Comparison()->Running(), 60000);
    QVERIFY2(form->statusBar()->currentMessage().contains(QStringLiteral("PSNR Y")),
             qPrintable(form->statusBar()->currentMessage()));
    const std::vector<float>& q = form->Comparison()->Quality();
    QCOMPARE(q.size(), std::size_t{50});
    // ffmpeg pairs in display order; the table maps display to coded.
    auto ff = Run("ffmpeg -nostdin -v error -i " + ShellQuote(copy) + " -i " + ShellQuote(source) +
                  " -lavfi psnr=stats_file=- -f null - | sed -n 's/.*psnr_y:\\([0-9.]*\\).*/\\1/p'");
    std::istringstream lines(ff.out);
    std::vector<double> byDisplay;
    for (double v; lines >> v;) byDisplay.push_back(v);
    QCOMPARE(byDisplay.size(), std::size_t{50});
    const TPictureTable& table = form->Overview()->Graph()->Table();
    for (std::size_t k = 0; k < q.size(); ++k)
      QVERIFY2(std::abs(q[k] - byDisplay[table.At(k).display]) < 0.01, qPrintable(QString::number(k)));
    // Go > Worst Picture selects the picture ffmpeg finds worst, then the next worse.
    std::vector<double> ffmpegByCoded(q.size());
    for (std::size_t k = 0; k < q.size(); ++k) ffmpegByCoded[k] = byDisplay[table.At(k).display];
    std::vector<double> sorted = ffmpegByCoded;
    std::sort(sorted.begin(), sorted.end());
    auto shownPsnr = [&] {
      for (std::size_t k = 0; k < table.Size(); ++k)
        if (table.At(k).offset == form->SelectedPacketOffset()) return ffmpegByCoded[k];
      return -1.0;
    };
    form->GoToWorstPicture(false);
    QVERIFY2(std::abs(shownPsnr() - sorted[0]) < 0.01, qPrintable(form->statusBar()->currentMessage()));
    QVERIFY(form->statusBar()->currentMessage().startsWith(QStringLiteral("Worst picture 1 of 50")));
    form->GoToWorstPicture(true);
    QVERIFY2(std::abs(shownPsnr() - sorted[1]) < 0.01, qPrintable(form->statusBar()->currentMessage()));
    // The comparison table: a row a picture, U and V as ffmpeg has them,
    // sorted by PSNR Y the worst first; a row chosen selects its picture.
    auto uv = Run("ffmpeg -nostdin -v error -i " + ShellQuote(copy) + " -i " + ShellQuote(source) +
                  " -lavfi psnr=stats_file=- -f null - | sed -n 's/.*psnr_u:\\([0-9.]*\\) psnr_v:\\([0-9.]*\\).*/\\1 \\2/p'");
    std::istringstream uvLines(uv.out);
    std::vector<std::pair<double, double>> uvByDisplay;
    for (double u, v; uvLines >> u >> v;) uvByDisplay.emplace_back(u, v);
    QCOMPARE(uvByDisplay.size(), std::size_t{50});
    QTableView* rows = form->CompareDock()->Table();
    QAbstractItemModel* model = rows->model();
    QCOMPARE(model->rowCount(), 50);
    for (int r = 0; r < 50; ++r) {
      const int coded = model->index(r, 0).data().toInt();
      const auto [u, v] = uvByDisplay[table.At(static_cast<std::size_t>(coded)).display];
      QVERIFY2(std::abs(model->index(r, 4).data().toDouble() - u) < 0.01, qPrintable(QString::number(coded)));
      QVERIFY2(std::abs(model->index(r, 5).data().toDouble() - v) < 0.01, qPrintable(QString::number(coded)));
    }
    rows->sortByColumn(3, Qt::AscendingOrder);
    const int worstCoded = model->index(0, 0).data().toInt();
    QVERIFY(std::abs(ffmpegByCoded[static_cast<std::size_t>(worstCoded)] - sorted[0]) < 0.01);
    emit rows->activated(model->index(0, 0));
    QCOMPARE(form->SelectedPacketOffset(), table.At(static_cast<std::size_t>(worstCoded)).offset);
    Screenshot(form.get(), "comparison-table.png");

    TPictureView* view = form->PictureView();
    QVERIFY(view->Comparing());
    QVERIFY(form->Go()->GoTo(QStringLiteral("#4")));
    QTRY_VERIFY_WITH_TIMEOUT(view->ShownCoded() == 4 && view->ResultB().picture && view->ResultB().coded == 4, 20000);
    // The caption gives the pair's PSNR: ffmpeg's for picture 4's pair.
    {
      const QString caption = view->Message();
      const auto at = caption.indexOf(QStringLiteral("PSNR Y "));
      QVERIFY2(at >= 0, qPrintable(caption));
      const double y = caption.mid(at + 7).section(QLatin1Char(','), 0, 0).toDouble();
      QVERIFY2(std::abs(y - ffmpegByCoded[4]) < 0.01, qPrintable(caption));
    }
    view->SetCompareMode(TPictureView::CompareMode::SideBySide);
    view->SetZoom(1);
    QCOMPARE(view->Canvas()->width(), 2 * 352);
    view->SetOverlays(TPictureView::kError | TPictureView::kGrid);
    QApplication::processEvents();
    Screenshot(form.get(), "compare-side-by-side-error.png");
    // The copy's requantised macroblocks (the copy was cut deep enough).
    auto* requantisedBox = view->findChild<QCheckBox*>(QStringLiteral("OverlayRequantised"));
    QVERIFY(requantisedBox != nullptr && requantisedBox->isEnabled());
    view->SetOverlays(TPictureView::kRequantised | TPictureView::kGrid);
    QApplication::processEvents();
    QVERIFY2(view->Legend()->text().contains(QStringLiteral("Requantised")), qPrintable(view->Legend()->text()));
    Screenshot(form.get(), "compare-requantised.png");
    view->SetCompareMode(TPictureView::CompareMode::Difference);
    view->SetDifferenceGain(8);
    Screenshot(view, "compare-difference.png");
    QCOMPARE(view->Canvas()->width(), 352);

    form->CompareWith(StreamPath("interlaced.m2v"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Comparison()->Running(), 60000);
    QVERIFY2(form->statusBar()->currentMessage().contains(QStringLiteral("differ in size")),
             qPrintable(form->statusBar()->currentMessage()));
    QVERIFY(!view->Comparing());
  }
};

QTEST_MAIN(TestPictureView)
#include "test_pictureview.moc"
