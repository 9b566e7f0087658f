#include "SlicePane.h"

#include <QListWidgetItem>
#include <QScrollBar>
#include <algorithm>
#include <QTreeWidget>

#include "SliceListBox.h"
#include "TreeWidgets.h"
#include "WaitCursor.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace sv {

namespace {
bool IsMacroblockNode(const QTreeWidgetItem* item) { return item->text(0).startsWith(QStringLiteral("MacroBlock ")); }
}  // namespace

TSlicePane::TSlicePane(SliceListBox* list, QTreeWidget* tree) : QObject(tree), FList(list), FTreeWidget(tree) {
  connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    for (QTreeWidgetItem* at = item; at != nullptr; at = at->parent())
      if (IsMacroblockNode(at)) {
        emit macroblockChosen(at->data(0, kBitPosRole).toLongLong());
        return;
      }
  });
}

void TSlicePane::Clear() {
  FList->clear();
  FTreeWidget->clear();
  FTree.Clear();
}

void TSlicePane::SetSlices(const std::vector<std::string>& slices, const TPacketIndex& index, std::int64_t origin) {
  Clear();
  for (const std::string& s : slices) FList->addItem(QString::fromStdString(s));
  if (slices.empty() || origin < 0) return;
  TPictureHealth health;
  TMacroblockRecorder recorder;
  if (CheckPictureSlices(index, origin, health, &recorder) == SliceDetailsResult::Decoded) {
    // Beside each start code, the row and macroblocks the slice covers.
    const std::vector<std::string> covers = SliceCoverTexts(recorder.Macroblocks(), FList->count());
    for (int row = 0; row < FList->count() && row < static_cast<int>(covers.size()); ++row)
      if (!covers[static_cast<std::size_t>(row)].empty())
        FList->item(row)->setText(FList->item(row)->text() + QStringLiteral("  ") +
                                  QString::fromStdString(covers[static_cast<std::size_t>(row)]));
    MarkHealth(health);
    // Wide enough for a slice's row and macroblocks, within reason.
    const int want = FList->sizeHintForColumn(0) + 2 * FList->frameWidth() +
                     FList->verticalScrollBar()->sizeHint().width() + 6;
    FList->setMinimumWidth(std::clamp(want, 60, 280));
    // Where each slice's damage lies in the file, for a problem row to find.
    for (const TSliceHealth& slice : health.slices)
      if (!slice.problem.empty() && slice.bit >= 0 && slice.index >= 0 && slice.index < FList->count())
        FList->item(slice.index)->setData(kDamageBitRole, static_cast<qlonglong>(origin * 8 + slice.bit));
  }
}

bool TSlicePane::SelectDamageAt(std::int64_t bit, const TPacketIndex& index, std::int64_t origin) {
  for (int row = 0; row < FList->count(); ++row) {
    const QVariant at = FList->item(row)->data(kDamageBitRole);
    if (!at.isValid() || at.toLongLong() != bit) continue;
    FList->setCurrentRow(row);
    FList->currentItem()->setSelected(true);
    Decode(index, origin);
    // The macroblock the damage is in (the last that begins at or before
    // it): selecting it marks it in the picture and shows its bytes.
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < FTreeWidget->topLevelItemCount(); ++i) {
      QTreeWidgetItem* slice = FTreeWidget->topLevelItem(i);
      for (int k = 0; k < slice->childCount(); ++k) {
        QTreeWidgetItem* node = slice->child(k);
        const QVariant place = node->data(0, kBitPosRole);
        if (IsMacroblockNode(node) && place.isValid() && place.toLongLong() >= 0 && place.toLongLong() <= bit)
          found = node;
        if (!found && node->text(0).startsWith(QStringLiteral("Damaged:"))) found = node;
      }
    }
    if (found != nullptr) {
      FTreeWidget->setCurrentItem(found);
      FTreeWidget->scrollToItem(found);
    }
    return true;
  }
  return false;
}

void TSlicePane::Decode(const TPacketIndex& index, std::int64_t origin) {
  FTreeWidget->clear();
  FTree.Clear();
  const int item = FList->currentRow();
  if (FList->count() == 0 || item < 0 || !FList->currentItem()->isSelected() || origin < 0) return;
  WaitCursor wait;
  TextTree text;
  TextTree::NodeId sliceNode = TextTree::kNone;
  UpdataSliceDetails(index, origin, item, text, sliceNode);
  if (QTreeWidgetItem* slice = FillTree(FTreeWidget, text, 0, sliceNode)) slice->setExpanded(true);
  FTree = std::move(text);
}

void TSlicePane::MarkHealth(const TPictureHealth& health) {
  const QColor damaged(0xC0, 0x10, 0x10);
  for (const TSliceHealth& slice : health.slices) {
    if (slice.problem.empty() || slice.index < 0 || slice.index >= FList->count()) continue;
    QListWidgetItem* item = FList->item(slice.index);
    item->setText(item->text() + QStringLiteral("  damaged"));
    item->setForeground(damaged);
    item->setToolTip(QStringLiteral("Damaged: ") + QString::fromStdString(slice.problem));
  }
  const std::string missing = health.MissingRowsText();
  if (missing.empty()) return;
  // After the slices, so every slice keeps its row number in the list.
  auto* note = new QListWidgetItem(QString::fromStdString(missing), FList);
  note->setFlags(Qt::NoItemFlags);
  note->setForeground(damaged);
  note->setToolTip(QString::fromStdString("The picture's slices do not cover every macroblock row: " + missing));
}

bool TSlicePane::SelectMacroblock(const TMacroblockInfo& m, const TPacketIndex& index, std::int64_t origin) {
  if (m.skipped || m.slice < 0 || m.slice >= FList->count()) return false;
  FList->setCurrentRow(m.slice);
  FList->currentItem()->setSelected(true);
  Decode(index, origin);
  // The macroblock's node: the one whose bits begin where the macroblock's do.
  for (int i = 0; i < FTreeWidget->topLevelItemCount(); ++i) {
    QTreeWidgetItem* slice = FTreeWidget->topLevelItem(i);
    for (int k = 0; k < slice->childCount(); ++k) {
      QTreeWidgetItem* node = slice->child(k);
      if (IsMacroblockNode(node) && node->data(0, kBitPosRole).toLongLong() == m.bitOffset) {
        FTreeWidget->setCurrentItem(node);
        FTreeWidget->scrollToItem(node);
        return true;
      }
    }
  }
  return true;
}

}  // namespace sv
