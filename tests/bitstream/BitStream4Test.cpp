// Bit reader: positions, the end tolerance of 32 bits, and the messages of the
// unchecked operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bitstream/BitStream4.h"
#include "platform/DebugOutput.h"

namespace sv {
namespace {

// A block followed by 8 readable bytes, as every caller must provide.
struct Padded {
  explicit Padded(std::vector<std::uint8_t> bytes, std::uint8_t pad = 0xAA) : data(std::move(bytes)) {
    // The size is taken before the padding is added, so the reader is told only about the real
    // block. The padding has a known value, so a test can tell when bytes beyond the end were
    // read.
    size = static_cast<std::int32_t>(data.size());
    data.resize(data.size() + 8, pad);
  }
  std::vector<std::uint8_t> data;
  std::int32_t size;
};

TEST(BitStream4, ReadsMostSignificantBitFirstAndTracksPosition) {
  Padded p({0x12, 0x34, 0x56, 0x78});
  TBitStream4 bs;
  ASSERT_EQ(bs.SetData(p.data.data(), p.size), S_OK);
  // A peek leaves the position alone: 12 bits from 0x12 0x34 give 0x123, and the 4 bits dropped
  // next are still the leading 1.
  EXPECT_EQ(bs.NextBitsDW(12), 0x123u);
  bs.DumpBits(4);
  EXPECT_EQ(bs.ReadBitsDW(8), 0x23u);
  // 4 dropped and 8 read bits make position 12, which is byte 1, bit 4, with 32 - 12 = 20 bits
  // left.
  EXPECT_EQ(bs.BitPos(), 4);
  EXPECT_EQ(bs.BytePos(), 1);
  EXPECT_EQ(bs.BitsLeft(), 20);
  EXPECT_EQ(bs.Read1Bit(), 0u);
  EXPECT_EQ(bs.NextBitsDW(0), 0u);
  EXPECT_EQ(bs.FError, 0);
}

TEST(BitStream4, FixedWidthOperationsMatchTheVariableOne) {
  Padded p({0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x69, 0x5A, 0xC3});
  // Exactly one of the two pointers is set in each case: next for operations that only peek, read
  // for those that also move.
  struct Case {
    int width;
    std::uint32_t (TBitStream4::*next)();
    std::uint32_t (TBitStream4::*read)();
  };
  const Case cases[] = {
      {1, &TBitStream4::Next1BitDW, nullptr},   {4, &TBitStream4::Next4BitDW, nullptr},
      {11, &TBitStream4::Next11BitDW, nullptr}, {16, &TBitStream4::Next16BitDW, nullptr},
      {23, &TBitStream4::Next23BitDW, nullptr}, {3, nullptr, &TBitStream4::Read3BitDW},
      {5, nullptr, &TBitStream4::Read5BitDW},   {7, nullptr, &TBitStream4::Read7BitDW},
      {8, nullptr, &TBitStream4::Read8BitDW},   {10, nullptr, &TBitStream4::Read10BitDW},
      {16, nullptr, &TBitStream4::Read16BitDW},
  };
  for (const auto& c : cases) {
    // Starts 0 to 7 cover every offset within a byte, so widths that cross one or more byte
    // borders are all tried.
    for (int start = 0; start < 8; ++start) {
      TBitStream4 a, b;
      a.SetData(p.data.data(), p.size);
      b.SetData(p.data.data(), p.size);
      a.DumpBits(start);
      b.DumpBits(start);
      std::uint32_t expected = a.ReadBitsDW(c.width);
      std::uint32_t got = c.next ? (b.*c.next)() : (b.*c.read)();
      EXPECT_EQ(got, expected) << "width " << c.width << " at bit " << start;
      // Positions are compared for reads only. After a peek b has not moved, while a has, because
      // a uses the reading operation in both cases.
      if (c.read) {
        EXPECT_EQ(b.BitsLeft(), a.BitsLeft());
      }
    }
  }
}

TEST(BitStream4, EndToleranceOf32Bits) {
  Padded p({0xFF, 0x00}, 0x5A);
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  bs.DumpBits(16);
  ASSERT_EQ(bs.BitsLeft(), 0);
  EXPECT_EQ(bs.NextAligned32BitDW(), 0x5A5A5A5Au);  // the bytes after the block
  // The bit read is the top bit of the padding byte 0x5A, which is 0, and it counts as one bit
  // past the end.
  EXPECT_EQ(bs.ReadBitsDW(1), 0u);
  EXPECT_EQ(bs.BitsLeft(), -1);
  // From -1 another 32 bits would lead to -33, beyond the tolerance. The read gives 0, sets FError
  // and leaves the position where it was.
  EXPECT_EQ(bs.ReadAligned32BitDW(), 0u);
  EXPECT_EQ(bs.FError, -1);
  EXPECT_EQ(bs.BitsLeft(), -1);  // nothing moved

  // A successful SetData clears FError and starts again at the first bit.
  bs.SetData(p.data.data(), p.size);
  bs.DumpBits(16 + 31);
  ASSERT_EQ(bs.BitsLeft(), -31);
  // This step from -31 to -32 is the last one allowed; the next read would pass the limit and sets
  // the error.
  bs.Read1Bit();
  EXPECT_EQ(bs.FError, 0);
  EXPECT_EQ(bs.BitsLeft(), -32);
  bs.Read1Bit();
  EXPECT_EQ(bs.FError, -1);
  // Once set, the flag stays and checked operations give 0.
  EXPECT_EQ(bs.NextBitsDW(1), 0u);
  EXPECT_EQ(bs.BitsLeft(), -32);
}

TEST(BitStream4, UncheckedOperationsReportButMove) {
  Padded p({0x00});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  bs.DumpBits(8);
  DebugCapture cap;
  // 40 bits past the end is beyond the tolerance of 32, yet the position moves and FError stays 0.
  // The debug message is the only sign.
  bs.DumpBitsNoCheck(40);
  EXPECT_EQ(bs.BitsLeft(), -40);
  EXPECT_EQ(bs.FError, 0);
  EXPECT_TRUE(cap.Contains("kvr: Error in TBitStream4.DumpBitsNoCheck - no enough bits call..."));
  // Cleared between calls so that each check sees the message of its own operation only.
  cap.Clear();
  bs.NextBitsDWNoCheck(8);
  EXPECT_TRUE(cap.Contains("kvr: Error in TBitStream4.NextBitsDWNoCheck - no enough bits call..."));
  cap.Clear();
  bs.OutputDebugStringNumBits(8);
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Lines()[0], "kvr: Error in TBitStream4.OutputDebugStringNumBits - not enough bits");
}

TEST(BitStream4, ReadAligned8BitDWWhenNotAligned) {
  Padded p({0x12, 0x34});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  bs.DumpBits(4);
  DebugCapture cap;
  // The offset of 4 bits is ignored and the whole byte 0x12 comes back, not 0x23. The position
  // then moves by 8 bits and keeps its offset, from bit 4 of byte 0 to bit 4 of byte 1.
  EXPECT_EQ(bs.ReadAligned8BitDW(), 0x12u);
  EXPECT_EQ(bs.BitPos(), 4);
  EXPECT_EQ(bs.BytePos(), 1);
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Lines()[0], "kvr: Error in TBitStream4.ReadAligned8BitDW - not aligned.");
}

