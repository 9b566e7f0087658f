#include "syntax/Tables.h"

#include <array>

namespace sv {

const std::uint8_t kZigZagScanIndex[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

double FrameRateFromCode(std::int32_t frameRateCode) {
  switch (frameRateCode) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 0.0;
  }
}

// Table 6-6's default intra matrix, in raster order.
const std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

namespace {
std::array<std::array<std::uint8_t, 64>, 2> MakeScans() {
  std::array<std::array<std::uint8_t, 64>, 2> scans{};
  // Zig-zag: the inverse of the header parsers' raster -> scan table.
  for (int raster = 0; raster < 64; ++raster) scans[0][kZigZagScanIndex[raster]] = static_cast<std::uint8_t>(raster);
  scans[1] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
              4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
              52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
  return scans;
}
}  // namespace

const std::array<std::array<std::uint8_t, 64>, 2> kScan = MakeScans();

std::int32_t QuantiserScaleOf(std::int32_t code, std::int32_t qScaleType) {
  static constexpr std::uint8_t kNonLinear[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                                  24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  code &= 31;
  return qScaleType ? kNonLinear[code] : 2 * code;
}

}  // namespace sv
