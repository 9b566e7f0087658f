#pragma once
// Walks one frame (headers, picture, slices, macroblocks, blocks) in one of
// two modes: analysis counts the bits of the n-th AC coefficient code of all
// blocks into FLevelBits; cut copies every element through the bit writer
// and leaves out the AC codes past the cut level. Nothing is requantised:
// kept codes are copied bit for bit.
#include <array>
#include <cstdint>

#include "bitstream/BitStream4.h"
#include "bitstream/VLC_Table_Builder.h"
#include "platform/Result.h"
#include "syntax/PictureState.h"
#include "syntax/StreamState.h"
#include "transrate/BitStreamWriter.h"
#include "transrate/Requantise.h"

namespace sv {

class TCutMap;

// Header values the walk keeps from frame to frame; until a stream's own
// headers arrive, those of a 4:2:0 progressive frame picture.
struct TTranscodeState : TPictureState {
  TTranscodeState() {
    chroma_format = 1;
    for (auto& s : f_code)
      for (auto& t : s) t = 15;
    picture_structure = 3;
    frame_pred_frame_dct = 1;
    DefaultMatrices();
  }
  // Quantiser matrices in raster order: [0] intra, [1] non-intra, [2] chroma
  // intra, [3] chroma non-intra (the chroma ones matter in 4:2:2 and 4:4:4).
  std::uint8_t matrix[4][64];
  // What a sequence header without matrices sets.
  void DefaultMatrices();
  // The headers read so far; the fields above are taken from it.
  syntax::TStreamState stream;
};

// Each worker thread has its own transcoder, and writes its counters and its
// reader's position at every code: aligned to a cache line (with the reader
// inside, not in a small allocation of its own) so that two workers never
// write to one line. Sharing one cost a third of the two-thread time.
class alignas(64) TMPEGVideoTranscoder {
 public:
  TMPEGVideoTranscoder();
  ~TMPEGVideoTranscoder();
  TMPEGVideoTranscoder(const TMPEGVideoTranscoder&) = delete;
  TMPEGVideoTranscoder& operator=(const TMPEGVideoTranscoder&) = delete;

  // Analysis of an I, P or B frame. The frame must be followed in memory by
  // at least 8 readable bytes.
  HRESULT DecodeFrame(const std::uint8_t* data, std::int32_t size);
  HRESULT SetPFrame(const std::uint8_t* data, std::int32_t size);
  HRESULT SetBFrame(const std::uint8_t* data, std::int32_t size);

  // Reads only the headers of a frame: FState becomes what an analysis of
  // the frame would leave (the slices change none of it).
  HRESULT WalkHeaders(const std::uint8_t* data, std::int32_t size);

  // Cut pass: dstSize is the capacity of dst on entry and the bytes written
  // on success; it is left unchanged on failure.
  HRESULT DirectCutLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize, std::int32_t& dstSize,
                          std::int32_t cutLevel);
  HRESULT DirectCutPLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize, std::int32_t& dstSize,
                           std::int32_t cutLevel);
  HRESULT DirectCutBLevels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize, std::int32_t& dstSize,
                           std::int32_t cutLevel);

  // The next analysis pass also records into map how a cut of the frame
  // would go (map must live until then; one frame only).
  void SetCutMap(TCutMap* map) { FCutMap = map; }
  // The cut of a frame from the record of its analysis, the same bytes as
  // the full cut at cutLevel. src must be the analysed bytes, followed by at
  // least 16 readable bytes. E_FAIL (dstSize unchanged) when the record is
  // not usable or the output does not fit; the caller then cuts by walking.
  HRESULT CutLevelsByMap(const TCutMap& map, const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                         std::int32_t& dstSize, std::int32_t cutLevel);

  // The cut of a frame (type 1, 2, 3) that keeps the codes whose bucket is
  // at least threshold, or, for a macroblock where that costs less
  // distortion for its bits, writes it at a coarser quantiser_scale (see
  // RequantiseSink.h). Headers as DirectCutLevels; counts, when given, take
  // the macroblocks written and requantised; record, when given, is the
  // frame's cut map with its buckets (see FRequantMap).
  HRESULT RequantiseCut(std::int32_t pictureType, const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize,
                        std::int32_t& dstSize, std::int32_t threshold, TRequantCounts* counts = nullptr,
                        const TCutMap* record = nullptr);
  std::int32_t FRequantThreshold = 0;
  // Non-zero: no choice, every macroblock with blocks is written at this
  // quantiser_scale_code (or at its own, where that is coarser), with the
  // codes the threshold keeps.
  std::int32_t FRequantForcedScale = 0;
  // The record RequantiseCut was given for its frame (null: none): the
  // plain option of each block is the cut it records, so its buckets are
  // taken from there instead of being worked out again.
  const TCutMap* FRequantMap = nullptr;
  TRequantCounts FRequantCounts;

  // True when the last cut pass ran out of room in dst.
  bool Overflowed() const { return FWriter.FOverflow; }

  // Statistics of the last analysis pass.
  std::int32_t FLevelBits[256] = {};
  std::int32_t FLevelCount = 0;
  // The last analysis walked every slice and block without damage.
  bool FFrameClean = false;
  // Part of FLevelBits[1] that a cut at level 0 keeps all the same: the
  // first code of non-intra blocks not coded with the short first code
  // (a non-intra block must hold at least one coefficient).
  std::int32_t FFirstCodeBits = 0;
  std::int32_t FCutLevel = 0;
  // Bits of the ranked AC codes by rate-distortion slope bucket (see
  // RateDistortion.h), and the zero stuffing before start codes, of the
  // last analysis pass that recorded a cut map.
  std::int64_t FBucketBits[256] = {};
  std::int64_t FStuffingBits = 0;
  // Whether a recording analysis works out the buckets (only the
  // rate-distortion allocation needs them).
  bool FRecordBuckets = true;

  TTranscodeState FState;

 private:
  enum class Kind { I, P, B };
  HRESULT Analyse(Kind kind, const std::uint8_t* data, std::int32_t size, const char* where);
  HRESULT Cut(Kind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcSize, std::int32_t& dstSize,
              std::int32_t cutLevel, const char* where);
  // Frame walk; true when it ended at the end of the data.
  template <bool Writing>
  bool WalkFrame(Kind kind, const char* opName);

  TBitStream4 FReader;
  TBitStreamWriter FWriter;
  TCutMap* FCutMap = nullptr;
};

}  // namespace sv
