// The main window driven as a user would: open, keys, scroll-bar clicks,
// selections, drops, settings. Packet offsets are checked against an
// independent byte-by-byte scan of the file, node texts against the fixed
// texts of the detail tree.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "HexView.h"
#include "PacketListView.h"
#include "ProblemsPane.h"
#include "Unit1.h"

using namespace sv;
using namespace sv::test;

namespace {

QString HexOffset(std::int64_t offset) {
  return QStringLiteral("0x") + QString::number(offset, 16).toUpper().rightJustified(16, QLatin1Char('0'));
}

QString Cell(const TForm1& form, int row, int column) {
  return form.ListView1()->model()->index(row, column).data().toString();
}

int Rows(const TForm1& form) { return form.ListView1()->model()->rowCount(); }

std::int64_t RowOffset(const TForm1& form, int row) { return Cell(form, row, 0).mid(2).toLongLong(nullptr, 16); }

void ClickScrollBar(QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.orientation = bar->orientation();
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  opt.upsideDown = bar->invertedAppearance();
  if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
  QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
  if (part == QStyle::SC_ScrollBarAddPage) r.setTop(r.bottom() - 2);  // well below the thumb
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, r.center());
}

void DragThumbTo(QScrollBar* bar, int position) {
  bar->setSliderDown(true);
  bar->setSliderPosition(position);
  bar->setSliderDown(false);
}

