#include "transrate/MPEGVideoTranscoder.h"

#include <cstring>
#include <iterator>

#include "bitstream/BitStream4.h"
#include "bitstream/StringUtils.h"
#include "bitstream/VLC_Table_Builder.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "transrate/TranscodeWalk.h"

namespace sv {

std::atomic<std::int64_t> gTranscoderMotionVectors{0};

namespace {
template <class Entry>
void FillShort(std::array<Entry, 256>& out, const Entry* table) {
  for (std::uint32_t hi = 0; hi < 256; ++hi) {
    const Entry e = table[hi << 8];
    out[hi] = e;
    if (e.length == 0 || e.length > 8) out[hi].length = 0;  // look in the big table
  }
}
}  // namespace

TMPEGVideoTranscoder::TMPEGVideoTranscoder() {
  FReader = std::make_unique<TBitStream4>();
  FB14 = std::make_unique<TB14VLCTableBuilder>();
  FB15 = std::make_unique<TB15VLCTableBuilder>();
  FCBP = std::make_unique<TCBPTableBuilder>();
  FMV = std::make_unique<TMVTableBuilder>();
  FShort = std::make_unique<TShortTables>();
  FillShort(FShort->b14, FB14->Table());
  FillShort(FShort->b15, FB15->Table());
  FillShort(FShort->cbp, FCBP->Table());
  FillShort(FShort->mv, FMV->Table());
}

TMPEGVideoTranscoder::~TMPEGVideoTranscoder() = default;

HRESULT TMPEGVideoTranscoder::DecodeFrame(const std::uint8_t* data, std::int32_t size) {
  return Analyse(Kind::I, data, size, "DecodeFrame");
}
HRESULT TMPEGVideoTranscoder::SetPFrame(const std::uint8_t* data, std::int32_t size) {
  return Analyse(Kind::P, data, size, "SetPFrame");
}
HRESULT TMPEGVideoTranscoder::SetBFrame(const std::uint8_t* data, std::int32_t size) {
  return Analyse(Kind::B, data, size, "SetBFrame");
}

HRESULT TMPEGVideoTranscoder::DirectCutLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                                              std::int32_t& dstSize, std::int32_t cutLevel) {
  return Cut(Kind::I, src, dst, srcSize, dstSize, cutLevel, "DirectCutLevels");
}
HRESULT TMPEGVideoTranscoder::DirectCutPLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                                               std::int32_t& dstSize, std::int32_t cutLevel) {
  return Cut(Kind::P, src, dst, srcSize, dstSize, cutLevel, "DirectCutPLevels");
}
HRESULT TMPEGVideoTranscoder::DirectCutBLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                                               std::int32_t& dstSize, std::int32_t cutLevel) {
  return Cut(Kind::B, src, dst, srcSize, dstSize, cutLevel, "DirectCutBLevels");
}

HRESULT TMPEGVideoTranscoder::Analyse(Kind kind, const std::uint8_t* data, std::int32_t size, const char* op) {
  const std::string where = std::string("TMPEGVideoTranscoder.") + op;
  return Guarded(where.c_str(), E_FAIL, [&]() -> HRESULT {
    std::memset(FLevelBits, 0, sizeof FLevelBits);
    FLevelCount = 0;
    FFirstCodeBits = 0;
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FReader->SetData(data, size) != S_OK) return E_FAIL;
    transcode::Walker<false> walker(*this, *FReader, FWriter, *FB14, *FB15, *FCBP, *FMV);
    const bool ok = walker.Frame(static_cast<int>(kind) + 1, op);
    // Every counted code adds at least one bit: the highest rank with bits
    // is the highest rank seen.
    for (std::int32_t r = static_cast<std::int32_t>(std::size(FLevelBits)) - 1; r > 0; --r) {
      if (FLevelBits[r] != 0) {
        FLevelCount = r;
        break;
      }
    }
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT TMPEGVideoTranscoder::Cut(Kind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                                  std::int32_t& dstSize, std::int32_t cutLevel, const char* op) {
  const std::string where = std::string("TMPEGVideoTranscoder.") + op;
  return Guarded(where.c_str(), E_FAIL, [&]() -> HRESULT {
    FCutLevel = cutLevel;
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FReader->SetData(src, srcSize) != S_OK) return E_FAIL;
    if (FWriter.SetDestination(dst, dstSize) != S_OK) return E_FAIL;
    transcode::Walker<true> walker(*this, *FReader, FWriter, *FB14, *FB15, *FCBP, *FMV);
    if (!walker.Frame(static_cast<int>(kind) + 1, op)) return E_FAIL;
    FWriter.AlignToByte();
    dstSize = FWriter.BytesWritten();
    return S_OK;
  });
}

}  // namespace sv
