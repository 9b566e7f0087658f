#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <functional>

#include "CompareRunner.h"
#include "ElidedLabel.h"
#include "StreamSession.h"
#include "PictureView.h"
#include "AppSettings.h"
#include "FindForm.h"
#include "FrameGraph.h"
#include "HexEditForm.h"
#include "HexView.h"
#include "NewVerCheck.h"
#include "PacketListView.h"
#include "SliceListBox.h"
#include "TransrateRunner.h"
#include "WaitCursor.h"
#include "document/Navigation.h"
#include "document/PictureTable.h"
#include "document/Search.h"
#include "document/StreamSummary.h"
#include "export/FileExport.h"
#include "export/JsonExport.h"
#include "hex/HexViewUtils.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "platform/WindowGeometry.h"
#include "viewer/SliceDetails.h"

// The icon lives in the program library's resources (a static library's
// resources are brought in by hand).
static void InitStrandviewResources() { Q_INIT_RESOURCE(strandview); }

namespace sv {

namespace {

constexpr int kClientWidth = 958;
constexpr int kClientHeight = 691;
constexpr int kFormLeft = 364;
constexpr int kFormTop = 199;
constexpr int kPanel2Width = 700;
constexpr int kPanel1Height = 210;
constexpr int kFileScrollBarWidth = 16;

const char* const kColumnSettings[kPacketColumnCount] = {"OffsetColWidth", "LenColWidth", "StartCodeColWidth",
                                                         "CodingTypeColWidth", "FrameNumColWidth"};

ListKey ListKeyOf(int key) {
  switch (key) {
    case Qt::Key_Up: return ListKey::Up;
    case Qt::Key_Down: return ListKey::Down;
    case Qt::Key_PageUp: return ListKey::PageUp;
    case Qt::Key_PageDown: return ListKey::PageDown;
    case Qt::Key_Home: return ListKey::Home;
    case Qt::Key_End: return ListKey::End;
    default: return ListKey::Other;
  }
}

QFont TreeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  return font;
}

QFont HexFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  return font;
}

QTreeWidget* MakeTree(QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setFont(TreeFont());
  tree->setIndentation(19);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Long node texts get a horizontal scroll bar instead of being cut.
  tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree->header()->setStretchLastSection(false);
  return tree;
}

// A 32-bit integer setting; absent values and values of another kind are skipped.
bool ReadInt(const QSettings& settings, const char* name, int& value) {
  const QVariant v = settings.value(QLatin1String(name));
  if (!v.isValid()) return false;
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  Guarded("TForm1.FormCreate", [&] {
    FDoc.SetView(this);
    InitStrandviewResources();
    setWindowIcon(QIcon(QStringLiteral(":/strandview.svg")));
    BuildLayout();
    BuildMenus();
    tmUpdate = new QTimer(this);
    tmUpdate->setInterval(10000);
    tmUpdate->setSingleShot(false);
    connect(tmUpdate, &QTimer::timeout, this, &TForm1::tmUpdateTimer);
    setWindowTitle(QStringLiteral("Strandview "));
    // The initial geometry; saved settings replace it when the window is shown.
    // The fonts here need more width than the classic size: the lower panel
    // keeps room for the slice tree's values, within the screen.
    int width = std::max(kClientWidth,
                         FListBox1->minimumWidth() + FScrollBar2->sizeHint().width() + FlbSlices->minimumWidth() + 480);
    const int height = kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    int left = kFormLeft, top = kFormTop;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect avail = screen->availableGeometry();
      width = std::min(width, std::max(kClientWidth, avail.width() - 40));
      left = std::max(avail.left(), std::min(left, avail.right() - width - 20));
      top = std::max(avail.top(), std::min(top, avail.bottom() - height - 40));
    }
    move(left, top);
    resize(width, height);
  });
}

TForm1::~TForm1() {
  StopSummary();
  if (!FClosed && FShown) FormClose();
  FDoc.SetView(nullptr);
}

