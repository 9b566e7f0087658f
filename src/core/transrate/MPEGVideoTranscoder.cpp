#include "transrate/MPEGVideoTranscoder.h"

#include <cstring>
#include <iterator>

#include "bitstream/BitStream4.h"
#include "bitstream/StringUtils.h"
#include "bitstream/VLC_Table_Builder.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "transrate/RateDistortion.h"
#include "transrate/TranscodeWalk.h"

namespace sv {

void TTranscodeState::DefaultMatrices() { syntax::SetDefaultMatrices(matrix); }

TMPEGVideoTranscoder::TMPEGVideoTranscoder() = default;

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
    std::memset(FBucketBits, 0, sizeof FBucketBits);
    FStuffingBits = 0;
    FFrameClean = false;
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FReader.SetData(data, size) != S_OK) return E_FAIL;
    bool ok;
    const TGuardedFailureWatch watch;  // an inner operation may fail and be swallowed
    TCutMap* map = FCutMap;
    FCutMap = nullptr;  // one frame only
    // Positions are kept in 32 bits.
    if (map != nullptr && static_cast<std::int64_t>(size) * 8 + 64 < (std::int64_t{1} << 32)) {
      map->Begin(size);
      auto record = [&](auto mode) {
        transcode::Walker<decltype(mode)::value> walker(*this, FReader, FWriter, map);
        ok = walker.Frame(static_cast<int>(kind) + 1, op);
        map->FEnd = transcode::RecordPosition(FReader);
        FFrameClean = ok && walker.GetSink().FClean && FReader.FFailures == 0 && !watch.Failed();
      };
      if (FRecordBuckets)
        record(std::integral_constant<transcode::TWalkMode, transcode::TWalkMode::Record>{});
      else
        record(std::integral_constant<transcode::TWalkMode, transcode::TWalkMode::RecordRanks>{});
      map->FUsable = FFrameClean && static_cast<std::int64_t>(map->FEnd) <= static_cast<std::int64_t>(size) * 8 + 32;
    } else {
      if (map != nullptr) map->FUsable = false;
      transcode::Walker<transcode::TWalkMode::Analyse> walker(*this, FReader, FWriter);
      ok = walker.Frame(static_cast<int>(kind) + 1, op);
      FFrameClean = ok && walker.GetSink().FClean && FReader.FFailures == 0 && !watch.Failed();
    }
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

HRESULT TMPEGVideoTranscoder::WalkHeaders(const std::uint8_t* data, std::int32_t size) {
  return Guarded("TMPEGVideoTranscoder.WalkHeaders", E_FAIL, [&]() -> HRESULT {
    if (FReader.SetData(data, size) != S_OK) return E_FAIL;
    transcode::Walker<transcode::TWalkMode::Headers> walker(*this, FReader, FWriter);
    return walker.Frame(1, "WalkHeaders") ? S_OK : E_FAIL;
  });
}

HRESULT TMPEGVideoTranscoder::Cut(Kind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                                  std::int32_t& dstSize, std::int32_t cutLevel, const char* op) {
  const std::string where = std::string("TMPEGVideoTranscoder.") + op;
  return Guarded(where.c_str(), E_FAIL, [&]() -> HRESULT {
    FCutLevel = cutLevel;
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FReader.SetData(src, srcSize) != S_OK) return E_FAIL;
    if (FWriter.SetDestination(dst, dstSize) != S_OK) return E_FAIL;
    transcode::Walker<transcode::TWalkMode::Cut> walker(*this, FReader, FWriter);
    if (!walker.Frame(static_cast<int>(kind) + 1, op)) return E_FAIL;
    FWriter.AlignToByte();
    dstSize = FWriter.BytesWritten();
    return S_OK;
  });
}

HRESULT TMPEGVideoTranscoder::RequantiseCut(std::int32_t pictureType, const std::uint8_t* src, std::uint8_t* dst,
                                            std::int32_t srcSize, std::int32_t& dstSize, std::int32_t threshold,
                                            TRequantCounts* counts, const TCutMap* record) {
  return Guarded("TMPEGVideoTranscoder.RequantiseCut", E_FAIL, [&]() -> HRESULT {
    if (pictureType < 1 || pictureType > 3) return E_FAIL;
    FRequantThreshold = threshold;
    FRequantMap = record;
    FRequantCounts = {};
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FReader.SetData(src, srcSize) != S_OK) return E_FAIL;
    if (FWriter.SetDestination(dst, dstSize) != S_OK) return E_FAIL;
    const TGuardedFailureWatch watch;
    transcode::Walker<transcode::TWalkMode::Requantise> walker(*this, FReader, FWriter);
    const bool ended = walker.Frame(pictureType, "RequantiseCut");
    // Anything but a clean walk is handed back for the plain cut.
    if (!ended || !walker.GetSink().FClean || FReader.FFailures != 0 || watch.Failed() || FWriter.FOverflow)
      return E_FAIL;
    if (!FWriter.AlignToByte()) return E_FAIL;
    dstSize = FWriter.BytesWritten();
    FRequantCounts = walker.GetSink().FCounts;
    if (counts != nullptr) *counts = FRequantCounts;
    return S_OK;
  });
}

HRESULT TMPEGVideoTranscoder::CutLevelsByMap(const TCutMap& map, const std::uint8_t* src, std::uint8_t* dst,
                                             std::int32_t srcSize, std::int32_t& dstSize, std::int32_t cutLevel) {
  return Guarded("TMPEGVideoTranscoder.CutLevelsByMap", E_FAIL, [&]() -> HRESULT {
    const std::int64_t n = CutByMap(map, src, srcSize, dst, dstSize, cutLevel);
    if (n < 0) return E_FAIL;
    dstSize = static_cast<std::int32_t>(n);
    return S_OK;
  });
}

}  // namespace sv
