#pragma once
// The lower area of the main window: the hex view with its scroll bar, the
// slice list and the slice detail tree, side by side with splitters between
// them; the slice tree, the largest content, takes what is left.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QScrollBar;
class QSplitter;
class QTreeWidget;

namespace sv {

class HexListBox;
class SliceListBox;
class THexView;

class TLowerPane : public QWidget {
  Q_OBJECT
 public:
  explicit TLowerPane(QWidget* parent);
  ~TLowerPane() override;
  HexListBox* Hex() const { return FHex; }
  QScrollBar* HexBar() const { return FHexBar; }
  SliceListBox* Slices() const { return FSlices; }
  QTreeWidget* SliceTree() const { return FSliceTree; }
  QSplitter* Splitter() const { return FSplitter; }
  // The hex view over a file of its own (nullptr while none is open).
  THexView* HexView() const { return FHexView.get(); }
  void OpenHex(const std::string& path);
  void CloseHex();
  // The file from offset's line on.
  void ShowHexAt(std::int64_t offset);
  // Bytes [begin, end) highlighted; with scroll, brought into view (with a
  // line above them) when their first byte is not on screen.
  void HighlightBytes(std::int64_t begin, std::int64_t end, bool scroll);

  // The height that shows a dozen hex lines in this platform's fonts.
  int PreferredHeight() const;
  // The width the hex lines and the slice list need, without the slice tree.
  int FixedColumnsWidth() const;
  // The columns' widths for a window whose client area is width wide.
  void FitColumns(int width);

 private:
  QSplitter* FSplitter;
  QLabel* FHexCaption;
  HexListBox* FHex;
  QScrollBar* FHexBar;
  SliceListBox* FSlices;
  QTreeWidget* FSliceTree;
  std::unique_ptr<THexView> FHexView;
};

}  // namespace sv
