#include "PacketListView.h"

#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>

#include <QSettings>

#include "AppSettings.h"
#include "StreamSession.h"
#include "bitstream/StringUtils.h"
#include "document/StreamDocument.h"
#include "platform/Guard.h"

namespace sv {

namespace {
// The list's columns, then where the unit lies in the file (shown for a container only).
const char* const kCaptions[] = {"Offset", "Length", "Start Code", "Coding Type", "Frame #", "File Offset"};
constexpr int kColumns = 6;
}  // namespace

PacketListModel::PacketListModel(QObject* parent) : QAbstractTableModel(parent) {}

void PacketListModel::SetRowCount(int count) {
  if (count < 0) count = 0;
  if (count > FRows) {
    beginInsertRows(QModelIndex(), FRows, count - 1);
    FRows = count;
    endInsertRows();
  } else if (count < FRows) {
    beginRemoveRows(QModelIndex(), count, FRows - 1);
    FRows = count;
    endRemoveRows();
  }
  if (FRows > 0) emit dataChanged(index(0, 0), index(FRows - 1, kColumns - 1), {Qt::DisplayRole});
}

int PacketListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int PacketListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant PacketListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FRows) return {};
  if (role == Qt::DisplayRole && FCellText) return QString::fromStdString(FCellText(index.row(), index.column()));
  if (role == Qt::ForegroundRole && FRowMarked && FRowMarked(index.row())) return QColor(0xC0, 0x10, 0x10);
  if (role == Qt::ToolTipRole && FRowMarked && FRowMarked(index.row()))
    return QStringLiteral("Damaged: select it to see where in the slice list");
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
  // The captions are short; what the numbers are is said on hover.
  static const char* const kTips[] = {
      "Where the packet's start code lies in the video stream",
      "Bytes up to the next packet",
      "The start code that begins the packet",
      "picture_coding_type: I, P or B",
      "temporal_reference: the picture's place in display order within its group",
      "Where the packet's start code lies in the file (a transport or program stream)"};
  if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 && section < kColumns)
    return QString::fromLatin1(kTips[section]);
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
  FPressedRow = SelectedRow();
  if (onMouseDown) onMouseDown(event);
}

void PacketListView::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  // Dragging with the button down moves the selection without a new press:
  // the details follow the row let go on.
  if (SelectedRow() != FPressedRow && SelectedRow() >= 0 && onMouseDown) {
    FPressedRow = SelectedRow();
    onMouseDown(event);
  }
}

