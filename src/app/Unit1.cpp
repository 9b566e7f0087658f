/*
 * Builds the main window over one open MPEG-2 video stream and passes selections, offsets and
 * results between the document, the background session and the panes. The window registers itself
 * as the document's view: a request such as GoToPacket goes to the document, and the answer comes
 * back through the view steps near the end, which refill list, header tree, hex view, graph and
 * slice panel. The session scans the same file in the background, and its signals feed the status
 * line, the problems and the graph. Opening stops earlier work, loads the document and then starts
 * the session; closing stops the background work before the document lets go of the file. Offsets
 * in the code count bytes of the video stream, while the hex view may count bytes of the container
 * file, so they are converted where the two meet.
 */
#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

#include "AppSettings.h"
#include "CopyCommands.h"
#include "ExportCommands.h"
#include "FrameGraph.h"
#include "GoCommands.h"
#include "HexEditForm.h"
#include "HexView.h"
#include "LowerPane.h"
#include "NewVerCheck.h"
#include "PacketListView.h"
#include "PicturePane.h"
#include "PictureView.h"
#include "ProblemsPane.h"
#include "ContainerPane.h"
#include "RecentFiles.h"
#include "SliceListBox.h"
#include "SlicePane.h"
#include "StatusLine.h"
#include "StreamSession.h"
#include "TransrateRunner.h"
#include "TreeWidgets.h"
#include "WaitCursor.h"
#include "WindowPlacement.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "picture/StreamCompare.h"
#include "ComparePane.h"
#include "CompareRunner.h"
#include "document/StreamSummary.h"
#include "hex/HexViewUtils.h"
#include "platform/Guard.h"

// The icon lives in the program library's resources (a static library's
// resources are brought in by hand).
static void InitStrandviewResources() { Q_INIT_RESOURCE(strandview); }

namespace sv {

namespace {

// The base size from which the constructor works. The width asked for is at least 958 * 3 / 2 =
// 1437, and the height gets the menu bar and status bar on top, since 691 covers the client area
// alone. The width also stands in for the splitter's where that has none yet.
constexpr int kClientWidth = 958;
constexpr int kClientHeight = 691;
constexpr int kFormLeft = 364;
constexpr int kFormTop = 199;
// Written to the settings as the list's width when the upper splitter reports no sizes.
constexpr int kPanel2Width = 700;

}  // namespace

// BuildLayout has to come before BuildMenus: the menus take the toggle actions of the docks and
// connect to the command objects, and all of these are made in the layout step. The size set here
// is provisional, because FormShow reads the saved one when the window is first shown.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  Guarded("TForm1.FormCreate", [&] {
    FDoc.SetView(this);
    InitStrandviewResources();
    setWindowIcon(QIcon(QStringLiteral(":/strandview.svg")));
    BuildLayout();
    BuildMenus();
    tmUpdate = new QTimer(this);
    // Ten seconds after the window is first shown the update check runs. The timer is a repeating
    // one, but tmUpdateTimer stops it at its first tick, so it acts once per start.
    tmUpdate->setInterval(10000);
    tmUpdate->setSingleShot(false);
    connect(tmUpdate, &QTimer::timeout, this, &TForm1::tmUpdateTimer);
    setWindowTitle(QStringLiteral("Strandview "));
    // The initial geometry; saved settings replace it when the window is shown.
    // The fonts here need more width than the classic size: the lower panel
    // keeps room for the slice tree's values, and the picture beside the
    // panes takes a third of the window, within the screen.
    const int width = std::max(kClientWidth, FLowerPane->FixedColumnsWidth() + 480) * 3 / 2;
    // The 691 is meant for the panes alone, so the two bars are added to keep them from eating
    // into it. On a screen with 1000 usable rows, 17/20 gives 850, which wins when the sum is
    // smaller.
    int height = kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    // A tall screen gives the picture and the graph their height too.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      height = std::max(height, screen->availableGeometry().height() * 17 / 20);
    const QRect place = InitialPlace({kFormLeft, kFormTop}, {width, height}, kClientWidth);
    move(place.topLeft());
    resize(place.size());
    FitCentralPanes(place.width());
  });
}

// The container scan and the session go first, because their callbacks use this window. FormClose
// runs here only for a window that was shown and not yet closed, so one that was never shown does
// not overwrite the saved settings. The document forgets its view last, since closing the stream
// can still call back into it.
TForm1::~TForm1() {
  StopOpening();
  StopSummary();
  if (!FClosed && FShown) FormClose();
  FDoc.SetView(nullptr);
}

