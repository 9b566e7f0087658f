#pragma once
// The packet list's window rules: which packets the list shows (at most
// kMaxPackRows from a file position on), how the keys, the file scroll bar
// and its wheel move that window through the file with the bounded packet
// searches, and the bar's position (p stands for offset p * 100). Plain
// logic over a file; the list view drives it through the document.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "document/DocumentView.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"

namespace sv {

class TByteSource;
class TPacketIndex;

// The most packets one window holds.
inline constexpr std::int32_t kMaxPackRows = 256;
// How far the window reads from its first packet (10 MiB).
inline constexpr std::int32_t kDocumentBufferSize = 10485760;

// Packet list columns.
inline constexpr int kPacketColumnCount = 5;
inline constexpr std::array<const char*, kPacketColumnCount> kPacketColumnCaptions = {"Offset", "Length", "Start Code",
                                                                                      "Coding Type", "Frame #"};
inline constexpr std::array<int, kPacketColumnCount> kPacketColumnWidths = {120, 70, 170, 80, 60};

using RowTexts = std::array<std::string, kPacketColumnCount>;
// The five texts of a packet's row ("0x00000000000012C4", "4804",
// "PICTURE_START_CODE", "I", "0"); non-picture rows leave the last two empty.
RowTexts PackRowTexts(const TPackInfo& pack);
// "PICTURE_START_CODE", "SEQUENCE_HEADER_CODE", "GROUP_START_CODE",
// "SEQUENCE_END_CODE"; empty for any other value.
const char* StartCodeName(std::uint32_t startCode);
// "I", "P", "B" or "Unknown".
const char* CodingTypeName(std::uint32_t pictureCodingType);

class TPacketWindow {
 public:
  // What the window needs of its owner: the selected row's details shown
  // (offset -1: cleared) and the view steps.
  struct THooks {
    std::function<void(std::int64_t offset)> showPacket;
    std::function<std::int32_t()> rowCount;
  };
  TPacketWindow(const TByteSource& file, const TPacketIndex& index, THooks hooks);
  ~TPacketWindow();
  TPacketWindow(const TPacketWindow&) = delete;
  TPacketWindow& operator=(const TPacketWindow&) = delete;

  void SetView(DocumentView* view) { FView = view; }

  // Refills the window from the packet starts at position on.
  void RefreshPosition(std::int64_t position);
  // The file was opened (bar range from its size, position 0) or closed.
  void Opened(std::int64_t fileSize);
  void Closed();

  std::int32_t PackCount() const { return FPackCount; }
  std::int32_t RowCount() const { return FRowCount; }
  std::int64_t WindowStart() const { return FWindowStart; }
  bool WindowFull() const { return FPackCount == FRowCount; }
  const TPackInfo& Pack(std::int32_t i) const { return FPacks[static_cast<std::size_t>(i)]; }
  std::recursive_mutex& PacksLock() { return FPacksLock; }
  // The row's texts under the lock; all empty outside the window.
  RowTexts Row(std::int32_t row);

  // Key rules, run before the list moves its selection; selectedRow -1 = none.
  void KeyDown(ListKey key, std::int32_t selectedRow, std::int64_t fileSize);
  // Key release and mouse press: the selected row's details.
  void ShowRow(std::int32_t selectedRow);
  const FileScrollBar& ScrollBar() const { return FScrollBar; }
  void SetScrollBarPosition(std::int64_t position);
  // The bar moved (by +-1, +-10 or to a dragged position): the window follows.
  void ScrollBarMoved();
  std::int32_t LastScrollPos() const { return FLastScrollPos; }
  // Shows the window from offset, the bar at it (Go To).
  void MoveTo(std::int64_t offset);

 private:
  std::int32_t TakeRowCount();
  void ScrollTo(std::int64_t offset);
  void NotifyScrollBar();
  std::int64_t FirstOffset() const { return FPackCount > 0 ? FPacks[0].Offset : 0; }
  std::int64_t LastOffset() const {
    return FPackCount > 0 ? FPacks[static_cast<std::size_t>(FPackCount - 1)].Offset : 0;
  }
  // The bounded searches, each with its own debug line.
  bool Next(std::int64_t position, std::int64_t& found);
  bool Previous(std::int64_t position, std::int64_t& found);
  bool Back(std::int64_t position, std::int32_t count, std::int64_t& found);

  const TByteSource& FFile;
  const TPacketIndex& FIndex;
  THooks FHooks;
  DocumentView* FView = nullptr;
  std::int32_t FRowCount = 0;
  std::unique_ptr<TPackInfo[]> FPacks;  // kMaxPackRows entries
  std::int32_t FPackCount = 0;
  std::int64_t FWindowStart = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;  // kDocumentBufferSize + padding
  std::recursive_mutex FPacksLock;
  FileScrollBar FScrollBar;
  std::int32_t FLastScrollPos = 0;
};

}  // namespace sv
