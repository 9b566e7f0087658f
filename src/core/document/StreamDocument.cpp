#include "document/StreamDocument.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bitstream/StringUtils.h"
#include "platform/Guard.h"

namespace sv {

namespace {

// Hourglass cursor for the life of a handler.
class BusyGuard {
 public:
  explicit BusyGuard(DocumentView* view) : view_(view) {
    if (view_) view_->BeginBusy();
  }
  ~BusyGuard() {
    if (view_) view_->EndBusy();
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  DocumentView* view_;
};

// The acceptance test usually meets a start code in the first bytes, so it
// reads a small first piece and only then the rest of the 10 MiB.
constexpr std::int64_t kIsPSFirstRead = 65536;

}  // namespace

bool IsPS(const FileStream& stream) {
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

// ------------------------------------------------------------ StreamDocument

StreamDocument::StreamDocument()
    : FPacksStorage(new TPackInfo[kMaxPackRows]()),
      FPacks(FPacksStorage.get()),
      FReadBuffer(new std::uint8_t[kDocumentBufferSize + kBufferPadding]()),
      FSecondBuffer(new std::uint8_t[kDocumentBufferSize + kBufferPadding]()),
      FDetails(new PacketDetails()) {}

StreamDocument::~StreamDocument() = default;

std::int64_t StreamDocument::FileSize() const {
  if (!FFileStream.IsOpen()) return 0;
  std::int64_t s = FFileStream.Size();
  return s < 0 ? 0 : s;
}

std::int32_t StreamDocument::TakeRowCount() {
  std::int32_t rows = FView ? FView->VisibleRowCount() : -1;
  if (rows < 0) rows = FVisibleRows;
  return std::clamp(rows, 0, kMaxPackRows);
}

std::int64_t StreamDocument::ReadIntoBuffer(std::int64_t offset, std::int64_t n) {
  if (offset < 0 || n <= 0) return 0;
  n = std::min<std::int64_t>(n, kDocumentBufferSize);
  std::int64_t r = FFileStream.ReadAt(offset, FReadBuffer.get(), static_cast<std::size_t>(n));
  if (r < 0) throw OperationFailed();
  std::memset(FReadBuffer.get() + r, 0, kBufferPadding);
  return r;
}

bool StreamDocument::LoadFile(const std::string& path) {
  BusyGuard busy(FView);
  bool ok = Guarded("TForm1.LoadFile", false, [&] {
    if (FView) {
      FView->ClearHexLines();
      FView->ClearPacketDetails();
    }
    FFileName = path;
    FFileStream.Close();
    // A file that may not be written is still shown; only Hex Edit refuses it.
    if (!FFileStream.Open(path, FileStream::Mode::ReadWriteOrReadOnly)) throw OperationFailed();
    SetScrollBarPosition(0);
    if (!IsPS(FFileStream)) return false;
    if (FView) FView->RefreshCaption();
    RefreshPosition(0);
    FLastScrollPos = 0;
    // Files under 100 bytes get the range 0..0 rather than being refused.
    const std::int64_t max = FileSize() / 100 - 1;
    FScrollBar.Max = static_cast<std::int32_t>(std::clamp<std::int64_t>(max, 0, INT_MAX));
    FScrollBar.SetPosition(0);
    NotifyScrollBar();
    if (FPackCount > 0) {
      if (FView) FView->SelectFirstRow();
      UpdatePack(FPacks[0].Offset);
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
    FFileStream.Close();
    if (FView) FView->RefreshCaption();
    {
      std::lock_guard<std::recursive_mutex> lock(FPacksLock);
      FPackCount = 0;
    }
    RefreshPosition(0);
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

void StreamDocument::RefreshPosition(std::int64_t position) {
  std::lock_guard<std::recursive_mutex> lock(FPacksLock);
  Guarded("TForm1.RefreshPosition", [&] {
    FWindowStart = position;
    FRowCount = TakeRowCount();
    if (!IsOpen()) return;
    const std::int64_t n = ReadIntoBuffer(position, kDocumentBufferSize);
    const std::uint8_t* buf = FReadBuffer.get();
    FPackCount = 0;
    std::int64_t p = 0;
    while (FPackCount < FRowCount && p <= n - 4) {
      p = FindPacketStart(buf, n, p);
      if (p < 0) break;
      TPackInfo& e = FPacks[FPackCount];
      e = TPackInfo{};
      e.Offset = position + p;
      e.Length = GetPackLength(buf + p, static_cast<std::int32_t>(n - p));
      e.StartCode = ReadBE32(buf + p);
      if (e.StartCode == kPictureStartCode) {
        FHeaderReader.SetData(buf + p, static_cast<std::int32_t>(n - p));
        Parse_picture_header(FHeaderReader, e.PictureHeader);
      }
      ++FPackCount;
      p += e.Length;
    }
  });
  FRowCount = TakeRowCount();
  if (FView) FView->RowCountChanged(FPackCount);
}

RowTexts StreamDocument::ListView1Data(std::int32_t row) {
  std::lock_guard<std::recursive_mutex> lock(FPacksLock);
  return Guarded("TForm1.ListView1Data", RowTexts{}, [&] {
    if (row < 0 || row >= FPackCount) return RowTexts{};
    return PackRowTexts(FPacks[row]);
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

void StreamDocument::NotifyScrollBar() {
  if (FView) FView->ScrollBarChanged(FScrollBar);
}

void StreamDocument::SetScrollBarPosition(std::int64_t position) {
  FScrollBar.SetPosition(position);
  NotifyScrollBar();
}

void StreamDocument::ScrollTo(std::int64_t offset) {
  FLastScrollPos = FScrollBar.SetPosition(offset / 100);
  NotifyScrollBar();
}

void StreamDocument::ListView1KeyDown(ListKey key, std::int32_t selectedRow) {
  Guarded("TForm1.ListView1KeyDown", [&] {
    if (selectedRow < 0 || key == ListKey::Other) return;
    // Positions computed from the window are 0 when it is empty.
    const bool empty = FPackCount == 0;
    const std::int64_t first = FirstOffset();
    const std::int64_t last = LastOffset();
    const std::int64_t firstBack = empty ? 0 : std::max<std::int64_t>(0, first - 4);
    std::int64_t f = 0;
    std::uint32_t code = 0;
    switch (key) {
      case ListKey::Up:
        if (selectedRow == 0 && SearchPreviousPackPositionFromPos(firstBack, f)) {
          Refill(f);
          ScrollTo(f);
        }
        break;
      case ListKey::Down: {
        const std::int64_t ref = empty ? 0 : first + 4;
        if (selectedRow == FPackCount - 1 && WindowFull() && selectedRow < FPackCount &&
            SearchNextPackPositionFromPos(ref, f)) {
          // A bare 4-byte code at the top keeps the window where it is.
          Refill(!empty && f == ref ? f - 4 : f);
          ScrollTo(f);
        }
        break;
      }
      case ListKey::PageUp:
        if (SearchBackPackPositionFromPos(firstBack, FRowCount, f, code)) {
          Refill(f);
          ScrollTo(f);
        }
        break;
      case ListKey::PageDown:
        if (WindowFull()) {
          const std::int64_t ref = empty ? 0 : last + 4;
          if (SearchNextPackPositionFromPos(ref, f)) {
            Refill(!empty && f == ref ? f - 4 : f);
            ScrollTo(f);
          }
        } else {
          SetScrollBarPosition(FLastScrollPos);
        }
        break;
      case ListKey::Home: {
        BusyGuard busy(FView);
        SetScrollBarPosition(0);
        if (SearchNextPackPositionFromPos(0, f)) {
          Refill(f);
          ScrollTo(f);
        }
        break;
      }
      case ListKey::End: {
        BusyGuard busy(FView);
        SetScrollBarPosition(FScrollBar.Max);
        if (SearchBackPackPositionFromPos(FileSize() - 4, FRowCount, f, code)) {
          Refill(f);
          ScrollTo(f);
        }
        break;
      }
      case ListKey::Other: break;
    }
    if (FView) FView->Repaint();
  });
}

void StreamDocument::ShowRowDetails(std::int32_t selectedRow) {
  if (selectedRow < 0) return;
  if (selectedRow < FPackCount) {
    UpdatePack(FPacks[selectedRow].Offset);
  } else if (FView) {
    FView->ClearPacketDetails();
    FView->ClearSliceViews();
  }
}

void StreamDocument::ListView1KeyUp(std::int32_t selectedRow) {
  Guarded("TForm1.ListView1KeyUp", [&] { ShowRowDetails(selectedRow); });
}

void StreamDocument::ListView1MouseDown(std::int32_t selectedRow) {
  Guarded("TForm1.ListView1MouseDown", [&] { ShowRowDetails(selectedRow); });
}

void StreamDocument::MyScrollMouseDown() {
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
    std::uint32_t code = 0;
    if (d == 1) {
      if (SearchPreviousPackPositionFromPos(firstBack, f)) {
        Refill(f);
        ScrollTo(f);
      }
    } else if (d == -1 || d == -10) {
      if (WindowFull()) {
        const std::int64_t ref = empty ? 0 : (d == -1 ? first : last) + 4;
        if (SearchNextPackPositionFromPos(ref, f)) {
          Refill(f);
          ScrollTo(f);
        }
      } else {
        SetScrollBarPosition(FLastScrollPos);
      }
    } else if (d == 10) {
      if (SearchBackPackPositionFromPos(firstBack, FRowCount, f, code)) {
        Refill(f);
        ScrollTo(f);
      }
    } else {
      FLastScrollPos = FScrollBar.Position;
      BusyGuard busy(FView);
      const std::int64_t at = std::int64_t{FScrollBar.Position} * 100;
      if (SearchNextPackPositionFromPos(at, f) || SearchPreviousPackPositionFromPos(at, f)) {
        Refill(f);
        ScrollTo(f);
      }
    }
    if (FView) FView->Repaint();
  });
}

// ----------------------------------------------------------- packet details

void StreamDocument::GoToPacket(std::int64_t offset) {
  BusyGuard busy(FView);
  Guarded("TForm1.GoToPacket", [&] {
    if (!IsOpen() || offset < 0 || offset >= FileSize()) return;
    Refill(offset);
    ScrollTo(offset);
    if (FPackCount > 0) {
      if (FView) FView->SelectFirstRow();
      UpdatePack(FPacks[0].Offset);
    }
  });
}

void StreamDocument::UpdatePack(std::int64_t offset) {
  BusyGuard busy(FView);
  Guarded("TForm1.UpdatePack", [&] {
    if (FView) FView->ClearHexLines();
    if (!IsOpen()) return;
    const std::int64_t n = ReadIntoBuffer(offset, kPacketReadSize);
    if (n <= 0) return;
    FCurrentPackLength = GetPackLength(FReadBuffer.get(), static_cast<std::int32_t>(n));
    if (FView) {
      FView->RefreshHexView(offset);
      FView->ClearPacketDetails();
      FView->ClearSliceViews();
    }
    // A failure inside writes the debug line itself and keeps what was built.
    BuildPacketDetails(FReadBuffer.get(), static_cast<std::int32_t>(n), offset, FHeaderReader, *FDetails);
    if (FView) FView->PacketDetailsChanged(*FDetails);
  });
}

}  // namespace sv
