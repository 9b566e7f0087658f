#include "ProblemsPane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "StreamSession.h"
#include "TreeWidgets.h"
#include "check/StreamCheck.h"

namespace sv {

namespace {

enum Column { kSeverity, kRule, kPicture, kOffset, kMessage };
// What a column sorts by where its text would sort wrongly.
constexpr int kSortRole = Qt::UserRole + 10;
constexpr int kOffsetRole = Qt::UserRole + 11;

// Numbers sort as numbers, severities by weight.
class TProblemItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant a = data(column, kSortRole), b = other.data(column, kSortRole);
    if (a.isValid() && b.isValid()) return a.toLongLong() < b.toLongLong();
    return QTreeWidgetItem::operator<(other);
  }
};

}  // namespace

TProblemsPane::TProblemsPane(QWidget* parent) : QDockWidget(QStringLiteral("Problems"), parent) {
  setObjectName(QStringLiteral("ProblemsDock"));
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout;
  FFilter = new QComboBox(body);
  FFilter->addItems({QStringLiteral("All"), QStringLiteral("Errors"), QStringLiteral("Errors and warnings"),
                     QStringLiteral("Warnings"), QStringLiteral("Notes")});
  FFilter->setToolTip(QStringLiteral("Which problems the list shows"));
  FState = new QLabel(body);
  // The count is also in the dock's title and the status bar: cut here
  // rather than widen the window.
  FState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FState->setMinimumWidth(60);
  bar->addWidget(new QLabel(QStringLiteral("Show:"), body));
  bar->addWidget(FFilter);
  bar->addWidget(FState, 1);
  layout->addLayout(bar);
  FList = new QTreeWidget(body);
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  FList->setHeaderLabels({QStringLiteral("Severity"), QStringLiteral("Rule"), QStringLiteral("Picture"),
                          QStringLiteral("Offset"), QStringLiteral("Message")});
  FList->setSortingEnabled(true);
  FList->sortByColumn(kPicture, Qt::AscendingOrder);
  FList->header()->setStretchLastSection(true);
  layout->addWidget(FList, 1);
  setWidget(body);
  connect(FFilter, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(FList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    emit problemChosen(item->data(kOffset, kOffsetRole).toLongLong(), item->data(kMessage, kBitPosRole).toLongLong(),
                       item->data(kMessage, kBitsRole).toLongLong());
  });
}

void TProblemsPane::Follow(const TStreamSession* session) {
  connect(session, &TStreamSession::opened, this, [this] {
    SetProblems({});
    FState->setText(QStringLiteral("The check starts when the scan is done."));
    emit countChanged(QString());
  });
  connect(session, &TStreamSession::checkProgress, this,
          [this](int percent) { FState->setText(QStringLiteral("Checking... %1%").arg(percent)); });
  connect(session, &TStreamSession::checkFinished, this, [this, session] {
    SetProblems(session->Problems());
    emit countChanged(QString::fromStdString(ProblemCount(session->Problems())));
  });
  connect(session, &TStreamSession::closing, this, [this] {
    SetProblems({});
    FState->clear();
    emit countChanged(QString());
  });
}

void TProblemsPane::SetProblems(const std::vector<TCheckProblem>& problems) {
  FList->setSortingEnabled(false);
  FList->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(problems.size()));
  for (const TCheckProblem& p : problems) {
    auto* item = new TProblemItem;
    item->setText(kSeverity, QString::fromStdString(p.severity));
    item->setData(kSeverity, kSortRole, SeverityRank(p.severity));
    item->setText(kRule, QString::fromStdString(p.rule));
    // The container's own problems have a place in the file only.
    const bool container = p.offset < 0 && p.fileOffset >= 0;
    item->setText(kPicture, container ? QStringLiteral("container")
                            : p.picture < 0 ? QStringLiteral("stream")
                                            : QString::number(p.picture));
    item->setData(kPicture, kSortRole, static_cast<qlonglong>(p.picture));
    item->setText(kOffset, p.offset < 0 ? QString() : QStringLiteral("0x") + QString::number(p.offset, 16).toUpper());
    item->setData(kOffset, kSortRole, static_cast<qlonglong>(p.offset));
    item->setData(kOffset, kOffsetRole, static_cast<qlonglong>(p.offset));
    const QString message = QString::fromStdString(p.message) +
                            (p.fileOffset < 0 ? QString() : QStringLiteral(" (file offset %1)").arg(p.fileOffset));
    item->setText(kMessage, message);
    item->setToolTip(kMessage, message);
    item->setData(kMessage, kBitPosRole, static_cast<qlonglong>(p.bit));
    item->setData(kMessage, kBitsRole, static_cast<qlonglong>(p.bits));
    items.push_back(item);
  }
  FList->addTopLevelItems(items);
  FList->setSortingEnabled(true);
  for (int c = kSeverity; c < kMessage; ++c) FList->resizeColumnToContents(c);
  FState->setText(problems.empty() ? QString() : QString::fromStdString(ProblemCount(problems)));
  setWindowTitle(problems.empty() ? QStringLiteral("Problems") : QStringLiteral("Problems (%1)").arg(problems.size()));
  ApplyFilter();
}

void TProblemsPane::ApplyFilter() {
  const int which = FFilter->currentIndex();
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FList->topLevelItem(i);
    const QString severity = item->text(kSeverity);
    const bool shown = which == 0 || (which == 1 && severity == QLatin1String("error")) ||
                       (which == 2 && severity != QLatin1String("info")) ||
                       (which == 3 && severity == QLatin1String("warning")) ||
                       (which == 4 && severity == QLatin1String("info"));
    item->setHidden(!shown);
  }
}

}  // namespace sv