// Creates the panes and connects them. The order matters: the comparison belongs to the picture
// dock, the compare dock needs that and the session, and the Go commands need the session's
// picture table. The dock state is recorded at the very end, when the docks are in their places,
// so that ResetLayout gets the complete arrangement back.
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
  FPacketPane = new TPacketPane(FDoc, FSplitter1);
  FListView1 = FPacketPane->List();
  FListModel = FPacketPane->Model();
  FScrollBar1 = FPacketPane->Bar();
  FHeaderTreePanel = new QWidget(FSplitter1);
  auto* headerTreeLayout = new QVBoxLayout(FHeaderTreePanel);
  headerTreeLayout->setContentsMargins(0, 0, 0, 0);
  FTreeView1 = MakeTree(FHeaderTreePanel);
  headerTreeLayout->addWidget(FTreeView1);
  FSplitter1->addWidget(FPacketPane);
  FSplitter1->addWidget(FHeaderTreePanel);
  // Extra width goes to the header tree; the packet list keeps its own.
  FSplitter1->setStretchFactor(0, 0);
  FSplitter1->setStretchFactor(1, 1);

  FLowerPane = new TLowerPane(FVerticalSplitter);
  FLowerSplitter = FLowerPane->Splitter();
  FListBox1 = FLowerPane->Hex();
  FScrollBar2 = FLowerPane->HexBar();
  FlbSlices = FLowerPane->Slices();
  FlbSlices->onChoose = [this] { UpdataSliceDetails(); };
  FtvSliceDetails = FLowerPane->SliceTree();

  FVerticalSplitter->addWidget(FSplitter1);
  FVerticalSplitter->addWidget(FLowerPane);
  // Extra height goes to the packet list and header tree, while the lower pane keeps its preferred
  // height.
  FVerticalSplitter->setStretchFactor(0, 1);
  FVerticalSplitter->setStretchFactor(1, 0);
  setCentralWidget(central);

  // The window has no real geometry yet, so these first sizes come from the base constants.
  // FitCentralPanes sets the widths again once the constructor knows the width it got.
  FVerticalSplitter->setSizes({kClientHeight - FLowerPane->PreferredHeight(), FLowerPane->PreferredHeight()});
  FLowerPane->FitColumns(kClientWidth);
  FPacketPane->ApplyDefaultColumnWidths();
  FSplitter1->setSizes({FPacketPane->DefaultWidth(), kClientWidth - FPacketPane->DefaultWidth()});

  FListView1->onFilesDropped = [this](const QStringList& files) { DropFiles(files); };
  // The click gives an offset in what the hex view shows, which may be the container file.
  // FromView turns it into an offset of the video stream, and a negative result means the byte is
  // not part of the video. With no hex view open the offset is used as it is.
  FListBox1->onByteClicked = [this](std::int64_t offset) {
    const std::int64_t stream = HexView() ? HexView()->FromView(offset) : offset;
    if (stream < 0)
      statusBar()->showMessage(QStringLiteral("A byte of the container (a packet header or another stream), not of the video"));
    else
      SelectPacketHolding(stream);
  };
  // Both trees drive the same byte highlight. FLastTree remembers where the user last chose an
  // element, so that ExportTree knows which tree is meant; a null item drops the highlight but
  // leaves that memory alone.
  for (QTreeWidget* tree : {FTreeView1, FtvSliceDetails})
    connect(tree, &QTreeWidget::currentItemChanged, this, [this, tree](QTreeWidgetItem* item) {
      if (item) FLastTree = tree;
      ShowElementBits(item);
    });
  FListView1->onResized = [this] { FormResize(); };

  statusBar()->setSizeGripEnabled(true);
  FStatus = new TStatusLine(statusBar());

  // The stream overview: frame sizes, bit rate and GOP structure.
  FOverviewDock = new QDockWidget(QStringLiteral("Stream Graph"), this);
  // saveState and restoreState recognise a dock by its object name. Changing the name would make
  // the saved layouts lose this dock's place.
  FOverviewDock->setObjectName(QStringLiteral("StreamGraphDock"));
  FOverview = new TStreamOverview(FOverviewDock);
  FOverviewDock->setWidget(FOverview);
  addDockWidget(Qt::BottomDockWidgetArea, FOverviewDock);
  connect(FOverview->Graph(), &TFrameGraph::pictureActivated, this, [this](std::int64_t offset) {
    if (!FDoc.IsOpen()) return;
    // The list follows, but the keys stay with the graph (+, -, arrows).
    const bool graphHadFocus = FOverview->Graph()->hasFocus();
    // The move ends in SelectRow, which gives the packet list the focus. That is why the focus is
    // noted before the call and handed back after it.
    FDoc.GoToPacket(offset);
    if (graphHadFocus) FOverview->Graph()->setFocus(Qt::OtherFocusReason);
  });

  // The stream check's problems, beside the graph.
  FProblemsDock = new TProblemsPane(this);
  addDockWidget(Qt::BottomDockWidgetArea, FProblemsDock);
  splitDockWidget(FOverviewDock, FProblemsDock, Qt::Horizontal);
  connect(FProblemsDock, &TProblemsPane::problemChosen, this,
          [this](qint64 offset, qint64 bit, qint64 bits) { ShowProblem(offset, bit, bits); });
  // The problem count is appended when both texts exist, as in "scan text | count"; otherwise the
  // scan's text stands alone.
  connect(FProblemsDock, &TProblemsPane::countChanged, this, [this](const QString& count) {
    FStatus->SetSummary(count.isEmpty() || FScanSummary.isEmpty() ? FScanSummary : FScanSummary + " | " + count);
  });

  // The transport or program stream around the video, beside them.
  FContainerDock = new TContainerPane(this);
  addDockWidget(Qt::BottomDockWidgetArea, FContainerDock);
  tabifyDockWidget(FProblemsDock, FContainerDock);
  FProblemsDock->raise();
  // The path is copied while the file is still open, and the choice is registered under that name
  // before LoadFile runs, so the new opening finds it. Closing first makes the document, the
  // session and the hex view all start again on the chosen video.
  connect(FContainerDock, &TContainerPane::videoChosen, this, [this](int pid, int streamId) {
    // The file again, at the video chosen: every handle on it follows.
    const QString path = QString::fromStdString(FDoc.FileName());
    TStreamSource::Prefer(FDoc.FileName(), container::TStreamChoice{pid, streamId});
    CloseStreamFile();
    LoadFile(path);
  });

  // The offset counts bytes of the file, so the hex view has to be in file mode before it is used.
  // Checking the action runs its toggled handler at once, and the mode is therefore switched by
  // the time ShowHexViewAt is called.
  connect(FContainerDock, &TContainerPane::fileOffsetChosen, this, [this](qint64 offset) {
    // A PCR's packet is container bytes: shown in the file, not the video alone.
    if (!FHexShowsFileAction->isChecked()) FHexShowsFileAction->setChecked(true);
    FLowerPane->ShowHexViewAt(offset);
  });

  // The decoded picture with the walk's macroblocks over it, and comparisons.
  FPictureDock = new TPicturePane(this);
  FPictureView = FPictureDock->View();
  // The picture runs the window's full height on the right; the graph and
  // the problems share the bottom beside it.
  setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
  setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, FPictureDock);
  connect(FPictureView, &TPictureView::macroblockClicked, this, [this](const TMacroblockInfo& m) { SelectMacroblock(m); });
  // Showing the dock asks for the picture of the packet selected at that moment. Without an open
  // file or a selected packet nothing is asked for.
  connect(FPictureDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible && FDoc.IsOpen() && SelectedPacketOffset() >= 0) FPictureView->ShowPictureAt(SelectedPacketOffset());
  });
  connect(FPictureDock, &TPicturePane::compareStatus, FOverview, &TStreamOverview::SetStatus);
  connect(FPictureDock, &TPicturePane::qualityChanged, FOverview->Graph(), &TFrameGraph::SetQuality);
  // The graph gets the address of the runner's rows rather than a list of values, so the rows must
  // stay at that address for as long as the graph draws them.
  FOverview->Graph()->SetCompareRows(&FPictureDock->Comparison()->Rows());
  connect(FPictureDock, &TPicturePane::message, this, [this](const QString& text) { statusBar()->showMessage(text); });
  // Made before the compare dock, ConnectSession and the Go commands, which are handed the session
  // or its picture table.
  FSession = new TStreamSession(this);
  // The comparison as a table beside the problems.
  FCompareDock = new TComparePane(this, FPictureDock->Comparison(), FSession);
  addDockWidget(Qt::BottomDockWidgetArea, FCompareDock);
  tabifyDockWidget(FProblemsDock, FCompareDock);
  FProblemsDock->raise();
  connect(FPictureDock->Comparison(), &TCompareRunner::ready, FCompareDock,
          [this](const QString&, std::vector<TPictureEntry> pictures, bool, const QString&) {
            FCompareDock->SetCopy(std::move(pictures));
          });
  connect(FPictureDock, &TPicturePane::qualityChanged, FCompareDock, [this] { FCompareDock->Refresh(); });
  // The index counts pictures in coded order and is checked against the session's table before
  // use: with 100 pictures in the table, 99 is accepted, while 100 and -1 are ignored.
  connect(FCompareDock, &TComparePane::pictureChosen, this, [this](qint64 coded) {
    if (!FDoc.IsOpen() || coded < 0 || static_cast<std::size_t>(coded) >= FSession->Pictures().Size()) return;
    FDoc.GoToPacket(FSession->Pictures().At(static_cast<std::size_t>(coded)).offset);
  });
  ConnectSession();
  FPacketPane->Follow(FSession);

  // The menus' commands, each a class of its own over the document.
  auto say = [this](const QString& text) {
    // An empty text is how a command takes back its last message.
    if (text.isEmpty())
      statusBar()->clearMessage();
    else
      statusBar()->showMessage(text);
  };
  // The selection is passed as a function, not as a value, so a command works from the packet
  // selected when it runs and not from the one selected when it was made.
  FGo = new TGoCommands(this, FDoc, FSession->Pictures(), [this] { return SelectedPacketOffset(); });
  connect(FGo, &TGoCommands::message, this, say);
  connect(FGo, &TGoCommands::bytesFound, this, [this](qint64 offset, qint64 length) { ShowBytes(offset, length); });
  FExports = new TExportCommands(this, FDoc);
  connect(FExports, &TExportCommands::message, this, say);

  // A node inside a macroblock of the slice tree marks that macroblock.
  FSlices = new TSlicePane(FlbSlices, FtvSliceDetails);
  // The signal goes straight to the picture view, so choosing a node marks its macroblock without
  // a detour through this window.
  connect(FSlices, &TSlicePane::macroblockChosen, FPictureView, &TPictureView::MarkMacroblockAtBit);

  // What View > Reset Layout goes back to.
  FDefaultDockState = saveState();
}

