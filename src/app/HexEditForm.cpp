#include "HexEditForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "Unit1.h"
#include "hex/HexViewUtils.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {
namespace {

constexpr int kByteColumns = 16;

// Hourglass while the grid is filled.
class WaitCursorGuard {
 public:
  WaitCursorGuard() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursorGuard() { QApplication::restoreOverrideCursor(); }
  WaitCursorGuard(const WaitCursorGuard&) = delete;
  WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- grid model

THexEditGridModel::THexEditGridModel(THexEditModel& cells, QObject* parent)
    : QAbstractTableModel(parent), FCells(cells) {}

int THexEditGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max(FCells.RowCount() - 1, 0);
}

int THexEditGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kHexEditColumnCount - 1;
}

QVariant THexEditGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int col = index.column() + 1;
  const int row = index.row() + 1;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (col == kHexEditTextColumn) {
        // The bytes as the hex view draws them (its rule for controls and
        // the 0x80..0x9F range), edits included.
        QString text;
        for (std::int32_t c = 1; c < kHexEditTextColumn; ++c) {
          const int v = HexCellValue(FCells.Cell(c, row));
          if (v >= 0) text += QChar(HexTextGlyph(static_cast<std::uint8_t>(v)));
        }
        return text;
      }
      return QString::fromLatin1(FCells.Cell(col, row));
    case Qt::BackgroundRole:
      if (FCells.IsChanged(col, row)) return QColor(Qt::red);
      return {};
    case Qt::ForegroundRole:
      if (FCells.IsChanged(col, row)) return QColor(Qt::white);
      return {};
    default: return {};
  }
}

QVariant THexEditGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return QString::fromStdString(FCells.Cell(0, section + 1));
  return QString();
}

Qt::ItemFlags THexEditGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const int col = index.column() + 1;
  const int row = index.row() + 1;
  if (col == kHexEditTextColumn) return Qt::ItemIsEnabled;
  if (!FCells.Selectable(col, row)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void THexEditGridModel::RowChanged(int viewRow) { emit dataChanged(index(viewRow, 0), index(viewRow, kByteColumns)); }

void THexEditGridModel::SetEditText(const QModelIndex& index, const QString& text) {
  if (!index.isValid()) return;
  FCells.SetEditText(index.column() + 1, index.row() + 1, text.toLatin1().toStdString());
  RowChanged(index.row());
}

void THexEditGridModel::SelectCell(const QModelIndex& current) {
  FCells.SelectCell(current.column() + 1, current.row() + 1);
  if (FLast.isValid()) RowChanged(FLast.row());
  FLast = current;
}

// ----------------------------------------------------------------- delegate

QWidget* THexCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  // Two letters or digits, either may stay blank, shown in upper case.
  editor->setInputMask(QStringLiteral(">nn"));
  editor->setFrame(false);
  auto* model = const_cast<THexEditGridModel*>(qobject_cast<const THexEditGridModel*>(index.model()));
  const QPersistentModelIndex cell(index);
  auto* view = qobject_cast<QAbstractItemView*>(this->parent());
  if (model != nullptr) {
    connect(editor, &QLineEdit::textEdited, editor, [model, cell, editor, view] {
      if (!cell.isValid()) return;
      model->SetEditText(cell, editor->displayText());
      // Two hex digits make the byte: on to the next one, as hex editors do.
      const QString typed = editor->displayText();
      if (view == nullptr || typed.size() != 2 || editor->cursorPosition() < 2 || HexCellValue(typed.toStdString()) < 0)
        return;
      int row = cell.row(), col = cell.column() + 1;
      if (col >= kHexEditTextColumn - 1) {
        col = 0;
        ++row;
      }
      const QModelIndex next = model->index(row, col);
      QMetaObject::invokeMethod(
          view,
          [view, next] {
            if (!next.isValid()) return;
            view->setCurrentIndex(next);  // closes the editor; the cell keeps what was typed
          },
          Qt::QueuedConnection);
    });
  }
  return editor;
}

void THexCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // The editor shows the cell as it was when editing began; later the view
  // asks again on every change of the row, but the cell rules work on what
  // was typed ("G" then "1" stays invalid), so the typed text stays.
  auto* le = qobject_cast<QLineEdit*>(editor);
  if (le == nullptr || le->property("svLoaded").toBool()) return;
  le->setText(index.data(Qt::EditRole).toString());
  le->setProperty("svLoaded", true);
}

void THexCellDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
  // Every change of the editor's text has reached the model already.
}

// ------------------------------------------------------------------- dialog

