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

std::uint32_t BitsAt(const std::uint8_t* d, std::int64_t bit, int width) {
  std::uint32_t v = 0;
  for (int k = 0; k < width; ++k) v = (v << 1) | ((d[(bit + k) >> 3] >> (7 - ((bit + k) & 7))) & 1u);
  return v;
}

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

std::uint32_t BitRateUnits(std::int64_t bitsPerSecond) {
  const std::int64_t units = (std::max<std::int64_t>(bitsPerSecond, 1) + 399) / 400;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(units, (std::int64_t{1} << 30) - 1));
}

void DeclareRate(const std::uint8_t*& data, std::int32_t size, std::uint32_t rateUnits,
                 std::vector<std::uint8_t>& scratch) {
  std::vector<TPatch> patches;
  const auto want = [&](std::int64_t at, std::int64_t place, int width, std::uint32_t value) {
    if (place < 0) return;
    const std::int64_t bit = at * 8 + place;
    if (BitsAt(data, bit, width) != value) patches.push_back({bit, width, value});
  };
  // The units before the first slice; each is walked from its start code
  // to the next one by the header syntax, which says where its elements lie.
  for (std::int32_t i = 0; i + 4 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::uint8_t code = data[i + 3];
    if (code >= 0x01 && code <= 0xAF) break;
    std::int32_t end = i + 4;
    while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) ++end;
    if (end + 3 > size) end = size;
    const std::uint8_t* unit = data + i;
    const std::int64_t n = end - i;
    int width = 0;
    if (code == 0xB3) {
      const std::int64_t p =
          syntax::ElementPlace(unit, n, &syntax::sequence_header<syntax::TPlaceContext>, "bit_rate_value", &width);
      want(i, p, width, rateUnits & 0x3FFFF);
    } else if (code == 0xB5 && n > 4 && (unit[4] >> 4) == kSequenceExtensionId) {
      const std::int64_t p = syntax::ElementPlace(unit, n, &syntax::sequence_extension<syntax::TPlaceContext>,
                                                  "bit_rate_extension", &width);
      want(i, p, width, rateUnits >> 18);
    } else if (code == 0x00) {
      const std::int64_t p =
          syntax::ElementPlace(unit, n, &syntax::picture_header<syntax::TPlaceContext>, "vbv_delay", &width);
      want(i, p, width, 0xFFFF);
    }
    i = end - 1;
  }
  if (patches.empty()) return;
  scratch.assign(data, data + size);
  for (const TPatch& p : patches) PutBits(scratch.data(), p.bit, p.width, p.value);
  data = scratch.data();
}

}  // namespace sv