void TForm1::BuildLayout() {
  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);

  FVerticalSplitter = new QSplitter(Qt::Vertical, central);
  FVerticalSplitter->setChildrenCollapsible(false);
  centralLayout->addWidget(FVerticalSplitter);

  // Upper area: packet list with its file scroll bar | detail tree.
  FSplitter1 = new QSplitter(Qt::Horizontal, FVerticalSplitter);
  FSplitter1->setChildrenCollapsible(false);
  FPanel2 = new QWidget(FSplitter1);
  auto* panel2Layout = new QHBoxLayout(FPanel2);
  panel2Layout->setContentsMargins(0, 0, 0, 0);
  panel2Layout->setSpacing(0);
  FListView1 = new PacketListView(FPanel2);
  FListModel = new PacketListModel(FListView1);
  FListModel->SetCellText([this](int row, int column) -> std::string {
    if (column < 0 || column >= kPacketColumnCount) return {};
    return FDoc.ListView1Data(row)[static_cast<std::size_t>(column)];
  });
  FListView1->setModel(FListModel);
  FScrollBar1 = new QScrollBar(Qt::Vertical, FPanel2);
  FScrollBar1->setFixedWidth(std::max(kFileScrollBarWidth, FScrollBar1->sizeHint().width()));
  FScrollBar1->setFocusPolicy(Qt::NoFocus);
  FScrollBar1->setRange(0, 0);
  FScrollBar1->setSingleStep(FileScrollBar::SmallStep);
  FScrollBar1->setPageStep(FileScrollBar::LargeStep);
  FScrollBar1->installEventFilter(this);
  panel2Layout->addWidget(FListView1, 1);
  panel2Layout->addWidget(FScrollBar1);
  FPanel3 = new QWidget(FSplitter1);
  auto* panel3Layout = new QVBoxLayout(FPanel3);
  panel3Layout->setContentsMargins(0, 0, 0, 0);
  FTreeView1 = MakeTree(FPanel3);
  panel3Layout->addWidget(FTreeView1);
  FSplitter1->addWidget(FPanel2);
  FSplitter1->addWidget(FPanel3);
  FSplitter1->setStretchFactor(0, 0);
  FSplitter1->setStretchFactor(1, 1);

  // Lower area: hex view | slice list | slice detail tree, with splitters
  // between them; the slice tree, the largest content, takes what is left.
  FPanel1 = new QWidget(FVerticalSplitter);
  auto* panel1Layout = new QHBoxLayout(FPanel1);
  panel1Layout->setContentsMargins(2, 2, 2, 2);
  panel1Layout->setSpacing(0);
  FLowerSplitter = new QSplitter(Qt::Horizontal, FPanel1);
  FLowerSplitter->setObjectName(QStringLiteral("LowerSplitter"));
  FLowerSplitter->setChildrenCollapsible(false);
  panel1Layout->addWidget(FLowerSplitter);
  auto column = [this] {
    auto* w = new QWidget(FLowerSplitter);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 2, 0);
    layout->setSpacing(2);
    FLowerSplitter->addWidget(w);
    return std::pair{w, layout};
  };

  auto [hexPane, hexColumn] = column();
  FlbPacket = new QLabel(QStringLiteral("Hex View"), hexPane);
  hexColumn->addWidget(FlbPacket);
  auto* hexRow = new QHBoxLayout();
  hexRow->setSpacing(0);
  FListBox1 = new HexListBox(hexPane);
  FScrollBar2 = new QScrollBar(Qt::Vertical, hexPane);
  FScrollBar2->setRange(0, THexView::kScrollRange);
  FScrollBar2->setPageStep(1);
  hexRow->addWidget(FListBox1);
  hexRow->addWidget(FScrollBar2);
  hexColumn->addLayout(hexRow, 1);

  auto [slicePane, sliceColumn] = column();
  FLabel1 = new QLabel(QStringLiteral("Slices"), slicePane);
  sliceColumn->addWidget(FLabel1);
  FlbSlices = new SliceListBox(slicePane);
  FlbSlices->setFont(TreeFont());
  FlbSlices->onChoose = [this] { UpdataSliceDetails(); };
  sliceColumn->addWidget(FlbSlices, 1);

  auto [detailPane, detailColumn] = column();
  FLabel2 = new QLabel(QStringLiteral("Slice Details (Select Slice To View Its Details)"), detailPane);
  // On a narrow screen the caption may be cut rather than widen the window.
  FLabel2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FLabel2->setMinimumWidth(120);
  detailColumn->addWidget(FLabel2);
  FtvSliceDetails = MakeTree(detailPane);
  detailColumn->addWidget(FtvSliceDetails, 1);
  FLowerSplitter->setStretchFactor(0, 0);
  FLowerSplitter->setStretchFactor(1, 0);
  FLowerSplitter->setStretchFactor(2, 1);

  FVerticalSplitter->addWidget(FSplitter1);
  FVerticalSplitter->addWidget(FPanel1);
  FVerticalSplitter->setStretchFactor(0, 1);
  FVerticalSplitter->setStretchFactor(1, 0);
  setCentralWidget(central);

  // Sizes that fit the contents in the fonts of this platform.
  {
    FListBox1->setFont(HexFont());
    const QFontMetrics fm(FListBox1->font());
    // The hex lines' width at least; a splitter may widen the pane.
    FListBox1->setMinimumWidth(fm.horizontalAdvance(QString(kHexLineWidth, QLatin1Char('0'))) +
                               2 * FListBox1->frameWidth() + 12);
    const QFontMetrics sm(FlbSlices->font());
    FlbSlices->setMinimumWidth(std::max(89, sm.horizontalAdvance(QStringLiteral("0x00000000")) +
                                                2 * FlbSlices->frameWidth() +
                                                FlbSlices->verticalScrollBar()->sizeHint().width() + 12));
    const int panel1Height = std::max(kPanel1Height, FlbPacket->sizeHint().height() + 12 * (fm.height() + 1) + 12);
    FVerticalSplitter->setSizes({kClientHeight - panel1Height, panel1Height});
    const int hexWidth = FListBox1->minimumWidth() + FScrollBar2->sizeHint().width() + 2;
    FLowerSplitter->setSizes({hexWidth, FlbSlices->minimumWidth() + 2, std::max(200, kClientWidth - hexWidth)});
  }
  ApplyDefaultColumnWidths();
  FSplitter1->setSizes({DefaultPanel2Width(), kClientWidth - DefaultPanel2Width()});

  FListView1->onKeyDown = [this](QKeyEvent* e) {
    Guarded("TForm1.ListView1KeyDown", [&] {
      const ListKey key = ListKeyOf(e->key());
      if (key == ListKey::Other) return;
      FDoc.ListView1KeyDown(key, FListView1->SelectedRow());
    });
  };
  FListView1->onKeyUp = [this](QKeyEvent* e) {
    // Holding a key down gives a release per repeat; the details follow the
    // final release, so a held key costs one search and refill per step.
    if (e->isAutoRepeat()) return;
    FDoc.ListView1KeyUp(FListView1->SelectedRow());
  };
  FListView1->onMouseDown = [this](QMouseEvent*) { FDoc.ListView1MouseDown(FListView1->SelectedRow()); };
  FListView1->onWheelStep = [this](int step) {
    FScrollBar1->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
  };
  FListView1->onFilesDropped = [this](const QStringList& files) { DropFiles(files); };
  FListBox1->onByteClicked = [this](std::int64_t offset) { SelectPacketHolding(offset); };
  for (QTreeWidget* tree : {FTreeView1, FtvSliceDetails})
    connect(tree, &QTreeWidget::currentItemChanged, this, [this, tree](QTreeWidgetItem* item) {
      if (item) FLastTree = tree;
      ShowElementBits(item);
    });
  FListView1->onResized = [this] { FormResize(); };
  connect(FScrollBar1, &QScrollBar::actionTriggered, this, &TForm1::OnScrollAction);
  connect(FScrollBar1, &QScrollBar::sliderReleased, this, &TForm1::OnScrollReleased);

  statusBar()->setSizeGripEnabled(true);
  // The stream as a whole, kept beside whatever message the bar shows.
  FSummaryLabel = new TElidedLabel(statusBar());
  FSummaryLabel->setObjectName(QStringLiteral("StreamSummary"));
  FSummaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FPositionLabel = new TElidedLabel(statusBar());
  FPositionLabel->setObjectName(QStringLiteral("SelectedPosition"));
  FPositionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addPermanentWidget(FPositionLabel);
  statusBar()->addPermanentWidget(FSummaryLabel);
  connect(statusBar(), &QStatusBar::messageChanged, this, [this] { FitStatusBar(); });

  // The stream overview: frame sizes, bit rate and GOP structure.
  FOverviewDock = new QDockWidget(QStringLiteral("Stream Graph"), this);
  FOverviewDock->setObjectName(QStringLiteral("StreamGraphDock"));
  FOverview = new TStreamOverview(FOverviewDock);
  FOverviewDock->setWidget(FOverview);
  addDockWidget(Qt::BottomDockWidgetArea, FOverviewDock);
  connect(FOverview->Graph(), &TFrameGraph::pictureActivated, this, [this](std::int64_t offset) {
    if (!FDoc.IsOpen()) return;
    // The list follows, but the keys stay with the graph (+, -, arrows).
    const bool graphHadFocus = FOverview->Graph()->hasFocus();
    FDoc.GoToPacket(offset);
    if (graphHadFocus) FOverview->Graph()->setFocus(Qt::OtherFocusReason);
  });

  // The decoded picture with the walk's macroblocks over it.
  FPictureDock = new QDockWidget(QStringLiteral("Picture"), this);
  FPictureDock->setObjectName(QStringLiteral("PictureDock"));
  FPictureView = new TPictureView(FPictureDock);
  FPictureDock->setWidget(FPictureView);
  addDockWidget(Qt::RightDockWidgetArea, FPictureDock);
  connect(FPictureView, &TPictureView::macroblockClicked, this, [this](const TMacroblockInfo& m) { SelectMacroblock(m); });
  connect(FPictureDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible && FDoc.IsOpen() && SelectedPacketOffset() >= 0) FPictureView->ShowPictureAt(SelectedPacketOffset());
  });
  FSession = new TStreamSession(this);
  ConnectSession();

  // A compared copy: its quality in the graph, its pictures beside the source's.
  FCompare = new TCompareRunner(this);
  connect(FCompare, &TCompareRunner::ready, this,
          [this](const QString& copy, std::vector<TPictureEntry> pictures, bool byDisplay, const QString& warning) {
            FPictureView->SetCompare(copy, std::move(pictures), byDisplay);
            if (!warning.isEmpty()) statusBar()->showMessage(QStringLiteral("Compare: ") + warning);
          });
  connect(FCompare, &TCompareRunner::progress, this, [this](int percent) {
    FOverview->Graph()->SetQuality(FCompare->Quality());
    FOverview->SetStatus(QStringLiteral("Comparing... %1%").arg(percent));
  });
  connect(FCompare, &TCompareRunner::finished, this, [this](const QString& summary) {
    FOverview->Graph()->SetQuality(FCompare->Quality());
    FOverview->SetStatus(summary);
    statusBar()->showMessage(summary);
  });
  connect(FCompare, &TCompareRunner::failed, this, [this](const QString& error) {
    FOverview->SetStatus(QStringLiteral("Compare: ") + error);
    statusBar()->showMessage(QStringLiteral("Compare: ") + error);
    FPictureView->SetCompare(QString(), {}, false);
  });

  // A node inside a macroblock of the slice tree marks that macroblock.
  connect(FtvSliceDetails, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    for (QTreeWidgetItem* at = item; at != nullptr; at = at->parent()) {
      if (at->text(0).startsWith(QStringLiteral("MacroBlock "))) {
        FPictureView->MarkMacroblockAtBit(at->data(0, kBitPosRole).toLongLong());
        return;
      }
    }
  });
}

