/*
 * Scans a frame's header units up to its first slice, notes each field whose value differs from
 * the wanted one, and only then copies the frame and overwrites those fields. Fields keep their
 * width and place, so the frame's size and every other bit stay the same. The input bytes are
 * never written to.
 */
#include "transrate/DeclaredRate.h"

#include <algorithm>
#include <cstring>

#include "headers/Headers.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"

namespace sv {

namespace {

struct TPatch {
  std::int64_t bit;
  int width;
  std::uint32_t value;
};

// Clears bits as well as setting them, since the old value is still there. Bit 10, for example, is
// mask 0x20 of byte 1.
void PutBits(std::uint8_t* d, std::int64_t bit, int width, std::uint32_t v) {
  for (int k = 0; k < width; ++k) {
    const std::int64_t at = bit + k;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (at & 7));
    if ((v >> (width - 1 - k)) & 1u)
      d[at >> 3] |= mask;
    else
      d[at >> 3] &= static_cast<std::uint8_t>(~mask);
  }
}

}  // namespace

// Zero or negative rates give 1 unit, and 1000001 bit/s gives 2501. The cap is 30 bits, the two
// header fields together.
std::uint32_t BitRateUnits(std::int64_t bitsPerSecond) {
  const std::int64_t units = (std::max<std::int64_t>(bitsPerSecond, 1) + 399) / 400;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(units, (std::int64_t{1} << 30) - 1));
}

// When data is redirected it points into scratch, so it holds only until scratch is next changed.
void DeclareRate(const std::uint8_t*& data, std::int32_t size, std::uint32_t rateUnits,
                 std::vector<std::uint8_t>& scratch) {
  std::vector<TPatch> patches;
  syntax::TBitCursor r(data, size);
  const auto want = [&](std::int64_t at, std::int64_t place, int width, std::uint32_t value) {
    if (place < 0) return;
    r.SetPos(at + place);
    if (r.Next(width) != value) patches.push_back({at + place, width, value});
  };
  // The units before the first slice; each is walked from its start code
  // to the next one by the header syntax, which says where its elements lie.
  for (std::int64_t at = r.NextStartCode(0); at + 32 <= r.Size();) {
    const std::int64_t end = r.NextStartCode(at + 32);
    const std::uint8_t* unit = data + at / 8;
    const std::uint8_t code = unit[3];
    if (code >= 0x01 && code <= 0xAF) break;
    const std::int64_t n = (end - at) / 8;
    int width = 0;
    if (code == 0xB3) {
      const std::int64_t p =
          syntax::ElementPlace(unit, n, &syntax::sequence_header<syntax::TPlaceContext>, "bit_rate_value", &width);
      // The low 18 bits go here and the rest in the extension: 300000 units split into 37856 and
      // 1.
      want(at, p, width, rateUnits & 0x3FFFF);
    } else if (code == 0xB5 && n > 4 && (unit[4] >> 4) == kSequenceExtensionId) {
      const std::int64_t p = syntax::ElementPlace(unit, n, &syntax::sequence_extension<syntax::TPlaceContext>,
                                                  "bit_rate_extension", &width);
      want(at, p, width, rateUnits >> 18);
    } else if (code == 0x00) {
      const std::int64_t p =
          syntax::ElementPlace(unit, n, &syntax::picture_header<syntax::TPlaceContext>, "vbv_delay", &width);
      want(at, p, width, 0xFFFF);
    }
    at = end;
  }
  if (patches.empty()) return;
  scratch.assign(data, data + size);
  for (const TPatch& p : patches) PutBits(scratch.data(), p.bit, p.width, p.value);
  data = scratch.data();
}

}  // namespace sv
