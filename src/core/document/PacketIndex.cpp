#include "document/PacketIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "headers/PackInfo.h"

namespace sv {

namespace {
constexpr std::int64_t kCapacity = kBackSearchSpan + 4;
constexpr std::int64_t kPad = 16;
}  // namespace

TPacketIndex::TPacketIndex(const TByteSource& file) : FFile(file) {}
TPacketIndex::~TPacketIndex() = default;

std::int64_t TPacketIndex::Read(std::int64_t offset, std::int64_t n) const {
  if (offset < 0 || n <= 0) return 0;
  if (!FBuffer) FBuffer.reset(new std::uint8_t[kCapacity + kPad]);
  n = std::min(n, kCapacity);
  const std::int64_t r = FFile.ReadAt(offset, FBuffer.get(), static_cast<std::size_t>(n));
  if (r < 0) return -1;
  std::memset(FBuffer.get() + r, 0, kPad);
  return r;
}

bool TPacketIndex::Next(std::int64_t position, std::int64_t& found) const {
  if (!FFile.IsOpen() || position < 0 || position >= FFile.Size()) return false;
  const std::int64_t n = Read(position, kSearchSpan);
  if (n <= 0) return false;
  const std::int64_t p = FindPacketStart(FBuffer.get(), n, 0);
  if (p < 0) return false;
  found = position + p;
  return true;
}

bool TPacketIndex::Previous(std::int64_t position, std::int64_t& found) const {
  if (!FFile.IsOpen() || position < 0 || position >= FFile.Size()) return false;
  const std::int64_t start = std::max<std::int64_t>(0, position - kSearchSpan);
  // Four bytes past position, so that a code beginning at position counts.
  const std::int64_t n = Read(start, position - start + 4);
  if (n <= 0) return false;
  const std::int64_t p = FindPacketStartBackward(FBuffer.get(), n, n - 4);
  if (p < 0) return false;
  found = start + p;
  return true;
}

bool TPacketIndex::Back(std::int64_t position, std::int32_t count, std::int64_t& found,
                        std::uint32_t& startCode) const {
  if (!FFile.IsOpen() || position < 0 || position >= FFile.Size()) return false;
  const std::int64_t start = std::max<std::int64_t>(0, position - kBackSearchSpan);
  const std::int64_t n = Read(start, position - start + 4);
  if (n <= 0) return false;
  const std::uint8_t* buf = FBuffer.get();
  std::int32_t seen = 0;
  std::int64_t q = n - 4;
  while (q >= 0) {
    const std::int64_t p = FindPacketStartBackward(buf, n, q);
    if (p < 0) break;
    ++seen;
    found = start + p;
    if (seen == count) {
      startCode = ReadBE32(buf + p);
      return true;
    }
    q = p - 1;
  }
  startCode = 0;
  return seen > 0;
}

bool TPacketIndex::SequenceHeaderBefore(std::int64_t position, std::int32_t maxPackets, std::int64_t& found) const {
  found = -1;
  if (!FFile.IsOpen() || position < 0 || position >= FFile.Size()) return false;
  // Blocks backwards, each overlapping the next by the 3 bytes a start code
  // may have before it; a sequence header is usually a few pictures back.
  constexpr std::int64_t kBackBlock = 64 << 10;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(kBackBlock) + 16);
  std::int64_t end = std::min(position + 4, FFile.Size());
  std::int32_t seen = 0;  // packet starts at or before position, nearest first
  while (end >= 4) {
    const std::int64_t pos = std::max<std::int64_t>(0, end - kBackBlock);
    const std::int64_t n = FFile.ReadAt(pos, buf.data(), static_cast<std::size_t>(end - pos));
    if (n != end - pos) return false;
    for (std::int64_t q = n - 4; q >= 0;) {
      const std::int64_t p = FindPacketStartBackward(buf.data(), n, q);
      if (p < 0) break;
      ++seen;
      if (seen > 1) {  // the first is the packet at position
        if (seen > maxPackets + 1) return true;
        if (ReadBE32(buf.data() + p) == kSequenceHeaderCode) {
          found = pos + p;
          return true;
        }
      }
      q = p - 1;
    }
    if (pos == 0) break;
    end = pos + 3;
  }
  return seen > 0;
}

std::int64_t TPacketIndex::Holding(std::int64_t offset, std::int64_t maxBack) const {
  if (offset < 0) return -1;
  const std::int64_t floor = std::max<std::int64_t>(0, offset - maxBack);
  // Blocks backwards, each overlapping the next by the 3 bytes a start code
  // may have before it; most packets are far shorter than a search block.
  constexpr std::int64_t kBackBlock = 256 << 10;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(kBackBlock) + 16);
  std::int64_t end = std::min(offset + 4, FFile.Size());
  while (end >= 4 && end > floor) {
    const std::int64_t pos = std::max<std::int64_t>(floor, end - kBackBlock);
    const std::int64_t n = FFile.ReadAt(pos, buf.data(), static_cast<std::size_t>(end - pos));
    if (n != end - pos) return -1;
    const std::int64_t p = FindPacketStartBackward(buf.data(), n, n - 4);
    if (p >= 0) return pos + p;
    if (pos <= floor) break;
    end = pos + 3;
  }
  return -1;
}

}  // namespace sv
