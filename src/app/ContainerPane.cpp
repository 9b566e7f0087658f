#include "ContainerPane.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "container/ContainerText.h"
#include "container/Demux.h"

namespace sv {

namespace {
constexpr int kIndexRole = Qt::UserRole + 20;
}

TContainerPane::TContainerPane(QWidget* parent) : QDockWidget(QStringLiteral("Container"), parent) {
  setObjectName(QStringLiteral("ContainerDock"));
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  FFormat = new QLabel(body);
  FFormat->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FFormat->setWordWrap(true);
  layout->addWidget(FFormat);
  FList = new QTreeWidget(body);
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  FList->header()->setStretchLastSection(true);
  layout->addWidget(FList, 1);
  setWidget(body);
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
  setWindowTitle(QStringLiteral("Container (%1)").arg(FScan->streams.size()));
}

}  // namespace sv