TEST(BitStream4, OutputDebugStringNumBitsWritesTheBits) {
  Padded p({0xB4, 0x00, 0x00});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  bs.DumpBits(1);
  DebugCapture cap;
  bs.OutputDebugStringNumBits(11);
  ASSERT_EQ(cap.Lines().size(), 1u);
  // 0xB4 is 10110100. Without its first bit that leaves 0110100, and four zeros from the next byte
  // make 11 digits. Writing them does not move the position: 24 - 1 = 23 bits are left.
  EXPECT_EQ(cap.Lines()[0], "01101000000");
  EXPECT_EQ(bs.BitsLeft(), 23);
}

TEST(BitStream4, AlignAndBytePointerOperations) {
  Padded p({0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  // On a byte border aligning does nothing; it does not skip a whole byte.
  bs.AlignToByte();
  EXPECT_EQ(bs.BitsLeft(), 56);
  bs.DumpBits(3);
  // After 3 bits the other 5 of the byte are dropped, so 56 becomes 48.
  bs.AlignToByte();
  EXPECT_EQ(bs.BitsLeft(), 48);
  EXPECT_EQ(bs.BytePos(), 1);
  EXPECT_EQ(bs.BitPos(), 0);
  EXPECT_EQ(bs.NextAligned24BitDW(), 0x020304u);
  // The 24-bit operation before this was a peek, so this read starts at 0x02 again. 16 and 32 bits
  // then use up the remaining 48.
  EXPECT_EQ(bs.ReadAligned16BitDW(), 0x0203u);
  EXPECT_EQ(bs.ReadAligned32BitDW(), 0x04050607u);
  EXPECT_EQ(bs.BitsLeft(), 0);
}

TEST(BitStream4, SetDataRejectsEmptyBlocksAndKeepsState) {
  Padded p({0x00});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  bs.ReadAligned32BitDW();
  // The block has 8 bits: the first 32-bit read ends at -24, within the tolerance, and the second
  // would end at -56, so it sets the error.
  bs.ReadAligned32BitDW();
  ASSERT_EQ(bs.FError, -1);
  // A refused block changes nothing, so the error flag survives; only a valid block would clear
  // it.
  EXPECT_EQ(bs.SetData(p.data.data(), 0), E_FAIL);
  EXPECT_EQ(bs.SetData(nullptr, 4), E_FAIL);
  EXPECT_EQ(bs.FError, -1);
}

TEST(BitStream4, UncheckedPeekFarPastTheEndReadsNothingOutside) {
  Padded p({0xFF});
  TBitStream4 bs;
  bs.SetData(p.data.data(), p.size);
  DebugCapture cap;
  // The buffer holds 9 bytes, or 72 bits, so position 200 lies outside it altogether. The peek
  // must then give 0 without touching memory there.
  bs.DumpBitsNoCheck(200);  // far beyond the 8 bytes of padding
  EXPECT_EQ(bs.NextBitsDWNoCheck(16), 0u);
}

}  // namespace
}  // namespace sv