void TForm1::CompareWith(QString path) {
  if (!FDoc.IsOpen()) {
    statusBar()->showMessage(QStringLiteral("Compare: open a stream first"));
    return;
  }
  if (path.isEmpty()) {
    path = QFileDialog::getOpenFileName(this, QStringLiteral("Compare With"), QFileInfo(FileName()).absolutePath(),
                                        QStringLiteral("MPEG-2 video (*.m2v *.mpv *.mpg *.m2p *.es);;All files (*)"));
    if (path.isEmpty()) return;
  }
  FOverview->Graph()->SetQuality({});
  FPictureView->SetCompare(QString(), {}, false);
  FOverview->SetStatus(QStringLiteral("Comparing with %1...").arg(QFileInfo(path).fileName()));
  FCompare->Start(FileName(), path);
}

void TForm1::SelectMacroblock(const TMacroblockInfo& m) {
  Guarded("TForm1.SelectMacroblock", [&] {
    if (m.skipped) {
      statusBar()->showMessage(QStringLiteral("Macroblock %1 is skipped: it has no bits of its own").arg(m.address));
      return;
    }
    if (m.slice < 0 || m.slice >= FlbSlices->count()) return;
    FlbSlices->setCurrentRow(m.slice);
    FlbSlices->currentItem()->setSelected(true);
    UpdataSliceDetails();
    // The macroblock's node: the one whose bits begin where the macroblock's do.
    for (int i = 0; i < FtvSliceDetails->topLevelItemCount(); ++i) {
      QTreeWidgetItem* slice = FtvSliceDetails->topLevelItem(i);
      for (int k = 0; k < slice->childCount(); ++k) {
        QTreeWidgetItem* node = slice->child(k);
        if (node->text(0).startsWith(QStringLiteral("MacroBlock ")) &&
            node->data(0, kBitPosRole).toLongLong() == m.bitOffset) {
          FtvSliceDetails->setCurrentItem(node);
          FtvSliceDetails->scrollToItem(node);
          return;
        }
      }
    }
  });
}

void TForm1::StopSummary() {
  if (FCompare) FCompare->Stop();
  FSession->Close();
}

void TForm1::StartSummary(const QString& path) { FSession->Open(path); }

bool TForm1::Scanning() const { return FSession != nullptr && FSession->Scanning(); }

void TForm1::ConnectSession() {
  // Each pane listens to the session; none reaches into another.
  connect(FSession, &TStreamSession::opened, this, [this](const QString& path) {
    FSummaryLabel->setText(QStringLiteral("Scanning the stream..."));
    FOverview->SetStatus(QStringLiteral("Scanning the stream..."));
    FitStatusBar();
    FPictureView->SetStream(path);
    if (SelectedPacketOffset() >= 0) FPictureView->ShowPictureAt(SelectedPacketOffset());
  });
  connect(FSession, &TStreamSession::streamKnown, this,
          [this](double nominal, bool progressive, double rate) { FOverview->Graph()->SetStream(nominal, progressive, rate); });
  connect(FSession, &TStreamSession::progress, this, [this](int percent) {
    const QString text = QStringLiteral("Scanning the stream... %1%").arg(percent);
    FSummaryLabel->setText(text);
    FOverview->SetStatus(text);
    FitStatusBar();
  });
  connect(FSession, &TStreamSession::picturesAdded, this, [this] { FOverview->Graph()->PicturesAdded(); });
  connect(FSession, &TStreamSession::scanFinished, this, [this](bool ok, const QString& text, qint64 count) {
    // The decoder works from the whole table.
    FPictureView->SetPictures(FSession->PictureEntries());
    ShowPosition();  // the selected picture is in the table now
    FSummaryLabel->setText(text);
    FOverview->SetStatus(ok ? QStringLiteral("%1 pictures").arg(count) : text);
    FitStatusBar();
  });
  connect(FSession, &TStreamSession::closing, this, [this] {
    FSummaryLabel->clear();
    FPositionLabel->clear();
    FOverview->Graph()->Clear();
    FOverview->SetStatus(QString());
    FPictureView->SetStream(QString());
  });
  FOverview->Graph()->SetTable(&FSession->Pictures());
}

void TForm1::ApplyDefaultColumnWidths() {
  // The list's font may need more room than the classic pixel widths.
  const QFontMetrics fm(FListView1->font());
  const char* const samples[kPacketColumnCount] = {"0x0000000000000000", "2097152", "SEQUENCE_HEADER_CODE",
                                                   "Coding Type", "Frame #"};
  for (int c = 0; c < kPacketColumnCount; ++c) {
    const int need = fm.horizontalAdvance(QLatin1String(samples[c])) + 14;
    FListView1->setColumnWidth(c, std::max(kPacketColumnWidths[static_cast<std::size_t>(c)], need));
  }
}

int TForm1::DefaultPanel2Width() const {
  // The classic pane left room to spare beside the columns; here the columns
  // are wider, so the pane fits them and the detail tree gets the rest.
  int width = FScrollBar1->width() + 2 * FListView1->frameWidth() + 4;
  for (int c = 0; c < kPacketColumnCount; ++c) width += FListView1->columnWidth(c);
  return std::min(kPanel2Width, width);
}

