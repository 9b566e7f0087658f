// Everyday use of the main window: keyboard focus, drops, status messages,
// the hex edit text column. (The restored geometry's rule is tested in the
// core: the offscreen screen is narrower than the window's least width.)
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <sstream>

#include "AppTestSupport.h"
#include "PictureView.h"
#include "ExportCommands.h"
#include "FrameGraph.h"
#include "GoCommands.h"
#include "HexEditForm.h"
#include "HexView.h"
#include "PacketListView.h"
#include "ProblemsPane.h"
#include "RecentFiles.h"
#include "StatusLine.h"
#include "StreamSession.h"
#include "TransrateForm.h"
#include "TreeWidgets.h"
#include "Unit1.h"
#include "document/PacketIndex.h"
#include "platform/FileStream.h"
#include "test_tools_support.h"
#include "viewer/SliceDetails.h"

using namespace sv;
using namespace sv::test;
using sv::test::OnModal;

// A copy of bytes in dir, opened read-write for Hex Edit.
bool OpenCopy(const QTemporaryDir& dir, const std::vector<std::uint8_t>& bytes, FileStream& stream) {
  const std::string path = dir.filePath(QStringLiteral("copy.m2v")).toStdString();
  WriteFileBytes(path, bytes);
  return stream.Open(path, FileStream::Mode::ReadWrite);
}

// Hex Edit over the first 64 bytes of a copy of prog_ipb.m2v, shown, with
// the grid's focus on a cell of the first row.
struct HexEditOnCopy {
  QTemporaryDir dir;
  std::vector<std::uint8_t> original = ReadFileBytes(Stream("prog_ipb.m2v"));
  FileStream stream;
  std::unique_ptr<THexEditForm> form;
  QTableView* view = nullptr;

  bool Show(int column) {
    if (!OpenCopy(dir, original, stream)) return false;
    form = std::make_unique<THexEditForm>(stream, 0, 64, QString());
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return false;
    view = form->StringGrid1();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, column));
    return true;
  }
  bool Unchanged() const { return ReadFileBytes(dir.filePath(QStringLiteral("copy.m2v")).toStdString()) == original; }
};

class TestEveryday : public QObject {
  Q_OBJECT
  std::unique_ptr<ScopedSettingsLocation> settings_;

 private slots:
  void init() { settings_ = std::make_unique<ScopedSettingsLocation>(); }
  void cleanup() { settings_.reset(); }

  // Tab leaves the packet list for the next pane and never changes the
  // selected packet; Shift+Tab comes back.
  void tabMovesFocusNotTheSelection() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    form->activateWindow();
    form->ListView1()->setFocus();
    QTRY_VERIFY(form->ListView1()->hasFocus());
    const int row = form->ListView1()->SelectedRow();
    QVERIFY(row >= 0);
    QTest::keyClick(form->ListView1(), Qt::Key_Tab);
    QCOMPARE(form->ListView1()->SelectedRow(), row);
    QVERIFY(!form->ListView1()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(form->ListView1()->SelectedRow(), row);
  }

