#include "document/StreamDocument.h"

#include <algorithm>
#include <cstring>

#include "container/ContainerTree.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"

namespace sv {

namespace {

// The acceptance test usually meets a start code in the first bytes, so it
// reads a small first piece and only then the rest of the 10 MiB.
constexpr std::int64_t kIsPSFirstRead = 65536;

}  // namespace

bool IsPS(const TByteSource& stream) {
  return Guarded("IsPS", false, [&] {
    // Never more than the file holds: small files cost a small buffer.
    std::int64_t capacity = stream.Size();
    if (capacity < 0 || capacity > kDocumentBufferSize) capacity = kDocumentBufferSize;
    if (capacity == 0) return false;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(capacity)]);
    std::int64_t n = stream.ReadAt(0, buffer.get(), static_cast<std::size_t>(std::min(capacity, kIsPSFirstRead)));
    if (n < 0) throw OperationFailed();
    if (n <= 0) return false;
    if (FindAcceptStartCode(buffer.get(), n) >= 0) return true;
    if (n < kIsPSFirstRead) return false;  // the whole file was read
    std::int64_t more = stream.ReadAt(n, buffer.get() + n, static_cast<std::size_t>(capacity - n));
    if (more < 0) throw OperationFailed();
    // Codes that straddle the first piece's end are found by rescanning its last 3 bytes.
    const std::int64_t from = n - 3;
    return FindAcceptStartCode(buffer.get() + from, n + more - from) >= 0;
  });
}

// ------------------------------------------------------------ StreamDocument

StreamDocument::StreamDocument()
    : FWindow(FSource, FIndex,
              {[this](std::int64_t offset) { ShowPacket(offset); },
               [this] {
                 const std::int32_t rows = FView ? FView->VisibleRowCount() : -1;
                 return rows < 0 ? FVisibleRows : rows;
               }}),
      FReadBuffer(new std::uint8_t[kPacketReadSize + kBufferPadding]()),
      FDetails(new PacketDetails()) {}

StreamDocument::~StreamDocument() = default;

std::int64_t StreamDocument::FileSize() const {
  if (!FSource.IsOpen()) return 0;
  std::int64_t s = FSource.Size();
  return s < 0 ? 0 : s;
}

bool StreamDocument::LoadFile(const std::string& path) {
  TBusyGuard busy(FView);
  bool ok = Guarded("TForm1.LoadFile", false, [&] {
    if (FView) {
      FView->ClearHexLines();
      FView->ClearPacketDetails();
    }
    FFileName = path;
    FSource.Close();
    // A file that may not be written is still shown; only Hex Edit refuses it.
    std::string error;
    if (!FSource.Open(path, {}, error, FileStream::Mode::ReadWriteOrReadOnly)) {
      DebugError("kvr: " + error);
      throw OperationFailed();
    }
    SetScrollBarPosition(0);
    if (!IsPS(FSource)) return false;
    if (FView) FView->RefreshCaption();
    FWindow.Opened(FileSize());
    if (PackCount() > 0) {
      if (FView) FView->SelectFirstRow();
      UpdatePack(Pack(0).Offset);
    }
    if (FView) {
      FView->OpenHexView(path);
      FView->Repaint();
    }
    return true;
  });
  if (!ok) CloseStreamFile();
  return ok;
}

bool StreamDocument::CloseStreamFile() {
  return Guarded("TForm1.CloseStreamFile", false, [&] {
    FFileName.clear();
    FSource.Close();
    if (FView) FView->RefreshCaption();
    FWindow.Closed();
    if (FView) {
      FView->Repaint();
      FView->ClearHexLines();
      FView->ClearPacketDetails();
      FView->ClearSliceViews();
      FView->CloseHexView();
    }
    return true;
  });
}

bool StreamDocument::SearchNextPackPositionFromPos(std::int64_t position, std::int64_t& found) {
  return Guarded("TForm1.SearchNextPackPositionFromPos", false,
                 [&] { return IsOpen() && FIndex.Next(position, found); });
}