void TForm1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  FOpen1 = file->addAction(QStringLiteral("&Open"), this, &TForm1::Open1Click);
  FOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  FClose1 = file->addAction(QStringLiteral("&Close"), this, &TForm1::Close1Click);
  file->addAction(QStringLiteral("Co&mpare With..."), this, [this] { CompareWith(); });
  file->addSeparator();
  FExportCsv = file->addAction(QStringLiteral("&Export Packet List as CSV..."), this, &TForm1::ExportPacketListCsv);
  file->addAction(QStringLiteral("Export Tree as &Text..."), this, [this] { ExportTree(false); });
  file->addAction(QStringLiteral("Export Tree as &JSON..."), this, [this] { ExportTree(true); });
  file->addAction(QStringLiteral("Export Packet &Bytes..."), this, [this] { ExportPacketBytesTo(); });
  file->addSeparator();
  FRecentMenu = file->addMenu(QStringLiteral("Open &Recent"));
  RebuildRecentMenu();
  file->addSeparator();
  FExit1 = file->addAction(QStringLiteral("E&xit"), this, &TForm1::Exit1Click);
  FExit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* go = menuBar()->addMenu(QStringLiteral("&Go"));
  FGoTo = go->addAction(QStringLiteral("&Go To..."), this, &TForm1::GoToClick);
  FGoTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  auto jump = [this, go](const QString& text, QKeySequence keys, TJumpKind kind, bool next) {
    QAction* a = go->addAction(text, this, [this, kind, next] { Jump(kind, next); });
    a->setShortcut(keys);
    return a;
  };
  go->addSeparator();
  jump(QStringLiteral("&Next I Picture"), QKeySequence(Qt::Key_F5), TJumpKind::IPicture, true);
  jump(QStringLiteral("&Previous I Picture"), QKeySequence(Qt::SHIFT | Qt::Key_F5), TJumpKind::IPicture, false);
  jump(QStringLiteral("Next G&OP"), QKeySequence(Qt::Key_F6), TJumpKind::GroupOfPictures, true);
  jump(QStringLiteral("Previo&us GOP"), QKeySequence(Qt::SHIFT | Qt::Key_F6), TJumpKind::GroupOfPictures, false);
  go->addSeparator();
  QAction* find = go->addAction(QStringLiteral("&Find..."), this, &TForm1::FindClick);
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  QAction* findNext = go->addAction(QStringLiteral("Find Ne&xt"), this, [this] { FindAgain(true); });
  findNext->setShortcut(QKeySequence(Qt::Key_F3));
  QAction* findPrevious = go->addAction(QStringLiteral("Find Pre&vious"), this, [this] { FindAgain(false); });
  findPrevious->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QAction* graph = FOverviewDock->toggleViewAction();
  graph->setText(QStringLiteral("Stream &Graph"));
  graph->setShortcut(QKeySequence(Qt::Key_F7));
  view->addAction(graph);
  QAction* picture = FPictureDock->toggleViewAction();
  picture->setText(QStringLiteral("&Picture"));
  picture->setShortcut(QKeySequence(Qt::Key_F8));
  view->addAction(picture);

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  FTransrater1 = tools->addAction(QStringLiteral("&Transrate"), this, &TForm1::Transrater1Click);
  FHexEdit1 = tools->addAction(QStringLiteral("Hex &Edit"), this, &TForm1::HexEdit1Click);

  // Copy from every pane: Ctrl+C where the focus is, and the context menus.
  auto addCopy = [this](QWidget* w, const QString& text, const QKeySequence& keys, auto fn) {
    auto* a = new QAction(text, w);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, fn);
    w->addAction(a);
    w->setContextMenuPolicy(Qt::ActionsContextMenu);
    return a;
  };
  for (QTreeWidget* tree : {FTreeView1, FtvSliceDetails}) {
    addCopy(tree, QStringLiteral("Copy"), QKeySequence::Copy, [this, tree] { CopyTree(tree, false); });
    addCopy(tree, QStringLiteral("Copy Subtree"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
            [this, tree] { CopyTree(tree, true); });
  }
  addCopy(FListView1, QStringLiteral("Copy"), QKeySequence::Copy, [this] { CopyPacketRows(); });
  addCopy(FListBox1, QStringLiteral("Copy"), QKeySequence::Copy, [this] { CopyHexLines(); });
  addCopy(FListBox1, QStringLiteral("Copy Bytes as Hex"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
          [this] { CopyHexBytes(); });

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  FCheckForUpdates1 = help->addAction(QStringLiteral("Check For &Updates"));
  FCheckForUpdates1->setCheckable(true);
  FCheckForUpdates1->setChecked(true);
  connect(FCheckForUpdates1, &QAction::triggered, this, &TForm1::CheckForUpdates1Click);
  FAbout1 = help->addAction(QStringLiteral("&About"), this, &TForm1::About1Click);
}

// ---------------------------------------------------------------- lifecycle

void TForm1::setVisible(bool visible) {
  // The settings apply before the window is first mapped, so it appears at
  // its saved place and state instead of jumping there.
  if (visible && !FShown) {
    FShown = true;
    FormShow();
  }
  QMainWindow::setVisible(visible);
}

void TForm1::FormShow() {
  Guarded("TForm1.FormShow", [&] {
    FCheckForUpdates = true;
    LoadRegistrySettings();
    RefreshCaption();
    FCheckForUpdates1->setChecked(FCheckForUpdates);
    if (FCheckForUpdates) tmUpdate->start();
  });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A wheel notch over the file scroll bar is one arrow click.
  if (watched == FScrollBar1 && event->type() == QEvent::Wheel) {
    const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (dy != 0)
      FScrollBar1->triggerAction(dy > 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!FClosed) FormClose();
  QMainWindow::closeEvent(event);
}

void TForm1::FormClose() {
  FClosed = true;
  Guarded("TForm1.FormClose", [&] {
    tmUpdate->stop();
    FHexView.reset();
    FDoc.CloseStreamFile();
    SaveRegistrySettings();
  });
}

QLabel* TForm1::SummaryLabel() const { return FSummaryLabel; }
QLabel* TForm1::PositionLabel() const { return FPositionLabel; }

void TForm1::FitStatusBar() {
  if (!FSummaryLabel || !FPositionLabel) return;
  // A message is read whole: the selected packet's place gives way to it,
  // and the stream summary to both (its whole text stays in the tooltip).
  constexpr int kGap = 12;
  const QString message = statusBar()->currentMessage();
  int room = statusBar()->width() - 24;  // the size grip and margins
  if (!message.isEmpty()) room -= statusBar()->fontMetrics().horizontalAdvance(message) + kGap;
  const int position = std::min(FPositionLabel->FullWidth(), std::max(0, room));
  FPositionLabel->SetRoom(position);
  room -= position + kGap;
  FSummaryLabel->SetRoom(std::max(0, room));
  FSummaryLabel->setToolTip(FSummaryLabel->text());
  FPositionLabel->setToolTip(FPositionLabel->text());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitStatusBar();
}

void TForm1::FormResize() {
  Guarded("TForm1.FormResize", [&] {
    // Only a change of the number of rows that fit needs a refill.
    const std::int32_t rows = VisibleRowCount();
    if (rows == FLastRowCount) return;
    FLastRowCount = rows;
    FDoc.RefreshPosition(FDoc.WindowStart());
  });
}

// ---------------------------------------------------------------- settings

void TForm1::LoadRegistrySettings() {
  Guarded("TForm1.LoadRegistrySettings", [&] {
    const QSettings settings(kSettingsOrganization, kSettingsApplication);
    int top = pos().y(), left = pos().x(), height = this->height(), width = this->width();
    int v = 0;
    if (ReadInt(settings, "FormTop", v)) top = v;
    if (ReadInt(settings, "FormLeft", v)) left = v;
    if (ReadInt(settings, "FormHeight", v) && v > 0) height = v;
    if (ReadInt(settings, "FormWidth", v) && v > 0) width = v;
    // A place saved on a screen that is gone, or on a larger one, would hide
    // part of the window: it is fitted into the screen it overlaps most (or
    // the primary one), shrunk if need be.
    const QRect saved(left, top, width, height);
    const QScreen* best = QGuiApplication::primaryScreen();
    long long bestArea = 0;
    for (const QScreen* sc : QGuiApplication::screens()) {
      const QRect overlap = sc->availableGeometry().intersected(saved);
      const long long area = static_cast<long long>(overlap.width()) * overlap.height();
      if (area > bestArea) {
        bestArea = area;
        best = sc;
      }
    }
    if (best != nullptr) {
      const QRect a = best->availableGeometry();
      // The frame around the client area needs room too.
      const QRect frame = frameGeometry(), inner = geometry();
      const int extraW = std::max(0, frame.width() - inner.width());
      const int extraH = std::max(0, frame.height() - inner.height());
      const TRect fitted =
          FitInside({left, top, width + extraW, height + extraH}, {a.left(), a.top(), a.width(), a.height()});
      left = fitted.left;
      top = fitted.top;
      width = fitted.width - extraW;
      height = fitted.height - extraH;
    }
    move(left, top);
    resize(width, height);
    for (int c = 0; c < kPacketColumnCount; ++c)
      if (ReadInt(settings, kColumnSettings[c], v) && v >= 0) FListView1->setColumnWidth(c, v);
    if (ReadInt(settings, "Panel2Width", v) && v > 0) {
      const int total = FSplitter1->width() > 0 ? FSplitter1->width() : kClientWidth;
      FSplitter1->setSizes({v, std::max(1, total - v)});
    }
    if (ReadInt(settings, "WindowState", v)) {
      if (v == 1)
        setWindowState(Qt::WindowMinimized);
      else if (v == 2)
        setWindowState(Qt::WindowMaximized);
      else
        setWindowState(Qt::WindowNoState);
    }
    if (ReadInt(settings, "CheckForUpdates", v)) FCheckForUpdates = v != 0;
    restoreState(settings.value("DockState").toByteArray());
    FVerticalSplitter->restoreState(settings.value("VerticalSplitter").toByteArray());
    FLowerSplitter->restoreState(settings.value("LowerSplitter").toByteArray());
  });
}

void TForm1::SaveRegistrySettings() {
  Guarded("TForm1.SaveRegistrySettings", [&] {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue("FormTop", pos().y());
    settings.setValue("FormLeft", pos().x());
    settings.setValue("FormHeight", height());
    settings.setValue("FormWidth", width());
    for (int c = 0; c < kPacketColumnCount; ++c) settings.setValue(kColumnSettings[c], FListView1->columnWidth(c));
    settings.setValue("Panel2Width", FSplitter1->sizes().value(0, kPanel2Width));
    const Qt::WindowStates state = windowState();
    settings.setValue("WindowState", (state & Qt::WindowMinimized) ? 1 : (state & Qt::WindowMaximized) ? 2 : 0);
    settings.setValue("CheckForUpdates", FCheckForUpdates ? 1 : 0);
    settings.setValue("DockState", saveState());
    settings.setValue("VerticalSplitter", FVerticalSplitter->saveState());
    settings.setValue("LowerSplitter", FLowerSplitter->saveState());
    settings.sync();
  });
}

// ---------------------------------------------------------------- menu

void TForm1::Open1Click() {
  Guarded("TForm1.Open1Click", [&] {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("MPEG ES Files (*.m2v);;All Files (*)"));
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    OpenChosenFile(path);
  });
}

bool TForm1::OpenChosenFile(const QString& path) {
  if (!QFileInfo::exists(path)) {
    // As File > Open with a name that does not exist: nothing changes, but
    // a name given on the command line deserves a word.
    statusBar()->showMessage(QStringLiteral("File not found: ") + path);
    return false;
  }
  if (LoadFile(path)) return true;
  QMessageBox::warning(this, QStringLiteral("Strandview"), QStringLiteral("Not valid MPEG-2 video elementary stream"));
  return false;
}

void TForm1::Close1Click() {
  Guarded("TForm1.Close1Click", [&] { CloseStreamFile(); });
}

void TForm1::Exit1Click() { close(); }

void TForm1::Transrater1Click() { TransrateCommand(this, FDoc, statusBar()); }

void TForm1::HexEdit1Click() { HexEditCommand(*this); }

void TForm1::CheckForUpdates1Click() {
  FCheckForUpdates = !FCheckForUpdates;
  FCheckForUpdates1->setChecked(FCheckForUpdates);
}

void TForm1::tmUpdateTimer() {
  Guarded("TForm1.tmUpdateTimer", [&] {
    tmUpdate->stop();
    StartUpdateCheck(this);
  });
}

void TForm1::About1Click() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Strandview"), QStringLiteral("Strandview\nVersion 2.0"),
                  QMessageBox::Ok, this);
  box.exec();
}