  // A drop is always a Copy: a source that honours Move would delete the
  // user's file.
  void dropIsACopy() {
    auto form = ShowForm();
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(StreamPath("prog_ipb.m2v"))});
    QWidget* target = form->ListView1()->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(target, &drop);
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QVERIFY(form->HasFile());
    delete mime;
  }

  // A message about the last file or run goes when a new file opens.
  void staleStatusMessagesAreCleared() {
    auto form = ShowForm();
    QVERIFY(!form->OpenChosenFile(QStringLiteral("/nonexistent/file.m2v")));
    QVERIFY(form->StatusBar()->currentMessage().startsWith(QStringLiteral("File not found")));
    QVERIFY(form->OpenChosenFile(StreamPath("prog_ipb.m2v")));
    QCOMPARE(form->StatusBar()->currentMessage(), QString());
  }

  // The stream as a whole shows in the status bar once its background scan
  // is done, beside any message; a new file replaces it.
  void summaryShowsInTheStatusBar() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(form->SummaryLabel()->text().contains(QStringLiteral("50 pictures")), 10000);
    const QString text = form->SummaryLabel()->text();
    QVERIFY2(text.startsWith(QStringLiteral("352 x 288")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("MPEG-2 Main@Main 4:2:0")), qPrintable(text));
    form->StatusBar()->showMessage(QStringLiteral("something else"));
    QVERIFY(form->SummaryLabel()->isVisible());
    QVERIFY(form->LoadFile(StreamPath("yuv422.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(form->SummaryLabel()->text().contains(QStringLiteral("4:2:2")), 10000);
    QVERIFY(form->CloseStreamFile());
    QCOMPARE(form->SummaryLabel()->text(), QString());
  }

  // Ctrl+C copies the element, Ctrl+Shift+C its subtree, from either tree;
  // the packet list copies its row as tab-separated text.
  void copyFromTheTreesAndTheList() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QTreeWidget* tree = form->TreeView1();
    QVERIFY(tree->topLevelItemCount() > 0);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    QVERIFY(top->childCount() > 0 && top->child(0)->childCount() > 1);
    QTreeWidgetItem* element = top->child(0)->child(1);
    tree->setFocus();
    tree->setCurrentItem(element);
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), element->text(0));
    tree->setCurrentItem(top->child(0));
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), top->child(0)->childCount() + 1);
    QCOMPARE(lines.value(0), top->child(0)->text(0));
    QCOMPARE(lines.value(2), QStringLiteral("  ") + element->text(0));

    form->ListView1()->setFocus();
    const int row = form->ListView1()->SelectedRow();
    QTest::keyClick(form->ListView1(), Qt::Key_C, Qt::ControlModifier);
    const QStringList cells = QGuiApplication::clipboard()->text().split(QLatin1Char('\t'));
    QCOMPARE(cells.size(), form->ListView1()->model()->columnCount());
    QCOMPARE(cells.value(0), form->ListView1()->model()->index(row, 0).data().toString());
  }

  // Go To a picture number selects that picture's packet; F5 and Shift+F5
  // step between I pictures from the selection.
  void goToAndNextIPicture() {
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    std::vector<std::int64_t> pictures, iPictures;
    for (std::size_t p = 0; p + 6 <= bytes.size(); ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0) {
        pictures.push_back(static_cast<std::int64_t>(p));
        if (((bytes[p + 5] >> 3) & 7) == 1) iPictures.push_back(static_cast<std::int64_t>(p));
      }
    QVERIFY(iPictures.size() >= 3);
    auto form = ShowForm();
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#20")));
    QCOMPARE(form->SelectedPacketOffset(), pictures[20]);
    QVERIFY(form->Go()->GoTo(QStringLiteral("0x%1").arg(iPictures[1], 0, 16)));
    QCOMPARE(form->SelectedPacketOffset(), iPictures[1]);
    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_F5);
    QCOMPARE(form->SelectedPacketOffset(), iPictures[2]);
    QTest::keyClick(form.get(), Qt::Key_F5, Qt::ShiftModifier);
    QCOMPARE(form->SelectedPacketOffset(), iPictures[1]);
    QVERIFY(!form->Go()->GoTo(QStringLiteral("#999999")));
    QCOMPARE(form->SelectedPacketOffset(), iPictures[1]);
    // The last picture: the list stays full, with the picture selected in it.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#%1").arg(pictures.size() - 1)));
    QCOMPARE(form->SelectedPacketOffset(), pictures.back());
    QCOMPARE(form->ListView1()->model()->rowCount(), form->ListView1()->VisibleRowCount());
    QVERIFY(form->ListView1()->SelectedRow() > 0);
  }

  // Go To a time lands on the picture displayed then (ffprobe's display
  // order as the oracle), before and after the scan has listed it; Go To an
  // offset selects the packet holding the byte and shows the byte; a click
  // on a byte of an earlier packet selects that packet.
  void goToByDisplayTimeAndOffsetAndClickBack() {
    const std::string path = Stream("prog_ipb.m2v");
    // ffprobe's frames in display order: each one's packet position.
    auto r = Run("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 " + ShellQuote(path));
    std::vector<std::int64_t> byDisplay;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) byDisplay.push_back(std::stoll(line));
    QVERIFY(byDisplay.size() > 30);
    const auto bytes = ReadFileBytes(path);
    // ffprobe's position is the start of the headers before the picture:
    // the picture is the first picture start code at or after it.
    auto pictureFrom = [&](std::int64_t pos) {
      for (auto p = static_cast<std::size_t>(pos); p + 4 <= bytes.size(); ++p)
        if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0)
          return static_cast<std::int64_t>(p);
      return std::int64_t{-1};
    };
    // Before the scan (found by scanning) and after it (from the table).
    for (bool scanned : {false, true}) {
      auto form = ShowForm();
      QVERIFY(form->LoadFile(QString::fromStdString(path)));
      if (scanned) QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning(), 20000);
      // 25 pictures a second: 1 s shows display position 25, 0.12 s position 3.
      QVERIFY(form->Go()->GoTo(QStringLiteral("1s")));
      QCOMPARE(form->SelectedPacketOffset(), pictureFrom(byDisplay[25]));
      QVERIFY(form->Go()->GoTo(QStringLiteral("0.12s")));
      QCOMPARE(form->SelectedPacketOffset(), pictureFrom(byDisplay[3]));
    }
    auto form = ShowForm();
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    // An offset inside a picture: that picture, and the byte highlighted and in view.
    const std::int64_t picture = pictureFrom(byDisplay[5]);
    const std::int64_t inside = picture + 1000;
    QVERIFY(form->Go()->GoTo(QString::number(inside)));
    QCOMPARE(form->SelectedPacketOffset(), picture);
    QCOMPARE(form->ListBox1()->HighlightBegin(), inside);
    const std::int64_t top = form->HexView()->TopOffset() - form->HexView()->TopOffset() % 16;
    QVERIFY(inside >= top && inside < top + 16 * form->ListBox1()->count());
    // A click on byte 0 (the sequence header) while a later picture is selected.
    QVERIFY(form->SelectPacketHolding(0));
    QCOMPARE(form->SelectedPacketOffset(), std::int64_t{0});
    QVERIFY(form->SelectPacketHolding(inside));
    QCOMPARE(form->SelectedPacketOffset(), picture);
  }

  // Status bar messages are readable whole at 1233 and 1600 pixels: the
  // position and the summary labels give way (the summary keeps its whole
  // text and shows it in its tooltip).
  void statusMessagesAreReadableWhole() {
    for (int width : {1233, 1600}) {
      auto form = ShowForm(QSize(width, 800));
      // Shown, the window is fitted to the (small) offscreen screen: the
      // widths asked for are set afterwards.
      form->resize(width, 800);
      QTRY_COMPARE(form->width(), width);
      QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
      // (the check adds its count to the summary when it is done)
      QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 20000);
      QVERIFY(form->Go()->GoTo(QStringLiteral("#7")));
      const QString summary = form->SummaryLabel()->text();
      QVERIFY(summary.contains(QStringLiteral("pictures")));
      QVERIFY(!form->Go()->GoTo(QStringLiteral("abc")));
      const QString message = form->statusBar()->currentMessage();
      QVERIFY(message.startsWith(QStringLiteral("Go To: 'abc' is no offset")));
      QApplication::processEvents();
      const int needed = form->statusBar()->fontMetrics().horizontalAdvance(message);
      // The message is drawn left of the first permanent label.
      const int firstLabel = std::min(form->PositionLabel()->isVisible() ? form->PositionLabel()->x() : width,
                                      form->SummaryLabel()->isVisible() ? form->SummaryLabel()->x() : width);
      QVERIFY2(firstLabel >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(width).arg(firstLabel).arg(needed)));
      QCOMPARE(form->SummaryLabel()->text(), summary);
      QCOMPARE(form->SummaryLabel()->toolTip(), summary);
      // Without a message the summary has its room again.
      form->statusBar()->clearMessage();
      QApplication::processEvents();
      if (width == 1600) QVERIFY(form->SummaryLabel()->width() >= form->SummaryLabel()->fontMetrics().horizontalAdvance(summary));
    }
  }

  // The Transrate field takes rates as people write them.
  void transrateFieldTakesUnits() {
    for (const auto& [typed, want] :
         {std::pair{QStringLiteral("4M"), 4000000}, std::pair{QStringLiteral("4.5 Mbit/s"), 4500000},
          std::pair{QStringLiteral("12000000"), 12000000}, std::pair{QStringLiteral("900k"), 1500000}}) {
      TTransrateFrm dialog;
      dialog.SetInputRate(QStringLiteral("The input's sequence header gives 8000000 bits/sec"));
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QVERIFY(dialog.InputRateLabel()->isVisible());
      QLineEdit* edit = dialog.SpinEdit641()->findChild<QLineEdit*>();
      QVERIFY(edit != nullptr);
      edit->selectAll();
      QTest::keyClicks(edit, typed);
      QCOMPARE(dialog.Value(), want);
      dialog.accept();
      QCOMPARE(dialog.SpinEdit641()->value(), want);
    }
  }

  // Two hex digits move on to the next byte; Cancel with changes asks
  // first and keeps the dialog when told No.
  void hexEditTypesOnAndAsksBeforeDiscarding() {
    HexEditOnCopy h;
    QVERIFY(h.Show(14));
    QTableView* view = h.view;
    // The first key opens the cell's editor, the next goes to it.
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B);
    QTRY_COMPARE(view->currentIndex(), view->model()->index(0, 15));
    QTest::keyClick(view, Qt::Key_C);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D);
    QTRY_COMPARE(view->currentIndex(), view->model()->index(1, 0));  // on to the next row
    QCOMPARE(view->model()->index(0, 14).data().toString(), QStringLiteral("AB"));
    QCOMPARE(view->model()->index(0, 15).data().toString(), QStringLiteral("CD"));
    QCOMPARE(h.form->Cells().ChangedCells().size(), 2u);
    bool missed = false;
    OnModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); }, {}, &missed);
    h.form->bbtnCancel()->click();
    QVERIFY(!missed);
    QVERIFY(h.form->isVisible());
    OnModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, {}, &missed);
    h.form->bbtnCancel()->click();
    QVERIFY(!missed);
    QVERIFY(!h.form->isVisible());
    h.stream.Close();
    QVERIFY(h.Unchanged());
  }

  // Enter in a cell commits the cell and nothing more: two Enters never
  // change the file. Save Changes asks with No as the answer Enter gives.
  void hexEditEnterCommitsTheCellOnly() {
    HexEditOnCopy h;
    QVERIFY(h.Show(3));
    QTableView* view = h.view;
    QTest::keyClick(view, Qt::Key_7);
    // Were Enter to reach Save Changes, the confirmation would come up: it is
    // answered Yes here, as a second Enter would.
    bool asked = false;
    OnModal<QMessageBox>(
        [&](QMessageBox* box) {
          asked = true;
          box->button(QMessageBox::Yes)->click();
        },
        {}, nullptr, 2000);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(view->findChild<QLineEdit*>() == nullptr || !view->findChild<QLineEdit*>()->isVisible());
    QTest::keyClick(view, Qt::Key_Return);
    QTest::qWait(2100);
    QVERIFY(!asked);
    QVERIFY(h.form->isVisible());
    QCOMPARE(h.form->Cells().ChangedCells().size(), 1u);
    QVERIFY(h.Unchanged());

    bool noIsDefault = false, missed = false;
    OnModal<QMessageBox>(
        [&](QMessageBox* box) {
          noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
          box->button(QMessageBox::No)->click();
        },
        {}, &missed);
    h.form->bbtnOK()->click();
    QVERIFY(!missed);
    QVERIFY(noIsDefault);
    h.stream.Close();
    QVERIFY(h.Unchanged());
  }

  // MPEG-1 video opens for its headers, but is not checked: no picture is
  // marked damaged, and the Problems pane says why there is no verdict.
  void mpeg1IsShownNotChecked() {
    auto form = ShowForm(QSize(1400, 900));
    QVERIFY(form->LoadFile(StreamPath("mpeg1.m1v")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 30000);
    QVERIFY(form->Session()->DamagedPictures().empty());
    const auto& problems = form->Session()->Problems();
    QCOMPARE(problems.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(problems[0].rule), QStringLiteral("mpeg1"));
    Screenshot(form.get(), "mpeg1-note.png");
  }

  // Damage is shown where it is: a picture with a broken coefficient code
  // and one that lost a slice are red in the packet list, marked in the
  // graph, and their slice lists say which slice and which rows.
  void damageIsMarkedInTheListTheGraphAndTheSlices() {
    const std::string source = Stream("prog_ipb.m2v");
    auto bytes = ReadFileBytes(source);
    std::vector<std::int64_t> pictures;
    for (std::size_t p = 0; p + 4 <= bytes.size(); ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0) pictures.push_back(p);
    QVERIFY(pictures.size() >= 3);
    // Picture 1 loses its third slice.
    std::vector<std::int64_t> slices;
    for (std::int64_t p = pictures[1]; p + 4 < pictures[2]; ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] >= 1 && bytes[p + 3] <= 0xAF)
        slices.push_back(p);
    QVERIFY(slices.size() >= 4);
    const int missingRow = bytes[static_cast<std::size_t>(slices[2]) + 3] - 1;
    bytes.erase(bytes.begin() + slices[2], bytes.begin() + slices[3]);
    // Picture 0: sixteen zero bits where its sixth coefficient code was.
    {
      FileStream file;
      QVERIFY(file.Open(source, FileStream::Mode::ReadOnly));
      TextTree tree;
      TextTree::NodeId node = TextTree::kNone;
      QCOMPARE(UpdataSliceDetails(TPacketIndex(file), pictures[0], 0, tree, node), SliceDetailsResult::Decoded);
      std::vector<std::int64_t> codes;
      for (std::size_t id = 0; id < tree.Size(); ++id) {
        const TextTree::Node n = tree.At(static_cast<TextTree::NodeId>(id));
        if (n.text.rfind("Run/Level", 0) == 0 && n.bitPos >= 0) codes.push_back(n.bitPos);
      }
      std::sort(codes.begin(), codes.end());
      QVERIFY(codes.size() > 5);
      for (int i = 0; i < 16; ++i) {
        const std::int64_t bit = codes[5] + i;
        bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
      }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.m2v"));
    WriteFileBytes(path.toStdString(), bytes);

    auto form = ShowForm(QSize(1400, 900));
    QVERIFY(form->LoadFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 30000);
    QCOMPARE(form->Session()->DamagedPictures(), (std::vector<qint64>{0, 1}));
    QVERIFY(form->Overview()->StatusLabel()->text().contains(QStringLiteral("2 damaged")));

    // Picture 0's row is red; its first slice says why.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#0")));
    const QVariant red = form->ListView1()->model()->index(0, 0).data(Qt::ForegroundRole);
    QVERIFY(red.isValid());
    QListWidget* list = form->lbSlices();
    QVERIFY(list->item(0)->text().endsWith(QStringLiteral("damaged")));
    QVERIFY(list->item(0)->toolTip().startsWith(QStringLiteral("Damaged: invalid coefficient code at x ")));
    QVERIFY(!list->item(1)->text().endsWith(QStringLiteral("damaged")));
    // Picture 1: every slice clean, the missing row named after them.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#1")));
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("row %1 has no slice").arg(missingRow));
    QCOMPARE(list->item(list->count() - 1)->flags(), Qt::NoItemFlags);
    // A clean picture is not marked.
    QVERIFY(form->Go()->GoTo(QStringLiteral("#2")));
    QVERIFY(!form->ListView1()->model()->index(0, 0).data(Qt::ForegroundRole).isValid());

    // The slice-damage row selects picture 0, its damaged slice and the
    // macroblock the damage is in (marked in the picture).
    const TCheckProblem* damage = nullptr;
    for (const TCheckProblem& p : form->Session()->Problems())
      if (p.rule == "slice-damage" && p.picture == 0) damage = &p;
    QVERIFY(damage != nullptr);
    form->ShowProblem(damage->offset, damage->bit, damage->bits);
    QCOMPARE(form->SelectedPacketOffset(), pictures[0]);
    QCOMPARE(list->currentRow(), 0);
    QTreeWidgetItem* node = form->tvSliceDetails()->currentItem();
    QVERIFY(node != nullptr);
    QVERIFY2(node->text(0).startsWith(QStringLiteral("MacroBlock ")), qPrintable(node->text(0)));
    QVERIFY(node->data(0, kBitPosRole).toLongLong() <= damage->bit);
    QTRY_COMPARE_WITH_TIMEOUT(form->PictureView()->ShownCoded(), std::int64_t{0}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(form->PictureView()->Selected() != nullptr, 20000);
    Screenshot(form.get(), "slice-damage.png");
  }

  // The check's problems are listed once the scan is done; a row selects
  // its packet and the broken element's node; the status bar counts them;
  // the graph draws the buffer.
  void problemsListedAndLinkedToTheirBits() {
    std::vector<std::uint8_t> bytes = ReadFileBytes(Stream("mpeg2enc.m2v"));
    std::int64_t sequence = -1;
    for (std::size_t i = 0; i + 3 < bytes.size() && sequence < 0; ++i)
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)
        sequence = static_cast<std::int64_t>(i);
    QVERIFY(sequence >= 0);
    // sequence_header's marker_bit (after 12 + 12 + 4 + 4 + 18 bits) made 0
    const std::int64_t marker = sequence * 8 + 82;
    bytes[static_cast<std::size_t>(marker / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (marker % 8)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marker.m2v"));
    WriteFileBytes(path.toStdString(), bytes);

    auto form = ShowForm(QSize(1400, 900));
    QVERIFY(form->LoadFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(!form->Scanning() && !form->Session()->Checking(), 30000);
    QTreeWidget* list = form->ProblemsDock()->List();
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(1) == QStringLiteral("marker-bit")) row = list->topLevelItem(i);
    QVERIFY(row != nullptr);
    QVERIFY(form->Status()->Summary()->text().contains(QStringLiteral("1 problem found (errors).")));
    list->setCurrentItem(row);
    QCOMPARE(form->SelectedPacketOffset(), sequence);
    QTreeWidgetItem* node = form->TreeView1()->currentItem();
    QVERIFY(node != nullptr);
    QCOMPARE(node->data(0, kBitPosRole).toLongLong(), marker);
    QCOMPARE(node->data(0, kNameRole).toString(), QStringLiteral("marker_bit"));
    // Notes only: the error is hidden.
    form->ProblemsDock()->Filter()->setCurrentIndex(4);
    QVERIFY(row->isHidden());
    QVERIFY(!form->Overview()->Graph()->Buffer().empty());
  }

  // The window, with its picture and graph docks, fits a 1280x800 screen.
  void fitsA1280By800Screen() {
    auto form = ShowForm(QSize(1280, 800));
    QVERIFY(form->LoadFile(StreamPath("prog_ipb.m2v")));
    QVERIFY2(form->minimumSizeHint().width() <= 1280, qPrintable(QString::number(form->minimumSizeHint().width())));
    form->resize(1280, 800);
    QTRY_COMPARE(form->width(), 1280);
  }

  // File > Open Recent lists the files opened, newest first, once each; one
  // opens from there. The window has Strandview's icon.
  void recentFilesAndIcon() {
    auto form = ShowForm();
    QVERIFY(!form->windowIcon().isNull());
    const QString a = StreamPath("prog_ipb.m2v"), b = StreamPath("yuv422.m2v");
    QVERIFY(form->OpenChosenFile(a));
    QVERIFY(form->OpenChosenFile(b));
    QVERIFY(form->OpenChosenFile(a));
    QCOMPARE(form->Recent()->Files(), (QStringList{a, b}));
    const auto actions = form->Recent()->Menu()->actions();
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions.at(1)->text().endsWith(b));
    actions.at(1)->trigger();
    QCOMPARE(form->FileName(), b);
    QCOMPARE(form->Recent()->Files().value(0), b);
  }

  // The hex edit text column draws bytes as the hex view does: controls as
  // its placeholder, 0x80..0x9F as Windows-1252, never a missing glyph.
  void hexEditTextColumnUsesTheHexViewsRule() {
    QTemporaryDir dir;
    std::vector<std::uint8_t> bytes = ReadFileBytes(Stream("prog_ipb.m2v"));
    const std::uint8_t row[16] = {0x14, 0x1B, 0x1F, 0x41, 0x7F, 0x80, 0x81, 0x9F,
                                  0xA9, 0x20, 0x00, 0x01, 0x13, 0xFF, 0x7E, 0x30};
    std::copy(std::begin(row), std::end(row), bytes.begin() + 0x100);
    FileStream stream;
    QVERIFY(OpenCopy(dir, bytes, stream));
    THexEditForm form(stream, 0x100, 16, QString());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString text = form.StringGrid1()->model()->index(0, 16).data().toString();
    QCOMPARE(text.size(), 16);
    const char16_t want[16] = {0xB7, 0xB7, 0xB7, u'A', 0xB7, 0x20AC, 0xB7, 0x0178,
                               0xA9, u' ', 0xB7, 0xB7, 0xB7, 0xFF,   u'~', u'0'};
    for (int i = 0; i < 16; ++i) QCOMPARE(text.at(i).unicode(), static_cast<char16_t>(want[i]));
  }

  // Selecting a tree element highlights its bytes in the hex view and names
  // its bits: temporal_reference is bits 32-41 of a picture (after the
  // start code), quantiser_scale_code the 5 bits after a slice start code.
  void elementSelectionHighlightsItsBits() {
    auto form = ShowForm();
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#1")));
    const std::int64_t picture = form->SelectedPacketOffset();
    auto find = [](QTreeWidget* tree, const QString& prefix) -> QTreeWidgetItem* {
      for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(prefix)) return *it;
      return nullptr;
    };
    QTreeWidgetItem* tr = find(form->TreeView1(), QStringLiteral("temporal_reference "));
    QVERIFY(tr);
    form->TreeView1()->setCurrentItem(tr);
    QCOMPARE(form->ListBox1()->HighlightBegin(), picture + 4);
    QCOMPARE(form->ListBox1()->HighlightEnd(), picture + 6);
    QCOMPARE(form->statusBar()->currentMessage(),
             QStringLiteral("temporal_reference: 0x%1 bit 0 to 0x%2 bit 1 (10 bits)")
                 .arg(QString::number(picture + 4, 16).toUpper(), QString::number(picture + 5, 16).toUpper()));

    // The first slice of the picture, found byte by byte.
    std::int64_t slice = picture + 4;
    while (!(bytes[slice] == 0 && bytes[slice + 1] == 0 && bytes[slice + 2] == 1 && bytes[slice + 3] == 1)) ++slice;
    QListWidget* slices = form->lbSlices();
    QTest::mouseClick(slices->viewport(), Qt::LeftButton, Qt::NoModifier,
                      slices->visualItemRect(slices->item(0)).center());
    QTreeWidgetItem* q = find(form->tvSliceDetails(), QStringLiteral("quantiser_scale_code "));
    QVERIFY(q);
    form->tvSliceDetails()->setCurrentItem(q);
    QCOMPARE(form->ListBox1()->HighlightBegin(), slice + 4);
    QCOMPARE(form->ListBox1()->HighlightEnd(), slice + 5);
    QVERIFY(form->statusBar()->currentMessage().endsWith(
        QStringLiteral("bits 0-4 of 0x%1").arg(QString::number(slice + 4, 16).toUpper())));
    // The hex view shows it.
    const std::int64_t top = form->HexView()->TopOffset() - form->HexView()->TopOffset() % 16;
    QVERIFY(slice + 4 >= top && slice + 4 < top + 16 * form->ListBox1()->count());
    // A dct_type the picture leaves out is shown, but has no bits: the bar
    // says so instead of keeping the last element's.
    QTreeWidgetItem* dct = find(form->tvSliceDetails(), QStringLiteral("dct_type = 0 (1 bit)"));
    QVERIFY(dct);
    form->tvSliceDetails()->setCurrentItem(dct);
    QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("dct_type: not in the stream"));
    QCOMPARE(form->ListBox1()->HighlightBegin(), -1);
  }

  // Every menu and every command in it has its own Alt letter.
  void everyMenuHasAltLetters() {
    auto form = ShowForm();
    QSet<QChar> titles;
    for (QAction* m : form->menuBar()->actions()) {
      const QString title = m->text();
      const int amp = title.indexOf(QLatin1Char('&'));
      QVERIFY2(amp >= 0 && amp + 1 < title.size(), qPrintable(title));
      QVERIFY2(!titles.contains(title.at(amp + 1).toLower()), qPrintable(title));
      titles.insert(title.at(amp + 1).toLower());
      QSet<QChar> letters;
      for (QAction* a : m->menu()->actions()) {
        if (a->isSeparator() || a->menu() == form->Recent()->Menu()) continue;
        const QString text = a->text();
        const int i = text.indexOf(QLatin1Char('&'));
        QVERIFY2(i >= 0 && i + 1 < text.size(), qPrintable(text));
        QVERIFY2(!letters.contains(text.at(i + 1).toLower()), qPrintable(title + " " + text));
        letters.insert(text.at(i + 1).toLower());
      }
    }
  }

  // File > Export: the tree last used as text (as the tree shows it) and as
  // the CLI's JSON, and the selected packet's bytes as they are in the file.
  void exportsTreesAndPacketBytes() {
    auto form = ShowForm();
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    QVERIFY(form->LoadFile(QString::fromStdString(path)));
    QVERIFY(form->Go()->GoTo(QStringLiteral("#2")));
    const std::int64_t picture = form->SelectedPacketOffset();
    QTemporaryDir dir;
    const QString txt = dir.filePath(QStringLiteral("tree.txt")), js = dir.filePath(QStringLiteral("tree.json"));
    QVERIFY(form->ExportTree(false, txt));
    QFile t(txt);
    QVERIFY(t.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(t.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), form->TreeView1()->topLevelItem(0)->text(0));
    QCOMPARE(lines.value(1), QStringLiteral("  ") + form->TreeView1()->topLevelItem(0)->child(0)->text(0));
    // The slice tree once it was used.
    QListWidget* slices = form->lbSlices();
    QTest::mouseClick(slices->viewport(), Qt::LeftButton, Qt::NoModifier,
                      slices->visualItemRect(slices->item(0)).center());
    form->tvSliceDetails()->setCurrentItem(form->tvSliceDetails()->topLevelItem(0));
    QVERIFY(form->ExportTree(true, js));
    auto cli = Run(ShellQuote(CliPath()) + " slice --json " + ShellQuote(path) + " " + std::to_string(picture) + " 0");
    QCOMPARE(cli.exitCode, 0);
    QFile j(js);
    QVERIFY(j.open(QIODevice::ReadOnly));
    QCOMPARE(j.readAll().trimmed(), QByteArray::fromStdString(cli.out).trimmed());

    const QString bin = dir.filePath(QStringLiteral("packet.bin"));
    QVERIFY(form->Exports()->ExportPacketBytes(form->SelectedPacketOffset(), bin));
    const auto starts = PacketStarts(bytes);
    const std::int64_t end = *std::upper_bound(starts.begin(), starts.end(), picture);
    QCOMPARE(ReadFileBytes(bin.toStdString()), std::vector<std::uint8_t>(bytes.begin() + picture, bytes.begin() + end));
  }
};

QTEST_MAIN(TestEveryday)
#include "test_everyday.moc"
