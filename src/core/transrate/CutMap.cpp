#include "transrate/CutMap.h"

#include <algorithm>
#include <cstring>

namespace sv {

void TCutMap::Begin(std::int32_t size) {
  FEvents.clear();
  FEnd = 0;
  FUsable = false;
  FWidthCount = 0;
  FHasStuffing = false;
  // Every ranked code takes at least 3 bits; the walk may read 32 bits past
  // the frame.
  const std::int64_t need = (static_cast<std::int64_t>(size) * 8 + 32) / 3 + 128;
  if (need > FWidthCapacity) {
    FWidths.reset(new std::uint8_t[static_cast<std::size_t>(need)]);  // left uninitialised: touched as used
    FBuckets.reset(new std::uint8_t[static_cast<std::size_t>(need)]);
    FWidthCapacity = need;
  }
}

void TCutMap::Release() {
  std::vector<TEvent>().swap(FEvents);
  FWidths.reset();
  FBuckets.reset();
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
// first. Pending bits (fewer than 8) wait at the top of a 64-bit word that
// is stored whole after every append, so an append costs no branch on how
// many bytes it completes; the last 8 bytes of the block take a byte-wise
// path so nothing is stored past it.
class TBitCopier {
 public:
  TBitCopier(const std::uint8_t* src, std::uint8_t* dst, std::int64_t capacity)
      : FSrc(src), FDst(dst), FCapacity(capacity) {}

  // Source bits [from, to); false when the output ran out of room.
  bool Copy(std::uint64_t from, std::uint64_t to) {
    if (to < from) return false;  // a record out of order: let the walk cut it
    while (to - from > 56) {
      const std::uint64_t w = Load64(FSrc + (from >> 3)) << (from & 7);  // 57 valid bits at least
      if (!Put(w >> 8, 56)) return false;
      from += 56;
    }
    const int n = static_cast<int>(to - from);
    const std::uint64_t w = Load64(FSrc + (from >> 3)) << (from & 7);
    return Put((w >> 1) >> (63 - n), n);  // two shifts: n may be 0
  }

  bool Align() { return Put(0, (8 - FBits) & 7); }

  // The length written, or -1 when the full cut's writer would have refused
  // (it needs 5 bytes to spare after the bytes completed).
  std::int64_t Finish() {
    if (FBytes + 4 >= FCapacity) return -1;
    if (FBits > 0) FDst[FBytes++] = static_cast<std::uint8_t>(FAcc >> 56);
    FBits = 0;
    return FBytes;
  }

 private:
  // Low n bits of v (n 0..56; bits above n are zero).
  bool Put(std::uint64_t v, int n) {
    FAcc |= (v << (63 - FBits - n)) << 1;
    FBits += n;
    const int done = FBits >> 3;
    if (FBytes + 8 <= FCapacity) {
      const std::uint64_t be = __builtin_bswap64(FAcc);
      std::memcpy(FDst + FBytes, &be, 8);
    } else {
      for (int k = 0; k < done; ++k) {
        if (FBytes + k >= FCapacity) return false;
        FDst[FBytes + k] = static_cast<std::uint8_t>(FAcc >> (56 - 8 * k));
      }
    }
    FBytes += done;
    FAcc <<= 8 * done;  // at most 56
    FBits &= 7;
    return true;
  }

  const std::uint8_t* FSrc;
  std::uint8_t* FDst;
  std::int64_t FCapacity;
  std::int64_t FBytes = 0;
  std::uint64_t FAcc = 0;  // FBits pending bits at the top, zeros below
  int FBits = 0;
};

}  // namespace

std::int64_t CutByMap(const TCutMap& map, const std::uint8_t* src, std::int32_t srcSize, std::uint8_t* dst,
                      std::int32_t dstCapacity, std::int32_t cutLevel) {
  TCutRule rule;
  rule.level = cutLevel;
  return CutByMap(map, src, srcSize, dst, dstCapacity, rule);
}

std::int64_t CutByMap(const TCutMap& map, const std::uint8_t* src, std::int32_t srcSize, std::uint8_t* dst,
                      std::int32_t dstCapacity, const TCutRule& rule) {
  if (!map.FUsable || srcSize <= 0 || dstCapacity <= 0) return -1;
  TBitCopier out(src, dst, dstCapacity);
  const std::uint8_t* widths = map.Widths();
  const std::uint8_t* buckets = map.Buckets();
  const bool byBucket = rule.threshold >= 0;
  const std::int32_t cutLevel = rule.level;
  const auto threshold = static_cast<std::uint8_t>(std::min(rule.threshold, 255));
  std::uint64_t cur = 0;
  for (const TCutMap::TEvent& e : map.Events()) {
    switch (e.info & TCutMap::kKindMask) {
      case TCutMap::kBlock: {
        const std::int32_t count = static_cast<std::int32_t>(e.info & 127u);
        const std::int32_t minKeep = static_cast<std::int32_t>((e.info >> 7) & 1u);
        std::int32_t keep;
        if (byBucket) {
          // Buckets fall along a block: the kept codes are a prefix.
          keep = 0;
          while (keep < count && buckets[keep] >= threshold) ++keep;
        } else {
          keep = std::max(cutLevel, minKeep);
        }
        if (count > keep) {
          std::uint64_t dropFrom = e.pos;
          for (std::int32_t k = 0; k < keep; ++k) dropFrom += widths[k];
          if (!out.Copy(cur, dropFrom)) return -1;
          cur = static_cast<std::uint64_t>(e.pos) + ((e.info >> 8) & 0x3FFFFFu);
        }
        widths += count;
        buckets += count;
        break;
      }
      case TCutMap::kAlign:
        if (!out.Copy(cur, e.pos) || !out.Align()) return -1;
        cur = (static_cast<std::uint64_t>(e.pos) + 7) & ~std::uint64_t{7};
        break;
      case TCutMap::kStuffing:
        if (!rule.dropStuffing) break;
        if (!out.Copy(cur, e.pos)) return -1;
        cur = static_cast<std::uint64_t>(e.pos) + (e.info & ~TCutMap::kKindMask);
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