// Used with the window's width, which need not be the central widget's own. For 1437 two thirds
// are 958, and the lower pane's fixed columns plus 160 win if they need more. The list gets its
// default width and the header tree the rest, at least 1, since a negative size would not be
// usable.
void TForm1::FitCentralPanes(int windowWidth) {
  // The panes ask for two thirds of the window (no less than the hex lines
  // need): the main window gives its docks what the central widget does not
  // ask for, so this leaves the picture its third.
  const int central = std::max(FLowerPane->FixedColumnsWidth() + 160, windowWidth * 2 / 3);
  FLowerPane->FitColumns(central);
  FSplitter1->setSizes({FPacketPane->DefaultWidth(), std::max(1, central - FPacketPane->DefaultWidth())});
}

// Needs the window's final size, which is why a first run calls it through a timer. At a width of
// 1500 the graph gets 900, the problems 600 and the picture 500; below 960 the picture stays at
// 320 instead of shrinking to a third.
void TForm1::ApplyDefaultDockSizes() {
  FitCentralPanes(width());
  // The picture takes a third of the width; the graph most of the bottom,
  // the problems the rest beside it.
  resizeDocks({FOverviewDock, FProblemsDock}, {width() * 3 / 5, width() * 2 / 5}, Qt::Horizontal);
  resizeDocks({FPictureDock}, {std::max(320, width() / 3)}, Qt::Horizontal);
}

// restoreState comes first because it sets places and sizes of the docks, and would overwrite
// sizes given before it. The graph, picture and problems docks are then shown explicitly, while
// the container and comparison docks take whatever the recorded state says.
void TForm1::ResetLayout() {
  restoreState(FDefaultDockState);
  for (QDockWidget* dock : std::initializer_list<QDockWidget*>{FOverviewDock, FPictureDock, FProblemsDock})
    dock->show();
  FProblemsDock->raise();
  FVerticalSplitter->setSizes({height() - FLowerPane->PreferredHeight(), FLowerPane->PreferredHeight()});
  ApplyDefaultDockSizes();
}

// Walks the compared pictures from the worst on. With next false it starts over at rank 0,
// otherwise it goes one past the remembered rank. If the order is 7, 2, 9, the first call shows
// picture 7, the next ones 2 and 9, and a further one reports that the last of 3 is shown and
// keeps the rank.
void TForm1::GoToWorstPicture(bool next) {
  const std::vector<std::size_t> order = WorstFirst(Comparison()->Quality());
  if (order.empty() || !FDoc.IsOpen()) {
    statusBar()->showMessage(QStringLiteral("No compared pictures to go by: File > Compare With... first"));
    return;
  }
  const std::size_t rank = next ? FWorstRank + 1 : 0;
  if (rank >= order.size()) {
    statusBar()->showMessage(QStringLiteral("No worse picture left: the last of %1 is shown").arg(order.size()));
    return;
  }
  FWorstRank = rank;
  // The order holds picture indexes in coded order, and the same index is used for the session's
  // table and for the quality values. The table is filled separately from the comparison, hence
  // the check of its size.
  const std::size_t coded = order[rank];
  if (coded >= FSession->Pictures().Size()) return;
  const TPictureEntry e = FSession->Pictures().At(coded);
  FDoc.GoToPacket(e.offset);
  // A negative value marks a picture identical to the original, for which there is no PSNR figure
  // to print. Others appear with two decimals, so 38.456 reads "38.46 dB".
  const float y = Comparison()->Quality()[coded];
  statusBar()->showMessage(QStringLiteral("Worst picture %1 of %2: picture %3 (%4), PSNR Y %5")
                               .arg(rank + 1)
                               .arg(order.size())
                               .arg(coded)
                               .arg(QChar::fromLatin1(PictureTypeLetter(e.type)))
                               .arg(y < 0 ? QStringLiteral("identical") : QStringLiteral("%1 dB").arg(y, 0, 'f', 2)));
}

// The File menu calls this without a path; the transrate command passes the path of the copy it
// has just written.
void TForm1::CompareWith(QString path) { FPictureDock->CompareWith(FileName(), path); }

// A macroblock clicked in the picture leads to its node in the slice tree. A skipped one has no
// node to go to, so the status bar says so instead.
void TForm1::SelectMacroblock(const TMacroblockInfo& m) {
  Guarded("TForm1.SelectMacroblock", [&] {
    if (m.skipped)
      statusBar()->showMessage(QStringLiteral("Macroblock %1 is skipped: it has no bits of its own").arg(m.address));
    else
      FSlices->SelectMacroblock(m, FDoc.Index(), SelectedPacketOffset());
  });
}

// The comparison stops before the session closes. The session's closing signal then clears the
// status texts through ConnectSession.
void TForm1::StopSummary() {
  if (FPictureDock) FPictureDock->StopComparing();
  FSession->Close();
}

