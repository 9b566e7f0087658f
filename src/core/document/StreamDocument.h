#pragma once
// The open stream file and what the main window keeps about it: the test
// that a file is an MPEG-2 video elementary stream, the window of packets the
// packet list shows, the bounded searches for packet starts around a file
// position, the packet list's row texts, key rules and file scroll bar rules,
// the selected packet's details and the two scratch buffers other commands
// borrow. Plain logic over a file: the GUI implements DocumentView to carry
// out the view steps, and a headless caller passes the row count in.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "document/PacketIndex.h"
#include "headers/PacketDetails.h"
#include "platform/FileStream.h"

namespace sv {

// The most packets one window holds.
inline constexpr std::int32_t kMaxPackRows = 256;
// Size of each scratch buffer (10 MiB). Each buffer has kBufferPadding more
// bytes after it, kept zero past the data read, for the bit readers.
inline constexpr std::int32_t kDocumentBufferSize = 10485760;

// True when the file's first 10 MiB hold a picture, sequence header or group
// start code ("kvr: Error in IsPS call..." and false after a failure).
bool IsPS(const FileStream& stream);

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

// The packet list's file scroll bar: position p stands for offset p * 100.
struct FileScrollBar {
  std::int32_t Min = 0;
  std::int32_t Max = 0;  // file size div 100 - 1 (0 for files under 100 bytes)
  std::int32_t Position = 0;
  static constexpr std::int32_t SmallStep = 1;
  static constexpr std::int32_t LargeStep = 10;
  // Sets the position kept within [Min, Max]; gives the resulting position.
  std::int32_t SetPosition(std::int64_t p);
};

// Keys the packet list's key rules know.
enum class ListKey { Up, Down, PageUp, PageDown, Home, End, Other };

// The view steps the document asks for, in the order it needs them. Every
// method has an empty default, so a headless user overrides only what it
// wants to watch.
class DocumentView {
 public:
  virtual ~DocumentView() = default;
  // Rows the packet list shows at once; a negative answer means "use the
  // count given to StreamDocument::SetVisibleRowCount".
  virtual std::int32_t VisibleRowCount() { return -1; }
  // Hourglass cursor on/off (nested calls pair up).
  virtual void BeginBusy() {}
  virtual void EndBusy() {}
  virtual void RefreshCaption() {}
  // The list now has this many rows (after every refill).
  virtual void RowCountChanged(std::int32_t /*rows*/) {}
  // The file scroll bar's range or position changed (read it from the argument).
  virtual void ScrollBarChanged(const FileScrollBar& /*bar*/) {}
  virtual void ClearSelection() {}
  // Focus the list and select row 0.
  virtual void SelectFirstRow() {}
  virtual void Repaint() {}
  virtual void ClearHexLines() {}
  // Destroy the previous hex view, create one for the path, Init and OpenFile it.
  virtual void OpenHexView(const std::string& /*path*/) {}
  virtual void CloseHexView() {}
  // The hex view shows the file from offset (RefreshFileData).
  virtual void RefreshHexView(std::int64_t /*offset*/) {}
  virtual void ClearPacketDetails() {}
  // Slice list and slice detail tree.
  virtual void ClearSliceViews() {}
  // A new packet detail tree and slice list (read them from the argument; all
  // nodes shown expanded).
  virtual void PacketDetailsChanged(const PacketDetails& /*details*/) {}
};

class StreamDocument {
 public:
  StreamDocument();
  ~StreamDocument();
  StreamDocument(const StreamDocument&) = delete;
  StreamDocument& operator=(const StreamDocument&) = delete;

  // The view is borrowed; nullptr for none.
  void SetView(DocumentView* view) { FView = view; }
  // Row count for a headless caller (or a view answering -1); capped to 256.
  void SetVisibleRowCount(std::int32_t rows) { FVisibleRows = rows; }

  // --- file ---
  // Opens path for reading (and writing when permitted) and accepts it when
  // IsPS; fills the window from 0 and shows row 0's details.
  bool LoadFile(const std::string& path);
  bool CloseStreamFile();
  bool IsOpen() const { return !FFileName.empty() && FFileStream.IsOpen(); }
  const std::string& FileName() const { return FFileName; }
  // The open file; Hex Edit writes through it (IsWritable() false for a
  // read-only file or medium).
  FileStream& Stream() { return FFileStream; }
  const FileStream& Stream() const { return FFileStream; }
  // Current file size, 0 when no file is open.
  std::int64_t FileSize() const;

