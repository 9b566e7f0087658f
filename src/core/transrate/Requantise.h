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

// A coefficient's reconstruction before saturation and mismatch control
// (7.4.2.3 of the video standard): (2 level + k) x weight x scale / 32, k 0
// for intra blocks and the sign of the level otherwise, truncated toward zero.
std::int32_t Dequantise(std::int32_t level, std::int32_t weight, std::int32_t quantiserScale, bool intra);

// The level at toScale whose reconstruction comes nearest the one of level
// at fromScale without passing it (truncation toward zero, as open
// requantisers do), the smallest level of that reconstruction: never larger
// in magnitude, and 0 where even 1 would pass it. Levels are clamped to what an escape can carry (+-2047).
std::int32_t RequantisedLevel(std::int32_t level, std::int32_t weight, std::int32_t fromScale, std::int32_t toScale,
                              bool intra);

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
