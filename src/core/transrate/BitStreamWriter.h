#pragma once
// Writes bit fields most significant bit first into a caller's zeroed block.
// The output side of the transcoder: every field read with a width can be
// written back with the same width, so an unchanged field comes out bit for
// bit. Each write is one masked shift and one 32-bit OR; the room test keeps
// four bytes of margin so the OR never leaves the block.
#include <cstdint>

#include "platform/Result.h"

namespace sv {

class TBitStreamWriter {
 public:
  TBitStreamWriter() = default;

  // Zeroes the block and writes from its start.
  HRESULT SetDestination(std::uint8_t* data, std::int32_t size);

  // Low n bits of value (n 0..32); FBitPos + n must not exceed 32.
  bool WriteBits(std::uint32_t value, int n) {
    if (FBytePos + 4 >= FSize) {
      FOverflow = true;
      return false;
    }
    if (n <= 0) return true;
    const std::uint32_t masked = n >= 32 ? value : (value & ((1u << n) - 1u));
    const std::uint32_t word = masked << (32 - FBitPos - n);
    FCurrent[0] |= static_cast<std::uint8_t>(word >> 24);
    FCurrent[1] |= static_cast<std::uint8_t>(word >> 16);
    FCurrent[2] |= static_cast<std::uint8_t>(word >> 8);
    FCurrent[3] |= static_cast<std::uint8_t>(word);
    FBitPos += n;
    FCurrent += FBitPos >> 3;
    FBytePos += FBitPos >> 3;
    FBitPos &= 7;
    return true;
  }

  // Completes a started byte with zero bits.
  bool AlignToByte() {
    if (FBytePos + 4 >= FSize) {
      FOverflow = true;
      return false;
    }
    if (FBitPos != 0) {
      ++FCurrent;
      ++FBytePos;
      FBitPos = 0;
    }
    return true;
  }

  std::int32_t BytesWritten() const { return FBytePos; }

  std::uint8_t* FData = nullptr;
  std::int32_t FSize = 0;
  std::int32_t FBytePos = 0;
  std::int32_t FBitPos = 0;
  std::uint8_t* FCurrent = nullptr;
  bool FOverflow = false;
};

}  // namespace sv
