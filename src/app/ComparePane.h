#pragma once
// View > Comparison: the comparison (File > Compare With...) as a table,
// one row a source picture: its number, display place and type, PSNR of
// Y, U and V, and the bytes of the picture in each stream. Sortable by any
// column (the worst first by PSNR); double-clicking a row selects that
// picture everywhere.
#include <QDockWidget>
#include <vector>

#include "document/PictureTable.h"

class QTableView;
class QSortFilterProxyModel;

namespace sv {

class TCompareRunner;
class TStreamSession;

class TComparePane : public QDockWidget {
  Q_OBJECT
 public:
  TComparePane(QWidget* parent, const TCompareRunner* runner, const TStreamSession* session);
  QTableView* Table() const { return FTable; }
  // The copy's pictures, as the comparison pairs them (empty: none).
  void SetCopy(std::vector<TPictureEntry> pictures);
  // The runner's rows changed.
  void Refresh();

 signals:
  // A row was chosen: the source picture's coded index.
  void pictureChosen(qint64 coded);

 private:
  QTableView* FTable;
  QSortFilterProxyModel* FSorted;
  class TCompareModel* FModel;
};

}  // namespace sv
