#pragma once
// Writes bit fields most significant bit first into a caller's zeroed block.
// The output side of the transcoder: every field read with a width can be
// written back with the same width, so an unchanged field comes out bit for
// bit. Bits gather in a 64-bit register and reach the block 32 at a time; a
// write is refused while fewer than 5 bytes of room remain after the bytes
// completed so far, so a flush never leaves the block.
#include <cstdint>
#include <cstring>

#include "platform/Result.h"

namespace sv {

class TBitStreamWriter {
 public:
  TBitStreamWriter() = default;

  // Zeroes the block and writes from its start.
  HRESULT SetDestination(std::uint8_t* data, std::int32_t size);

  // Low n bits of value (n 0..32).
  bool WriteBits(std::uint32_t value, int n) {
    if (FFlushed + (FAccBits >> 3) + 4 >= FSize) {
      FOverflow = true;
      return false;
    }
    if (n <= 0) return true;
    const std::uint64_t masked = n >= 32 ? value : (value & ((1u << n) - 1u));
    FAcc = (FAcc << n) | masked;
    FAccBits += n;
    if (FAccBits >= 32) {
      FAccBits -= 32;
      // One big-endian word store.
      const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(FAcc >> FAccBits));
      std::memcpy(FData + FFlushed, &word, 4);
      FFlushed += 4;
    }
    return true;
  }

  // Completes a started byte with zero bits and puts every pending bit into
  // the block.
  bool AlignToByte() {
    if (FFlushed + (FAccBits >> 3) + 4 >= FSize) {
      FOverflow = true;
      return false;
    }
    if (FAccBits & 7) {
      const int pad = 8 - (FAccBits & 7);
      FAcc <<= pad;
      FAccBits += pad;
    }
    while (FAccBits > 0) {
      FAccBits -= 8;
      FData[FFlushed++] = static_cast<std::uint8_t>(FAcc >> FAccBits);
    }
    FAcc = 0;
    return true;
  }

  // At a byte boundary (after AlignToByte): n whole bytes; false, with
  // FOverflow set, when they do not all fit.
  bool WriteAlignedBytes(const std::uint8_t* bytes, std::int64_t n);

  // Whole bytes completed; after AlignToByte the length of the output.
  std::int32_t BytesWritten() const { return FFlushed + (FAccBits >> 3); }
  // Bits written into the byte that is not yet complete (0..7).
  std::int32_t BitPos() const { return FAccBits & 7; }

  bool FOverflow = false;

 private:
  std::uint8_t* FData = nullptr;
  std::int32_t FSize = 0;
  std::int32_t FFlushed = 0;  // bytes already in the block
  std::uint64_t FAcc = 0;     // pending bits, the last FAccBits of them
  int FAccBits = 0;
};

}  // namespace sv
