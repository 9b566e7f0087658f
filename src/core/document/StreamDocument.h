#pragma once
// The open stream file as the main window keeps it: the test that a file is
// an MPEG-2 video elementary stream, the packet index over it, the packet
// window the list shows (its rules are TPacketWindow's; the list's handlers
// keep their names here) and the selected packet's details. Plain logic over
// a file: the GUI implements DocumentView to carry out the view steps, and a
// headless caller passes the row count in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "document/DocumentView.h"
#include "document/PacketIndex.h"
#include "document/PacketWindow.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "headers/PacketDetails.h"
#include "container/StreamSource.h"
#include "platform/FileStream.h"

namespace sv {

// True when the file's first 10 MiB hold a picture, sequence header or group
// start code ("kvr: Error in IsPS call..." and false after a failure).
bool IsPS(const TByteSource& stream);

class StreamDocument {
 public:
  StreamDocument();
  ~StreamDocument();
  StreamDocument(const StreamDocument&) = delete;
  StreamDocument& operator=(const StreamDocument&) = delete;

  // The view is borrowed; nullptr for none.
  void SetView(DocumentView* view) {
    FView = view;
    FWindow.SetView(view);
  }
  // Row count for a headless caller (or a view answering -1); capped to 256.
  void SetVisibleRowCount(std::int32_t rows) { FVisibleRows = rows; }

  // --- file ---
  // Opens path for reading (and writing when permitted), finds the video
  // in its container (the first) and accepts it when IsPS; fills the window
  // from 0 and shows row 0's details.
  bool LoadFile(const std::string& path);
  bool CloseStreamFile();
  bool IsOpen() const { return !FFileName.empty() && FSource.IsOpen(); }
  const std::string& FileName() const { return FFileName; }
  // The video stream's bytes (in a container, the chosen video's).
  const TByteSource& Stream() const { return FSource; }
  const TStreamSource& Source() const { return FSource; }
  // The file Hex Edit writes through (IsWritable() false for a read-only
  // file or medium); null in a container, whose stream is not the file.
  FileStream* WritableFile() { return FSource.WritableFile(); }
  // Current size of the video stream, 0 when no file is open.
  std::int64_t FileSize() const;

  // --- the packet window (TPacketWindow's) ---
  void RefreshPosition(std::int64_t position) { FWindow.RefreshPosition(position); }
  std::int32_t PackCount() const { return FWindow.PackCount(); }
  std::int32_t RowCount() const { return FWindow.RowCount(); }
  std::int64_t WindowStart() const { return FWindow.WindowStart(); }
  bool WindowFull() const { return FWindow.WindowFull(); }
  // Entry i (0 <= i < PackCount()); read under PacksLock() when re-entrancy matters.
  const TPackInfo& Pack(std::int32_t i) const { return FWindow.Pack(i); }
  std::recursive_mutex& PacksLock() { return FWindow.PacksLock(); }
  // The row's texts under the lock (ListView1Data); all empty outside the window.
  RowTexts ListView1Data(std::int32_t row) { return FWindow.Row(row); }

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
  const FileScrollBar& ScrollBar() const { return FWindow.ScrollBar(); }
  void SetScrollBarPosition(std::int64_t position) { FWindow.SetScrollBarPosition(position); }
  void MyScrollMouseDown();
  std::int32_t LastScrollPos() const { return FWindow.LastScrollPos(); }

  // --- the selected packet ---
  // Reads up to 2 MiB at offset, measures the packet and builds its detail
  // tree and slice list (view: hex view to offset, details).
  void UpdatePack(std::int64_t offset);
  // Shows the window from the packet at offset on, with it selected and its
  // details shown (Go To and the next/previous commands).
  void GoToPacket(std::int64_t offset);
  const PacketDetails& Details() const { return *FDetails; }
  std::int32_t CurrentPackLength() const { return FCurrentPackLength; }

 private:
  // A row's details (offset -1: a row past the window, details cleared).
  void ShowPacket(std::int64_t offset);

  DocumentView* FView = nullptr;
  std::int32_t FVisibleRows = 0;

  std::string FFileName;
  TStreamSource FSource;
  TPacketIndex FIndex{FSource};
  TPacketWindow FWindow;
  std::unique_ptr<std::uint8_t[]> FReadBuffer;  // kPacketReadSize + kBufferPadding
  std::int32_t FCurrentPackLength = 0;
  std::unique_ptr<PacketDetails> FDetails;
};

}  // namespace sv
