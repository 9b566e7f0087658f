#pragma once
// Tools > Hex Edit: the bytes of the selected packet in a grid of hex cells;
// changed cells turn red; "Save Changes" writes the changed bytes into the
// open file in place after a confirmation. The cell rules and the saving are
// THexEditModel's (core); this is the widget around them.
#include <QAbstractTableModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <cstdint>

#include "hex/HexEditUtil.h"

class QPushButton;
class QTableView;

namespace sv {

class FileStream;
class TForm1;

// The grid: view row r is the model's row r + 1, view column c its column
// c + 1 (the model's row 0 and column 0 are the header row and the offsets,
// shown as the view's headers).
class THexEditGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit THexEditGridModel(THexEditModel& cells, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The editor's text changed.
  void SetEditText(const QModelIndex& index, const QString& text);
  // The grid's current cell moved.
  void SelectCell(const QModelIndex& current);
  // Around a reload of the cells.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

 private:
  void RowChanged(int viewRow);
  THexEditModel& FCells;
  QModelIndex FLast;
};

// Editor of a byte cell: two letters or digits, upper case.
class THexCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

class THexEditForm : public QDialog {
  Q_OBJECT
 public:
  THexEditForm(FileStream& stream, std::int64_t offset, std::int64_t length, const QString& captionSuffix,
               QWidget* parent = nullptr);

  QTableView* StringGrid1() const { return FStringGrid1; }
  QPushButton* bbtnOK() const { return FbbtnOK; }
  QPushButton* bbtnCancel() const { return FbbtnCancel; }
  THexEditModel& Cells() { return FCells; }
  THexEditGridModel* GridModel() const { return FGridModel; }

  // "Save Changes": the confirmation and the writing; closes with OK.
  void bbtnOKClick();
  // Cancel, Esc or the close box: with changes not saved, asks first.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  FileStream& FStream;
  std::int64_t FOffset;
  std::int64_t FLength;
  QString FCaptionSuffix;
  bool FShown = false;
  THexEditModel FCells;
  THexEditGridModel* FGridModel = nullptr;
  QTableView* FStringGrid1 = nullptr;
  QPushButton* FbbtnOK = nullptr;
  QPushButton* FbbtnCancel = nullptr;
};

// Shows the dialog for length bytes from offset; true when it closed with
// "Save Changes" (whether or not anything was written).
bool EditFile(QWidget* parent, FileStream* stream, const QString& captionSuffix, std::int64_t length,
              std::int64_t offset);

// Tools > Hex Edit of the main window: the selected packet, as far as the
// detail tree measured it; the window shows the file again after a save.
void HexEditCommand(TForm1& form);

}  // namespace sv
