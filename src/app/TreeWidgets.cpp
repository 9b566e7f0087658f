#include "TreeWidgets.h"

#include <QColor>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeWidget>
#include <functional>

namespace sv {

QFont TreeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  return font;
}

QTreeWidget* MakeTree(QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setHeaderHidden(true);
  // The second column: what a value means, where the standard names it.
  tree->setColumnCount(2);
  tree->setFont(TreeFont());
  tree->setIndentation(19);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Long node texts get a horizontal scroll bar instead of being cut.
  tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  return tree;
}

QTreeWidgetItem* FillTree(QTreeWidget* tree, const TextTree& text, int expandDepth, TextTree::NodeId wanted) {
  QTreeWidgetItem* found = nullptr;
  // Items are built detached and inserted at once: big slice trees stay quick.
  std::function<QTreeWidgetItem*(TextTree::NodeId)> build = [&](TextTree::NodeId id) {
    const TextTree::Node& node = text.At(id);
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(node.text)));
    item->setData(0, kBitPosRole, static_cast<qlonglong>(node.bitPos));
    item->setData(0, kBitsRole, static_cast<qlonglong>(node.bits));
    if (node.field) {
      item->setData(0, kNameRole, QString::fromStdString(node.name));
      // what the standard calls the value, where the caption leaves it out
      if (!node.meaning.empty()) {
        const QString meaning = QString::fromStdString(node.meaning);
        item->setToolTip(0, meaning);
        item->setText(1, meaning);
        item->setToolTip(1, meaning);
        item->setForeground(1, QColor(0x50, 0x50, 0xA0));
      }
    }
    if (id == wanted) found = item;
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(node.children.size()));
    for (TextTree::NodeId child : node.children) children << build(child);
    item->addChildren(children);
    return item;
  };
  tree->setUpdatesEnabled(false);
  tree->clear();
  QList<QTreeWidgetItem*> roots;
  for (TextTree::NodeId root : text.Roots()) roots << build(root);
  tree->addTopLevelItems(roots);
  if (expandDepth < 0)
    tree->expandAll();
  else if (expandDepth > 0)
    tree->expandToDepth(expandDepth - 1);
  tree->setUpdatesEnabled(true);
  return found;
}

}  // namespace sv
