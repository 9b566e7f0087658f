#include "ComparePane.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <cmath>

#include "CompareRunner.h"
#include "StreamSession.h"

namespace sv {

namespace {
constexpr int kSortRole = Qt::UserRole + 1;
enum Column { kPicture, kDisplay, kType, kY, kU, kV, kSourceBytes, kCopyBytes, kShare, kColumns };
const char* const kCaptions[kColumns] = {"Picture", "Display", "Type",  "PSNR Y (dB)", "PSNR U (dB)",
                                         "PSNR V (dB)", "Source bytes", "Copy bytes", "Copy / source"};
}  // namespace

// Rows over the session's table, the copy's pictures and the runner's rows:
// nothing is copied but the copy's table.
class TCompareModel : public QAbstractTableModel {
 public:
  TCompareModel(QObject* parent, const TCompareRunner* runner, const TStreamSession* session)
      : QAbstractTableModel(parent), FRunner(runner), FSession(session) {}
  void SetCopy(std::vector<TPictureEntry> pictures) {
    beginResetModel();
    FCopy = std::move(pictures);
    endResetModel();
  }
  void Refresh() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min(FRunner->Rows().size(), FSession->Pictures().Size()));
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
    return QString::fromLatin1(kCaptions[section]);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= FRunner->Rows().size() || row >= FSession->Pictures().Size()) return {};
    const TCompareRow& r = FRunner->Rows()[row];
    const TPictureEntry e = FSession->Pictures().At(row);
    const TPictureEntry* copy =
        r.codedB >= 0 && static_cast<std::size_t>(r.codedB) < FCopy.size() ? &FCopy[static_cast<std::size_t>(r.codedB)]
                                                                             : nullptr;
    if (role == Qt::TextAlignmentRole)
      return QVariant(index.column() == kType ? Qt::AlignCenter : (Qt::AlignRight | Qt::AlignVCenter));
    // Numbers sort as numbers; a picture not compared sorts after every
    // compared one, identical ones after every measured one.
    auto db = [&](float v) -> QVariant {
      if (role == kSortRole) return std::isnan(v) ? 1e9 : v < 0 ? 1e6 : static_cast<double>(v);
      if (std::isnan(v)) return QStringLiteral("-");
      return v < 0 ? QStringLiteral("identical") : QString::number(v, 'f', 2);
    };
    switch (index.column()) {
      case kPicture: return role == kSortRole ? QVariant(static_cast<qlonglong>(row)) : QVariant(QString::number(row));
      case kDisplay:
        return role == kSortRole ? QVariant(static_cast<qlonglong>(e.display)) : QVariant(QString::number(e.display));
      case kType:
        return role == kSortRole ? QVariant(e.type) : QVariant(QString(QChar::fromLatin1(PictureTypeLetter(e.type))));
      case kY: return role == kSortRole || role == Qt::DisplayRole ? db(r.y) : QVariant();
      case kU: return role == kSortRole || role == Qt::DisplayRole ? db(r.u) : QVariant();
      case kV: return role == kSortRole || role == Qt::DisplayRole ? db(r.v) : QVariant();
      case kSourceBytes:
        return role == kSortRole ? QVariant(static_cast<qlonglong>(e.Size())) : QVariant(QString::number(e.Size()));
      case kCopyBytes:
        if (copy == nullptr) return role == kSortRole ? QVariant(-1.0) : QVariant(QStringLiteral("-"));
        return role == kSortRole ? QVariant(static_cast<qlonglong>(copy->Size())) : QVariant(QString::number(copy->Size()));
      case kShare: {
        const double share = copy != nullptr && e.Size() > 0 ? 100.0 * copy->Size() / e.Size() : -1;
        if (role == kSortRole) return share;
        return share < 0 ? QStringLiteral("-") : QStringLiteral("%1%").arg(share, 0, 'f', 1);
      }
      default: return {};
    }
  }

 private:
  const TCompareRunner* FRunner;
  const TStreamSession* FSession;
  std::vector<TPictureEntry> FCopy;
};

TComparePane::TComparePane(QWidget* parent, const TCompareRunner* runner, const TStreamSession* session)
    : QDockWidget(QStringLiteral("Comparison"), parent) {
  setObjectName(QStringLiteral("ComparisonDock"));
  FTable = new QTableView(this);
  FModel = new TCompareModel(FTable, runner, session);
  FSorted = new QSortFilterProxyModel(FTable);
  FSorted->setSourceModel(FModel);
  FSorted->setSortRole(kSortRole);
  FTable->setModel(FSorted);
  FTable->setSortingEnabled(true);
  FTable->sortByColumn(kPicture, Qt::AscendingOrder);
  FTable->verticalHeader()->hide();
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 4);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->horizontalHeader()->setStretchLastSection(true);
  FTable->setToolTip(QStringLiteral("Click a column to sort (PSNR Y: the worst first); double-click a row to go to it"));
  setWidget(FTable);
  connect(FTable, &QTableView::activated, this, [this](const QModelIndex& index) {
    const QModelIndex source = FSorted->mapToSource(index);
    if (source.isValid()) emit pictureChosen(source.row());
  });
}

void TComparePane::SetCopy(std::vector<TPictureEntry> pictures) { FModel->SetCopy(std::move(pictures)); }

void TComparePane::Refresh() { FModel->Refresh(); }

}  // namespace sv