void TForm1::StartSummary(const QString& path) { FSession->Open(path); }

// The session exists from BuildLayout on, and a call before that answers false.
bool TForm1::Scanning() const { return FSession != nullptr && FSession->Scanning(); }

void TForm1::ConnectSession() {
  // Each pane listens to the session; none reaches into another.
  FOverview->Follow(FSession);
  FProblemsDock->Follow(FSession);
  FPictureDock->Follow(FSession, [this] { return SelectedPacketOffset(); });
  // The summary label goes from this text through the percentages to the scan's result, and
  // scanFinished puts its text there whatever its success flag says.
  connect(FSession, &TStreamSession::opened, this,
          [this] { FStatus->SetSummary(QStringLiteral("Scanning the stream...")); });
  connect(FSession, &TStreamSession::progress, this,
          [this](int percent) { FStatus->SetSummary(QStringLiteral("Scanning the stream... %1%").arg(percent)); });
  connect(FSession, &TStreamSession::scanFinished, this, [this](bool, const QString& text) {
    ShowPosition();  // the selected picture is in the table now
    FScanSummary = text;
    FStatus->SetSummary(text);
  });
  // The stored scan text is cleared along with the label. Otherwise a later change of the problem
  // count would be joined to the text of a file that is no longer open.
  connect(FSession, &TStreamSession::closing, this, [this] {
    FScanSummary.clear();
    FStatus->SetSummary(QString());
    FStatus->SetPosition(QString());
  });
}

// Relies on BuildLayout having made the docks, the Go and export commands and the session, whose
// members are connected to directly here.
void TForm1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  FOpen1 = file->addAction(QStringLiteral("&Open"), this, &TForm1::Open1Click);
  FOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  FClose1 = file->addAction(QStringLiteral("&Close"), this, &TForm1::Close1Click);
  file->addAction(QStringLiteral("Co&mpare With..."), this, [this] { CompareWith(); });
  file->addSeparator();
  FExportCsv =
      file->addAction(QStringLiteral("&Export Packet List as CSV..."), this, [this] { FExports->ExportPacketList(); });
  // The second argument says whether the table is complete: it is false while the scan is still
  // adding pictures. The figures are left out as a null pointer for as long as the check runs.
  file->addAction(QStringLiteral("Export P&icture Table as CSV..."), this,
                  [this] {
                    // The figures come from the check's walk: added once it is done.
                    FExports->ExportPictureTable(FSession->Pictures(), !FSession->Scanning(), QString(),
                                                 FSession->Checking() ? nullptr : &FSession->Figures());
                  });
  file->addAction(QStringLiteral("Export Tree as &Text..."), this, [this] { ExportTree(false); });
  file->addAction(QStringLiteral("Export Tree as &JSON..."), this, [this] { ExportTree(true); });
  file->addAction(QStringLiteral("Export Packet &Bytes..."), this,
                  [this] { FExports->ExportPacketBytes(SelectedPacketOffset()); });
  file->addSeparator();
  FRecent = new TRecentFiles(file->addMenu(QStringLiteral("Open &Recent")));
  connect(FRecent, &TRecentFiles::chosen, this, [this](const QString& path) { OpenChosenFile(path); });
  file->addSeparator();
  FExit1 = file->addAction(QStringLiteral("E&xit"), this, &TForm1::Exit1Click);
  FExit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* go = menuBar()->addMenu(QStringLiteral("&Go"));
  FGoTo = go->addAction(QStringLiteral("&Go To..."), FGo, &TGoCommands::AskGoTo);
  FGoTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  // Makes one Go entry. The kind and the direction are captured by value, because the action runs
  // long after this helper has returned.
  auto jump = [this, go](const QString& text, QKeySequence keys, TJumpKind kind, bool next) {
    QAction* a = go->addAction(text, FGo, [this, kind, next] { FGo->Jump(kind, next); });
    a->setShortcut(keys);
    return a;
  };
  go->addSeparator();
  jump(QStringLiteral("&Next I Picture"), QKeySequence(Qt::Key_F5), TJumpKind::IPicture, true);
  jump(QStringLiteral("&Previous I Picture"), QKeySequence(Qt::SHIFT | Qt::Key_F5), TJumpKind::IPicture, false);
  jump(QStringLiteral("Next G&OP"), QKeySequence(Qt::Key_F6), TJumpKind::GroupOfPictures, true);
  jump(QStringLiteral("Previo&us GOP"), QKeySequence(Qt::SHIFT | Qt::Key_F6), TJumpKind::GroupOfPictures, false);
  go->addSeparator();
  QAction* find = go->addAction(QStringLiteral("&Find..."), FGo, &TGoCommands::AskFind);
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  QAction* findNext = go->addAction(QStringLiteral("Find Ne&xt"), FGo, [this] { FGo->FindAgain(true); });
  findNext->setShortcut(QKeySequence(Qt::Key_F3));
  QAction* findPrevious = go->addAction(QStringLiteral("Find Pre&vious"), FGo, [this] { FGo->FindAgain(false); });
  findPrevious->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  go->addSeparator();
  // This entry starts again at the worst picture, while the one below continues from the rank
  // reached last.
  QAction* worst = go->addAction(QStringLiteral("&Worst Picture"), this, [this] { GoToWorstPicture(false); });
  worst->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
  worst->setToolTip(QStringLiteral("The picture of the lowest PSNR Y in the comparison (File > Compare With...)"));
  QAction* nextWorst = go->addAction(QStringLiteral("Next Wors&t Picture"), this, [this] { GoToWorstPicture(true); });
  nextWorst->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  // The dock's own action is used, so its check mark follows the dock even when the user closes it
  // by its title bar.
  QAction* graph = FOverviewDock->toggleViewAction();
  graph->setText(QStringLiteral("Stream &Graph"));
  graph->setShortcut(QKeySequence(Qt::Key_F7));
  view->addAction(graph);
  QAction* picture = FPictureDock->toggleViewAction();
  picture->setText(QStringLiteral("&Picture"));
  picture->setShortcut(QKeySequence(Qt::Key_F8));
  view->addAction(picture);
  QAction* problems = FProblemsDock->toggleViewAction();
  problems->setText(QStringLiteral("P&roblems"));
  problems->setShortcut(QKeySequence(Qt::Key_F9));
  view->addAction(problems);
  QAction* containerView = FContainerDock->toggleViewAction();
  containerView->setText(QStringLiteral("&Container"));
  containerView->setShortcut(QKeySequence(Qt::Key_F10));
  view->addAction(containerView);
  QAction* comparison = FCompareDock->toggleViewAction();
  comparison->setText(QStringLiteral("Co&mparison"));
  view->addAction(comparison);
  view->addAction(QStringLiteral("Reset &Layout"), this, &TForm1::ResetLayout);
  view->addSeparator();
  QAction* hexFile = view->addAction(QStringLiteral("Hex View Shows the &File"));
  FHexShowsFileAction = hexFile;
  hexFile->setCheckable(true);
  // Checked before the handler is connected, so building the menu does not run the handler.
  hexFile->setChecked(true);
  hexFile->setToolTip(QStringLiteral("In a transport or program stream: the file with its packet headers, or the video stream alone"));
  connect(hexFile, &QAction::toggled, this, [this](bool on) {
    FLowerPane->SetHexShowsFile(on);
    // The same packet lies at a different place in the two modes, because packet headers are
    // counted in one and not in the other. It is therefore shown again, and its start is converted
    // anew with ToView.
    if (FDoc.IsOpen() && SelectedPacketOffset() >= 0) {
      FLowerPane->ShowHexAt(SelectedPacketOffset());
      FListBox1->SetPacketStart(HexView() ? HexView()->ToView(SelectedPacketOffset()) : SelectedPacketOffset());
    }
  });

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  FTransrater1 = tools->addAction(QStringLiteral("&Transrate"), this, &TForm1::Transrater1Click);
  FHexEdit1 = tools->addAction(QStringLiteral("Hex &Edit"), this, &TForm1::HexEdit1Click);

  // Copy from every pane: Ctrl+C where the focus is, and the context menus.
  AddTreeCopy(FTreeView1);
  AddTreeCopy(FtvSliceDetails);
  AddPacketListCopy(FListView1);
  // Passed as a function because the hex view comes and goes with the open file. It is asked at
  // the time of copying and gives null when there is no view.
  AddHexCopy(FListBox1, [this]() -> const TByteSource* { return HexView() ? &HexView()->Viewed() : nullptr; });

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  // The check is a command; whether it also runs at every start is a
  // setting of its own.
  FCheckNow = help->addAction(QStringLiteral("Check For &Updates"), this, [this] { StartUpdateCheck(this, true); });
  FCheckForUpdates1 = help->addAction(QStringLiteral("Check For Updates at &Start"));
  FCheckForUpdates1->setCheckable(true);
  FCheckForUpdates1->setChecked(true);
  // Connected to triggered, which the user's click emits and setChecked does not. The setChecked
  // calls in FormShow and in the handler itself therefore do not run the handler again.
  connect(FCheckForUpdates1, &QAction::triggered, this, &TForm1::CheckForUpdates1Click);
  FAbout1 = help->addAction(QStringLiteral("&About"), this, &TForm1::About1Click);
}

