#include "CopyCommands.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <vector>

#include "HexView.h"
#include "PacketListView.h"
#include "hex/HexViewUtils.h"
#include "platform/FileStream.h"

namespace sv {

namespace {

void AddCopyAction(QWidget* w, const QString& text, const QKeySequence& keys, std::function<QString()> take) {
  auto* a = new QAction(text, w);
  a->setShortcut(keys);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(a, &QAction::triggered, w, [take = std::move(take)] {
    const QString text = take();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
  });
  w->addAction(a);
  w->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void AppendItem(const QTreeWidgetItem* item, int depth, bool subtree, QString& text) {
  text += QString(2 * depth, QLatin1Char(' ')) + item->text(0) + QLatin1Char('\n');
  if (!subtree) return;
  for (int i = 0; i < item->childCount(); ++i) AppendItem(item->child(i), depth + 1, true, text);
}

}  // namespace

QString TreeItemText(const QTreeWidgetItem* item, bool subtree) {
  if (item == nullptr) return {};
  QString text;
  AppendItem(item, 0, subtree, text);
  if (!subtree) text.chop(1);  // one element: no line end
  return text;
}

QString HexBytesText(const HexListBox* hex, const TByteSource& file) {
  // The highlighted element (in a container, its bytes in every packet
  // that holds them, without the headers between), else the current line.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges = hex->Highlights();
  if (ranges.empty()) {
    const int row = hex->currentRow();
    if (row < 0) return {};
    ranges.emplace_back(hex->LineOffset(row), hex->LineOffset(row) + 16);
  }
  // A copy is for pasting somewhere: a few KiB at most.
  std::vector<std::uint8_t> bytes;
  for (const auto& [begin, end] : ranges) {
    const std::int64_t want = std::min<std::int64_t>(end - begin, 4096 - static_cast<std::int64_t>(bytes.size()));
    if (want <= 0 || !file.IsOpen()) break;
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(want));
    const std::int64_t n = file.ReadAt(begin, bytes.data() + at, static_cast<std::size_t>(want));
    bytes.resize(at + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (n < want) break;
  }
  if (bytes.empty()) return {};
  return QString::fromStdString(BytesAsHex(bytes.data(), bytes.size()));
}

void AddTreeCopy(QTreeWidget* tree) {
  AddCopyAction(tree, QStringLiteral("Copy"), QKeySequence::Copy,
                [tree] { return TreeItemText(tree->currentItem(), false); });
  AddCopyAction(tree, QStringLiteral("Copy Subtree"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                [tree] { return TreeItemText(tree->currentItem(), true); });
}

void AddPacketListCopy(PacketListView* list) {
  AddCopyAction(list, QStringLiteral("Copy"), QKeySequence::Copy, [list] {
    const int row = list->SelectedRow();
    if (row < 0 || !list->model()) return QString();
    QStringList cells;
    for (int c = 0; c < list->model()->columnCount(); ++c) cells << list->model()->index(row, c).data().toString();
    return cells.join(QLatin1Char('\t'));
  });
}

void AddHexCopy(HexListBox* hex, std::function<const TByteSource*()> source) {
  AddCopyAction(hex, QStringLiteral("Copy"), QKeySequence::Copy, [hex] {
    QStringList lines;
    for (int i = 0; i < hex->count(); ++i)
      if (hex->item(i)->isSelected()) lines << hex->item(i)->text();
    if (lines.isEmpty())  // nothing chosen: the lines shown
      for (int i = 0; i < hex->count(); ++i) lines << hex->item(i)->text();
    return lines.join(QLatin1Char('\n'));
  });
  AddCopyAction(hex, QStringLiteral("Copy Bytes as Hex"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                [hex, source] {
                  const TByteSource* file = source();
                  return file == nullptr ? QString() : HexBytesText(hex, *file);
                });
}

}  // namespace sv