void PacketListView::wheelEvent(QWheelEvent* event) {
  // 120 units make one notch; touchpads send smaller pieces.
  FWheelRemainder += event->angleDelta().y();
  while (FWheelRemainder >= 120) {
    FWheelRemainder -= 120;
    if (onWheelStep) onWheelStep(-1);
  }
  while (FWheelRemainder <= -120) {
    FWheelRemainder += 120;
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

// ------------------------------------------------------------ TPacketPane

namespace {

constexpr int kFileScrollBarWidth = 16;
constexpr int kPanel2Width = 700;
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

}  // namespace

TPacketPane::TPacketPane(StreamDocument& doc, QWidget* parent) : QWidget(parent), FDoc(doc) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FList = new PacketListView(this);
  FModel = new PacketListModel(FList);
  FModel->SetCellText([this](int row, int column) -> std::string {
    if (column == kPacketColumnCount) return FileOffsetText(row);
    if (column < 0 || column >= kPacketColumnCount) return {};
    return FDoc.ListView1Data(row)[static_cast<std::size_t>(column)];
  });
  FList->setModel(FModel);
  FList->setColumnHidden(kPacketColumnCount, true);
  FBar = new QScrollBar(Qt::Vertical, this);
  FBar->setFixedWidth(std::max(kFileScrollBarWidth, FBar->sizeHint().width()));
  FBar->setFocusPolicy(Qt::NoFocus);
  FBar->setRange(0, 0);
  FBar->setSingleStep(FileScrollBar::SmallStep);
  FBar->setPageStep(FileScrollBar::LargeStep);
  FBar->installEventFilter(this);
  layout->addWidget(FList, 1);
  layout->addWidget(FBar);

  FList->onKeyDown = [this](QKeyEvent* e) {
    Guarded("TForm1.ListView1KeyDown", [&] {
      const ListKey key = ListKeyOf(e->key());
      if (key == ListKey::Other) return;
      FDoc.ListView1KeyDown(key, FList->SelectedRow());
    });
  };
  FList->onKeyUp = [this](QKeyEvent* e) {
    // Holding a key down gives a release per repeat; the details follow the
    // final release, so a held key costs one search and refill per step.
    if (e->isAutoRepeat()) return;
    FDoc.ListView1KeyUp(FList->SelectedRow());
  };
  FList->onMouseDown = [this](QMouseEvent*) { FDoc.ListView1MouseDown(FList->SelectedRow()); };
  FList->onWheelStep = [this](int step) {
    FBar->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
  };
  connect(FBar, &QScrollBar::actionTriggered, this, [this](int action) {
    // A drag is handled once, when the thumb is let go.
    if (action == QAbstractSlider::SliderMove && FBar->isSliderDown()) return;
    BarMoved();
  });
  connect(FBar, &QScrollBar::sliderReleased, this, &TPacketPane::BarMoved);
}

void TPacketPane::BarMoved() {
  if (FSettingBar) return;
  FDoc.SetScrollBarPosition(FBar->sliderPosition());
  FDoc.MyScrollMouseDown();
}

void TPacketPane::ShowScrollBar(const FileScrollBar& bar) {
  FSettingBar = true;
  FBar->setRange(bar.Min, std::max(bar.Min, bar.Max));
  FBar->setValue(bar.Position);
  FSettingBar = false;
}

bool TPacketPane::eventFilter(QObject* watched, QEvent* event) {
  // A wheel notch over the file scroll bar is one arrow click.
  if (watched == FBar && event->type() == QEvent::Wheel) {
    const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (dy != 0)
      FBar->triggerAction(dy > 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

std::string TPacketPane::FileOffsetText(int row) const {
  if (!FDoc.Source().InContainer()) return {};
  std::int64_t offset = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(FDoc.PacksLock());
    if (row >= 0 && row < FDoc.PackCount()) offset = FDoc.Pack(row).Offset;
  }
  const TFileOffset file = FDoc.Source().FileOffset(offset);
  return file.Valid() ? Format("0x%016llX", static_cast<unsigned long long>(file.value)) : std::string();
}

void TPacketPane::FollowContainer() {
  const bool container = FDoc.Source().InContainer();
  FList->setColumnHidden(kPacketColumnCount, !container);
  if (container && FList->columnWidth(kPacketColumnCount) < 60)
    FList->setColumnWidth(kPacketColumnCount, FList->fontMetrics().horizontalAdvance(QLatin1String("0x0000000000000000")) + 14);
}

void TPacketPane::ApplyDefaultColumnWidths() {
  // The list's font may need more room than the classic pixel widths.
  const QFontMetrics fm(FList->font());
  const char* const samples[kPacketColumnCount] = {"0x0000000000000000", "2097152", "SEQUENCE_HEADER_CODE",
                                                   "Coding Type", "Frame #"};
  for (int c = 0; c < kPacketColumnCount; ++c) {
    const int need = fm.horizontalAdvance(QLatin1String(samples[c])) + 14;
    FList->setColumnWidth(c, std::max(kPacketColumnWidths[static_cast<std::size_t>(c)], need));
  }
}

int TPacketPane::DefaultWidth() const {
  // The classic pane left room to spare beside the columns; here the columns
  // are wider, so the pane fits them and the detail tree gets the rest.
  int width = FBar->width() + 2 * FList->frameWidth() + 4;
  for (int c = 0; c < kPacketColumnCount; ++c) width += FList->columnWidth(c);
  return std::min(kPanel2Width, width);
}

void TPacketPane::RestoreColumns(const QSettings& settings) {
  int v = 0;
  for (int c = 0; c < kPacketColumnCount; ++c)
    if (ReadIntSetting(settings, kColumnSettings[c], v) && v >= 0) FList->setColumnWidth(c, v);
}

void TPacketPane::SaveColumns(QSettings& settings) const {
  for (int c = 0; c < kPacketColumnCount; ++c) settings.setValue(kColumnSettings[c], FList->columnWidth(c));
}

void TPacketPane::Follow(const TStreamSession* session) {
  FModel->SetRowMarked([this, session](int row) {
    if (row < 0 || row >= FDoc.PackCount() || FDoc.Pack(row).StartCode != kPictureStartCode) return false;
    const std::int64_t picture = session->Pictures().PictureAtOffset(FDoc.Pack(row).Offset);
    return picture >= 0 && session->Damaged(static_cast<std::size_t>(picture));
  });
  connect(session, &TStreamSession::damageFound, this, [this] { FList->viewport()->update(); });
}

}  // namespace sv