void ClickRow(TForm1& form, int row) {
  const QRect r = form.ListView1()->visualRect(form.ListView1()->model()->index(row, 0));
  QTest::mouseClick(form.ListView1()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void Drop(TForm1& form, const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  QWidget* target = form.ListView1()->viewport();
  // As the platform delivers a drop: enter, then drop.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  delete mime;
}

// Runs action, answers the message box it opens and gives the box's text.
QString MessageBoxText(const std::function<void()>& action, QMessageBox::Icon* icon = nullptr,
                       QString* caption = nullptr) {
  QString text;
  // A timer of its own: when no box comes, it goes with this call instead
  // of firing into the next one's box.
  QTimer answer;
  answer.setSingleShot(true);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      if (icon) *icon = box->icon();
      if (caption) *caption = box->windowTitle();
      box->accept();
    }
  });
  answer.start(0);
  action();
  return text;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScopedSettingsLocation> settings_;
  QString prog_;
  std::vector<std::int64_t> starts_;

  // Empty when the window shows the packets from starts_[firstIndex] on.
  QByteArray WindowMismatch(const TForm1& form, std::size_t firstIndex) const {
    const int rows = Rows(form);
    if (rows == 0) return "empty window";
    for (int r = 0; r < rows; ++r) {
      const QString expected = firstIndex + r < starts_.size() ? HexOffset(starts_[firstIndex + r]) : QString();
      if (Cell(form, r, 0) != expected)
        return QStringLiteral("row %1 shows %2, expected %3 (window of %4 from packet %5)")
            .arg(r)
            .arg(Cell(form, r, 0), expected)
            .arg(rows)
            .arg(firstIndex)
            .toUtf8();
    }
    return {};
  }

 private slots:
  void initTestCase() {
    settings_ = std::make_unique<ScopedSettingsLocation>();
    prog_ = StreamPath("prog_ipb.m2v");
    starts_ = PacketStarts(ReadFileBytes(prog_.toStdString()));
    QVERIFY(starts_.size() > 40);
  }

  void init() { QSettings(kSettingsOrganization, kSettingsApplication).clear(); }

  void openShowsWindowOfRowsAndCaption() {
    auto form = ShowForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview "));
    QVERIFY(form->LoadFile(prog_));
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview (") + prog_ + QStringLiteral(")"));
    // The list holds exactly the rows it shows, never the whole file.
    QCOMPARE(Rows(*form), form->ListView1()->VisibleRowCount());
    QVERIFY(static_cast<std::size_t>(Rows(*form)) < starts_.size());
    QVERIFY2(WindowMismatch(*form, 0).isEmpty(), WindowMismatch(*form, 0).constData());
    QCOMPARE(Cell(*form, 0, 2), QStringLiteral("SEQUENCE_HEADER_CODE"));
    QCOMPARE(Cell(*form, 0, 3), QString());
    QCOMPARE(Cell(*form, 0, 4), QString());
    QCOMPARE(Cell(*form, 0, 1), QString::number(starts_[1] - starts_[0]));
    // Row 0 is selected and shown; the file scroll bar stands for the file.
    QCOMPARE(form->ListView1()->SelectedRow(), 0);
    QCOMPARE(form->TreeView1()->topLevelItem(0)->text(0), QStringLiteral("Sequence"));
    const qint64 size = QFile(prog_).size();
    QCOMPARE(form->ScrollBar1()->maximum(), static_cast<int>(size / 100 - 1));
    QCOMPARE(form->ScrollBar1()->value(), 0);
    QVERIFY(form->ListBox1()->count() > 0);
    QVERIFY(form->ListBox1()->item(0)->text().startsWith(HexOffset(0) + QStringLiteral("   00 00 01 B3 ")));
  }

  void keysMoveTheWindow() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(prog_));
    PacketListView* list = form->ListView1();
    const int rows = Rows(*form);
    const std::size_t n = starts_.size();

    // Up and Page Up at the start of the file keep the first packet on top.
    QTest::keyClick(list, Qt::Key_Up);
    QVERIFY2(WindowMismatch(*form, 0).isEmpty(), WindowMismatch(*form, 0).constData());
    QTest::keyClick(list, Qt::Key_PageUp);
    QVERIFY2(WindowMismatch(*form, 0).isEmpty(), WindowMismatch(*form, 0).constData());

    // Down on the last row of a full window moves the window by one packet.
    list->SelectRow(rows - 1);
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY2(WindowMismatch(*form, 1).isEmpty(), WindowMismatch(*form, 1).constData());
    QCOMPARE(list->SelectedRow(), rows - 1);
    QCOMPARE(form->SelectedPacketOffset(), starts_[rows]);
    QCOMPARE(form->ScrollBar1()->value(), static_cast<int>(starts_[1] / 100));

    // Page Down starts the next page with the packet after the last row.
    QTest::keyClick(list, Qt::Key_PageDown);
    QVERIFY2(WindowMismatch(*form, 1 + rows).isEmpty(), WindowMismatch(*form, 1 + rows).constData());

    // End shows the last page, ending with the file's last packet.
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(RowOffset(*form, Rows(*form) - 1), starts_.back());
    QVERIFY2(WindowMismatch(*form, n - rows).isEmpty(), WindowMismatch(*form, n - rows).constData());
    QCOMPARE(list->SelectedRow(), rows - 1);

    // Down on the last row of that full window still moves it by one packet;
    // with the end of the file in view, Down and Page Down then do nothing.
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY2(WindowMismatch(*form, n - rows + 1).isEmpty(), WindowMismatch(*form, n - rows + 1).constData());
    QCOMPARE(Rows(*form), rows - 1);
    const int barAtEnd = form->ScrollBar1()->value();
    list->SelectRow(rows - 2);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_PageDown);
    QVERIFY2(WindowMismatch(*form, n - rows + 1).isEmpty(), WindowMismatch(*form, n - rows + 1).constData());
    QCOMPARE(form->ScrollBar1()->value(), barAtEnd);

    // Home goes back to the first packet.
    QTest::keyClick(list, Qt::Key_Home);
    QVERIFY2(WindowMismatch(*form, 0).isEmpty(), WindowMismatch(*form, 0).constData());
    QCOMPARE(list->SelectedRow(), 0);
    QCOMPARE(form->ScrollBar1()->value(), 0);
    // The key release showed the selected row's details.
    QCOMPARE(form->TreeView1()->topLevelItem(0)->text(0), QStringLiteral("Sequence"));
    // The wait cursor of Home and End is gone again.
    QVERIFY(!QApplication::overrideCursor());
  }

  void scrollBarMovesTheWindow() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(prog_));
    QScrollBar* bar = form->ScrollBar1();
    const int rows = Rows(*form);

    ClickScrollBar(bar, QStyle::SC_ScrollBarAddLine);
    QVERIFY2(WindowMismatch(*form, 1).isEmpty(), WindowMismatch(*form, 1).constData());
    QCOMPARE(bar->value(), static_cast<int>(starts_[1] / 100));
    QCOMPARE(form->ListView1()->SelectedRow(), -1);  // scrolling clears the selection
    QCOMPARE(form->ListBox1()->count(), 0);          // and the hex lines

    ClickScrollBar(bar, QStyle::SC_ScrollBarAddPage);
    QVERIFY2(WindowMismatch(*form, 1 + rows).isEmpty(), WindowMismatch(*form, 1 + rows).constData());

    ClickScrollBar(bar, QStyle::SC_ScrollBarSubLine);
    QVERIFY2(WindowMismatch(*form, rows).isEmpty(), WindowMismatch(*form, rows).constData());

    // A drag refills from the first packet start at or after the thumb's offset.
    const int p = bar->maximum() / 2;
    DragThumbTo(bar, p);
    std::size_t i = 0;
    while (starts_[i] < std::int64_t{p} * 100) ++i;
    QCOMPARE(RowOffset(*form, 0), starts_[i]);
    QCOMPARE(bar->value(), static_cast<int>(starts_[i] / 100));

    // A drag to the very end shows the last packet start before it.
    DragThumbTo(bar, bar->maximum());
    QVERIFY(RowOffset(*form, 0) <= starts_.back());
    QVERIFY(Rows(*form) >= 1);
  }

  void selectingAPictureShowsItsDetails() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(prog_));
    int row = 0;
    while (row < Rows(*form) && Cell(*form, row, 2) != QStringLiteral("PICTURE_START_CODE")) ++row;
    QVERIFY(row < Rows(*form));
    ClickRow(*form, row);
    const std::int64_t offset = RowOffset(*form, row);
    QCOMPARE(form->SelectedPacketOffset(), offset);

    QTreeWidget* tree = form->TreeView1();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("Picture"));
    QVERIFY(root->isExpanded());
    QCOMPARE(root->child(0)->text(0), QStringLiteral("picture_header"));
    QVERIFY(root->child(0)->isExpanded());
    QCOMPARE(root->child(0)->child(0)->text(0),
             QStringLiteral("picture_start_code                   : 0x00000100 (32 bits)"));
    QCOMPARE(root->child(0)->child(2)->text(0),
             QStringLiteral("picture_coding_type                  : 1 (3 bits)"));  // the first picture is I
    // The value's meaning in its own column, not only as a tooltip.
    QCOMPARE(root->child(0)->child(2)->text(1), QStringLiteral("I"));
    QCOMPARE(root->child(1)->text(0), QStringLiteral("picture_coding_extension"));

    // Slice list: every slice start code inside the packet, in order, with
    // the row and macroblocks it covers (ffmpeg writes a slice per row of a
    // progressive frame, so row r holds macroblocks r*w to r*w+w-1).
    const std::vector<std::uint8_t> bytes = ReadFileBytes(prog_.toStdString());
    const std::int64_t end = Cell(*form, row, 1).toLongLong() + offset;
    int widthInMacroblocks = 0;
    for (std::size_t p = 0; p + 6 < bytes.size() && widthInMacroblocks == 0; ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0xB3)
        widthInMacroblocks = (((bytes[p + 4] << 4) | (bytes[p + 5] >> 4)) + 15) / 16;
    QVERIFY(widthInMacroblocks > 0);
    QStringList expected;
    for (std::int64_t p = offset; p + 4 <= end; ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] >= 0x01 && bytes[p + 3] <= 0xAF) {
        const int r = bytes[p + 3] - 1;
        expected << QStringLiteral("0x000001") +
                        QString::number(bytes[p + 3], 16).toUpper().rightJustified(2, QLatin1Char('0')) +
                        QStringLiteral("  row %1, macroblocks %2-%3")
                            .arg(r)
                            .arg(r * widthInMacroblocks)
                            .arg(r * widthInMacroblocks + widthInMacroblocks - 1);
      }
    QStringList shown;
    for (int i = 0; i < form->lbSlices()->count(); ++i) shown << form->lbSlices()->item(i)->text();
    QCOMPARE(shown, expected);
    QVERIFY(shown.value(0).startsWith(QStringLiteral("0x00000101  row 0, macroblocks 0-")));
    QCOMPARE(form->tvSliceDetails()->topLevelItemCount(), 0);

    // The hex view's first line holds the packet's first byte.
    const std::int64_t line = offset - offset % 16;
    QString hex;
    for (int k = 0; k < 16; ++k)
      hex += QString::number(bytes[line + k], 16).toUpper().rightJustified(2, QLatin1Char('0')) + ' ';
    QCOMPARE(form->ListBox1()->item(0)->text().left(16 + 2 + 3 + 48), HexOffset(line) + QStringLiteral("   ") + hex);
    QCOMPARE(form->HexView()->TopOffset(), offset);

    // Clicking the third slice decodes it: root "Slice 2", opened one level.
    QListWidget* slices = form->lbSlices();
    QVERIFY(slices->count() >= 3);
    QTest::mouseClick(slices->viewport(), Qt::LeftButton, Qt::NoModifier,
                      slices->visualItemRect(slices->item(2)).center());
    QTreeWidget* sliceTree = form->tvSliceDetails();
    QCOMPARE(sliceTree->topLevelItemCount(), 1);
    QTreeWidgetItem* slice = sliceTree->topLevelItem(0);
    QCOMPARE(slice->text(0), QStringLiteral("Slice 2"));
    QVERIFY(slice->isExpanded());
    QCOMPARE(slice->child(0)->text(0), QStringLiteral("slice_start_code                     : 0x00000103 (32 bits)"));
    bool macroblock = false;
    for (int i = 0; i < slice->childCount(); ++i) {
      QVERIFY(!slice->child(i)->isExpanded());
      macroblock |= slice->child(i)->text(0).startsWith(QStringLiteral("MacroBlock "));
    }
    QVERIFY(macroblock);

    // The same item again rebuilds the same tree; another packet clears it.
    QTest::mouseClick(slices->viewport(), Qt::LeftButton, Qt::NoModifier,
                      slices->visualItemRect(slices->item(2)).center());
    QCOMPARE(sliceTree->topLevelItem(0)->text(0), QStringLiteral("Slice 2"));
    // Keys in the slice list choose too.
    QTest::keyClick(slices, Qt::Key_Down);
    QCOMPARE(sliceTree->topLevelItem(0)->text(0), QStringLiteral("Slice 3"));
    ClickRow(*form, 0);
    QCOMPARE(sliceTree->topLevelItemCount(), 0);
    QCOMPARE(slices->count(), 0);  // a sequence header has no slices
  }

  void droppedFilesOpenInTurn() {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.bin"));
    {
      QFile f(junk);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(4096, 'x'));
    }
    const QString other = StreamPath("intra_only.m2v");
    auto form = ShowForm();

    // The last file decides: a refused one leaves nothing open.
    Drop(*form, {prog_, junk});
    QVERIFY(!form->HasFile());
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview "));
    QCOMPARE(Rows(*form), 0);
    QCOMPARE(form->TreeView1()->topLevelItemCount(), 0);
    QCOMPARE(form->ListBox1()->count(), 0);

    Drop(*form, {junk, dir.filePath(QStringLiteral("missing.m2v")), other});
    QVERIFY(form->HasFile());
    QCOMPARE(form->FileName(), other);
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview (") + other + QStringLiteral(")"));
    QVERIFY(Rows(*form) > 0);
    QCOMPARE(form->ListView1()->SelectedRow(), 0);
    QVERIFY(!QApplication::overrideCursor());
  }

  void refusedOpenAndCloseLeaveEmptyViews() {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("only_slices.bin"));
    {
      QFile f(junk);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromHex("000001010000000000000001B7"));
    }
    auto form = ShowForm();
    QVERIFY(form->LoadFile(prog_));
    QVERIFY(!form->LoadFile(junk));
    QVERIFY(!form->HasFile());
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview "));
    QCOMPARE(Rows(*form), 0);
    QCOMPARE(form->TreeView1()->topLevelItemCount(), 0);
    QCOMPARE(form->lbSlices()->count(), 0);

    QVERIFY(form->LoadFile(prog_));
    form->Close1Click();
    QVERIFY(!form->HasFile());
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview "));
    QCOMPARE(Rows(*form), 0);
    QCOMPARE(form->ListBox1()->count(), 0);
    form->Close1Click();  // nothing open: nothing changes
    QCOMPARE(form->windowTitle(), QStringLiteral("Strandview "));
  }

  void messagesAndAboutBox() {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.bin"));
    {
      QFile f(junk);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(300, 'x'));
    }
    auto form = ShowForm();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QCOMPARE(MessageBoxText([&] { form->About1Click(); }, &icon, &caption), QStringLiteral("Strandview\nVersion " SV_VERSION_TEXT));
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(caption, QStringLiteral("Strandview"));
    QCOMPARE(MessageBoxText([&] { QVERIFY(!form->OpenChosenFile(junk)); }),
             QStringLiteral("Not valid MPEG-2 video elementary stream"));
    // A name that does not exist changes nothing and shows no box.
    QVERIFY(form->LoadFile(prog_));
    QCOMPARE(MessageBoxText([&] { QVERIFY(!form->OpenChosenFile(dir.filePath(QStringLiteral("none.m2v")))); }),
             QString());
    QCOMPARE(form->FileName(), prog_);
    // A file that cannot be shown says why, and the open one stays open:
    // an empty file, and one that is not MPEG video, are told apart.
    const QString empty = dir.filePath(QStringLiteral("empty.m2v"));
    {
      QFile f(empty);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFileInfo::exists(empty));
    QCOMPARE(MessageBoxText([&] { QVERIFY(!form->OpenChosenFile(empty)); }),
             QStringLiteral("empty.m2v is empty: there is no stream in it."));
    QCOMPARE(form->FileName(), prog_);
    QCOMPARE(MessageBoxText([&] { QVERIFY(!form->OpenChosenFile(junk)); }),
             QStringLiteral("Not valid MPEG-2 video elementary stream"));
    QCOMPARE(form->FileName(), prog_);
    QVERIFY(Rows(*form) > 0);
  }

  void resizeRefillsForTheRowsThatFit() {
    auto form = ShowForm();
    QVERIFY(form->LoadFile(prog_));
    PacketListView* list = form->ListView1();
    list->SelectRow(Rows(*form) - 1);
    QTest::keyClick(list, Qt::Key_Down);  // the window starts at the second packet now
    const int before = Rows(*form);
    form->resize(form->width(), form->height() + 10 * list->verticalHeader()->defaultSectionSize());
    QTRY_VERIFY(Rows(*form) > before);
    QCOMPARE(Rows(*form), list->VisibleRowCount());
    QVERIFY2(WindowMismatch(*form, 1).isEmpty(), WindowMismatch(*form, 1).constData());
  }

  void filesBeyondFourGiB() {
    // A sparse file: the stream at the start and again past 5 GiB.
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.m2v"));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(prog_.toStdString());
    const qint64 second = (qint64{5} << 30) + 7;
    {
      QFile f(big);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
      if (!f.resize(second)) QSKIP("no sparse files here");
      QVERIFY(f.seek(second));
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    auto form = ShowForm();
    QVERIFY(form->LoadFile(big));
    const qint64 size = second + static_cast<qint64>(bytes.size());
    QCOMPARE(form->ScrollBar1()->maximum(), static_cast<int>(size / 100 - 1));
    QTest::keyClick(form->ListView1(), Qt::Key_End);
    QCOMPARE(RowOffset(*form, Rows(*form) - 1), second + starts_.back());
    QCOMPARE(Cell(*form, Rows(*form) - 1, 0), HexOffset(second + starts_.back()));
    // The thumb dragged to 5 GiB finds the second copy's first packet.
    DragThumbTo(form->ScrollBar1(), static_cast<int>((qint64{5} << 30) / 100));
    QCOMPARE(RowOffset(*form, 0), second);
    QCOMPARE(Cell(*form, 0, 2), QStringLiteral("SEQUENCE_HEADER_CODE"));
    ClickRow(*form, 0);
    QVERIFY(form->ListBox1()->item(0)->text().startsWith(HexOffset(second - second % 16)));
  }

  void maximisedStateIsKept() {
    {
      auto form = ShowForm();
      form->setWindowState(Qt::WindowMaximized);
      QTRY_VERIFY(form->windowState() & Qt::WindowMaximized);
      form->close();
    }
    QCOMPARE(QSettings(kSettingsOrganization, kSettingsApplication).value("WindowState").toInt(), 2);
    auto form = ShowForm();
    QVERIFY(form->windowState() & Qt::WindowMaximized);
  }

  // The first run gives the picture a third of the width and shows the
  // graph and the problems side by side; a layout the user made is kept
  // across runs; View > Reset Layout goes back to the first one.
  void layoutGivesThePictureAThirdAndIsKept() {
    {
      auto form = ShowForm();
      form->resize(1920, 1080);
      QTRY_COMPARE(form->width(), 1920);
      form->ResetLayout();
      QDockWidget* picture = form->PictureDock();
      QTRY_VERIFY2(picture->width() >= 1920 / 3 - 8, qPrintable(QString::number(picture->width())));
      QVERIFY(form->ProblemsDock()->isVisible() && form->OverviewDock()->isVisible());
      QVERIFY(!form->tabifiedDockWidgets(form->OverviewDock()).contains(form->ProblemsDock()));
      QVERIFY(!form->ProblemsDock()->visibleRegion().isEmpty());
      QVERIFY(!form->OverviewDock()->visibleRegion().isEmpty());
      form->resizeDocks({picture}, {420}, Qt::Horizontal);
      QTRY_VERIFY(std::abs(picture->width() - 420) <= 8);
      form->close();
    }
    // The docks as the user left them are kept (restored at the saved size:
    // the offscreen screen here is smaller than a real one).
    QVERIFY(QSettings(kSettingsOrganization, kSettingsApplication).contains("DockState"));
    {
      auto form = ShowForm();
      form->resize(1920, 1080);
      QTRY_COMPARE(form->width(), 1920);
      QDockWidget* picture = form->PictureDock();
      form->ProblemsDock()->close();
      form->ResetLayout();
      QTRY_VERIFY2(picture->width() >= 1920 / 3 - 8, qPrintable(QString::number(picture->width())));
      QVERIFY(form->ProblemsDock()->isVisible());
      // At 1280x800 what the hex lines leave (over a quarter), and the
      // status bar keeps its height.
      form->resize(1280, 800);
      QTRY_COMPARE(form->width(), 1280);
      form->ResetLayout();
      QTRY_VERIFY2(picture->width() >= 1280 / 4, qPrintable(QString::number(picture->width())));
      QVERIFY(form->statusBar()->height() >= form->statusBar()->sizeHint().height());
      QVERIFY(form->statusBar()->geometry().bottom() < form->height());
    }
  }

  void settingsPersistBetweenRuns() {
    const char* const names[] = {"FormTop",          "FormLeft",    "FormHeight",        "FormWidth",
                                 "OffsetColWidth",   "LenColWidth", "StartCodeColWidth", "CodingTypeColWidth",
                                 "FrameNumColWidth", "Panel2Width", "WindowState",       "CheckForUpdates"};
    int panel2 = 0;
    QSize size;
    {
      auto form = ShowForm();
      // First run: defaults, and nothing written before the window closes.
      QVERIFY(form->CheckForUpdatesAction()->isChecked());
      QVERIFY(form->UpdateTimer()->isActive());
      QVERIFY(form->ListView1()->columnWidth(1) >= 70);
      QVERIFY(QSettings(kSettingsOrganization, kSettingsApplication).allKeys().isEmpty());

      form->ListView1()->setColumnWidth(0, 151);
      form->ListView1()->setColumnWidth(4, 61);
      form->Splitter1()->setSizes({520, form->Splitter1()->width() - 520});
      panel2 = form->Splitter1()->sizes().value(0);
      // Within the (offscreen) screen: a restored window is fitted into it.
      const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
      form->resize(std::min(900, avail.width()), std::min(700, avail.height()));
      size = form->size();
      form->CheckForUpdatesAction()->trigger();
      QVERIFY(!form->CheckForUpdates());
      form->close();
    }
    {
      const QSettings s(kSettingsOrganization, kSettingsApplication);
      for (const char* name : names) QVERIFY2(s.contains(QLatin1String(name)), name);
      QCOMPARE(s.value("CheckForUpdates").toInt(), 0);
      QCOMPARE(s.value("OffsetColWidth").toInt(), 151);
      QCOMPARE(s.value("WindowState").toInt(), 0);
      QCOMPARE(s.value("Panel2Width").toInt(), panel2);
    }
    {
      auto form = ShowForm();
      QCOMPARE(form->ListView1()->columnWidth(0), 151);
      QCOMPARE(form->ListView1()->columnWidth(4), 61);
      QCOMPARE(form->Splitter1()->sizes().value(0), panel2);
      QCOMPARE(form->size(), size);
      QVERIFY(!form->CheckForUpdatesAction()->isChecked());
      QVERIFY(!form->UpdateTimer()->isActive());
      form->close();
    }
    {
      // A value of the wrong kind is skipped; the others still apply.
      QSettings s(kSettingsOrganization, kSettingsApplication);
      s.setValue("LenColWidth", QStringLiteral("wide"));
      s.setValue("StartCodeColWidth", 201);
      s.setValue("FormLeft", -30000);  // a screen that is gone
      s.sync();
    }
    {
      auto form = ShowForm();
      QVERIFY(form->ListView1()->columnWidth(1) >= 70);
      QVERIFY(form->ListView1()->columnWidth(1) != 0);
      QCOMPARE(form->ListView1()->columnWidth(2), 201);
      QCOMPARE(form->ListView1()->columnWidth(0), 151);
      QVERIFY(form->pos().x() > -30000);
    }
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
