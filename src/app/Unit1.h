#pragma once
// The main window: packet list with its file scroll bar, packet detail tree,
// hex view, slice list and slice detail tree, the menus, the caption, opening
// and closing files (menu, command line, drops) and the window settings. The
// stream logic lives in StreamDocument; this class carries out its view steps.
#include <QMainWindow>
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
class SliceListBox;
class THexView;
class TStreamOverview;
class TPictureView;
class TCompareRunner;
class TStreamSession;
class TElidedLabel;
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
  QAction* CheckForUpdatesAction() const { return FCheckForUpdates1; }
  QLabel* SummaryLabel() const;
  QLabel* PositionLabel() const;
  THexView* HexView() const { return FHexView.get(); }
  TStreamOverview* Overview() const { return FOverview; }
  TPictureView* PictureView() const { return FPictureView; }
  TCompareRunner* Comparison() const { return FCompare; }
  class QDockWidget* PictureDock() const { return FPictureDock; }
  // A macroblock chosen in the picture: its slice decoded, its node selected
  // (and so its bits in the hex view).
  void SelectMacroblock(const TMacroblockInfo& m);
  // True while the background scan of the open file runs.
  bool Scanning() const;
  // The open stream as the panes share it (scan, picture table).
  TStreamSession* Session() const { return FSession; }

  // A tree element's bits: highlighted in the hex view (scrolled to them)
  // and named in the status bar ("bits 3-7 of 0x1A2C").
  void ShowElementBits(const QTreeWidgetItem* item);
  static constexpr int kBitPosRole = Qt::UserRole + 1;
  static constexpr int kBitsRole = Qt::UserRole + 2;

  // Decodes the chosen slice of the selected picture into the slice tree.
  void UpdataSliceDetails();

  // Fills a tree widget from a text tree; expandDepth: -1 expands every
  // node, n expands the first n levels. Gives the item made for the node
  // wanted (nullptr when there is none).
  static QTreeWidgetItem* FillTree(QTreeWidget* tree, const TextTree& text, int expandDepth,
                                   TextTree::NodeId wanted = TextTree::kNone);

 public slots:
  void Open1Click();
  void Close1Click();
  void Exit1Click();
  void Transrater1Click();
  void HexEdit1Click();
  void CheckForUpdates1Click();
  void About1Click();
  // File > Export Packet List as CSV: every packet of the file.
  void ExportPacketListCsv();
  // File > Compare With...: a second stream of the same size (a transrated
  // copy) compared picture by picture; an empty path asks with a dialog.
  void CompareWith(QString path = QString());
  // File > Export Tree as Text / JSON (the tree last used: packet details or
  // slice details; JSON as the CLI prints it) and Export Packet Bytes (the
  // selected packet as it stands in the file). With an empty path a file
  // dialog asks; false when nothing was written.
  bool ExportTree(bool json, QString path = QString());
  bool ExportPacketBytesTo(QString path = QString());
  // Go > Go To (Ctrl+G), and the next/previous I picture (F5, Shift+F5)
  // and group (F6, Shift+F6) from the selected packet.
  void GoToClick();

 public:
  bool GoTo(const QString& text);
  // File > Open Recent: the last files opened, newest first.
  static constexpr int kRecentFiles = 8;
  QStringList RecentFiles() const;
  QMenu* RecentMenu() const { return FRecentMenu; }
  bool Jump(TJumpKind kind, bool next);
  // Go > Find (Ctrl+F), Find Next (F3), Find Previous (Shift+F3): from the
  // selected packet, or from the last match while it is selected. Runs on a
  // thread of its own with a progress dialog on big files; the match is
  // selected with its packet and highlighted in the hex view.
  void FindClick();
  bool FindAgain(bool forward);
  bool Find(const std::vector<std::uint8_t>& pattern, bool forward);
  // The packet that holds a byte of the file is selected; the hex view
  // stays where it is (a click on a hex line).
  bool SelectPacketHolding(std::int64_t offset);
 public slots:
  void tmUpdateTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the exports share: the file dialog (when path is empty), never the
  // open file, the write under a wait cursor, and a message either way.
  struct TExportTexts {
    QString title, suggestedName, filter;
    QString sameFileMessage, failedMessage /* %1: path */, doneMessage /* %1: file name */;
    const char* where;  // for the debug line
  };
  bool RunExport(QString path, const TExportTexts& texts,
                 const std::function<bool(const std::string& path, std::string& error)>& write);
  void BuildLayout();
  void BuildMenus();
  void FormShow();
  void FormClose();
  void FormResize();
  void LoadRegistrySettings();
  void SaveRegistrySettings();
  void ApplyDefaultColumnWidths();
  int DefaultPanel2Width() const;
  void OnScrollAction(int action);
  void OnScrollReleased();
  void ShowFileScrollBar(const FileScrollBar& bar);
  // The stream summary in the status bar, made on a thread of its own.
  void StartSummary(const QString& path);
  void StopSummary();
  void ConnectSession();
  // Copy (Ctrl+C) and the context menus of the panes.
  void CopyTree(QTreeWidget* tree, bool subtree);
  void CopyPacketRows();
  void CopyHexLines();

 public:
  // Hex view, Ctrl+Shift+C: the highlighted bytes (or the current line's)
  // as hex pairs, "00 00 01 B3".
  void CopyHexBytes();

 private:
  void RememberRecent(const QString& path);
  void RebuildRecentMenu();

  // DocumentView
  std::int32_t VisibleRowCount() override;
  void BeginBusy() override;
  void EndBusy() override;
  void RowCountChanged(std::int32_t rows) override;
  void ScrollBarChanged(const FileScrollBar& bar) override;
  void ClearSelection() override;
  void SelectFirstRow() override;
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
  bool FSettingScrollBar = false;
  int FBusyDepth = 0;
  std::int32_t FLastRowCount = -1;

  QSplitter* FVerticalSplitter = nullptr;
  QSplitter* FSplitter1 = nullptr;
  QWidget* FPanel2 = nullptr;
  PacketListView* FListView1 = nullptr;
  PacketListModel* FListModel = nullptr;
  QScrollBar* FScrollBar1 = nullptr;
  QWidget* FPanel3 = nullptr;
  QTreeWidget* FTreeView1 = nullptr;
  QWidget* FPanel1 = nullptr;
  QSplitter* FLowerSplitter = nullptr;
  QLabel* FlbPacket = nullptr;
  HexListBox* FListBox1 = nullptr;
  QScrollBar* FScrollBar2 = nullptr;
  QLabel* FLabel1 = nullptr;
  SliceListBox* FlbSlices = nullptr;
  QLabel* FLabel2 = nullptr;
  QTreeWidget* FtvSliceDetails = nullptr;
  QTimer* tmUpdate = nullptr;

  QAction* FOpen1 = nullptr;
  QAction* FClose1 = nullptr;
  QAction* FExportCsv = nullptr;
  QAction* FGoTo = nullptr;
  QMenu* FRecentMenu = nullptr;
  QAction* FExit1 = nullptr;
  QAction* FTransrater1 = nullptr;
  QAction* FHexEdit1 = nullptr;
  QAction* FCheckForUpdates1 = nullptr;
  QAction* FAbout1 = nullptr;

  std::unique_ptr<THexView> FHexView;

  // Status bar labels that give way to its messages (FitStatusBar).
  TElidedLabel* FSummaryLabel = nullptr;
  TElidedLabel* FPositionLabel = nullptr;  // the selected packet: picture, time, offset
  void FitStatusBar();
  void ShowPosition();
  TStreamOverview* FOverview = nullptr;
  class QDockWidget* FOverviewDock = nullptr;
  TPictureView* FPictureView = nullptr;
  TCompareRunner* FCompare = nullptr;
  class QDockWidget* FPictureDock = nullptr;
  TStreamSession* FSession = nullptr;
  std::vector<std::uint8_t> FFindPattern;
  QString FFindText;
  bool FFindStartCode = true;
  bool FFindBackwards = false;
  std::int64_t FLastMatch = -1;
  // The trees as data, for their export; the last one the user worked in.
  TextTree FHeaderTree, FSliceTree;
  QTreeWidget* FLastTree = nullptr;
};

}  // namespace sv
