// The fast start-code scans against the plain definition: a packet start is
// any position p (p + 4 <= n) holding 00 00 01 followed by 00, B3, B7 or B8.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "headers/PackInfo.h"

namespace sv {
namespace {

bool StartsPacket(const std::vector<std::uint8_t>& d, std::size_t p) {
  return p + 4 <= d.size() && d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 &&
         (d[p + 3] == 0 || d[p + 3] == 0xB3 || d[p + 3] == 0xB7 || d[p + 3] == 0xB8);
}

// Random bytes rich in 00 and 01 with planted codes of every kind, also
// overlapping and at both ends.
std::vector<std::uint8_t> Noise(std::mt19937& rng, std::size_t n) {
  const std::uint8_t alphabet[] = {0, 0, 0, 1, 1, 0xB3, 0xB7, 0xB8, 0xB5, 0x01, 0x42};
  std::vector<std::uint8_t> d(n);
  for (auto& b : d) b = alphabet[rng() % sizeof alphabet];
  return d;
}

TEST(PacketStartScan, AgreesWithTheDefinitionForwardBackwardAndForLengths) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = rng() % 300;
    const auto d = Noise(rng, n);
    const auto sn = static_cast<std::int64_t>(n);
    for (std::int64_t from = 0; from <= sn; ++from) {
      std::int64_t expected = -1;
      for (std::size_t p = static_cast<std::size_t>(from); p < n; ++p)
        if (StartsPacket(d, p)) {
          expected = static_cast<std::int64_t>(p);
          break;
        }
      ASSERT_EQ(FindPacketStart(d.data(), sn, from), expected) << "n " << n << " from " << from;

      std::int64_t back = -1;
      for (std::int64_t p = std::min(from, sn - 1); p >= 0; --p)
        if (StartsPacket(d, static_cast<std::size_t>(p))) {
          back = p;
          break;
        }
      ASSERT_EQ(FindPacketStartBackward(d.data(), sn, from), back) << "n " << n << " from " << from;
    }
    std::int64_t accept = -1;
    for (std::size_t p = 0; p + 4 <= n; ++p)
      if (StartsPacket(d, p) && d[p + 3] != 0xB7) {
        accept = static_cast<std::int64_t>(p);
        break;
      }
    ASSERT_EQ(FindAcceptStartCode(d.data(), sn), accept);
    if (n > 0) {
      std::int32_t length = static_cast<std::int32_t>(n);
      for (std::size_t k = 1; k + 4 <= n; ++k)
        if (StartsPacket(d, k)) {
          length = static_cast<std::int32_t>(k);
          break;
        }
      ASSERT_EQ(GetPackLength(d.data(), static_cast<std::int32_t>(n)), length);
    }
  }
}

}  // namespace
}  // namespace sv
