#pragma once
// The packet list: a table whose rows are the packet window. It never shows
// its own scroll bar (the file scroll bar beside it stands for the whole
// file); the main window gets the key, mouse, wheel and drop events through
// the hooks below.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <string>

class QScrollBar;
class QSettings;

namespace sv {

class StreamDocument;
struct FileScrollBar;

class PacketListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using CellText = std::function<std::string(int row, int column)>;

  explicit PacketListModel(QObject* parent = nullptr);
  void SetCellText(CellText cellText) { FCellText = std::move(cellText); }
  // Rows shown in red (a damaged picture).
  void SetRowMarked(std::function<bool(int row)> marked) { FRowMarked = std::move(marked); }
  // Tells the view the window now holds count rows; rows that stay keep their
  // selection (after a window move the same row shows another packet).
  void SetRowCount(int count);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  CellText FCellText;
  std::function<bool(int row)> FRowMarked;
  int FRows = 0;
};

class PacketListView : public QTableView {
  Q_OBJECT
 public:
  explicit PacketListView(QWidget* parent = nullptr);

  // Called before the view moves its selection for the key.
  std::function<void(QKeyEvent*)> onKeyDown;
  // Called after a key release (auto-repeat releases included).
  std::function<void(QKeyEvent*)> onKeyUp;
  // Called after the view has moved its selection for the press.
  std::function<void(QMouseEvent*)> onMouseDown;
  // One wheel notch: -1 up, +1 down.
  std::function<void(int)> onWheelStep;
  // Local files dropped on the list, in the order given.
  std::function<void(const QStringList&)> onFilesDropped;
  // The view's size changed (the number of rows that fit may have changed).
  std::function<void()> onResized;

  // Rows that fit in the view at once (whole rows only, at least 1).
  int VisibleRowCount() const;
  // The selected row, -1 when none.
  int SelectedRow() const;
  void SelectRow(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  int FWheelRemainder = 0;
  int FPressedRow = -1;
};

// The packet list with its file scroll bar, driving the document's window
// rules: keys, clicks and the bar's moves go to the document's handlers, and
// the document's row count and bar position come back here.
class TPacketPane : public QWidget {
  Q_OBJECT
 public:
  TPacketPane(StreamDocument& doc, QWidget* parent);
  PacketListView* List() const { return FList; }
  PacketListModel* Model() const { return FModel; }
  QScrollBar* Bar() const { return FBar; }
  // The document moved the bar or changed its range.
  void ShowScrollBar(const FileScrollBar& bar);
  // Column widths that fit their captions and values in the list's font.
  void ApplyDefaultColumnWidths();
  // Shows the File Offset column when the open file is a container.
  void FollowContainer();
  // The pane's width that fits the columns (at most the classic width).
  int DefaultWidth() const;
  // Pictures the session finds damaged are shown in red.
  void Follow(const class TStreamSession* session);
  // The column widths kept in the settings.
  void RestoreColumns(const QSettings& settings);
  void SaveColumns(QSettings& settings) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string FileOffsetText(int row) const;
  void BarMoved();
  StreamDocument& FDoc;
  PacketListView* FList;
  PacketListModel* FModel;
  QScrollBar* FBar;
  bool FSettingBar = false;
};

// Local file paths of a drop, in order; empty when it carries none.
QStringList LocalFilesOf(const class QMimeData* mime);

}  // namespace sv
