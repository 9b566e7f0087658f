#pragma once
// What a transrated copy must say about itself. The copy keeps every header
// bit for bit except the values copied as they were would state what no
// longer holds: the sequence header's bit_rate_value (with the sequence
// extension's bit_rate_extension) says the rate asked for, and every
// picture's vbv_delay says 0xFFFF (the input's instants no longer hold for
// pictures of other sizes), so a decoder's buffer model works at the new
// rate.
#include <cstdint>
#include <vector>

namespace sv {

// The bit_rate field's value for a rate: units of 400 bit/s, rounded up.
std::uint32_t BitRateUnits(std::int64_t bitsPerSecond);

// Rewrites those values in the header units of a frame before its first
// slice. When one differs, the frame is copied to scratch, rewritten there
// and data points at the copy; otherwise nothing is copied.
void DeclareRate(const std::uint8_t*& data, std::int32_t size, std::uint32_t rateUnits,
                 std::vector<std::uint8_t>& scratch);

}  // namespace sv