// ---------------------------------------------------------------- lifecycle

void TForm1::setVisible(bool visible) {
  // The settings apply before the window is first mapped, so it appears at
  // its saved place and state instead of jumping there.
  if (visible && !FShown) {
    // Set before FormShow, so that a further call of setVisible from inside it would not load the
    // settings a second time.
    FShown = true;
    FormShow();
  }
  QMainWindow::setVisible(visible);
}

// The check for updates counts as on unless the settings say otherwise. The menu's mark and the
// timer follow only after loading, when the value is final.
void TForm1::FormShow() {
  Guarded("TForm1.FormShow", [&] {
    FCheckForUpdates = true;
    LoadRegistrySettings();
    RefreshCaption();
    FCheckForUpdates1->setChecked(FCheckForUpdates);
    if (FCheckForUpdates) tmUpdate->start();
  });
}

// A window can be closed more than once, but FClosed lets the closing work run a single time.
void TForm1::closeEvent(QCloseEvent* event) {
  if (!FClosed) FormClose();
  QMainWindow::closeEvent(event);
}

// The flag is set first, so neither a second close event nor the destructor repeats this. The hex
// view closes before the document, and the settings are written last.
void TForm1::FormClose() {
  FClosed = true;
  Guarded("TForm1.FormClose", [&] {
    tmUpdate->stop();
    FLowerPane->CloseHex();
    FDoc.CloseStreamFile();
    SaveRegistrySettings();
  });
}

TCompareRunner* TForm1::Comparison() const { return FPictureDock->Comparison(); }
QDockWidget* TForm1::PictureDock() const { return FPictureDock; }
THexView* TForm1::HexView() const { return FLowerPane->HexView(); }
QLabel* TForm1::SummaryLabel() const { return FStatus->Summary(); }
QLabel* TForm1::PositionLabel() const { return FStatus->Position(); }

// Called when the packet list changes size. If 30 rows fitted and a few more pixels still give 30,
// nothing is read again; otherwise the list is refilled from the same start, which keeps the top
// row in place.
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
    // The current geometry is the starting point, and each value found replaces its part, so an
    // incomplete set of settings still gives a usable rectangle. Sizes must be positive, but
    // positions may be negative, as on a screen left of or above the primary one.
    int top = pos().y(), left = pos().x(), height = this->height(), width = this->width();
    int v = 0;
    if (ReadIntSetting(settings, "FormTop", v)) top = v;
    if (ReadIntSetting(settings, "FormLeft", v)) left = v;
    if (ReadIntSetting(settings, "FormHeight", v) && v > 0) height = v;
    if (ReadIntSetting(settings, "FormWidth", v) && v > 0) width = v;
    const QRect place = FitSavedPlace(*this, QRect(left, top, width, height));
    move(place.topLeft());
    resize(place.size());
    FPacketPane->RestoreColumns(settings);
    // The saved number is the list's width and the header tree gets the rest: 700 of 958 leaves
    // 258. A saved width larger than the splitter still leaves the tree 1.
    if (ReadIntSetting(settings, "Panel2Width", v) && v > 0) {
      const int total = FSplitter1->width() > 0 ? FSplitter1->width() : kClientWidth;
      FSplitter1->setSizes({v, std::max(1, total - v)});
    }
    // The numbers match SaveRegistrySettings: 1 minimized, 2 maximized, others normal. The state
    // follows move and resize, so that the saved rectangle is what the window returns to when it
    // leaves the maximized state.
    if (ReadIntSetting(settings, "WindowState", v)) {
      if (v == 1)
        setWindowState(Qt::WindowMinimized);
      else if (v == 2)
        setWindowState(Qt::WindowMaximized);
      else
        setWindowState(Qt::WindowNoState);
    }
    if (ReadIntSetting(settings, "CheckForUpdates", v)) FCheckForUpdates = v != 0;
    // The zero timer fires once control is back in the event loop. Sizes worked out here directly
    // would be based on a window that has not been laid out.
    if (settings.contains("DockState"))
      restoreState(settings.value("DockState").toByteArray());
    else  // the first run: once the window has its size
      QTimer::singleShot(0, this, [this] { ApplyDefaultDockSizes(); });
    // On a first run the value is an empty array, which a splitter's restoreState refuses, leaving
    // the sizes set by the layout step as they are.
    FVerticalSplitter->restoreState(settings.value("VerticalSplitter").toByteArray());
    FLowerSplitter->restoreState(settings.value("LowerSplitter").toByteArray());
    FPictureView->LoadSettings(settings);
  });
}

