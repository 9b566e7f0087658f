#include "ContainerPane.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "container/ContainerText.h"
#include "container/Demux.h"

namespace sv {

namespace {
constexpr int kIndexRole = Qt::UserRole + 20;
}

// The PCR timeline as a table; tens of thousands of rows cost nothing until
// they are drawn.
class TPcrModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void Set(std::vector<container::TPcrPoint> points) {
    beginResetModel();
    FPoints = std::move(points);
    endResetModel();
  }
  const container::TPcrPoint* At(int row) const {
    return row >= 0 && row < static_cast<int>(FPoints.size()) ? &FPoints[static_cast<std::size_t>(row)] : nullptr;
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(FPoints.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const kNames[6] = {"Packet", "File offset", "PCR", "Time (s)", "Rate since previous (bit/s)",
                                          "Offset (ns)"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 6) return {};
    return QString::fromLatin1(kNames[section]);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const container::TPcrPoint* p = At(index.row());
    if (p == nullptr) return {};
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == 5)
      return p->offsetKnown ? QStringLiteral("From where the PCR should be: late is positive")
                            : QStringLiteral("A variable-rate multiplex: its bytes do not keep time");
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case 0: return QString::number(p->packet);
      case 1: return QString::number(p->fileOffset.value);
      case 2: return QString::number(p->pcr);
      case 3: return QString::number(p->seconds, 'f', 6);
      case 4: return index.row() == 0 ? QStringLiteral("-") : QString::number(p->rateSincePrevious, 'f', 0);
      case 5: return p->offsetKnown ? QString::number(p->offsetNs, 'f', 0) : QStringLiteral("-");
      default: return {};
    }
  }

 private:
  std::vector<container::TPcrPoint> FPoints;
};

TContainerPane::TContainerPane(QWidget* parent) : QDockWidget(QStringLiteral("Container"), parent) {
  setObjectName(QStringLiteral("ContainerDock"));
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  FFormat = new QLabel(body);
  FFormat->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FFormat->setWordWrap(true);
  layout->addWidget(FFormat);
  FTabs = new QTabWidget(body);
  FList = new QTreeWidget(FTabs);
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  FList->header()->setStretchLastSection(true);
  FTabs->addTab(FList, QStringLiteral("Streams"));
  FPcrs = new QTableView(FTabs);
  FPcrModel = new TPcrModel(FPcrs);
  FPcrs->setModel(FPcrModel);
  FPcrs->verticalHeader()->hide();
  FPcrs->verticalHeader()->setDefaultSectionSize(FPcrs->fontMetrics().height() + 4);
  FPcrs->setSelectionBehavior(QAbstractItemView::SelectRows);
  FPcrs->setSelectionMode(QAbstractItemView::SingleSelection);
  FPcrs->horizontalHeader()->setStretchLastSection(true);
  FTabs->addTab(FPcrs, QStringLiteral("PCRs"));
  layout->addWidget(FTabs, 1);
  setWidget(body);
  connect(FPcrs, &QTableView::activated, this, [this](const QModelIndex& index) {
    if (const container::TPcrPoint* p = FPcrModel->At(index.row())) emit fileOffsetChosen(p->fileOffset.value);
  });
  connect(FList, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (!FScan || item == nullptr) return;
    const int index = item->data(0, kIndexRole).toInt();
    if (index < 0 || index >= static_cast<int>(FScan->streams.size()) || index == FScan->VideoIndex()) return;
    const container::TContainerStream& s = FScan->streams[static_cast<std::size_t>(index)];
    if (s.kind != "video") return;
    if (FScan->format.kind == container::TContainerKind::Transport)
      emit videoChosen(s.pid, -1);
    else
      emit videoChosen(-1, s.streamId);
  });
  SetScan(nullptr);
}

void TContainerPane::SetScan(std::shared_ptr<const container::TContainerScan> scan) {
  FScan = std::move(scan);
  FList->clear();
  if (!FScan) {
    FFormat->setText(QStringLiteral("An elementary stream: no container."));
    FList->setHeaderLabels({});
    FPcrModel->Set({});
    FTabs->setTabText(1, QStringLiteral("PCRs"));
    setWindowTitle(QStringLiteral("Container"));
    return;
  }
  FFormat->setText(QString::fromStdString(container::ContainerSummaryText(*FScan)));
  QStringList labels;
  for (const std::string& c : container::StreamColumns(FScan->format.kind)) labels << QString::fromStdString(c);
  FList->setHeaderLabels(labels);
  const int shown = FScan->VideoIndex();
  for (std::size_t i = 0; i < FScan->streams.size(); ++i) {
    auto* item = new QTreeWidgetItem(FList);
    const std::vector<std::string> texts = container::StreamRowTexts(*FScan, FScan->streams[i]);
    for (std::size_t c = 0; c < texts.size(); ++c) item->setText(static_cast<int>(c), QString::fromStdString(texts[c]));
    item->setData(0, kIndexRole, static_cast<int>(i));
    if (static_cast<int>(i) == shown) {
      QFont bold = item->font(0);
      bold.setBold(true);
      for (int c = 0; c < FList->columnCount(); ++c) item->setFont(c, bold);
      item->setToolTip(0, QStringLiteral("The video shown"));
    } else if (FScan->streams[i].kind == "video") {
      item->setToolTip(0, QStringLiteral("Double-click to show this video"));
    }
    if (FScan->streams[i].discontinuities > 0 || FScan->streams[i].transportErrors > 0)
      for (int c = 0; c < FList->columnCount(); ++c) item->setForeground(c, QColor(200, 0, 0));
  }
  for (int c = 0; c + 1 < FList->columnCount(); ++c) FList->resizeColumnToContents(c);
  std::vector<container::TPcrPoint> pcrs = container::PcrTimeline(*FScan);
  FTabs->setTabText(1, QStringLiteral("PCRs (%1)").arg(pcrs.size()));
  FPcrModel->Set(std::move(pcrs));
  for (int c = 0; c < 5; ++c) FPcrs->resizeColumnToContents(c);
  setWindowTitle(QStringLiteral("Container (%1)").arg(FScan->streams.size()));
}

}  // namespace sv
