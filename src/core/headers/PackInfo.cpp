#include "headers/PackInfo.h"

#include <cstring>

namespace sv {

namespace {

// Every start code has its 0x01 byte at p + 2, so the scans look for 0x01
// bytes with memchr/memrchr (memory speed) and check the bytes around each
// hit. accept tells whether the byte after 0x01 completes a wanted code.
template <class Accept>
std::int64_t ScanForward(const std::uint8_t* data, std::int64_t n, std::int64_t from, Accept accept) {
  if (data == nullptr || n < 4) return -1;
  if (from < 0) from = 0;
  const std::int64_t qLast = n - 2;  // the 0x01 of a code that begins at n - 4
  std::int64_t q = from + 2;
  while (q <= qLast) {
    const void* hit = std::memchr(data + q, 0x01, static_cast<std::size_t>(qLast - q + 1));
    if (hit == nullptr) return -1;
    q = static_cast<const std::uint8_t*>(hit) - data;
    if (data[q - 1] == 0 && data[q - 2] == 0 && accept(data[q + 1])) return q - 2;
    ++q;
  }
  return -1;
}

template <class Accept>
std::int64_t ScanBackward(const std::uint8_t* data, std::int64_t n, std::int64_t from, Accept accept) {
  if (data == nullptr || n < 4 || from < 0) return -1;
  if (from > n - 4) from = n - 4;
  std::int64_t q = from + 2;
  while (q >= 2) {
    const void* hit = memrchr(data + 2, 0x01, static_cast<std::size_t>(q - 2 + 1));
    if (hit == nullptr) return -1;
    q = static_cast<const std::uint8_t*>(hit) - data;
    if (data[q - 1] == 0 && data[q - 2] == 0 && accept(data[q + 1])) return q - 2;
    --q;
  }
  return -1;
}

}  // namespace

std::int64_t FindPacketStart(const std::uint8_t* data, std::int64_t n, std::int64_t from) {
  return ScanForward(data, n, from, IsPacketStartCodeByte);
}

std::int64_t FindPacketStartBackward(const std::uint8_t* data, std::int64_t n, std::int64_t from) {
  return ScanBackward(data, n, from, IsPacketStartCodeByte);
}

std::int64_t FindAcceptStartCode(const std::uint8_t* data, std::int64_t n) {
  // A sequence end code alone does not make a file acceptable.
  return ScanForward(data, n, 0, [](std::uint8_t b) { return b == 0x00 || b == 0xB3 || b == 0xB8; });
}

std::int32_t GetPackLength(const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return 0;
  std::int64_t k = FindPacketStart(data, n, 1);
  return k < 0 ? n : static_cast<std::int32_t>(k);
}

}  // namespace sv
