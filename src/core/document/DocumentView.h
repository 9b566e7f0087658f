#pragma once
// What the packet list's window and the document ask of the window that
// shows them: the file scroll bar's state, the keys the list rules know, and
// the view steps in the order they are needed.
#include <cstdint>
#include <string>

namespace sv {

struct PacketDetails;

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
  // Focus the list and select a row (Go To a packet near the file's end).
  virtual void SelectRow(std::int32_t /*row*/) {}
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

// The hourglass cursor for the life of a handler (a view may be null).
class TBusyGuard {
 public:
  explicit TBusyGuard(DocumentView* view) : FView(view) {
    if (FView) FView->BeginBusy();
  }
  ~TBusyGuard() {
    if (FView) FView->EndBusy();
  }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  DocumentView* FView;
};

}  // namespace sv
