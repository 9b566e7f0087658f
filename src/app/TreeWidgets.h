#pragma once
// The detail trees' widgets: how they look, and how a text tree becomes
// items that keep each element's bits (for the hex view's highlight).
#include <QFont>
#include <Qt>

#include "bitstream/TextTree.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace sv {

// Item data: the element's first bit in the file and its width in bits.
inline constexpr int kBitPosRole = Qt::UserRole + 1;
inline constexpr int kBitsRole = Qt::UserRole + 2;
// An element's name (absent for captions).
inline constexpr int kNameRole = Qt::UserRole + 3;

// The fixed-pitch font of the trees and lists.
QFont TreeFont();
QTreeWidget* MakeTree(QWidget* parent);

// Fills a tree widget from a text tree; expandDepth: -1 expands every node,
// n expands the first n levels. Gives the item made for the node wanted
// (nullptr when there is none).
QTreeWidgetItem* FillTree(QTreeWidget* tree, const TextTree& text, int expandDepth,
                          TextTree::NodeId wanted = TextTree::kNone);

}  // namespace sv
