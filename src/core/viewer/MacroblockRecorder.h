#pragma once
// What the picture view draws over a decoded picture, per macroblock: taken
// from the viewer's walk of the slices (the same walk that builds the slice
// trees), never from the decoder. Skipped macroblocks, which have no bits,
// are filled in from the address increments as the standard defines them.
#include <cstdint>
#include <vector>

#include "syntax/PictureState.h"

namespace sv {

struct TMacroblock;

struct TMacroblockInfo {
  std::int32_t address = 0;  // in the picture (field pictures: in the field)
  std::int32_t x = 0, y = 0;  // in macroblocks
  std::int32_t slice = 0;     // the slice's index in the picture
  bool intra = false, pattern = false, quant = false, forward = false, backward = false;
  bool skipped = false;
  bool damaged = false;  // the slice's damage is in it: its values past the damage are not real
  std::uint8_t quantiserScale = 0;      // the scale in force (not the code)
  std::int64_t quantiserBit = -1;       // where the quantiser_scale_code in force lies (same places as bitOffset)
  std::uint8_t dctType = 0;             // 1: field DCT
  std::uint8_t motionType = 0;          // frame_motion_type or field_motion_type (0: none coded)
  std::uint8_t vectorCount = 0;         // 0, 1 or 2 vectors per direction
  bool fieldVectors = false;            // field prediction (mv_format field)
  bool dualPrime = false;
  std::int16_t vector[2][2][2] = {};    // [r][s][t] in half samples: r first/second, s forward/backward, t x/y
  std::uint8_t fieldSelect[2][2] = {};  // motion_vertical_field_select[r][s]
  std::int8_t dmvector[2] = {};
  std::int64_t bitOffset = 0;  // in the file, once shifted; skipped: where the next one begins
  std::int64_t bitLength = 0;  // 0 for a skipped macroblock
};

class TMacroblockRecorder {
 public:
  // The hooks, in the order the walk calls them (bit positions are the
  // reader's, in bits from the start of the bytes it was given).
  void Clear();
  void SliceBegin(const TPictureState& state, std::uint32_t sliceStartCode, std::int32_t sliceIndex);
  // bit: where the element's five bits begin.
  void QuantiserScaleCode(int code, std::int64_t bit) {
    FCode = code;
    FCodeBit = bit;
  }
  void MacroblockBegin(std::int64_t bit, const TMacroblock& previous);
  // The walk met damage at bit in this slice: like a decoder, the table
  // keeps the macroblocks before it and nothing more of the slice (what
  // follows the damage is garbage, and its addresses may lie anywhere).
  // keepCurrent: the damaged macroblock's address is known, so it stays,
  // marked damaged, up to the damage.
  void Abandon(std::int64_t bit, const TMacroblock& current, bool keepCurrent);
  void Escape() { FIncrement += 33; }
  void AddressIncrement(int value) {
    FIncrement += value;
    FIncrementRead = true;
  }
  void Type(int flags);
  void DctType(int value) { FCurrent.dctType = static_cast<std::uint8_t>(value); }
  void SliceEnd(std::int64_t bit, const TMacroblock& last);

  // Adds delta to every bit place (bytes given to the walk -> file bits).
  void ShiftBits(std::int64_t delta);
  const std::vector<TMacroblockInfo>& Macroblocks() const { return FOut; }
  std::vector<TMacroblockInfo>& Macroblocks() { return FOut; }
  std::int32_t WidthInMacroblocks() const { return FMbWidth; }

 private:
  void Finish(std::int64_t bit, const TMacroblock& m);
  void DecodeVectors(const TMacroblock& m, TMacroblockInfo& info);
  void ResetPredictors();

  TPictureState FState;
  std::int32_t FMbWidth = 1;
  std::int32_t FSlice = 0;
  std::int32_t FSliceRow = 0;
  bool FFirstInSlice = true;
  bool FOpen = false;  // a macroblock is being read
  bool FAbandoned = false;
  bool FIncrementRead = false;  // the open macroblock's address is known
  int FCode = 0;
  std::int64_t FCodeBit = -1;
  int FIncrement = 0;
  std::int32_t FPrevAddress = -1;
  TMacroblockInfo FCurrent;
  TMacroblockInfo FPrevious;  // the last coded one (B skipped macroblocks copy it)
  int FPmv[2][2][2] = {};
  std::vector<TMacroblockInfo> FOut;
};

// What a requantising transrate did to a picture: per macroblock of source
// (by index), the copy's quantiser_scale where the macroblock of the same
// address in the copy has blocks at a coarser scale than the source's, else
// 0. The two are the same picture of a stream and of its copy.
std::vector<std::uint8_t> RequantisedScales(const std::vector<TMacroblockInfo>& source,
                                            const std::vector<TMacroblockInfo>& copy);

}  // namespace sv
