#pragma once
// The slice panel's rules: the selected picture's slices in the list, the
// chosen one decoded into the slice tree (one level open: its header fields
// and macroblocks), and a macroblock chosen in the picture found in it.
#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/TextTree.h"

class QTreeWidget;

namespace sv {

class SliceListBox;
class TPacketIndex;
struct TMacroblockInfo;
struct TPictureHealth;

class TSlicePane : public QObject {
  Q_OBJECT
 public:
  // The widgets are borrowed (the window lays them out).
  TSlicePane(SliceListBox* list, QTreeWidget* tree);
  void Clear();
  // The picture's slices, the ones that did not decode cleanly marked (the
  // reason in their tooltip; the picture's slices are walked once more,
  // without a tree) and a line for macroblock rows without a slice.
  void SetSlices(const std::vector<std::string>& slices, const TPacketIndex& index, std::int64_t origin);
  void MarkHealth(const TPictureHealth& health);
  // Decodes the chosen slice of the picture at origin (UpdataSliceDetails).
  void Decode(const TPacketIndex& index, std::int64_t origin);
  // Decodes the macroblock's slice and selects its node; false when it has
  // no bits of its own (skipped) or its slice is not in the list.
  bool SelectMacroblock(const TMacroblockInfo& m, const TPacketIndex& index, std::int64_t origin);
  // The damaged slice whose damage lies at file bit `bit`: selects it and the
  // macroblock the damage is in. False when no slice of the list has it.
  bool SelectDamageAt(std::int64_t bit, const TPacketIndex& index, std::int64_t origin);
  // Slice list items: the file bit of the slice's damage.
  static constexpr int kDamageBitRole = Qt::UserRole + 41;
  // The decoded slice as data (empty when none).
  const TextTree& Tree() const { return FTree; }

 signals:
  // A node inside a macroblock was chosen: the macroblock's first bit.
  void macroblockChosen(qint64 bitPos);

 private:
  SliceListBox* FList;
  QTreeWidget* FTreeWidget;
  TextTree FTree;
};

}  // namespace sv
