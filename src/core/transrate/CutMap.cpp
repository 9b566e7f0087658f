#include "transrate/CutMap.h"

#include <algorithm>
#include <cstring>

namespace sv {

void TCutMap::Begin(std::int32_t size) {
  FEvents.clear();
  FEnd = 0;
  FUsable = false;
  FWidthCount = 0;
  // Every ranked code takes at least 3 bits; the walk may read 32 bits past
  // the frame.
  const std::int64_t need = (static_cast<std::int64_t>(size) * 8 + 32) / 3 + 128;
  if (need > FWidthCapacity) {
    FWidths.reset(new std::uint8_t[static_cast<std::size_t>(need)]);  // left uninitialised: touched as used
    FWidthCapacity = need;
  }
}

void TCutMap::Release() {
  std::vector<TEvent>().swap(FEvents);
  FWidths.reset();
  FWidthCapacity = 0;
  FWidthCount = 0;
  FUsable = false;
}

namespace {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// Appends bit ranges of the source to the output, most significant bit
// first, 32 bits at a time.
class TBitCopier {
 public:
  TBitCopier(const std::uint8_t* src, std::uint8_t* dst, std::int64_t capacity)
      : FSrc(src), FDst(dst), FCapacity(capacity) {}

  // Source bits [from, to); false when the output ran out of room.
  bool Copy(std::uint64_t from, std::uint64_t to) {
    while (from + 32 <= to) {
      const std::uint64_t w = Load64(FSrc + (from >> 3)) << (from & 7);
      if (!Put(static_cast<std::uint32_t>(w >> 32), 32)) return false;
      from += 32;
    }
    if (from < to) {
      const int n = static_cast<int>(to - from);
      const std::uint64_t w = Load64(FSrc + (from >> 3)) << (from & 7);
      return Put(static_cast<std::uint32_t>(w >> (64 - n)), n);
    }
    return true;
  }

  bool Align() {
    if (FBits & 7) return Put(0, 8 - (FBits & 7));
    return true;
  }

  // Pending whole bytes out; the length written, or -1 when the full cut's
  // writer would have refused (fewer than 5 bytes left after the output).
  std::int64_t Finish() {
    if (!Align()) return -1;
    const std::int64_t length = FBytes + FBits / 8;
    if (length + 4 >= FCapacity) return -1;
    while (FBits > 0) {
      FBits -= 8;
      FDst[FBytes++] = static_cast<std::uint8_t>(FAcc >> FBits);
    }
    return length;
  }

 private:
  // Low n bits of v (n 1..32).
  bool Put(std::uint32_t v, int n) {
    FAcc = (FAcc << n) | v;
    FBits += n;
    if (FBits >= 32) {
      // A word stored now means at least 8 more bytes in the end; past that
      // the full cut would have overflowed anyway.
      if (FBytes + 8 >= FCapacity) return false;
      FBits -= 32;
      const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(FAcc >> FBits));
      std::memcpy(FDst + FBytes, &word, 4);
      FBytes += 4;
    }
    return true;
  }

  const std::uint8_t* FSrc;
  std::uint8_t* FDst;
  std::int64_t FCapacity;
  std::int64_t FBytes = 0;
  std::uint64_t FAcc = 0;
  int FBits = 0;
};

}  // namespace

std::int64_t CutByMap(const TCutMap& map, const std::uint8_t* src, std::int32_t srcSize, std::uint8_t* dst,
                      std::int32_t dstCapacity, std::int32_t cutLevel) {
  if (!map.FUsable || srcSize <= 0 || dstCapacity <= 0) return -1;
  TBitCopier out(src, dst, dstCapacity);
  const std::uint8_t* widths = map.Widths();
  std::uint64_t cur = 0;
  for (const TCutMap::TEvent& e : map.Events()) {
    switch (e.info & TCutMap::kKindMask) {
      case TCutMap::kBlock: {
        const std::int32_t count = static_cast<std::int32_t>(e.info & 127u);
        const std::int32_t minKeep = static_cast<std::int32_t>((e.info >> 7) & 1u);
        const std::int32_t keep = std::max(cutLevel, minKeep);
        if (count > keep) {
          std::uint64_t dropFrom = e.pos;
          for (std::int32_t k = 0; k < keep; ++k) dropFrom += widths[k];
          if (!out.Copy(cur, dropFrom)) return -1;
          cur = static_cast<std::uint64_t>(e.pos) + ((e.info >> 8) & 0x3FFFFFu);
        }
        widths += count;
        break;
      }
      case TCutMap::kAlign:
        if (!out.Copy(cur, e.pos) || !out.Align()) return -1;
        cur = (static_cast<std::uint64_t>(e.pos) + 7) & ~std::uint64_t{7};
        break;
      default:  // kDrop
        if (!out.Copy(cur, e.pos)) return -1;
        cur = static_cast<std::uint64_t>(e.pos) + (e.info & ~TCutMap::kKindMask);
        break;
    }
  }
  if (cur < map.FEnd && !out.Copy(cur, map.FEnd)) return -1;
  return out.Finish();
}

}  // namespace sv
