#include "document/PacketWindow.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bitstream/StringUtils.h"
#include "document/PacketIndex.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {

const char* StartCodeName(std::uint32_t startCode) {
  switch (startCode) {
    case kPictureStartCode: return "PICTURE_START_CODE";
    case kSequenceHeaderCode: return "SEQUENCE_HEADER_CODE";
    case kGroupStartCode: return "GROUP_START_CODE";
    case kSequenceEndCode: return "SEQUENCE_END_CODE";
    default: return "";
  }
}

const char* CodingTypeName(std::uint32_t pictureCodingType) {
  switch (pictureCodingType) {
    case kIntraCoded: return "I";
    case kPredictiveCoded: return "P";
    case kBidirectionallyCoded: return "B";
    default: return "Unknown";
  }
}

RowTexts PackRowTexts(const TPackInfo& pack) {
  RowTexts t;
  t[0] = OffsetToHex(pack.Offset);
  t[1] = std::to_string(pack.Length);
  t[2] = StartCodeName(pack.StartCode);
  if (pack.StartCode == kPictureStartCode) {
    t[3] = CodingTypeName(pack.PictureHeader.picture_coding_type);
    t[4] = std::to_string(pack.PictureHeader.temporal_reference);
  }
  return t;
}

std::int32_t FileScrollBar::SetPosition(std::int64_t p) {
  Position = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, Min, std::max(Min, Max)));
  return Position;
}

TPacketWindow::TPacketWindow(const TByteSource& file, const TPacketIndex& index, THooks hooks)
    : FFile(file),
      FIndex(index),
      FHooks(std::move(hooks)),
      FPacks(new TPackInfo[kMaxPackRows]()),
      FBuffer(new std::uint8_t[kDocumentBufferSize + kBufferPadding]()) {}

TPacketWindow::~TPacketWindow() = default;

std::int32_t TPacketWindow::TakeRowCount() { return std::clamp(FHooks.rowCount(), 0, kMaxPackRows); }

bool TPacketWindow::Next(std::int64_t position, std::int64_t& found) {
  return Guarded("TForm1.SearchNextPackPositionFromPos", false,
                 [&] { return FFile.IsOpen() && FIndex.Next(position, found); });
}

bool TPacketWindow::Previous(std::int64_t position, std::int64_t& found) {
  return Guarded("TForm1.SearchPreviousPackPositionFromPos", false,
                 [&] { return FFile.IsOpen() && FIndex.Previous(position, found); });
}

bool TPacketWindow::Back(std::int64_t position, std::int32_t count, std::int64_t& found) {
  std::uint32_t code = 0;
  return Guarded("TForm1.SearchBackPackPositionFromPos", false,
                 [&] { return FFile.IsOpen() && FIndex.Back(position, count, found, code); });
}

void TPacketWindow::RefreshPosition(std::int64_t position) {
  std::lock_guard<std::recursive_mutex> lock(FPacksLock);
  Guarded("TForm1.RefreshPosition", [&] {
    FWindowStart = position;
    FRowCount = TakeRowCount();
    if (!FFile.IsOpen()) return;
    std::int64_t n = 0;
    if (position >= 0) n = FFile.ReadAt(position, FBuffer.get(), kDocumentBufferSize);
    if (n < 0) throw OperationFailed();
    std::memset(FBuffer.get() + n, 0, kBufferPadding);
    const std::uint8_t* buf = FBuffer.get();
    FPackCount = 0;
    std::int64_t p = 0;
    while (FPackCount < FRowCount && p <= n - 4) {
      p = FindPacketStart(buf, n, p);
      if (p < 0) break;
      TPackInfo& e = FPacks[static_cast<std::size_t>(FPackCount)];
      e = TPackInfo{};
      e.Offset = position + p;
      e.Length = GetPackLength(buf + p, static_cast<std::int32_t>(n - p));
      e.StartCode = ReadBE32(buf + p);
      ReadPacketHead(buf + p, n - p, e);
      ++FPackCount;
      p += e.Length;
    }
  });
  FRowCount = TakeRowCount();
  if (FView) FView->RowCountChanged(FPackCount);
}

void TPacketWindow::Opened(std::int64_t fileSize) {
  RefreshPosition(0);
  FLastScrollPos = 0;
  // Files under 100 bytes get the range 0..0 rather than being refused.
  FScrollBar.Max = static_cast<std::int32_t>(std::clamp<std::int64_t>(fileSize / 100 - 1, 0, INT_MAX));
  FScrollBar.SetPosition(0);
  NotifyScrollBar();
}

void TPacketWindow::Closed() {
  {
    std::lock_guard<std::recursive_mutex> lock(FPacksLock);
    FPackCount = 0;
  }
  RefreshPosition(0);
}

