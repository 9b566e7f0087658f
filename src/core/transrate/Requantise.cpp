/*
 * Carries a level to another scale by way of its reconstruction, and turns run/level pairs back
 * into bits. TDctEncoder's constructor fills a run-by-level array from one code list, and the
 * const methods only read it. Bits and Code must choose the same case for the same arguments, or a
 * size counted with one would differ from what Put writes through the other.
 */
#include "transrate/Requantise.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "bitstream/VLCCodeLists.h"

namespace sv {

std::int32_t RequantisedLevel(std::int32_t level, std::int32_t weight, std::int32_t fromScale, std::int32_t toScale,
                              bool intra) {
  if (level == 0 || weight <= 0) return 0;
  // Works on the magnitude, so both signs round toward zero alike. Non-intra level 3 at weight 16,
  // scale 8 reconstructs to 28; at scale 16 it becomes 1, which gives 24.
  const std::int32_t q = RequantisedMagnitude(std::abs(Dequantise(level, weight, fromScale, intra)), weight, toScale, intra);
  return level < 0 ? -q : q;
}

namespace {
// "0000 01" -> bits and length.
void Parse(std::string_view text, std::uint16_t& bits, std::uint8_t& length) {
  bits = 0;
  length = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // Leading zeros survive only in length: "0000 01" gives bits 1, length 6.
    bits = static_cast<std::uint16_t>((bits << 1) | (c == '1'));
    ++length;
  }
}
}  // namespace

TDctEncoder::TDctEncoder(bool tableOne) : FTableOne(tableOne) {
  const vlc::DctCode* begin = tableOne ? std::begin(vlc::kTableB15) : std::begin(vlc::kTableB14);
  const vlc::DctCode* end = tableOne ? std::end(vlc::kTableB15) : std::end(vlc::kTableB14);
  for (const vlc::DctCode* c = begin; c != end; ++c) {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
    Parse(c->bits, bits, length);
    if (c->run == vlc::kEndOfBlock) {
      FEob = bits;
      FEobLength = length;
      continue;
    }
    // Skipped entries keep length 0, which sends the lookups to the escape.
    if (c->run == vlc::kEscape || c->run >= kRuns || c->level >= kLevels) continue;
    FCodes[static_cast<std::size_t>(c->run * kLevels + c->level)] = TCode{bits, length};
  }
}

int TDctEncoder::Bits(int run, int level, bool first) const {
  const int magnitude = std::abs(level);
  if (first && !FTableOne && run == 0 && magnitude == 1) return 2;
  if (run < kRuns && magnitude < kLevels) {
    const TCode& c = FCodes[static_cast<std::size_t>(run * kLevels + magnitude)];
    if (c.length > 0) return c.length + 1;
  }
  return 6 + 6 + 12;
}

int TDctEncoder::Code(int run, int level, bool first, std::uint32_t& raw) const {
  const int magnitude = std::abs(level);
  const std::uint32_t sign = level < 0 ? 1 : 0;
  if (first && !FTableOne && run == 0 && magnitude == 1) {
    // "10" for +1, "11" for -1; unambiguous because end of block cannot come first here.
    raw = 0x2 | sign;
    return 2;
  }
  if (run < kRuns && magnitude < kLevels) {
    const TCode& c = FCodes[static_cast<std::size_t>(run * kLevels + magnitude)];
    if (c.length > 0) {
      raw = (std::uint32_t{c.bits} << 1) | sign;
      return c.length + 1;
    }
  }
  // Escape: 000001, the run, the level in twelve bits two's complement.
  raw = (0x01u << 18) | (static_cast<std::uint32_t>(run & 63) << 12) | (static_cast<std::uint32_t>(level) & 0xFFF);
  // Run 5, level -3 gives 0x45FFD.
  return 24;
}

bool TDctEncoder::Put(TBitStreamWriter& out, int run, int level, bool first) const {
  std::uint32_t raw = 0;
  const int width = Code(run, level, first, raw);
  return out.WriteBits(raw, width);
}

bool TDctEncoder::PutEndOfBlock(TBitStreamWriter& out) const { return out.WriteBits(FEob, FEobLength); }

}  // namespace sv
