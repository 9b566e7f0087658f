#include "transrate/MPEGESFrameSeparator.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bitstream/StringUtils.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "syntax/HeaderContexts.h"

namespace sv {

namespace {
constexpr std::int32_t kInitialCapacity = 0x500000;
constexpr std::int32_t kTail = 8;  // readable bytes the bit reader may touch after a frame
constexpr std::int32_t kVideoStreamId = 0xE0;
}  // namespace

TMPEGESVideoFrameSeparatorEx::TMPEGESVideoFrameSeparatorEx() {
  FBuffer = std::make_unique<TBuffer>(kInitialCapacity, 0);
}

TMPEGESVideoFrameSeparatorEx::~TMPEGESVideoFrameSeparatorEx() = default;

HRESULT TMPEGESVideoFrameSeparatorEx::SetMPEGESReceiveFunctionObj(TMPEGESReceiveFunctionObj fn) {
  return Guarded("TMPEGESVideoFrameSeparatorEx.SetMPEGESReceiveFunctionObj", E_FAIL, [&] {
    FReceiveFunctionObj = std::move(fn);
    return S_OK;
  });
}

void TMPEGESVideoFrameSeparatorEx::Reserve(std::int32_t incoming) {
  const std::int64_t need = static_cast<std::int64_t>(FBuffer->FWritePos) + incoming + kTail;
  if (need <= FBuffer->FCapacity) return;
  // Grow by half at least, so a long frame fed in tiny pieces is not copied
  // once per piece.
  const std::int64_t data = static_cast<std::int64_t>(FBuffer->GetDataSize()) + incoming + kTail;
  const std::int64_t grown =
      std::max<std::int64_t>(data, static_cast<std::int64_t>(FBuffer->FCapacity) + FBuffer->FCapacity / 2);
  const std::int64_t capped = std::min<std::int64_t>(grown, INT32_MAX);
  if (capped < data) throw std::length_error("frame above 2 GiB");
  FBuffer->SetCapacity(static_cast<std::int32_t>(capped));
}

HRESULT TMPEGESVideoFrameSeparatorEx::AddData(const std::uint8_t* data, std::int32_t size) {
  if (data == nullptr || size <= 0) return E_FAIL;
  // In pieces of at most 8 MiB, so that a frame is checked against its cap
  // before it has grown far past it.
  constexpr std::int32_t kStep = 8 << 20;
  for (std::int32_t done = 0; done < size;) {
    const std::int32_t n = std::min(kStep, size - done);
    if (AddPiece(data + done, n) != S_OK) return E_FAIL;
    done += n;
  }
  return S_OK;
}

void TMPEGESVideoFrameSeparatorEx::DropBuffered() {
  // No start code begins before the scan position.
  const std::int32_t n = std::clamp(FScanPos, 0, FBuffer->GetDataSize());
  if (n > 0) {
    FDroppedBytes += n;
    FBuffer->SetReadPos(FBuffer->FReadPos + n);
    FBuffer->Compact();
  }
  FScanPos = 0;
  FFrameStart = 0;
}

HRESULT TMPEGESVideoFrameSeparatorEx::AddPiece(const std::uint8_t* data, std::int32_t size) {
  return Guarded("TMPEGESVideoFrameSeparatorEx.AddData", E_FAIL, [&] {
    Reserve(size);
    FBuffer->Append(data, size);
    const HRESULT hr = Process();
    if (hr != S_OK) {
      DebugError(Format("kvr: Error in TMPEGESVideoFrameSeparatorEx.AddData - Process Result = $%.8X",
                         static_cast<unsigned>(hr)));
      return E_FAIL;
    }
    if (FSkipping) {
      DropBuffered();
    } else if (FBuffer->GetDataSize() - FFrameStart > kMaxFrameBytes) {
      DebugError(
          Format("kvr: Error in TMPEGESVideoFrameSeparatorEx.AddData - no frame-ending start code in %lld "
                 "bytes: the rest up to the next one is left out",
                 static_cast<long long>(kMaxFrameBytes)));
      if (FLastStartCode == 0x100) {
        FFrameCodingType = FPictureCodingType;
        FTrailing = false;
        // Up to the scan position: a start code may begin after it.
        const std::int32_t n = FScanPos - FFrameStart;
        Reserve(0);
        if (SendFrame(FBuffer->GetReadPtr() + FFrameStart, n) != S_OK) return E_FAIL;
        FBuffer->SetReadPos(FBuffer->FReadPos + FScanPos);
        FBuffer->Compact();
        FScanPos = 0;
        FFrameStart = 0;
      } else {
        DropBuffered();
      }
      FLastStartCode = 0;
      FSkipping = true;
    }
    return S_OK;
  });
}

HRESULT TMPEGESVideoFrameSeparatorEx::SendFrame(const std::uint8_t* data, std::int32_t size) {
  return Guarded("TMPEGESVideoFrameSeparatorEx.SendFrame", E_FAIL, [&] {
    if (FReceiveFunctionObj) FReceiveFunctionObj(kVideoStreamId, 0, data, size);
    return S_OK;
  });
}

HRESULT TMPEGESVideoFrameSeparatorEx::Process() {
  return Guarded("TMPEGESVideoFrameSeparatorEx.Process", E_FAIL, [&]() -> HRESULT {
    const std::int32_t size = FBuffer->GetDataSize();
    if (size <= 0) return E_FAIL;
    const std::uint8_t* d = FBuffer->GetReadPtr();
    HRESULT result = S_OK;

    while (FScanPos + 4 <= size) {
      // Find the next 00 00 01 whose fourth byte has arrived: look for the
      // 01 byte with memchr, then check the two zeros in front of it.
      const std::int32_t from = FScanPos + 2;
      const std::int32_t to = size - 1;  // index of the 01 byte must be below this
      const void* hit = std::memchr(d + from, 0x01, static_cast<std::size_t>(to - from));
      if (hit == nullptr) {
        FScanPos = size - 3;
        break;
      }
      const std::int32_t s = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - d) - 2;
      if (d[s] != 0 || d[s + 1] != 0) {
        FScanPos = s + 1;
        continue;
      }
      FScanPos = s;
      const std::uint8_t code = d[s + 3];
      const bool isPicture = code == 0x00;
      const bool endsFrame = isPicture || code == 0xB3 || code == 0xB7 || code == 0xB8;
      if (isPicture && s + 6 > size) break;  // wait for picture_coding_type
      if (FSkipping) {
        if (!endsFrame) {
          FScanPos = s + 1;
          continue;
        }
        // What lay before belongs to no frame.
        FDroppedBytes += s - FFrameStart;
        FFrameStart = s;
        FSkipping = false;
      }
      if (endsFrame && FLastStartCode == 0x100) {
        FFrameCodingType = FPictureCodingType;
        FTrailing = false;
        const HRESULT hr = SendFrame(d + FFrameStart, FScanPos - FFrameStart);
        if (hr != S_OK) {
          DebugError(Format("kvr: Error in TMPEGESVideoFrameSeparatorEx.Process - SendFrame Result = $%.8X",
                             static_cast<unsigned>(hr)));
          result = E_FAIL;
          break;
        }
        FFrameStart = FScanPos;
        if (code != 0xB8) FNewGOP = false;
      }
      switch (code) {
        case 0x00: {
          // The header's first 6 bytes are here, picture_coding_type among
          // them; what lies past them reads 0 and is not wanted.
          TPictureHeader ph;
          syntax::ReadUnit(d + s, 6, &syntax::picture_header, ph);
          FPictureCodingType = ph.picture_coding_type;
          FLastStartCode = 0x100;
          break;
        }
        case 0xB3: FLastStartCode = 0x1B3; break;
        case 0xB7: FLastStartCode = 0x1B7; break;
        case 0xB8:
          FNewGOP = true;
          FLastStartCode = 0x1B8;
          break;
        default: break;
      }
      FScanPos += 4;
    }

    if (FFrameStart > 0) {
      FBuffer->SetReadPos(FBuffer->FReadPos + FFrameStart);
      FBuffer->Compact();
      FScanPos -= FFrameStart;
      FFrameStart = 0;
    }
    return result;
  });
}

HRESULT TMPEGESVideoFrameSeparatorEx::Flush() {
  return Guarded("TMPEGESVideoFrameSeparatorEx.Flush", E_FAIL, [&]() -> HRESULT {
    const std::int32_t size = FBuffer->GetDataSize();
    const std::int32_t count = size - FFrameStart;
    HRESULT hr = S_OK;
    if (FSkipping) {
      FDroppedBytes += std::max(count, 0);
    } else if (count > 0) {
      // The bytes handed on are followed by the buffer's free room.
      Reserve(0);
      const std::uint8_t* d = FBuffer->GetReadPtr();
      if (FLastStartCode == 0x100) {
        FFrameCodingType = FPictureCodingType;
        FTrailing = false;
      } else {
        FFrameCodingType = 0;
        FTrailing = true;
      }
      hr = SendFrame(d + FFrameStart, count);
      FTrailing = false;
    }
    FBuffer->Clear();
    FFrameStart = 0;
    FScanPos = 0;
    FLastStartCode = 0;
    FSkipping = true;
    return hr;
  });
}

}  // namespace sv