// ---------------------------------------------------------------- files

bool TForm1::LoadFile(const QString& path) {
  const bool ok = FDoc.LoadFile(path.toStdString());
  // What was said about the last file or run is stale now.
  if (ok) {
    FLastMatch = -1;  // a match of the last file means nothing here
    statusBar()->clearMessage();
    StartSummary(path);
    RememberRecent(path);
  } else {
    StopSummary();
  }
  FLastRowCount = VisibleRowCount();
  return ok;
}

namespace {
// The item and, with subtree, everything under it: two spaces a level.
void AppendItem(const QTreeWidgetItem* item, int depth, bool subtree, QString& text) {
  text += QString(2 * depth, QLatin1Char(' ')) + item->text(0) + QLatin1Char('\n');
  if (!subtree) return;
  for (int i = 0; i < item->childCount(); ++i) AppendItem(item->child(i), depth + 1, true, text);
}
}  // namespace

void TForm1::ShowElementBits(const QTreeWidgetItem* item) {
  const std::int64_t bitPos = item ? item->data(0, kBitPosRole).toLongLong() : -1;
  const std::int64_t bits = item ? item->data(0, kBitsRole).toLongLong() : 0;
  if (bitPos < 0 || !item->data(0, kBitPosRole).isValid()) {
    FListBox1->SetHighlight(-1, -1);
    return;
  }
  const std::int64_t begin = bitPos / 8, end = (bitPos + std::max<std::int64_t>(bits, 1) + 7) / 8;
  FListBox1->SetHighlight(begin, end);
  // Into view when its first byte is not on screen, with a line above it.
  if (FHexView) {
    const std::int64_t top = FHexView->TopOffset() - FHexView->TopOffset() % 16;
    const std::int64_t shown = static_cast<std::int64_t>(FListBox1->count()) * 16;
    if (begin < top || begin >= top + shown)
      FHexView->RefreshFileData(std::max<std::int64_t>(0, begin - begin % 16 - 16));
  }
  QString name = item->text(0);
  name = name.left(name.indexOf(QLatin1String(" : "))).trimmed();
  statusBar()->showMessage(QStringLiteral("%1: %2").arg(name, QString::fromStdString(BitRangeCaption(bitPos, bits))));
}

void TForm1::CopyTree(QTreeWidget* tree, bool subtree) {
  const QTreeWidgetItem* item = tree->currentItem();
  if (item == nullptr) return;
  QString text;
  AppendItem(item, 0, subtree, text);
  if (!subtree) text.chop(1);  // one element: no line end
  QGuiApplication::clipboard()->setText(text);
}

