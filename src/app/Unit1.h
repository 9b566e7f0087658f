#pragma once
// The main window: packet list with its file scroll bar, packet detail tree,
// hex view, slice list and slice detail tree, the menus, the caption, opening
// and closing files (menu, command line, drops) and the window settings. The
// stream logic lives in StreamDocument; this class carries out its view steps.
#include <QMainWindow>

#include "BackgroundJob.h"
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/TextTree.h"
#include "document/Navigation.h"
#include "document/StreamDocument.h"

class QAction;
class QLabel;
class QMenu;
class QListWidget;
class QScrollBar;
class QSplitter;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace sv {

class HexListBox;
class PacketListModel;
class PacketListView;
class TPacketPane;
class TLowerPane;
class SliceListBox;
class THexView;
class TStreamOverview;
class TPictureView;
class TCompareRunner;
class TPicturePane;
class TProblemsPane;
class TContainerPane;
class TSlicePane;
class TStreamSession;
class TStatusLine;
class TGoCommands;
class TExportCommands;
class TRecentFiles;
struct TMacroblockInfo;

class TForm1 : public QMainWindow, private DocumentView {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);  // FormCreate
  ~TForm1() override;
  // The first show restores the settings (FormShow).
  void setVisible(bool visible) override;

  // --- for the commands of the Tools and Help menus ---
  StreamDocument& Document() { return FDoc; }
  bool HasFile() const { return FDoc.IsOpen(); }
  QString FileName() const { return QString::fromStdString(FDoc.FileName()); }
  // The packet the detail tree shows: its offset (-1 when none is selected)
  // and length as measured for the tree.
  std::int64_t SelectedPacketOffset() const;
  std::int32_t SelectedPacketLength() const { return FDoc.CurrentPackLength(); }
  // After bytes of the open file were changed in place: refill the window
  // where it is and show the selected packet again (list, tree, hex view).
  void RefreshAfterEdit();
  QStatusBar* StatusBar() const;
  bool CheckForUpdates() const { return FCheckForUpdates; }
  QTimer* UpdateTimer() const { return tmUpdate; }

  // --- files ---
  // File > Open after the dialog (and the command line): a name that does
  // not exist changes nothing; a refused file gives the message box and false.
  bool OpenChosenFile(const QString& path);
  bool LoadFile(const QString& path);
  // Containers of at least this many bytes are scanned off the window's
  // thread before they open (LoadFile then returns at once).
  void SetBackgroundScanFrom(std::int64_t bytes) { FBackgroundScanFrom = bytes; }
  bool Opening() const { return FOpening.Running(); }
  bool CloseStreamFile();
  // The files of one drop, opened in turn (WMDROPFILES).
  void DropFiles(const QStringList& paths);
  void RefreshCaption() override;

  // --- the controls, for tests and for the dialogs' owners ---
  PacketListView* ListView1() const { return FListView1; }
  QScrollBar* ScrollBar1() const { return FScrollBar1; }
  QTreeWidget* TreeView1() const { return FTreeView1; }
  HexListBox* ListBox1() const { return FListBox1; }
  QScrollBar* ScrollBar2() const { return FScrollBar2; }
  QListWidget* lbSlices() const;
  QTreeWidget* tvSliceDetails() const { return FtvSliceDetails; }
  QSplitter* Splitter1() const { return FSplitter1; }
  QSplitter* LowerSplitter() const { return FLowerSplitter; }
  // The setting that checks at every start (a check item), and the command
  // that checks now.
  QAction* CheckForUpdatesAction() const { return FCheckForUpdates1; }
  QAction* CheckNowAction() const { return FCheckNow; }
  QLabel* SummaryLabel() const;
  QLabel* PositionLabel() const;
  THexView* HexView() const;
  TStreamOverview* Overview() const { return FOverview; }
  TPictureView* PictureView() const { return FPictureView; }
  TCompareRunner* Comparison() const;
  class QDockWidget* PictureDock() const;
  class QDockWidget* OverviewDock() const { return FOverviewDock; }
  // A macroblock chosen in the picture: its slice decoded, its node selected
  // (and so its bits in the hex view).
  void SelectMacroblock(const TMacroblockInfo& m);
  // True while the background scan of the open file runs.
  bool Scanning() const;
  // The open stream as the panes share it (scan, picture table).
  TStreamSession* Session() const { return FSession; }
  TProblemsPane* ProblemsDock() const { return FProblemsDock; }
  TContainerPane* ContainerDock() const { return FContainerDock; }
  class TComparePane* CompareDock() const { return FCompareDock; }
  // View > Reset Layout: the panes where they first were, the picture a
  // third of the width.
  void ResetLayout();
  // Go > Worst Picture (next: the next worse after the last one shown) by
  // the comparison's PSNR Y.
  void GoToWorstPicture(bool next);
  TStatusLine* Status() const { return FStatus; }
  // A problem chosen in the list: its packet selected, its element's node
  // (or bytes) shown.
  void ShowProblem(std::int64_t offset, std::int64_t bit, std::int64_t bits);

  // A tree element's bits: highlighted in the hex view (scrolled to them)
  // and named in the status bar ("bits 3-7 of 0x1A2C").
  void ShowElementBits(const QTreeWidgetItem* item);

