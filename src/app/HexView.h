#pragma once
// The hex view beside the packet list: lines of 16 bytes of the open file in
// a list box, with a scroll bar of its own that stands for the whole file in
// 100,000 steps. It reads the file through a read-only handle of its own, so
// it sees bytes that Hex Edit wrote at its next refresh.
#include <QListWidget>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/StreamSource.h"
#include "platform/FileStream.h"
#include "platform/Result.h"

class QScrollBar;

namespace sv {

// The hex view's list box: one fixed-height line per row, the key hook runs
// before the list moves its selection.
class HexListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit HexListBox(QWidget* parent = nullptr);
  std::function<void(int key)> onKeyDown;
  std::function<void(int lines)> onWheelLines;
  std::function<void()> onResized;
  int LineHeight() const;
  // Whole lines that fit in the box.
  int VisibleLines() const;
  // Replaces the lines (the text of each is taken byte for byte); the first
  // shows the file from firstLineOffset.
  void SetLines(const std::vector<std::string>& lines, std::int64_t firstLineOffset = 0);
  std::int64_t LineOffset(int row) const { return FFirstLineOffset + 16 * static_cast<std::int64_t>(row); }
  // Bytes [begin, end) are drawn highlighted wherever they show, and the
  // start code at packetStart framed (-1: none). An element in a container
  // lies in several ranges of the file: SetHighlights takes them all.
  void SetHighlight(std::int64_t begin, std::int64_t end);
  void SetHighlights(std::vector<std::pair<std::int64_t, std::int64_t>> ranges);
  const std::vector<std::pair<std::int64_t, std::int64_t>>& Highlights() const { return FHighlights; }
  // Bytes that are not the video's (a container's headers, other streams)
  // are drawn on grey; null: every byte is the video's.
  std::function<bool(std::int64_t offset)> isForeign;
  void SetPacketStart(std::int64_t packetStart);
  // The first range highlighted (-1, -1: none).
  std::int64_t HighlightBegin() const { return FHighlights.empty() ? -1 : FHighlights.front().first; }
  std::int64_t HighlightEnd() const { return FHighlights.empty() ? -1 : FHighlights.front().second; }
  std::int64_t PacketStart() const { return FPacketStart; }
  // The file offset of the byte under a point of the viewport (-1 for none).
  std::int64_t OffsetAt(const QPoint& viewportPos) const;
  // Where a character column of a line's text begins, as the text is laid
  // out and painted in font (fractional advances kept).
  static double ColumnX(const QFont& font, const QString& text, int column);
  // A click on a byte (not a key or a drag).
  std::function<void(std::int64_t offset)> onByteClicked;
  static constexpr int kTextPad = 3;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int wheelRemainder_ = 0;
  std::int64_t FFirstLineOffset = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> FHighlights;
  std::int64_t FPacketStart = -1;
};

class THexView : public QObject {
  Q_OBJECT
 public:
  static constexpr int kScrollRange = 100000;
  static constexpr int kMaxLines = 640;

  THexView();
  ~THexView() override;

  HRESULT Init(HexListBox* listBox, QScrollBar* scrollBar);
  HRESULT OpenFile(const std::string& path);
  HRESULT CloseFile();
  // Shows the file from the 16-byte line that holds position (a negative
  // position means the current top).
  void RefreshFileData(std::int64_t position);
  void FListBoxKeyDown(int key);
  // action is a QAbstractSlider::SliderAction; position is the bar's new
  // position in and out.
  void CustomScrollEvent(int action, int& position);
  int GoOneLineUp();
  int GoOneLineDown();
  int GoOnePageUp();
  int GoOnePageDown();

  // Moves the view by whole lines (the mouse wheel).
  void ScrollLines(int lines);

  std::int64_t TopOffset() const { return FTopOffset; }
  bool HasFile() const { return FStream.IsOpen(); }

  // In a container the view shows the file (its headers between the
  // video's bytes, on grey) unless set to show the video stream alone. Its
  // offsets are then the file's; these turn the video's places into the
  // view's and back (-1: a byte that is not the video's).
  void SetShowFile(bool showFile);
  bool ShowsFile() const { return FShowFile && FStream.InContainer(); }
  const TByteSource& Viewed() const;
  std::int64_t ToView(std::int64_t streamOffset) const;
  std::int64_t FromView(std::int64_t viewOffset) const;
  std::vector<std::pair<std::int64_t, std::int64_t>> ViewRanges(std::int64_t begin, std::int64_t end) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::int64_t Size() const;
  int Rows() const;
  std::int64_t Page() const { return static_cast<std::int64_t>(Rows()) * 16; }
  int ScrollPosition() const;
  int LastLine() const;
  void SelectLine(int line);
  void MoveTop(std::int64_t top);

  HexListBox* FListBox = nullptr;
  QScrollBar* FScrollBar = nullptr;
  TStreamSource FStream;  // the video stream's bytes, as the packet list counts them, and the file
  bool FShowFile = true;
  std::int64_t FTopOffset = 0;
  bool FBusy = false;  // the view itself moves the bar: ignore its events
  std::vector<std::uint8_t> FBuffer;
};

}  // namespace sv