void TForm1::CopyPacketRows() {
  const int row = FListView1->SelectedRow();
  if (row < 0 || !FListView1->model()) return;
  QStringList cells;
  for (int c = 0; c < FListView1->model()->columnCount(); ++c)
    cells << FListView1->model()->index(row, c).data().toString();
  QGuiApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

void TForm1::CopyHexLines() {
  QStringList lines;
  for (int i = 0; i < FListBox1->count(); ++i)
    if (FListBox1->item(i)->isSelected()) lines << FListBox1->item(i)->text();
  if (lines.isEmpty())  // nothing chosen: the lines shown
    for (int i = 0; i < FListBox1->count(); ++i) lines << FListBox1->item(i)->text();
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void TForm1::ShowPosition() {
  const std::int64_t offset = SelectedPacketOffset();
  if (offset < 0) {
    FPositionLabel->clear();
    return;
  }
  const TFrameGraph* graph = FOverview->Graph();
  const TPictureTable& table = FSession->Pictures();
  const std::int64_t picture = table.PictureAtOffset(offset);
  const TPictureEntry* entry = picture >= 0 ? &table.At(static_cast<std::size_t>(picture)) : nullptr;
  FPositionLabel->setText(QString::fromStdString(
      PositionLine(entry, static_cast<std::size_t>(std::max<std::int64_t>(picture, 0)), graph->FrameRate(), offset)));
  FitStatusBar();
}

void TForm1::CopyHexBytes() {
  // The highlighted bytes (an element, a match), else the chosen line's.
  std::int64_t begin = FListBox1->HighlightBegin(), end = FListBox1->HighlightEnd();
  if (begin < 0 || end <= begin) {
    const int row = FListBox1->currentRow();
    if (row < 0) return;
    begin = FListBox1->LineOffset(row);
    end = begin + 16;
  }
  // A copy is for pasting somewhere: a few KiB at most.
  end = std::min(end, begin + 4096);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - begin));
  const std::int64_t n = FDoc.IsOpen() ? FDoc.Stream().ReadAt(begin, bytes.data(), bytes.size()) : -1;
  if (n <= 0) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(BytesAsHex(bytes.data(), static_cast<std::size_t>(n))));
}

void TForm1::RememberRecent(const QString& path) {
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  QStringList recent = settings.value("RecentFiles").toStringList();
  const QString full = QFileInfo(path).absoluteFilePath();
  recent.removeAll(full);
  recent.prepend(full);
  while (recent.size() > kRecentFiles) recent.removeLast();
  settings.setValue("RecentFiles", recent);
  RebuildRecentMenu();
}

QStringList TForm1::RecentFiles() const {
  return QSettings(kSettingsOrganization, kSettingsApplication).value("RecentFiles").toStringList();
}

void TForm1::RebuildRecentMenu() {
  if (FRecentMenu == nullptr) return;
  FRecentMenu->clear();
  const QStringList recent = RecentFiles();
  for (int i = 0; i < recent.size(); ++i) {
    const QString path = recent.at(i);
    // &1 .. &8: a key for each, the full path to tell same names apart.
    FRecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path), this, [this, path] {
      CloseStreamFile();
      OpenChosenFile(path);
    });
  }
  FRecentMenu->setEnabled(!recent.isEmpty());
}

void TForm1::GoToClick() {
  if (!FDoc.IsOpen()) return;
  bool ok = false;
  const QString text =
      QInputDialog::getText(this, QStringLiteral("Go To"),
                            QStringLiteral("Offset (decimal or 0x-hex), #picture number, or time (12.5s, 1:02.5):"),
                            QLineEdit::Normal, QString(), &ok);
  if (!ok || text.trimmed().isEmpty()) return;
  GoTo(text);
}

bool TForm1::GoTo(const QString& text) {
  const auto target = ParseGoTo(text.toStdString());
  std::int64_t offset = -1;
  if (target) {
    // A picture or a time the scan has already listed is found at once; the
    // rest (an offset, or a picture beyond the scan so far) by scanning.
    const TPictureTable& table = FSession->Pictures();
    const std::int64_t wanted = WantedPicture(FDoc.Stream(), *target);
    const std::int64_t shown = WantedDisplay(FDoc.Stream(), *target);
    if (wanted >= 0 && static_cast<std::size_t>(wanted) < table.Size()) {
      offset = table.At(static_cast<std::size_t>(wanted)).offset;
    } else if (shown >= 0 && static_cast<std::size_t>(shown) < table.Size()) {
      offset = table.At(table.CodedAt(TPictureTable::Order::Display, static_cast<std::size_t>(shown))).offset;
    } else {
      WaitCursor wait;
      offset = FindGoToTarget(FDoc.Stream(), *target);
    }
  }
  if (offset < 0) {
    statusBar()->showMessage(target ? QStringLiteral("Go To: %1 is not in the file").arg(text)
                                    : QStringLiteral("Go To: '%1' is no offset, #picture or time").arg(text));
    return false;
  }
  FDoc.GoToPacket(offset);
  if (target->kind == TGoToTarget::Kind::Offset && FHexView) {
    // The byte itself, under the cursor in the hex view.
    FHexView->RefreshFileData(target->value);
    FListBox1->SetHighlight(target->value, target->value + 1);
  }
  return true;
}

bool TForm1::Jump(TJumpKind kind, bool next) {
  if (!FDoc.IsOpen()) return false;
  const std::int64_t from = std::max<std::int64_t>(SelectedPacketOffset(), 0);
  std::int64_t offset;
  {
    WaitCursor wait;
    offset = next ? FindNextPacket(FDoc.Stream(), from, kind) : FindPreviousPacket(FDoc.Stream(), from, kind);
  }
  if (offset < 0) {
    statusBar()->showMessage(
        kind == TJumpKind::IPicture
            ? QStringLiteral("No I picture %1").arg(next ? "after this one" : "before this one")
            : QStringLiteral("No group of pictures %1").arg(next ? "after this one" : "before this one"));
    return false;
  }
  statusBar()->clearMessage();
  FDoc.GoToPacket(offset);
  return true;
}

void TForm1::FindClick() {
  if (!FDoc.IsOpen()) return;
  TFindForm form(this);
  form.SetText(FFindText, FFindStartCode, FFindBackwards);
  if (form.exec() != QDialog::Accepted) return;
  FFindText = form.PatternEdit()->text();
  FFindStartCode = form.StartCodeButton()->isChecked();
  FFindBackwards = form.Backwards();
  FFindPattern = form.Pattern();
  Find(FFindPattern, !FFindBackwards);
}

bool TForm1::FindAgain(bool forward) {
  if (!FDoc.IsOpen()) return false;
  if (FFindPattern.empty()) {
    FindClick();
    return FLastMatch >= 0;
  }
  return Find(FFindPattern, forward);
}