void TForm1::SaveRegistrySettings() {
  Guarded("TForm1.SaveRegistrySettings", [&] {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue("FormTop", pos().y());
    settings.setValue("FormLeft", pos().x());
    settings.setValue("FormHeight", height());
    settings.setValue("FormWidth", width());
    FPacketPane->SaveColumns(settings);
    settings.setValue("Panel2Width", FSplitter1->sizes().value(0, kPanel2Width));
    const Qt::WindowStates state = windowState();
    // Both flags can be set for a window minimized from the maximized state. Minimized is tested
    // first and is then what gets saved.
    settings.setValue("WindowState", (state & Qt::WindowMinimized) ? 1 : (state & Qt::WindowMaximized) ? 2 : 0);
    settings.setValue("CheckForUpdates", FCheckForUpdates ? 1 : 0);
    settings.setValue("DockState", saveState());
    settings.setValue("VerticalSplitter", FVerticalSplitter->saveState());
    settings.setValue("LowerSplitter", FLowerSplitter->saveState());
    FPictureView->SaveSettings(settings);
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

// The checks come before anything is closed. Calling LoadFile straight away would replace the open
// stream before it is known whether the new file can be read.
bool TForm1::OpenChosenFile(const QString& path) {
  if (!QFileInfo::exists(path)) {
    // As File > Open with a name that does not exist: nothing changes, but
    // a name given on the command line deserves a word.
    statusBar()->showMessage(QStringLiteral("File not found: ") + path);
    return false;
  }
  // A file that cannot be shown leaves the one that is open as it was, and
  // the message says why: empty, unreadable, or not MPEG video. (A large
  // container is read off this thread first; it says its own.)
  if (!(QFileInfo(path).size() >= FBackgroundScanFrom && TStreamSource::NeedsScan(path.toStdString()))) {
    QString refusal;
    // The size is tested apart from the probe so that an empty file gets a message of its own.
    if (QFileInfo(path).size() == 0) {
      refusal = QStringLiteral("%1 is empty: there is no stream in it.").arg(QFileInfo(path).fileName());
    } else {
      // A source separate from the document's, so the open stream is not disturbed. It ends with
      // this block, before LoadFile opens the file again.
      TStreamSource probe;
      std::string message;
      if (OpenStreamFile(path.toStdString(), probe, message) != StreamOpenStatus::Ok)
        refusal = QString::fromStdString(message);
    }
    if (!refusal.isEmpty()) {
      QMessageBox::warning(this, QStringLiteral("Strandview"), refusal);
      return false;
    }
  }
  // For a large container true means that the reading has started, not that the file is open. A
  // failure after that is reported by ScanThenLoad. The warning below is for a file that passed
  // the probe but was refused by the document.
  if (LoadFile(path)) return true;
  QMessageBox::warning(this, QStringLiteral("Strandview"), QStringLiteral("Not valid MPEG-2 video elementary stream"));
  return false;
}

void TForm1::Close1Click() {
  Guarded("TForm1.Close1Click", [&] { CloseStreamFile(); });
}

void TForm1::Exit1Click() { close(); }

void TForm1::Transrater1Click() {
  TTransrateNext next;
  next.compare = [this](const QString& copy) { CompareWith(copy); };
  // The current stream is closed before the copy is tried, so if the copy cannot be opened no
  // stream is left open and the status bar says why.
  next.open = [this](const QString& copy) {
    CloseStreamFile();
    if (!LoadFile(copy)) statusBar()->showMessage(QStringLiteral("The copy could not be opened: ") + copy);
  };
  TransrateCommand(this, FDoc, statusBar(), FSession->MeasuredBitRate(), std::move(next));
}

void TForm1::HexEdit1Click() { HexEditCommand(*this); }

void TForm1::CheckForUpdates1Click() {
  // The click has already changed the menu's mark. The field is flipped to match and the mark is
  // then set from it, which works because FormShow made the two equal. SaveRegistrySettings stores
  // the field when the window closes.
  FCheckForUpdates = !FCheckForUpdates;
  FCheckForUpdates1->setChecked(FCheckForUpdates);
}

void TForm1::tmUpdateTimer() {
  Guarded("TForm1.tmUpdateTimer", [&] {
    // Stopped before the check starts, so the repeating timer cannot begin a second one if the
    // check runs an event loop of its own.
    tmUpdate->stop();
    StartUpdateCheck(this);
  });
}

void TForm1::About1Click() {
  // The version the build carries, as --version says it.
  QMessageBox box(QMessageBox::Information, QStringLiteral("Strandview"),
                  QStringLiteral("Strandview\nVersion ") + QStringLiteral(SV_VERSION_TEXT), QMessageBox::Ok, this);
  box.exec();
}

// ---------------------------------------------------------------- files

bool TForm1::LoadFile(const QString& path) {
  // A large container is read whole before its video can be shown: off
  // this thread, so the window stays live; it opens when that is done.
  if (QFileInfo(path).size() >= FBackgroundScanFrom && TStreamSource::NeedsScan(path.toStdString()))
    return ScanThenLoad(path);
  // Reached for small files and plain streams, and for a large container once ScanThenLoad has
  // read it. NeedsScan must answer false after that reading, or the file would be sent to the
  // worker again instead of being opened.
  const bool ok = FDoc.LoadFile(path.toStdString());
  // What was said about the last file or run is stale now.
  FContainerDock->SetScan(ok ? FDoc.Source().Container() : nullptr);
  FPacketPane->FollowContainer();
  // The session starts only after the document has accepted the file. On failure it is stopped
  // instead, so that a scan of an earlier file does not go on reporting.
  if (ok) {
    FGo->Forget();
    statusBar()->clearMessage();
    StartSummary(path);
    FRecent->Remember(path);
  } else {
    StopSummary();
  }
  // Remembered here so that the next resize refills the list only if the number of rows differs
  // from the one in use at loading.
  FLastRowCount = VisibleRowCount();
  return ok;
}

void TForm1::ShowElementBits(const QTreeWidgetItem* item) {
  // Positions count bits from the start of the stream. A null item becomes -1, which the test
  // below catches before the item is used.
  const std::int64_t bitPos = item ? item->data(0, kBitPosRole).toLongLong() : -1;
  const std::int64_t bits = item ? item->data(0, kBitsRole).toLongLong() : 0;
  // an element's name as the tree holds it; a caption's text
  const QString name = item == nullptr                           ? QString()
                       : item->data(0, kNameRole).isValid() ? item->data(0, kNameRole).toString()
                                                               : item->text(0).trimmed();
  // An item without a stored position would read as 0, which is a real position, the first bit of
  // the stream. Hence isValid is asked as well. The negative test has to stand first, because it
  // is what keeps a null item from being dereferenced.
  if (bitPos < 0 || !item->data(0, kBitPosRole).isValid()) {
    FLowerPane->HighlightBytes(-1, -1, false);
    // An element shown though the stream leaves it out (dct_type of some
    // pictures) has no bits: the bar says so instead of keeping the last one's.
    if (item != nullptr && item->childCount() == 0)
      statusBar()->showMessage(QStringLiteral("%1: not in the stream").arg(name));
    else
      statusBar()->clearMessage();
    return;
  }
  // Bits become a byte range whose end is exclusive. Bit 13 with 6 bits gives 13 / 8 = 1 and (13 +
  // 6 + 7) / 8 = 3, so bytes 1 and 2 are marked. A width of 0 counts as 1 so that the range is not
  // empty.
  FLowerPane->HighlightBytes(bitPos / 8, (bitPos + std::max<std::int64_t>(bits, 1) + 7) / 8, true);
  statusBar()->showMessage(QStringLiteral("%1: %2").arg(name, QString::fromStdString(BitRangeCaption(bitPos, bits))));
}

void TForm1::ShowPosition() {
  const std::int64_t offset = SelectedPacketOffset();
  if (offset < 0) {
    FStatus->SetPosition(QString());
    return;
  }
  const TFrameGraph* graph = FOverview->Graph();
  const TPictureTable& table = FSession->Pictures();
  const std::int64_t picture = table.PictureAtOffset(offset);
  // A packet outside the pictures known so far gives a negative index. The line is then made from
  // a null entry, and the index is raised to 0 to keep the unsigned conversion from producing a
  // huge number.
  const TPictureEntry* entry = picture >= 0 ? &table.At(static_cast<std::size_t>(picture)) : nullptr;
  FStatus->SetPosition(QString::fromStdString(
      PositionLine(entry, static_cast<std::size_t>(std::max<std::int64_t>(picture, 0)), graph->FrameRate(), offset)));
}

bool TForm1::SelectPacketHolding(std::int64_t offset) {
  if (!FDoc.IsOpen()) return false;
  const std::int64_t packet = FDoc.Index().Holding(offset);
  if (packet < 0) return false;
  // GoToPacket scrolls the hex view to the packet's start, which would move the clicked byte away
  // under the mouse. The top position is kept and restored, and the focus, which SelectRow gave to
  // the list, returns to the hex view.
  const std::int64_t top = HexView() ? HexView()->TopOffset() : -1;
  FDoc.GoToPacket(packet);
  if (top >= 0) FLowerPane->ShowHexViewAt(top);
  FListBox1->setFocus();
  return true;
}

// Goes from the coarse to the fine: the packet, then the header element with these very bits, then
// the damaged macroblock, and at last the bare bytes. The first that matches ends the search, and
// a negative bit means that the packet is all there is to show.
void TForm1::ShowProblem(std::int64_t offset, std::int64_t bit, std::int64_t bits) {
  Guarded("TForm1.ShowProblem", [&] {
    if (!FDoc.IsOpen() || offset < 0) return;
    const std::int64_t packet = FDoc.Index().Holding(offset);
    if (packet < 0) return;
    // Has to come before the search below, because it fills the header tree with this packet's
    // elements and sets the offset that SelectedPacketOffset returns.
    FDoc.GoToPacket(packet);
    if (bit < 0) return;
    // The element's node in the header tree when it is a header's; else
    // its bytes (a macroblock, a vbv_delay the buffer model read).
    for (QTreeWidgetItemIterator it(FTreeView1); *it != nullptr; ++it) {
      // The width is compared too, since a caption and its first element can begin at the same
      // bit.
      if ((*it)->data(0, kBitPosRole).isValid() && (*it)->data(0, kBitPosRole).toLongLong() == bit &&
          (*it)->data(0, kBitsRole).toLongLong() == bits) {
        FTreeView1->setCurrentItem(*it);
        FTreeView1->scrollToItem(*it);
        return;
      }
    }
    // Slice damage: the slice and the macroblock it is in.
    if (FSlices->SelectDamageAt(bit, FDoc.Index(), SelectedPacketOffset())) return;
    // The length counts the bytes touched, not the bits divided by 8. Bit 21 with 4 bits starts in
    // byte 2, and (5 + 4 + 7) / 8 = 2 bytes covers the part that runs over into byte 3.
    ShowBytes(bit / 8, (bit % 8 + std::max<std::int64_t>(bits, 1) + 7) / 8);
  });
}

void TForm1::ShowBytes(std::int64_t offset, std::int64_t length) {
  FLowerPane->ShowHexAt(offset);
  FLowerPane->HighlightBytes(offset, offset + length, false);
}

bool TForm1::ExportTree(bool json, QString path) {
  // The slice tree is exported if the last element chosen was in it and it still has content.
  // After a move to a packet without decoded slices the header tree is written instead.
  const bool slice = FLastTree == FtvSliceDetails && !FSlices->Tree().Empty();
  return FExports->ExportTree(slice ? FSlices->Tree() : FHeaderTree, slice, SelectedPacketOffset(), json, path);
}

void TForm1::StopOpening() { FOpening.Stop(); }

// Reads a large container on a worker thread and then calls LoadFile, which can open the file
// without reading it all again. The open stream is closed before the reading starts, so the window
// stays empty until the end, also when the reading fails.
bool TForm1::ScanThenLoad(const QString& path) {
  StopOpening();
  CloseStreamFile();
  const QString name = QFileInfo(path).fileName();
  statusBar()->showMessage(QStringLiteral("Reading the container of %1...").arg(name));
  // At least 1, because the progress divides by it.
  const std::int64_t size = std::max<std::int64_t>(1, QFileInfo(path).size());
  FOpening.Start([this, size, path, name](std::stop_token stop, const TBackgroundJob::Post& post) {
    TStreamSource source;
    std::string error;
    // Starting from -1 lets 0% be shown. After that a message is posted only when the whole
    // percent changes: 50 MB and 51 MB of 200 MB are both 25, so the second one posts nothing.
    int last = -1;
    const bool ok = source.Open(path.toStdString(), {}, error, FileStream::Mode::ReadOnly, [&](std::int64_t done) {
      const int percent = static_cast<int>(done * 100 / size);
      if (percent != last) {
        last = percent;
        post([this, percent, name] {
          statusBar()->showMessage(QStringLiteral("Reading the container of %1... %2%").arg(name).arg(percent));
        });
      }
      // This answer tells the reading whether to go on. A stop therefore takes effect at the next
      // progress call, not at once.
      return !stop.stop_requested();
    });
    // The worker must not touch widgets, so the ending is posted like the progress. Result, error
    // text and path are captured by value because the worker's locals may be gone when it runs.
    post([this, ok, error, path] {
      FOpening.Finished();
      statusBar()->clearMessage();
      // The map is made: the file opens as any other now.
      if (ok && LoadFile(path)) return;
      QMessageBox::warning(this, QStringLiteral("Strandview"),
                           ok ? QStringLiteral("Not valid MPEG-2 video elementary stream")
                              : QString::fromStdString(error));
    });
  });
  // Says that the reading has begun; its outcome is reported by the posted step above.
  return true;
}

// The background work stops before the document closes the file it is working on. LoadFile does
// not do this itself, so callers that replace a file call this first.
bool TForm1::CloseStreamFile() {
  StopOpening();
  StopSummary();
  FGo->Forget();
  // The pane holds what LoadFile took from the document's source, so it has to let go of it before
  // the document closes.
  FContainerDock->SetScan(nullptr);
  return FDoc.CloseStreamFile();
}

void TForm1::DropFiles(const QStringList& paths) {
  Guarded("TForm1.WMDROPFILES", [&] {
    WaitCursor wait;
    // The files are opened one after another, each closing the one before it. With two good files
    // dropped the second stays open, and a container still being read is stopped by the next file
    // in the list. Names that do not exist are skipped without a message.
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
  // The row counts within the packets currently loaded for the list, not within the whole file. A
  // selection can lie beyond them after a refill, so it is checked, and -1 tells the callers that
  // no packet is selected.
  const int row = FListView1->SelectedRow();
  if (row < 0 || row >= FDoc.PackCount()) return -1;
  return FDoc.Pack(row).Offset;
}

void TForm1::RefreshAfterEdit() {
  if (!FDoc.IsOpen()) return;
  // Read again from the first loaded packet, so the list stays where the user was; with no packets
  // loaded the window's start serves instead.
  FDoc.RefreshPosition(FDoc.PackCount() > 0 ? FDoc.Pack(0).Offset : FDoc.WindowStart());
  Repaint();
  ClearPacketDetails();
  const int row = FListView1->SelectedRow();
  // Takes the path of a key press in the list, which makes the document send the details of the
  // selected row again after they were cleared above.
  if (row >= 0) FDoc.ListView1KeyUp(row);
  // The summary, the check and the damage marks of the changed file: the
  // user sees whether the edit fixed what was wrong.
  StartSummary(QString::fromStdString(FDoc.FileName()));
}

QStatusBar* TForm1::StatusBar() const { return statusBar(); }

QListWidget* TForm1::lbSlices() const { return FlbSlices; }

// ---------------------------------------------------------------- view steps

std::int32_t TForm1::VisibleRowCount() { return std::min<std::int32_t>(FListView1->VisibleRowCount(), kMaxPackRows); }

void TForm1::BeginBusy() {
  // Busy sections can nest. Qt stacks override cursors, so only the outermost call sets one: two
  // calls here followed by two of EndBusy set the cursor once and restore it at the last.
  if (FBusyDepth++ == 0) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TForm1::EndBusy() {
  // The depth is tested first, so an EndBusy without a matching BeginBusy does nothing instead of
  // driving the count below zero.
  if (FBusyDepth > 0 && --FBusyDepth == 0) QApplication::restoreOverrideCursor();
}

void TForm1::RowCountChanged(std::int32_t rows) { FListModel->SetRowCount(rows); }

void TForm1::ScrollBarChanged(const FileScrollBar& bar) { FPacketPane->ShowScrollBar(bar); }

void TForm1::ClearSelection() { FListView1->selectionModel()->clearSelection(); }

void TForm1::SelectFirstRow() { SelectRow(0); }

void TForm1::SelectRow(std::int32_t row) {
  // The list takes the focus with every selection made through here. Callers that want it
  // elsewhere, such as the graph and the hex view, put it back afterwards.
  FListView1->setFocus();
  FListView1->SelectRow(row);
}

void TForm1::Repaint() { FListView1->viewport()->update(); }

void TForm1::ClearHexLines() { FListBox1->clear(); }

void TForm1::OpenHexView(const std::string& path) {
  FLowerPane->OpenHex(path);
  // The first packet was shown before the view knew the file was a
  // container: show it again where it lies in the file.
  if (HexView() && HexView()->ShowsFile() && SelectedPacketOffset() >= 0) {
    FLowerPane->ShowHexAt(SelectedPacketOffset());
    FListBox1->SetPacketStart(HexView()->ToView(SelectedPacketOffset()));
  }
}

void TForm1::CloseHexView() { FLowerPane->CloseHex(); }

// The offset belongs to the video stream. ShowHexAt takes such offsets, while ShowHexViewAt takes
// positions in what the view displays.
void TForm1::RefreshHexView(std::int64_t offset) { FLowerPane->ShowHexAt(offset); }

void TForm1::ClearPacketDetails() {
  FTreeView1->clear();
  // Cleared together with the widget, because ExportTree writes from this text tree and not from
  // the widget's items.
  FHeaderTree.Clear();
}

void TForm1::ClearSliceViews() { FSlices->Clear(); }

// The point where a new selection reaches the other panes. The old highlight is dropped because it
// belonged to an element of the previous packet, and the packet's start is converted to the hex
// view's own positions. The text tree is kept as a copy, since the export needs it after the
// details are gone.
void TForm1::PacketDetailsChanged(const PacketDetails& details) {
  FillTree(FTreeView1, details.Tree, -1);
  FHeaderTree = details.Tree;
  FOverview->Graph()->SetSelectedOffset(SelectedPacketOffset());
  FListBox1->SetHighlight(-1, -1);
  FListBox1->SetPacketStart(HexView() ? HexView()->ToView(SelectedPacketOffset()) : SelectedPacketOffset());
  if (FPictureView && SelectedPacketOffset() >= 0) FPictureView->ShowPictureAt(SelectedPacketOffset());
  ShowPosition();
  FSlices->SetSlices(details.Slices, FDoc.Index(), SelectedPacketOffset());
}

// ---------------------------------------------------------------- slice panel

void TForm1::UpdataSliceDetails() {
  // Runs when the user chooses a line of the slice list, so a slice is decoded on demand and not
  // with the selection of its packet.
  Guarded("TForm1.UpdataSliceDetails", [&] { FSlices->Decode(FDoc.Index(), SelectedPacketOffset()); });
}

}  // namespace sv