void THexEditForm::reject() {
  if (!FCells.ChangedCells().empty() &&
      QMessageBox::question(this, QStringLiteral("Hex Edit"),
                            QStringLiteral("Discard the changes that were not saved?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  QDialog::reject();
}

THexEditForm::THexEditForm(FileStream& stream, std::int64_t offset, std::int64_t length, const QString& captionSuffix,
                           QWidget* parent)
    : QDialog(parent), FStream(stream), FOffset(offset), FLength(length), FCaptionSuffix(captionSuffix) {
  setObjectName(QStringLiteral("HexEditForm"));
  setWindowTitle(QStringLiteral("Hex Edit"));
  resize(769, 613);

  FGridModel = new THexEditGridModel(FCells, this);
  FStringGrid1 = new QTableView(this);
  FStringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(8);
  FStringGrid1->setFont(fixed);
  FStringGrid1->verticalHeader()->setFont(fixed);
  FStringGrid1->setItemDelegate(new THexCellDelegate(FStringGrid1));
  FStringGrid1->setShowGrid(true);
  FStringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  FStringGrid1->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed);
  FStringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FStringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FStringGrid1->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);

  FbbtnOK = new QPushButton(QStringLiteral("Save Changes"), this);
  FbbtnOK->setObjectName(QStringLiteral("bbtnOK"));
  FbbtnOK->setMinimumWidth(110);
  FbbtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FbbtnCancel->setObjectName(QStringLiteral("bbtnCancel"));
  FbbtnCancel->setMinimumWidth(110);
  // Enter belongs to the grid's cells: it never presses a button, so no
  // run of keystrokes can write the file.
  FbbtnOK->setAutoDefault(false);
  FbbtnCancel->setAutoDefault(false);
  connect(FbbtnOK, &QPushButton::clicked, this, &THexEditForm::bbtnOKClick);
  connect(FbbtnCancel, &QPushButton::clicked, this, &THexEditForm::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FbbtnOK);
  buttons->addWidget(FbbtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  if (!FStream.IsWritable()) {
    // Said before any work is done, not after: the grid stays read-only.
    auto* banner =
        new QLabel(QStringLiteral("The file is open read-only: bytes can be looked at but not changed."), this);
    banner->setObjectName(QStringLiteral("ReadOnlyBanner"));
    banner->setContentsMargins(8, 6, 8, 6);
    banner->setStyleSheet(QStringLiteral("background: #fff3cd; color: #5c4400;"));
    layout->addWidget(banner);
    FStringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FbbtnOK->setEnabled(false);
  }
  layout->addWidget(FStringGrid1, 1);
  layout->addLayout(buttons);

  FStringGrid1->setModel(FGridModel);
  connect(FStringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, FGridModel,
          [this](const QModelIndex& current) { FGridModel->SelectCell(current); });
}

void THexEditForm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    FormShow();
  }
  QDialog::showEvent(event);
}

void THexEditForm::FormShow() {
  Guarded("THexEditForm.FormShow", [&] {
    WaitCursorGuard wait;
    FGridModel->BeginReset();
    FCells.Load(FStream, FOffset, FLength);
    FGridModel->EndReset();
    for (int c = 0; c < kByteColumns; ++c) FStringGrid1->setColumnWidth(c, 24);
    FStringGrid1->setColumnWidth(kByteColumns, 120);
    FStringGrid1->verticalHeader()->setMinimumWidth(180);
    setWindowTitle(QStringLiteral("Hex Edit") + FCaptionSuffix);
  });
}

void THexEditForm::bbtnOKClick() {
  Guarded("THexEditForm.bbtnOKClick", [&] {
    const std::size_t changes = FCells.ChangedCells().size();
    if (changes == 0) {
      QMessageBox::information(this, QStringLiteral("Hex Edit"), QStringLiteral("No changes to be saved."));
    } else if (!FStream.IsWritable()) {
      QMessageBox::warning(this, QStringLiteral("Hex Edit"),
                           QStringLiteral("The file is open read-only, so the changes cannot be saved. "
                                          "Nothing was written."));
    } else if (QMessageBox::question(this, QStringLiteral("Confirm"),
                                     QStringLiteral("This action will permanently change the file content. "
                                                    "Are you sure you want to save all changes?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
      if (!FCells.SaveChanges(FStream)) {
        QMessageBox::critical(this, QStringLiteral("Hex Edit"),
                              QStringLiteral("Saving the changes failed: %1 of %2 changed bytes were written.")
                                  .arg(FCells.WrittenCount())
                                  .arg(changes));
      }
    }
  });
  accept();
}

bool EditFile(QWidget* parent, FileStream* stream, const QString& captionSuffix, std::int64_t length,
              std::int64_t offset) {
  if (stream == nullptr || !stream->IsOpen()) {
    DebugError("kvr: Error in EditFile - invalid filestream.");
    return false;
  }
  return Guarded("EditFile", false, [&] {
    THexEditForm form(*stream, offset, length, captionSuffix, parent);
    return form.exec() == QDialog::Accepted;
  });
}

void HexEditCommand(TForm1& form) {
  Guarded("TForm1.HexEdit1Click", [&] {
    if (!form.HasFile()) return;
    const std::int64_t offset = form.SelectedPacketOffset();
    const std::int32_t length = form.SelectedPacketLength();
    if (offset < 0 || length <= 0) return;
    FileStream* file = form.Document().WritableFile();
    if (file == nullptr) {
      // Offsets here are the video's; the file has the container's headers between its bytes.
      form.statusBar()->showMessage(
          QStringLiteral("Hex Edit changes elementary stream files; this video is inside a container"));
      return;
    }
    if (EditFile(&form, file, QString(), length, offset)) form.RefreshAfterEdit();
  });
}

}  // namespace sv