bool TForm1::Find(const std::vector<std::uint8_t>& pattern, bool forward) {
  if (!FDoc.IsOpen() || pattern.empty()) return false;
  const std::int64_t selected = SelectedPacketOffset();
  // Again from the last match while its packet is the one selected.
  std::int64_t from;
  if (FLastMatch >= 0 && selected >= 0 && PacketHolding(FDoc.Stream(), FLastMatch) == selected)
    from = forward ? FLastMatch + 1 : FLastMatch;
  else
    from = forward ? std::max<std::int64_t>(selected, -1) + 1 : std::max<std::int64_t>(selected, 0);

  // A file of any size: the search runs on its own thread and its own
  // handle; the window keeps painting, and a progress dialog with Cancel
  // shows when it takes more than a moment.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<std::int64_t>>(0);
  TFindResult result;
  bool opened = true;
  QEventLoop loop;
  std::thread worker([&, cancel, done, path = FDoc.FileName()] {
    FileStream stream;
    opened = stream.Open(path, FileStream::Mode::ReadOnly);
    if (opened)
      result = FindInFile(stream, from, pattern, forward, [&](std::int64_t n) {
        done->store(n);
        return !cancel->load();
      });
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  const std::int64_t total = std::max<std::int64_t>(1, forward ? FDoc.FileSize() - from : from);
  QProgressDialog progress(QStringLiteral("Searching..."), QStringLiteral("Cancel"), 0, 1000, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(400);
  QTimer tick;
  connect(&tick, &QTimer::timeout, &progress,
          [&] { progress.setValue(static_cast<int>(std::min<std::int64_t>(999, done->load() * 1000 / total))); });
  connect(&progress, &QProgressDialog::canceled, &progress, [&] { cancel->store(true); });
  tick.start(100);
  loop.exec();
  worker.join();
  tick.stop();
  progress.reset();

  const QString text = QString::fromStdString(BytesAsHex(pattern.data(), pattern.size()));
  if (!opened || result.readError) {
    WriteErrorLine("TForm1.Find");
    QMessageBox::warning(this, QStringLiteral("Strandview"),
                         QStringLiteral("The file could not be read to search it."));
    return false;
  }
  if (result.stopped) {
    statusBar()->showMessage(QStringLiteral("Find stopped"));
    return false;
  }
  if (result.offset < 0) {
    statusBar()->showMessage(QStringLiteral("%1 not found %2 0x%3")
                                 .arg(text, forward ? QStringLiteral("after") : QStringLiteral("before"),
                                      QString::number(from, 16).toUpper()));
    return false;
  }
  FLastMatch = result.offset;
  const std::int64_t packet = PacketHolding(FDoc.Stream(), result.offset);
  // A match deep in a damaged stretch has no packet near: the list shows the next one.
  FDoc.GoToPacket(packet >= 0 ? packet : result.offset);
  if (FHexView) FHexView->RefreshFileData(result.offset);
  FListBox1->SetHighlight(result.offset, result.offset + static_cast<std::int64_t>(pattern.size()));
  statusBar()->showMessage(
      QStringLiteral("%1 found at 0x%2").arg(text).arg(QString::number(result.offset, 16).toUpper()));
  return true;
}

bool TForm1::SelectPacketHolding(std::int64_t offset) {
  if (!FDoc.IsOpen()) return false;
  const std::int64_t packet = PacketHolding(FDoc.Stream(), offset);
  if (packet < 0) return false;
  const std::int64_t top = FHexView ? FHexView->TopOffset() : -1;
  FDoc.GoToPacket(packet);
  if (FHexView && top >= 0) FHexView->RefreshFileData(top);
  FListBox1->setFocus();
  return true;
}

bool TForm1::RunExport(QString path, const TExportTexts& texts,
                       const std::function<bool(const std::string& path, std::string& error)>& write) {
  if (path.isEmpty()) {
    path = QFileDialog::getSaveFileName(this, texts.title, QFileInfo(FileName()).dir().filePath(texts.suggestedName),
                                        texts.filter);
    if (path.isEmpty()) return false;
  }
  if (SameDestination(FDoc.FileName(), path.toStdString())) {
    QMessageBox::warning(this, QStringLiteral("Strandview"), texts.sameFileMessage);
    return false;
  }
  std::string error;
  bool ok;
  {
    WaitCursor wait;
    ok = write(path.toStdString(), error);
  }
  if (!ok) {
    WriteErrorLine(texts.where);
    QString message = texts.failedMessage.arg(path);
    if (!error.empty()) message += QStringLiteral(": ") + QString::fromStdString(error);
    QMessageBox::warning(this, QStringLiteral("Strandview"), message);
    return false;
  }
  statusBar()->showMessage(texts.doneMessage.arg(QFileInfo(path).fileName()));
  return true;
}

bool TForm1::ExportTree(bool json, QString path) {
  const bool slice = FLastTree == FtvSliceDetails && !FSliceTree.Empty();
  const TextTree& tree = slice ? FSliceTree : FHeaderTree;
  if (!FDoc.IsOpen() || tree.Empty()) {
    statusBar()->showMessage(QStringLiteral("No tree to export: select a packet first"));
    return false;
  }
  const QString suggested = QFileInfo(FileName()).completeBaseName() +
                            QStringLiteral(".0x%1%2").arg(QString::number(SelectedPacketOffset(), 16).toUpper(),
                                                          slice ? QStringLiteral(".slice") : QString()) +
                            (json ? QStringLiteral(".json") : QStringLiteral(".txt"));
  const TExportTexts texts{QStringLiteral("Export Tree"),
                         suggested,
                         json ? QStringLiteral("JSON files (*.json)") : QStringLiteral("Text files (*.txt)"),
                         QStringLiteral("The export cannot be the open file."),
                         QStringLiteral("The tree could not be written to %1"),
                         QStringLiteral("Tree exported to %1"),
                         "TForm1.ExportTree"};
  return RunExport(path, texts, [&](const std::string& to, std::string& error) {
    return ExportText(json ? TreeToJson(tree).dump(2) + "\n" : tree.Dump(2), to, error);
  });
}

bool TForm1::ExportPacketBytesTo(QString path) {
  const std::int64_t offset = SelectedPacketOffset();
  if (!FDoc.IsOpen() || offset < 0) {
    statusBar()->showMessage(QStringLiteral("No packet to export: select one first"));
    return false;
  }
  const TExportTexts texts{
      QStringLiteral("Export Packet Bytes"),
      QFileInfo(FileName()).completeBaseName() + QStringLiteral(".0x%1.bin").arg(QString::number(offset, 16).toUpper()),
      QStringLiteral("All Files (*)"),
      QStringLiteral("The export cannot be the open file."),
      QStringLiteral("The packet could not be written to %1"),
      QStringLiteral("Packet bytes exported to %1"),
      "TForm1.ExportPacketBytes"};
  return RunExport(path, texts, [&](const std::string& to, std::string& error) {
    return ExportPacketBytes(FDoc.Stream(), offset, to, error);
  });
}

void TForm1::ExportPacketListCsv() {
  if (!FDoc.IsOpen()) return;
  const TExportTexts texts{QStringLiteral("Export Packet List"),
                         QFileInfo(FileName()).completeBaseName() + QStringLiteral(".packets.csv"),
                         QStringLiteral("CSV files (*.csv)"),
                         QStringLiteral("The CSV file cannot be the open file."),
                         QStringLiteral("The packet list could not be written to %1."),
                         QStringLiteral("Packet list exported to %1"),
                         "TForm1.ExportPacketListCsv"};
  RunExport(QString(), texts, [&](const std::string& to, std::string&) {
    std::ofstream out(to, std::ios::trunc);
    return out && WritePacketListCsv(FDoc.Stream(), out);
  });
}

bool TForm1::CloseStreamFile() {
  StopSummary();
  return FDoc.CloseStreamFile();
}

void TForm1::DropFiles(const QStringList& paths) {
  Guarded("TForm1.WMDROPFILES", [&] {
    WaitCursor wait;
    for (const QString& path : paths) {
      if (!QFileInfo::exists(path)) continue;
      CloseStreamFile();
      LoadFile(path);
    }
  });
}

void TForm1::RefreshCaption() {
  Guarded("TForm1.RefreshCaption", [&] {
    QString caption = QStringLiteral("Strandview ");
    if (!FDoc.FileName().empty())
      caption += QStringLiteral("(") + QString::fromStdString(FDoc.FileName()) + QStringLiteral(")");
    setWindowTitle(caption);
  });
}

std::int64_t TForm1::SelectedPacketOffset() const {
  const int row = FListView1->SelectedRow();
  if (row < 0 || row >= FDoc.PackCount()) return -1;
  return FDoc.Pack(row).Offset;
}

void TForm1::RefreshAfterEdit() {
  if (!FDoc.IsOpen()) return;
  FDoc.RefreshPosition(FDoc.PackCount() > 0 ? FDoc.Pack(0).Offset : FDoc.WindowStart());
  Repaint();
  ClearPacketDetails();
  const int row = FListView1->SelectedRow();
  if (row >= 0) FDoc.ListView1KeyUp(row);
}

QStatusBar* TForm1::StatusBar() const { return statusBar(); }

QListWidget* TForm1::lbSlices() const { return FlbSlices; }

// ---------------------------------------------------------------- file scroll bar

void TForm1::OnScrollAction(int action) {
  if (FSettingScrollBar) return;
  // A drag is handled once, when the thumb is let go.
  if (action == QAbstractSlider::SliderMove && FScrollBar1->isSliderDown()) return;
  FDoc.SetScrollBarPosition(FScrollBar1->sliderPosition());
  FDoc.MyScrollMouseDown();
}

void TForm1::OnScrollReleased() {
  if (FSettingScrollBar) return;
  FDoc.SetScrollBarPosition(FScrollBar1->sliderPosition());
  FDoc.MyScrollMouseDown();
}

void TForm1::ShowFileScrollBar(const FileScrollBar& bar) {
  FSettingScrollBar = true;
  FScrollBar1->setRange(bar.Min, std::max(bar.Min, bar.Max));
  FScrollBar1->setValue(bar.Position);
  FSettingScrollBar = false;
}

// ---------------------------------------------------------------- view steps

std::int32_t TForm1::VisibleRowCount() { return std::min<std::int32_t>(FListView1->VisibleRowCount(), kMaxPackRows); }

void TForm1::BeginBusy() {
  if (FBusyDepth++ == 0) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TForm1::EndBusy() {
  if (FBusyDepth > 0 && --FBusyDepth == 0) QApplication::restoreOverrideCursor();
}

void TForm1::RowCountChanged(std::int32_t rows) { FListModel->SetRowCount(rows); }

void TForm1::ScrollBarChanged(const FileScrollBar& bar) { ShowFileScrollBar(bar); }

void TForm1::ClearSelection() { FListView1->selectionModel()->clearSelection(); }

void TForm1::SelectFirstRow() {
  FListView1->setFocus();
  FListView1->SelectRow(0);
}

void TForm1::Repaint() { FListView1->viewport()->update(); }

void TForm1::ClearHexLines() { FListBox1->clear(); }

void TForm1::OpenHexView(const std::string& path) {
  FHexView.reset();
  FHexView = std::make_unique<THexView>();
  FHexView->Init(FListBox1, FScrollBar2);
  FHexView->OpenFile(path);
}

void TForm1::CloseHexView() {
  FHexView.reset();
  FListBox1->clear();
}

void TForm1::RefreshHexView(std::int64_t offset) {
  if (FHexView) FHexView->RefreshFileData(offset);
}

void TForm1::ClearPacketDetails() {
  FTreeView1->clear();
  FHeaderTree.Clear();
}

void TForm1::ClearSliceViews() {
  FlbSlices->clear();
  FtvSliceDetails->clear();
  FSliceTree.Clear();
}

void TForm1::PacketDetailsChanged(const PacketDetails& details) {
  FillTree(FTreeView1, details.Tree, -1);
  FHeaderTree = details.Tree;
  FSliceTree.Clear();
  FOverview->Graph()->SetSelectedOffset(SelectedPacketOffset());
  FListBox1->SetHighlight(-1, -1);
  FListBox1->SetPacketStart(SelectedPacketOffset());
  if (FPictureView && SelectedPacketOffset() >= 0) FPictureView->ShowPictureAt(SelectedPacketOffset());
  ShowPosition();
  FlbSlices->clear();
  for (const std::string& s : details.Slices) FlbSlices->addItem(QString::fromStdString(s));
  FtvSliceDetails->clear();
}

QTreeWidgetItem* TForm1::FillTree(QTreeWidget* tree, const TextTree& text, int expandDepth, TextTree::NodeId wanted) {
  QTreeWidgetItem* found = nullptr;
  // Items are built detached and inserted at once: big slice trees stay quick.
  std::function<QTreeWidgetItem*(TextTree::NodeId, int)> build = [&](TextTree::NodeId id, int depth) {
    const TextTree::Node& node = text.At(id);
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(node.text)));
    // Where the element's bits are, for the hex view's highlight.
    item->setData(0, kBitPosRole, static_cast<qlonglong>(node.bitPos));
    item->setData(0, kBitsRole, static_cast<qlonglong>(node.bits));
    if (id == wanted) found = item;
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(node.children.size()));
    for (TextTree::NodeId child : node.children) children << build(child, depth + 1);
    item->addChildren(children);
    return item;
  };
  tree->setUpdatesEnabled(false);
  tree->clear();
  QList<QTreeWidgetItem*> roots;
  for (TextTree::NodeId root : text.Roots()) roots << build(root, 0);
  tree->addTopLevelItems(roots);
  if (expandDepth < 0)
    tree->expandAll();
  else if (expandDepth > 0)
    tree->expandToDepth(expandDepth - 1);
  tree->setUpdatesEnabled(true);
  return found;
}

// ---------------------------------------------------------------- slice panel

void TForm1::UpdataSliceDetails() {
  Guarded("TForm1.UpdataSliceDetails", [&] {
    FtvSliceDetails->clear();
    FSliceTree.Clear();
    const int item = FlbSlices->currentRow();
    if (FlbSlices->count() == 0 || item < 0 || !FlbSlices->currentItem()->isSelected()) return;
    const std::int64_t origin = SelectedPacketOffset();
    if (origin < 0) return;
    WaitCursor wait;
    TextTree text;
    TextTree::NodeId sliceNode = TextTree::kNone;
    sv::UpdataSliceDetails(FDoc.Index(), origin, item, text, sliceNode);
    // The slice node opens one level: its header fields and macroblocks show, closed.
    if (QTreeWidgetItem* slice = FillTree(FtvSliceDetails, text, 0, sliceNode)) slice->setExpanded(true);
    FSliceTree = std::move(text);
  });
}

}  // namespace sv
