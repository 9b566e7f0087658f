#include "PacketListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

namespace sv {

namespace {
const char* const kCaptions[] = {"Offset", "Length", "Start Code", "Coding Type", "Frame #"};
constexpr int kColumns = 5;
}  // namespace

PacketListModel::PacketListModel(QObject* parent) : QAbstractTableModel(parent) {}

void PacketListModel::SetRowCount(int count) {
  if (count < 0) count = 0;
  if (count > rows_) {
    beginInsertRows(QModelIndex(), rows_, count - 1);
    rows_ = count;
    endInsertRows();
  } else if (count < rows_) {
    beginRemoveRows(QModelIndex(), count, rows_ - 1);
    rows_ = count;
    endRemoveRows();
  }
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kColumns - 1), {Qt::DisplayRole});
}

int PacketListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int PacketListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant PacketListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  if (role == Qt::DisplayRole && cellText_) return QString::fromStdString(cellText_(index.row(), index.column()));
  if (role == Qt::TextAlignmentRole) {
    // Numbers read best right-aligned, names left.
    const int col = index.column();
    return QVariant::fromValue(Qt::AlignVCenter | ((col == 1 || col == 4) ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
    return QString::fromLatin1(kCaptions[section]);
  return QAbstractTableModel::headerData(section, orientation, role);
}

PacketListView::PacketListView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  // Tab moves the focus to the next pane; it never walks the cells (which
  // would change the selected packet).
  setTabKeyNavigation(false);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

int PacketListView::VisibleRowCount() const {
  const int rowHeight = verticalHeader()->defaultSectionSize();
  const int rows = rowHeight > 0 ? viewport()->height() / rowHeight : 1;
  return rows < 1 ? 1 : rows;
}

int PacketListView::SelectedRow() const {
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void PacketListView::SelectRow(int row) {
  if (!model() || row < 0 || row >= model()->rowCount()) return;
  const QModelIndex idx = model()->index(row, 0);
  selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PacketListView::keyPressEvent(QKeyEvent* event) {
  if (onKeyDown) onKeyDown(event);
  QTableView::keyPressEvent(event);
  // The window never scrolls inside the view: it is refilled instead.
  verticalScrollBar()->setValue(0);
}

void PacketListView::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  if (onKeyUp) onKeyUp(event);
}

void PacketListView::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  verticalScrollBar()->setValue(0);
  pressedRow_ = SelectedRow();
  if (onMouseDown) onMouseDown(event);
}

void PacketListView::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  // Dragging with the button down moves the selection without a new press:
  // the details follow the row let go on.
  if (SelectedRow() != pressedRow_ && SelectedRow() >= 0 && onMouseDown) {
    pressedRow_ = SelectedRow();
    onMouseDown(event);
  }
}

void PacketListView::wheelEvent(QWheelEvent* event) {
  // 120 units make one notch; touchpads send smaller pieces.
  wheelRemainder_ += event->angleDelta().y();
  while (wheelRemainder_ >= 120) {
    wheelRemainder_ -= 120;
    if (onWheelStep) onWheelStep(-1);
  }
  while (wheelRemainder_ <= -120) {
    wheelRemainder_ += 120;
    if (onWheelStep) onWheelStep(1);
  }
  event->accept();
}

void PacketListView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (onResized) onResized();
}

QModelIndex PacketListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  // Home and End go to the first and last row, as in a list.
  const int rows = model() ? model()->rowCount() : 0;
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  if (rows > 0 && cursorAction == MoveHome) return model()->index(0, column);
  if (rows > 0 && cursorAction == MoveEnd) return model()->index(rows - 1, column);
  return QTableView::moveCursor(cursorAction, modifiers);
}

QStringList LocalFilesOf(const QMimeData* mime) {
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

// Files are only ever read: a drop is a Copy whatever the source proposes
// (a source that honours Move would delete the user's file).
void PacketListView::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFilesOf(event->mimeData()).isEmpty() && (event->possibleActions() & Qt::CopyAction)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void PacketListView::dragMoveEvent(QDragMoveEvent* event) {
  if (!LocalFilesOf(event->mimeData()).isEmpty() && (event->possibleActions() & Qt::CopyAction)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void PacketListView::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFilesOf(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (onFilesDropped) onFilesDropped(files);
}

}  // namespace sv