  // Decodes the chosen slice of the selected picture into the slice tree.
  void UpdataSliceDetails();

 public slots:
  void Open1Click();
  void Close1Click();
  void Exit1Click();
  void Transrater1Click();
  void HexEdit1Click();
  void CheckForUpdates1Click();
  void About1Click();
  // File > Compare With...: a second stream of the same size (a transrated
  // copy) compared picture by picture; an empty path asks with a dialog.
  void CompareWith(QString path = QString());
  // File > Export Tree as Text / JSON: the tree last used (packet details
  // or slice details). With an empty path a file dialog asks.
  bool ExportTree(bool json, QString path = QString());

 public:
  // The menus' commands.
  TGoCommands* Go() const { return FGo; }
  TExportCommands* Exports() const { return FExports; }
  TRecentFiles* Recent() const { return FRecent; }
  // The packet that holds a byte of the file is selected; the hex view
  // stays where it is (a click on a hex line).
  bool SelectPacketHolding(std::int64_t offset);
 public slots:
  void tmUpdateTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenus();
  void FormShow();
  void FormClose();
  void FormResize();
  void LoadRegistrySettings();
  void SaveRegistrySettings();
  // The stream summary in the status bar, made on a thread of its own.
  void StartSummary(const QString& path);
  void StopSummary();
  void ConnectSession();
  // Bytes found by Go To or Find: under the hex view's cursor, highlighted.
  void ShowBytes(std::int64_t offset, std::int64_t length);
  // DocumentView
  std::int32_t VisibleRowCount() override;
  void BeginBusy() override;
  void EndBusy() override;
  void RowCountChanged(std::int32_t rows) override;
  void ScrollBarChanged(const FileScrollBar& bar) override;
  void ClearSelection() override;
  void SelectFirstRow() override;
  void SelectRow(std::int32_t row) override;
  void Repaint() override;
  void ClearHexLines() override;
  void OpenHexView(const std::string& path) override;
  void CloseHexView() override;
  void RefreshHexView(std::int64_t offset) override;
  void ClearPacketDetails() override;
  void ClearSliceViews() override;
  void PacketDetailsChanged(const PacketDetails& details) override;

  StreamDocument FDoc;
  bool FShown = false;
  bool FClosed = false;
  bool FCheckForUpdates = true;
  int FBusyDepth = 0;
  std::int32_t FLastRowCount = -1;

  QSplitter* FVerticalSplitter = nullptr;
  QSplitter* FSplitter1 = nullptr;
  TPacketPane* FPacketPane = nullptr;
  PacketListView* FListView1 = nullptr;
  PacketListModel* FListModel = nullptr;
  QScrollBar* FScrollBar1 = nullptr;
  QWidget* FHeaderTreePanel = nullptr;
  QTreeWidget* FTreeView1 = nullptr;
  TLowerPane* FLowerPane = nullptr;
  QAction* FHexShowsFileAction = nullptr;  // View > Hex View Shows the File
  QByteArray FDefaultDockState;  // the docks as built, for Reset Layout
  std::size_t FWorstRank = 0;    // of the picture Go > Worst Picture showed last
  void ApplyDefaultDockSizes();
  void FitCentralPanes(int windowWidth);
  QSplitter* FLowerSplitter = nullptr;
  HexListBox* FListBox1 = nullptr;
  QScrollBar* FScrollBar2 = nullptr;
  SliceListBox* FlbSlices = nullptr;
  QTreeWidget* FtvSliceDetails = nullptr;
  QTimer* tmUpdate = nullptr;

  QAction* FOpen1 = nullptr;
  QAction* FClose1 = nullptr;
  QAction* FExportCsv = nullptr;
  QAction* FGoTo = nullptr;
  QAction* FExit1 = nullptr;
  QAction* FTransrater1 = nullptr;
  QAction* FHexEdit1 = nullptr;
  QAction* FCheckForUpdates1 = nullptr;
  QAction* FCheckNow = nullptr;
  QAction* FAbout1 = nullptr;

  // The summary and the selected packet's place beside the bar's messages.
  TStatusLine* FStatus = nullptr;
  void ShowPosition();
  TStreamOverview* FOverview = nullptr;
  class QDockWidget* FOverviewDock = nullptr;
  TPictureView* FPictureView = nullptr;
  TPicturePane* FPictureDock = nullptr;
  TProblemsPane* FProblemsDock = nullptr;
  // A container being scanned before it opens.
  bool ScanThenLoad(const QString& path);
  void StopOpening();
  std::int64_t FBackgroundScanFrom = 64 << 20;
  TBackgroundJob FOpening{this};  // a large container's map, made before the file opens
  TContainerPane* FContainerDock = nullptr;
  class TComparePane* FCompareDock = nullptr;
  QString FScanSummary;  // the status bar's summary, before the check's count
  TSlicePane* FSlices = nullptr;
  TStreamSession* FSession = nullptr;
  TGoCommands* FGo = nullptr;
  TExportCommands* FExports = nullptr;
  TRecentFiles* FRecent = nullptr;
  // The trees as data, for their export; the last one the user worked in.
  TextTree FHeaderTree;
  QTreeWidget* FLastTree = nullptr;
};

}  // namespace sv
