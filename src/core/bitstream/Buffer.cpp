/*
 * Implements the buffer's storage handling: Append writes at FWritePos and replaces the storage
 * through SetCapacity when the bytes do not fit. The positions keep 0 <= FReadPos <= FWritePos <=
 * FCapacity, and pointers into the storage end with each replacement.
 */
#include "bitstream/Buffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace sv {

TBuffer::TBuffer(std::int32_t initialCapacity, std::int32_t growBy) {
  FGrowBy = growBy < 0 ? 0 : growBy;
  if (initialCapacity > 0) {
    FStorage = new std::uint8_t[static_cast<std::size_t>(initialCapacity)];
    FCapacity = initialCapacity;
  }
}

TBuffer::~TBuffer() { delete[] FStorage; }

std::int32_t TBuffer::SetCapacity(std::int32_t n) {
  const std::int32_t keep = GetDataSize();
  // Callers never ask for less than the unread bytes; refuse rather than
  // overrun the new block if one does.
  if (n < keep) throw std::length_error("TBuffer capacity below its data");
  // Allocated before the old block is released, so a failed allocation leaves the buffer as it
  // was.
  auto* block = new std::uint8_t[static_cast<std::size_t>(std::max(n, 1))];
  if (keep > 0) std::memcpy(block, FStorage + FReadPos, static_cast<std::size_t>(keep));
  delete[] FStorage;
  FStorage = block;
  FReadPos = 0;
  FWritePos = keep;
  FCapacity = n;
  return 0;
}

void TBuffer::SetReadPos(std::int32_t offset) {
  if (offset < FWritePos) {
    FReadPos = offset < 0 ? 0 : offset;
  } else {
    // Nothing is left unread, so both positions return to the start and the whole capacity is free
    // again without a copy.
    FReadPos = 0;
    FWritePos = 0;
  }
}

void TBuffer::Compact() {
  if (FReadPos > 0) {
    const std::int32_t keep = GetDataSize();
    // Source and target can overlap, which memcpy does not allow.
    if (keep > 0) std::memmove(FStorage, FStorage + FReadPos, static_cast<std::size_t>(keep));
    FReadPos = 0;
    FWritePos = keep;
  }
}

// bytes must not point into this buffer, whose old storage is freed before the copy when it grows.
void TBuffer::Append(const void* bytes, std::int32_t count) {
  if (count <= 0) return;
  if (static_cast<std::int64_t>(FWritePos) + count > FCapacity) {
    // With FWritePos 90, capacity 100, FGrowBy 50 and count 20, the new capacity is 140. The sum
    // is 64-bit so that it cannot overflow before the limit is tested.
    const std::int64_t want = static_cast<std::int64_t>(FWritePos) + std::max(FGrowBy, count);
    if (want > INT32_MAX) throw std::length_error("TBuffer above 2 GiB");
    SetCapacity(static_cast<std::int32_t>(want));
  }
  std::memcpy(GetWritePtr(), bytes, static_cast<std::size_t>(count));
  FWritePos += count;
}

}  // namespace sv
