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
  // The hex view from the line that holds the video stream's byte offset
  // (in a container, where that byte lies in the file).
  void ShowHexAt(std::int64_t offset);
  // The same at an offset the hex view counts in (its top, a click).
  void ShowHexViewAt(std::int64_t viewOffset);
  // In a container: the file, or the video stream alone.
  void SetHexShowsFile(bool showFile);
  // The video stream's bytes [begin, end) highlighted (in a container, in
  // every packet that holds them); with scroll, brought into view (with a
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
  bool FHexShowsFile = true;
  void CaptionHex();
  HexListBox* FHex;
  QScrollBar* FHexBar;
  SliceListBox* FSlices;
  QTreeWidget* FSliceTree;
  std::unique_ptr<THexView> FHexView;
};

}  // namespace sv
