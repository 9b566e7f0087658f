#pragma once
// Copy from every pane: Ctrl+C where the focus is, and each pane's context
// menu. A tree copies its node (Ctrl+Shift+C: with everything under it, two
// spaces a level), the packet list its row as tab-separated cells, the hex
// view its chosen lines (else those shown) and, Ctrl+Shift+C, the
// highlighted bytes (else the current line's) as hex pairs "00 00 01 B3".
#include <QString>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace sv {

class TByteSource;
class HexListBox;
class PacketListView;

void AddTreeCopy(QTreeWidget* tree);
void AddPacketListCopy(PacketListView* list);
// file: the open stream the hex view shows (borrowed).
// source gives what the hex view shows (null: nothing open).
void AddHexCopy(HexListBox* hex, std::function<const TByteSource*()> source);

// What the actions put on the clipboard.
QString TreeItemText(const QTreeWidgetItem* item, bool subtree);
QString HexBytesText(const HexListBox* hex, const TByteSource& file);

}  // namespace sv
