#pragma once
// The standard's tables that more than one walk needs, kept once.
#include <array>
#include <cstdint>

namespace sv {

// The standard's zig-zag scan (alternate_scan = 0): index in scan order of
// the coefficient at raster position row * 8 + column.
extern const std::uint8_t kZigZagScanIndex[64];

// Raster index of the coefficient at each scan position (Figures 7-2 and 7-3
// of ISO/IEC 13818-2): [alternate_scan][position].
extern const std::array<std::array<std::uint8_t, 64>, 2> kScan;

// The default intra quantiser matrix (6.3.11), in raster order.
extern const std::uint8_t kDefaultIntraMatrix[64];

// quantiser_scale from quantiser_scale_code and q_scale_type (Table 7-6);
// only the code's 5 bits are used.
std::int32_t QuantiserScaleOf(std::int32_t code, std::int32_t qScaleType);

// frame_rate_value of ISO/IEC 13818-2 Table 6-4; 0 for reserved codes.
double FrameRateFromCode(std::int32_t frameRateCode);

}  // namespace sv
