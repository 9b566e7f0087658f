/*
 * Checks how a byte buffer's read position, write position and capacity move as data is appended,
 * consumed, compacted and cleared. Each test builds its own buffer and reads its fields directly,
 * so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "bitstream/Buffer.h"

namespace sv {
namespace {

// Each byte equals its index plus first, modulo 256, so a value read back tells which offset it
// came from.
std::vector<std::uint8_t> Bytes(int n, int first = 0) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(first));
  return v;
}

TEST(TBuffer, AppendIntoEmptyBufferAllocatesExactlyWhatIsNeeded) {
  TBuffer b(0, 0);
  EXPECT_EQ(b.FCapacity, 0);
  auto data = Bytes(10);
  b.Append(data.data(), 10);
  // With a growth step of 0, the request alone sets the growth: 0 + max(0, 10) = 10.
  EXPECT_EQ(b.FCapacity, 10);
  EXPECT_EQ(b.GetDataSize(), 10);
  EXPECT_EQ(0, std::memcmp(b.GetReadPtr(), data.data(), 10));
}

TEST(TBuffer, GrowingDropsReadBytesAndKeepsUnreadAtStart) {
  TBuffer b(16, 100);
  auto first = Bytes(10);
  b.Append(first.data(), 10);
  // Leaves 6, 7, 8 and 9 unread, so the next append must yield 4 + 8 = 12 bytes.
  b.SetReadPos(6);
  auto more = Bytes(8, 100);
  b.Append(more.data(), 8);  // 10 + 8 > 16: grows to 10 + max(100, 8)
  EXPECT_EQ(b.FCapacity, 110);
  EXPECT_EQ(b.FReadPos, 0);
  ASSERT_EQ(b.GetDataSize(), 12);
  const std::vector<std::uint8_t> want = {6, 7, 8, 9, 100, 101, 102, 103, 104, 105, 106, 107};
  EXPECT_EQ(std::vector<std::uint8_t>(b.GetReadPtr(), b.GetReadPtr() + 12), want);
}

TEST(TBuffer, SetReadPosAtOrPastTheEndEmpties) {
  // Exactly the end, one past it, and beyond the capacity of 8.
  for (int offset : {5, 6, 50}) {
    TBuffer b(8, 0);
    auto d = Bytes(5);
    b.Append(d.data(), 5);
    b.SetReadPos(offset);
    EXPECT_EQ(b.FReadPos, 0) << offset;
    EXPECT_EQ(b.FWritePos, 0) << offset;
    EXPECT_EQ(b.FCapacity, 8) << offset;
  }
  TBuffer b(8, 0);
  auto d = Bytes(5);
  b.Append(d.data(), 5);
  b.SetReadPos(4);
  EXPECT_EQ(b.GetDataSize(), 1);
  EXPECT_EQ(*b.GetReadPtr(), 4);
}

TEST(TBuffer, CompactMovesUnreadBytesToTheFront) {
  TBuffer b(8, 0);
  auto d = Bytes(6);
  b.Append(d.data(), 6);
  b.Compact();  // nothing read: unchanged
  EXPECT_EQ(b.FWritePos, 6);
  b.SetReadPos(4);
  // The 6 - 4 = 2 unread bytes move down, leaving 8 - 2 = 6 free.
  b.Compact();
  EXPECT_EQ(b.FReadPos, 0);
  EXPECT_EQ(b.FWritePos, 2);
  EXPECT_EQ(b.GetFreeSpace(), 6);
  EXPECT_EQ(b.GetReadPtr()[0], 4);
  EXPECT_EQ(b.GetReadPtr()[1], 5);
}

TEST(TBuffer, NegativeGrowthStepIsStoredAsZeroAndClearKeepsStorage) {
  TBuffer b(4, -7);
  EXPECT_EQ(b.FGrowBy, 0);
  auto d = Bytes(3);
  // Three bytes fit in four, so the capacity checked below involves no growth.
  b.Append(d.data(), 3);
  b.Clear();
  EXPECT_EQ(b.GetDataSize(), 0);
  EXPECT_EQ(b.FCapacity, 4);
}

}  // namespace
}  // namespace sv