bool StreamDocument::SearchPreviousPackPositionFromPos(std::int64_t position, std::int64_t& found) {
  return Guarded("TForm1.SearchPreviousPackPositionFromPos", false,
                 [&] { return IsOpen() && FIndex.Previous(position, found); });
}

bool StreamDocument::SearchBackPackPositionFromPos(std::int64_t position, std::int32_t count, std::int64_t& found,
                                                   std::uint32_t& startCode) {
  return Guarded("TForm1.SearchBackPackPositionFromPos", false,
                 [&] { return IsOpen() && FIndex.Back(position, count, found, startCode); });
}

// ------------------------------------------------------- packet list rules

void StreamDocument::ListView1KeyDown(ListKey key, std::int32_t selectedRow) {
  FWindow.KeyDown(key, selectedRow, FileSize());
}

void StreamDocument::ShowPacket(std::int64_t offset) {
  if (offset >= 0) {
    UpdatePack(offset);
  } else if (FView) {
    FView->ClearPacketDetails();
    FView->ClearSliceViews();
  }
}

void StreamDocument::ListView1KeyUp(std::int32_t selectedRow) {
  Guarded("TForm1.ListView1KeyUp", [&] { FWindow.ShowRow(selectedRow); });
}

void StreamDocument::ListView1MouseDown(std::int32_t selectedRow) {
  Guarded("TForm1.ListView1MouseDown", [&] { FWindow.ShowRow(selectedRow); });
}

void StreamDocument::MyScrollMouseDown() { FWindow.ScrollBarMoved(); }

// ----------------------------------------------------------- packet details

void StreamDocument::GoToPacket(std::int64_t offset) {
  TBusyGuard busy(FView);
  Guarded("TForm1.GoToPacket", [&] {
    if (!IsOpen() || offset < 0 || offset >= FileSize()) return;
    FWindow.MoveTo(offset);
    // Near the end of the file the window would hold a few rows: it starts
    // earlier instead, so the list stays full with the packet in it.
    std::int32_t row = 0;
    if (!WindowFull() && PackCount() > 0) {
      std::int64_t from = 0;
      std::uint32_t code = 0;
      if (SearchBackPackPositionFromPos(std::max<std::int64_t>(0, offset - 4), RowCount() - PackCount(), from, code) &&
          from < offset) {
        FWindow.MoveTo(from);
        while (row + 1 < PackCount() && Pack(row).Offset < offset) ++row;
      }
    }
    if (PackCount() > 0) {
      if (FView) row == 0 ? FView->SelectFirstRow() : FView->SelectRow(row);
      UpdatePack(Pack(row).Offset);
    }
  });
}

void StreamDocument::UpdatePack(std::int64_t offset) {
  TBusyGuard busy(FView);
  Guarded("TForm1.UpdatePack", [&] {
    if (FView) FView->ClearHexLines();
    if (!IsOpen() || offset < 0) return;
    const std::int64_t n = FSource.ReadAt(offset, FReadBuffer.get(), kPacketReadSize);
    if (n < 0) throw OperationFailed();
    std::memset(FReadBuffer.get() + n, 0, kBufferPadding);
    if (n <= 0) return;
    FCurrentPackLength = GetPackLength(FReadBuffer.get(), static_cast<std::int32_t>(n));
    if (FView) {
      FView->RefreshHexView(offset);
      FView->ClearPacketDetails();
      FView->ClearSliceViews();
    }
    // A failure inside writes the debug line itself and keeps what was built.
    BuildPacketDetails(FReadBuffer.get(), static_cast<std::int32_t>(n), offset, *FDetails);
    // In a container, the headers that carry the unit follow its own.
    if (FSource.InContainer())
      AddContainerTree(FSource.File(), *FSource.Container(), offset, FDetails->Length, FDetails->Tree);
    if (FView) FView->PacketDetailsChanged(*FDetails);
  });
}

}  // namespace sv