RowTexts TPacketWindow::Row(std::int32_t row) {
  std::lock_guard<std::recursive_mutex> lock(FPacksLock);
  return Guarded("TForm1.ListView1Data", RowTexts{}, [&] {
    if (row < 0 || row >= FPackCount) return RowTexts{};
    return PackRowTexts(FPacks[static_cast<std::size_t>(row)]);
  });
}

void TPacketWindow::NotifyScrollBar() {
  if (FView) FView->ScrollBarChanged(FScrollBar);
}

void TPacketWindow::SetScrollBarPosition(std::int64_t position) {
  FScrollBar.SetPosition(position);
  NotifyScrollBar();
}

void TPacketWindow::ScrollTo(std::int64_t offset) {
  FLastScrollPos = FScrollBar.SetPosition(offset / 100);
  NotifyScrollBar();
}

void TPacketWindow::MoveTo(std::int64_t offset) {
  RefreshPosition(offset);
  ScrollTo(offset);
}

void TPacketWindow::KeyDown(ListKey key, std::int32_t selectedRow, std::int64_t fileSize) {
  Guarded("TForm1.ListView1KeyDown", [&] {
    if (selectedRow < 0 || key == ListKey::Other) return;
    // Positions computed from the window are 0 when it is empty.
    const bool empty = FPackCount == 0;
    const std::int64_t first = FirstOffset();
    const std::int64_t last = LastOffset();
    const std::int64_t firstBack = empty ? 0 : std::max<std::int64_t>(0, first - 4);
    std::int64_t f = 0;
    switch (key) {
      case ListKey::Up:
        if (selectedRow == 0 && Previous(firstBack, f)) MoveTo(f);
        break;
      case ListKey::Down: {
        const std::int64_t ref = empty ? 0 : first + 4;
        if (selectedRow == FPackCount - 1 && WindowFull() && selectedRow < FPackCount && Next(ref, f)) {
          // A bare 4-byte code at the top keeps the window where it is.
          RefreshPosition(!empty && f == ref ? f - 4 : f);
          ScrollTo(f);
        }
        break;
      }
      case ListKey::PageUp:
        if (Back(firstBack, FRowCount, f)) MoveTo(f);
        break;
      case ListKey::PageDown:
        if (WindowFull()) {
          const std::int64_t ref = empty ? 0 : last + 4;
          if (Next(ref, f)) {
            RefreshPosition(!empty && f == ref ? f - 4 : f);
            ScrollTo(f);
          }
        } else {
          SetScrollBarPosition(FLastScrollPos);
        }
        break;
      case ListKey::Home: {
        TBusyGuard busy(FView);
        SetScrollBarPosition(0);
        if (Next(0, f)) MoveTo(f);
        break;
      }
      case ListKey::End: {
        TBusyGuard busy(FView);
        SetScrollBarPosition(FScrollBar.Max);
        if (Back(fileSize - 4, FRowCount, f)) MoveTo(f);
        break;
      }
      case ListKey::Other: break;
    }
    if (FView) FView->Repaint();
  });
}

void TPacketWindow::ShowRow(std::int32_t selectedRow) {
  if (selectedRow < 0) return;
  FHooks.showPacket(selectedRow < FPackCount ? FPacks[static_cast<std::size_t>(selectedRow)].Offset : -1);
}

void TPacketWindow::ScrollBarMoved() {
  Guarded("TForm1.MyScrollMouseDown", [&] {
    if (FView) {
      FView->ClearSelection();
      FView->ClearSliceViews();
      FView->ClearHexLines();
    }
    const bool empty = FPackCount == 0;
    const std::int64_t first = FirstOffset();
    const std::int64_t last = LastOffset();
    const std::int64_t firstBack = empty ? 0 : std::max<std::int64_t>(0, first - 4);
    const std::int64_t d = std::int64_t{FLastScrollPos} - FScrollBar.Position;
    std::int64_t f = 0;
    if (d == 1) {
      if (Previous(firstBack, f)) MoveTo(f);
    } else if (d == -1 || d == -10) {
      if (WindowFull()) {
        if (Next(empty ? 0 : (d == -1 ? first : last) + 4, f)) MoveTo(f);
      } else {
        SetScrollBarPosition(FLastScrollPos);
      }
    } else if (d == 10) {
      if (Back(firstBack, FRowCount, f)) MoveTo(f);
    } else {
      FLastScrollPos = FScrollBar.Position;
      TBusyGuard busy(FView);
      const std::int64_t at = std::int64_t{FScrollBar.Position} * 100;
      if (Next(at, f) || Previous(at, f)) MoveTo(f);
    }
    if (FView) FView->Repaint();
  });
}

}  // namespace sv
