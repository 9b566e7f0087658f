#pragma once
// The pieces a requantiser builds on: the level a coarser quantiser gives the
// same coefficient, and the DCT coefficient codes written back (encode
// tables built from the code lists the decoder's tables come from, escapes
// and end of block included). Dropping codes keeps the output a subsequence
// of the input's bits; a coarser quantiser writes new codes.
#include <array>
#include <cstdint>

#include "transrate/BitStreamWriter.h"

namespace sv {

// Counts of a requantising cut.
struct TRequantCounts {
  std::int64_t macroblocks = 0;  // with coded blocks
  std::int64_t requantised = 0;  // of those, written at a coarser scale
};

// A coefficient's reconstruction before saturation and mismatch control
// (7.4.2.3 of the video standard): (2 level + k) x weight x scale / 32, k 0
// for intra blocks and the sign of the level otherwise, truncated toward zero.
inline std::int32_t Dequantise(std::int32_t level, std::int32_t weight, std::int32_t quantiserScale, bool intra) {
  const std::int32_t k = intra ? 0 : (level > 0) - (level < 0);
  // C++ division truncates toward zero, as the standard's "/" does.
  return ((2 * level + k) * weight * quantiserScale) / 32;
}

// The level at toScale whose reconstruction comes nearest the one of level
// at fromScale without passing it (truncation toward zero, as open
// requantisers do), the smallest level of that reconstruction: never larger
// in magnitude, and 0 where even 1 would pass it. Levels are clamped to what an escape can carry (+-2047).
std::int32_t RequantisedLevel(std::int32_t level, std::int32_t weight, std::int32_t fromScale, std::int32_t toScale,
                              bool intra);

// The magnitude RequantisedLevel gives for a reconstruction of magnitude
// target, at step = weight x toScale (the form the requantising cut calls
// for every coefficient, with target worked out once).
inline std::int32_t RequantisedMagnitude(std::int32_t target, std::int32_t weight, std::int32_t toScale, bool intra) {
  const std::int32_t step = weight * toScale;
  if (target <= 0 || step <= 0) return 0;
  // The largest magnitude whose reconstruction does not pass the target:
  // intra, q w s / 16 truncated <= target, so q w s < 16 (target + 1);
  // non-intra, (2q + 1) w s / 32 truncated <= target likewise.
  std::int32_t q = intra ? (16 * (target + 1) - 1) / step : (((32 * (target + 1) - 1) / step - 1) / 2);
  q = q < 0 ? 0 : q > 2047 ? 2047 : q;
  // Where two levels give the same reconstruction (a step below one unit
  // per level), the smaller costs fewer bits.
  if (step < 16 && q > 0) {
    const std::int32_t r = Dequantise(q, weight, toScale, intra);
    while (q > 0 && Dequantise(q - 1, weight, toScale, intra) == r) --q;
  }
  return q;
}

// The codes of one DCT coefficient table: Table B-14 (tableOne false) or
// B-15 (an intra block of a picture with intra_vlc_format 1).
class TDctEncoder {
 public:
  explicit TDctEncoder(bool tableOne);

  // The bits of (run, level), its sign included: the table's code where it
  // has one, else the escape (6 bits, then run in 6 bits and level in 12).
  // first: the first coefficient of a non-intra block, where B-14 codes run
  // 0 and level +-1 as "1s". level must be non-zero, |level| <= 2047, run
  // 0..63.
  int Bits(int run, int level, bool first) const;
  // The same code's bits (right-aligned, at most 24) and width.
  int Code(int run, int level, bool first, std::uint32_t& raw) const;
  bool Put(TBitStreamWriter& out, int run, int level, bool first) const;
  bool PutEndOfBlock(TBitStreamWriter& out) const;
  int EndOfBlockBits() const { return FEobLength; }

 private:
  struct TCode {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;  // without the sign; 0: no code
  };
  // Codes by run (0..31) and level (1..40), enough for both tables.
  static constexpr int kRuns = 32, kLevels = 41;
  std::array<TCode, kRuns * kLevels> FCodes{};
  std::uint16_t FEob = 0;
  std::uint8_t FEobLength = 0;
  bool FTableOne;
};

}  // namespace sv