  // --- the packet window ---
  void RefreshPosition(std::int64_t position);
  std::int32_t PackCount() const { return FPackCount; }
  std::int32_t RowCount() const { return FRowCount; }
  std::int64_t WindowStart() const { return FWindowStart; }
  bool WindowFull() const { return FPackCount == FRowCount; }
  // Entry i (0 <= i < PackCount()); read under PacksLock() when re-entrancy matters.
  const TPackInfo& Pack(std::int32_t i) const { return FPacks[static_cast<std::size_t>(i)]; }
  std::recursive_mutex& PacksLock() { return FPacksLock; }
  // The row's texts under the lock (ListView1Data); all empty outside the window.
  RowTexts ListView1Data(std::int32_t row);

  // The packet lookups over the open file.
  const TPacketIndex& Index() const { return FIndex; }

  // --- searches (bounded: 2 MiB, 2 MiB + 4, 4 MiB + 4 bytes; the index's) ---
  bool SearchNextPackPositionFromPos(std::int64_t position, std::int64_t& found);
  bool SearchPreviousPackPositionFromPos(std::int64_t position, std::int64_t& found);
  // startCode is the start code at the count-th packet start, 0 when fewer were seen.
  bool SearchBackPackPositionFromPos(std::int64_t position, std::int32_t count, std::int64_t& found,
                                     std::uint32_t& startCode);

  // --- packet list navigation ---
  // Key rules, run before the list moves its selection; selectedRow -1 = none.
  void ListView1KeyDown(ListKey key, std::int32_t selectedRow);
  // Key release and mouse press in the list: show the selected row's details.
  void ListView1KeyUp(std::int32_t selectedRow);
  void ListView1MouseDown(std::int32_t selectedRow);
  // The file scroll bar. The platform first moves the bar (SetScrollBarPosition
  // by +-1, +-10 or to a dragged position), then MyScrollMouseDown runs the rules.
  const FileScrollBar& ScrollBar() const { return FScrollBar; }
  void SetScrollBarPosition(std::int64_t position);
  void MyScrollMouseDown();
  std::int32_t LastScrollPos() const { return FLastScrollPos; }

  // --- the selected packet ---
  // Reads up to 2 MiB at offset into the read buffer, measures the packet and
  // builds its detail tree and slice list (view: hex view to offset, details).
  void UpdatePack(std::int64_t offset);
  // Shows the window from the packet at offset on, with it selected and its
  // details shown (Go To and the next/previous commands).
  void GoToPacket(std::int64_t offset);
  const PacketDetails& Details() const { return *FDetails; }
  std::int32_t CurrentPackLength() const { return FCurrentPackLength; }

  // --- borrowed scratch buffers (kDocumentBufferSize bytes + kBufferPadding) ---
  // Their content is valid only until the next operation that reads into them.
  std::uint8_t* ReadBuffer() { return FReadBuffer.get(); }
  std::uint8_t* SecondBuffer() { return FSecondBuffer.get(); }
  TBitStream3& HeaderReader() { return FHeaderReader; }

 private:
  std::int32_t TakeRowCount();
  // Reads up to n bytes at offset into the read buffer and zeroes the padding
  // after them; the count read (throws on a read error).
  std::int64_t ReadIntoBuffer(std::int64_t offset, std::int64_t n);
  void ScrollTo(std::int64_t offset);
  void Refill(std::int64_t f) { RefreshPosition(f); }
  void ShowRowDetails(std::int32_t selectedRow);
  std::int64_t FirstOffset() const { return FPackCount > 0 ? FPacks[0].Offset : 0; }
  std::int64_t LastOffset() const {
    return FPackCount > 0 ? FPacks[static_cast<std::size_t>(FPackCount - 1)].Offset : 0;
  }
  void NotifyScrollBar();

  DocumentView* FView = nullptr;
  std::int32_t FVisibleRows = 0;

  std::string FFileName;
  FileStream FFileStream;
  TPacketIndex FIndex{FFileStream};
  std::int32_t FRowCount = 0;
  std::unique_ptr<TPackInfo[]> FPacksStorage;
  TPackInfo* FPacks = nullptr;  // kMaxPackRows entries
  std::int32_t FPackCount = 0;
  std::int64_t FWindowStart = 0;
  std::unique_ptr<std::uint8_t[]> FReadBuffer;
  std::unique_ptr<std::uint8_t[]> FSecondBuffer;
  TBitStream3 FHeaderReader;
  std::int32_t FCurrentPackLength = 0;
  std::recursive_mutex FPacksLock;
  std::unique_ptr<PacketDetails> FDetails;

  FileScrollBar FScrollBar;
  std::int32_t FLastScrollPos = 0;
};

}  // namespace sv
