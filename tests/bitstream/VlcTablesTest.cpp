// VLC tables: every listed code decodes back to itself at every alignment of
// the bits after it, every list is prefix-free, and the slots no code covers
// hold the no-code marker. Expected values come from ISO/IEC 13818-2 Annex B.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/StringUtils.h"
#include "bitstream/VLC_Table_Builder.h"

namespace sv {
namespace {

using vlc::ParseCode;

// Works for every list whose entries have a bits string. ParseCode gives the code left-aligned in
// a 16-bit word together with its length, so two codes are compared by their leading bits.
template <class Code>
void ExpectPrefixFree(const Code* codes, std::size_t n, const char* name) {
  for (std::size_t i = 0; i < n; ++i) {
    auto a = ParseCode(codes[i].bits);
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      auto b = ParseCode(codes[j].bits);
      // Each pair comes up in both orders, so the longer code can be skipped as a here. Equal
      // lengths are still compared, which also finds a code that is listed twice.
      if (a.length > b.length) continue;
      // Keeps the leading a.length bits: for length 2 the mask is 0xC000, for length 16 it is
      // 0xFFFF.
      std::uint32_t mask = (0xFFFFu << (16 - a.length)) & 0xFFFFu;
      EXPECT_NE(a.word & mask, b.word & mask) << name << ": " << codes[i].bits << " is a prefix of " << codes[j].bits;
    }
  }
}

TEST(VlcCodeLists, EveryListIsPrefixFree) {
  ExpectPrefixFree(vlc::kTableB14, std::size(vlc::kTableB14), "B-14");
  ExpectPrefixFree(vlc::kTableB15, std::size(vlc::kTableB15), "B-15");
  ExpectPrefixFree(vlc::kTableB9, std::size(vlc::kTableB9), "B-9");
  ExpectPrefixFree(vlc::kTableB10, std::size(vlc::kTableB10), "B-10");
  ExpectPrefixFree(vlc::kTableB1, std::size(vlc::kTableB1), "B-1");
  ExpectPrefixFree(vlc::kTableB3, std::size(vlc::kTableB3), "B-3");
  ExpectPrefixFree(vlc::kTableB4, std::size(vlc::kTableB4), "B-4");
  ExpectPrefixFree(vlc::kTableB12, std::size(vlc::kTableB12), "B-12");
  ExpectPrefixFree(vlc::kTableB13, std::size(vlc::kTableB13), "B-13");
}

TEST(VlcCodeLists, ListsHoldTheStandardsCodeCounts) {
  EXPECT_EQ(std::size(vlc::kTableB14), 113u);  // 111 run/level codes, end of block, escape
  EXPECT_EQ(std::size(vlc::kTableB15), 113u);
  EXPECT_EQ(std::size(vlc::kTableB9), 64u);
  EXPECT_EQ(std::size(vlc::kTableB10), 33u);
  EXPECT_EQ(std::size(vlc::kTableB1), 33u);
}

// Every 16-bit index that starts with the code must decode to the code.
TEST(VlcTables, DctCodesDecodeBackToThemselves) {
  struct Case {
    const char* name;
    const vlc::DctCode* codes;
    std::size_t n;
    const TDctTableEntry* table;
  };
  // The builders own the tables the cases point to, so they have to live until the loop is done.
  TB14VLCTableBuilder b14;
  TB15VLCTableBuilder b15;
  const Case cases[] = {{"B-14", vlc::kTableB14, std::size(vlc::kTableB14), b14.Table()},
                        {"B-15", vlc::kTableB15, std::size(vlc::kTableB15), b15.Table()}};
  for (const auto& c : cases) {
    ASSERT_NE(c.table, nullptr);
    // Marks the slots reached through some code; whatever remains unmarked must hold the no-code
    // marker.
    std::vector<bool> seen(65536, false);
    for (std::size_t i = 0; i < c.n; ++i) {
      auto code = ParseCode(c.codes[i].bits);
      // A code of length n leaves 16 - n free bits after it. For length 2 at 0xC000 that is 16,384
      // slots, 0xC000 to 0xFFFF, and all must hold the same entry.
      std::uint32_t span = 1u << (16 - code.length);
      for (std::uint32_t k = 0; k < span; ++k) {
        const auto& e = c.table[code.word + k];
        ASSERT_EQ(e.length, code.length) << c.name << " " << c.codes[i].bits;
        ASSERT_EQ(e.run, c.codes[i].run) << c.name << " " << c.codes[i].bits;
        ASSERT_EQ(e.level, c.codes[i].level) << c.name << " " << c.codes[i].bits;
        seen[code.word + k] = true;
      }
    }
    for (std::uint32_t v = 0; v < 65536; ++v)
      if (!seen[v]) {
        // The marker is expected in both length and run, so a decoder may test either field.
        ASSERT_EQ(c.table[v].length, vlc::kNoCode) << c.name << " " << v;
        ASSERT_EQ(c.table[v].run, vlc::kNoCode) << c.name << " " << v;
      }
  }
}

TEST(VlcTables, ValueCodesDecodeBackToThemselves) {
  struct Case {
    const char* name;
    const vlc::ValueCode* codes;
    std::size_t n;
    const TValueTableEntry* table;
    // The no-code slots form one block starting at index 0, so their count is also the index of
    // the first valid code.
    std::uint32_t uncovered;  // slots at the bottom that no code covers
  };
  TCBPTableBuilder cbp;
  TMVTableBuilder mv;
  // 128 is 0x0080 and 768 is 0x0300, the lowest left-aligned codes of the two lists.
  const Case cases[] = {{"B-9", vlc::kTableB9, std::size(vlc::kTableB9), cbp.Table(), 128},
                        {"B-10", vlc::kTableB10, std::size(vlc::kTableB10), mv.Table(), 768}};
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.n; ++i) {
      auto code = ParseCode(c.codes[i].bits);
      for (std::uint32_t k = 0; k < (1u << (16 - code.length)); ++k) {
        ASSERT_EQ(c.table[code.word + k].length, code.length) << c.name << " " << c.codes[i].bits;
        ASSERT_EQ(c.table[code.word + k].value, c.codes[i].value) << c.name << " " << c.codes[i].bits;
      }
    }
    for (std::uint32_t v = 0; v < 65536; ++v) {
      bool expectNoCode = v < c.uncovered;
      // Compares both ways: a gap above the limit fails just as a code below it does.
      EXPECT_EQ(c.table[v].length == vlc::kNoCode, expectNoCode) << c.name << " " << v;
    }
  }
}

TEST(VlcTables, LookupsAtKnownIndices) {
  TB14VLCTableBuilder b14;
  TB15VLCTableBuilder b15;
  TCBPTableBuilder cbp;
  TMVTableBuilder mv;
  struct DctCase {
    const TDctTableEntry* t;
    std::uint32_t index;
    int length, run, level;
  };
  // The rows take the edges of ranges: 0xC000 and 0xFFFF are the ends of code 11 in B-14, and
  // 0x000F lies just below the last code at 0x0010. In run and level, 65 is end of block, 66 is
  // escape and 67 means no code.
  const DctCase dct[] = {
      {b14.Table(), 0xC000, 2, 0, 1},    {b14.Table(), 0xFFFF, 2, 0, 1},    {b14.Table(), 0x8000, 2, 65, 65},
      {b14.Table(), 0x0000, 67, 67, 67}, {b14.Table(), 0x000F, 67, 67, 67}, {b14.Table(), 0x0010, 16, 1, 18},
      {b15.Table(), 0xFFFF, 8, 0, 15},   {b15.Table(), 0x6000, 4, 65, 65},  {b14.Table(), 0x0400, 6, 66, 66},
      {b15.Table(), 0x0400, 6, 66, 66},  {b15.Table(), 0x0000, 67, 67, 67}, {b15.Table(), 0x00B8, 67, 67, 67},
  };
  for (const auto& c : dct) {
    EXPECT_EQ(c.t[c.index].length, c.length) << std::hex << c.index;
    EXPECT_EQ(c.t[c.index].run, c.run) << std::hex << c.index;
    EXPECT_EQ(c.t[c.index].level, c.level) << std::hex << c.index;
  }
  struct ValueCase {
    const TValueTableEntry* t;
    std::uint32_t index;
    int length, value;
  };
  // 0x0080 and 0x007F, like 0x0300 and 0x02FF, stand on either side of the lowest code. For the
  // motion codes 0x4000 and 0x6000 are 010 and 011: the last bit alone changes the sign from 1 to
  // -1.
  const ValueCase values[] = {
      {cbp.Table(), 0xE000, 3, 60}, {cbp.Table(), 0x0080, 9, 0}, {cbp.Table(), 0x007F, 67, 67},
      {mv.Table(), 0x8000, 1, 0},   {mv.Table(), 0x1800, 5, -3}, {mv.Table(), 0x0300, 11, 16},
      {mv.Table(), 0x02FF, 67, 67}, {mv.Table(), 0x4000, 3, 1},  {mv.Table(), 0x6000, 3, -1},
  };
  for (const auto& c : values) {
    EXPECT_EQ(c.t[c.index].length, c.length) << std::hex << c.index;
    EXPECT_EQ(c.t[c.index].value, c.value) << std::hex << c.index;
  }
}

TEST(VlcTables, CorrectValueKeepsTheTopBits) {
  TB14VLCTableBuilder b14;
  TMVTableBuilder mv;
  // Keeps the given number of leading bits of the 16-bit value and clears the rest, so 3 bits of
  // 0xFFFF give 0xE000. A length of 16 must leave the value whole.
  EXPECT_EQ(b14.CorrectValue(0xFFFF, 3), 0xE000);
  EXPECT_EQ(mv.CorrectValue(0xFFFF, 16), 0xFFFF);
  EXPECT_EQ(mv.CorrectValue(0x1234, 4), 0x1000);
}

TEST(VlcTables, DuplicateCodeKeepsTheFirstEntry) {
  TB14VLCTableBuilder b14;
  // The builder already has code 11 at 0xC000 as run 0, level 1. Adding it again with other values
  // is accepted, but the rebuilt table must still show the first entry.
  EXPECT_TRUE(b14.AddEntry(0xC000, 2, 9, 9));
  ASSERT_TRUE(b14.BuildTable());
  EXPECT_EQ(b14.Table()[0xC000].run, 0);
  EXPECT_EQ(b14.Table()[0xC000].level, 1);
}

TEST(VlcSmallTables, ExpandedFromTheirLists) {
  // Table B-1: the shortest and the longest increments; below 0x0300 no code.
  EXPECT_EQ(vlc::kMacroblockAddressIncrement[0x8000 >> 5].value, 1);
  // The table is indexed by 11 bits, so a left-aligned 16-bit word is shifted right by 5 first.
  EXPECT_EQ(vlc::kMacroblockAddressIncrement[0x8000 >> 5].length, 1);
  EXPECT_EQ(vlc::kMacroblockAddressIncrement[0x0300 >> 5].value, 33);
  EXPECT_EQ(vlc::kMacroblockAddressIncrement[0x0300 >> 5].length, 11);
  // 0x02FF >> 5 is 23, one below the lowest code at 24. These small tables mark a slot without a
  // code by length 0, not by kNoCode.
  EXPECT_EQ(vlc::kMacroblockAddressIncrement[0x02FF >> 5].length, 0);
  // Table B-3 and B-4.
  EXPECT_EQ(vlc::kMacroblockTypeP[0b100000].value, 10);
  // The type tables take 6 bits as their index, and shorter codes are filled up on the right.
  EXPECT_EQ(vlc::kMacroblockTypeP[0b000001].value, 17);
  EXPECT_EQ(vlc::kMacroblockTypeP[0].length, 0);
  EXPECT_EQ(vlc::kMacroblockTypeB[0b000100].value, 30);
  EXPECT_EQ(vlc::kMacroblockTypeB[0b110000].value, 14);
  // Tables B-12 and B-13 cover every index.
  for (const auto& e : vlc::kDctDcSizeLuminance) EXPECT_NE(e.length, 0);
  // With no empty slot, a lookup of a DC size always finds a code, whatever the bits are.
  for (const auto& e : vlc::kDctDcSizeChrominance) EXPECT_NE(e.length, 0);
  // Luminance uses a 9-bit index and chrominance a 10-bit one. The index with all bits set is the
  // longest code, which fills the index completely.
  EXPECT_EQ(vlc::kDctDcSizeLuminance[0x1FF].value, 11);
  EXPECT_EQ(vlc::kDctDcSizeLuminance[0x1FF].length, 9);
  EXPECT_EQ(vlc::kDctDcSizeChrominance[0x3FF].value, 11);
  EXPECT_EQ(vlc::kDctDcSizeChrominance[0x3FF].length, 10);
  // The code for size 0 is the 3 bits 100, followed here by 6 bits that do not matter.
  EXPECT_EQ(vlc::kDctDcSizeLuminance[0b100000000].value, 0);
}

}  // namespace
}  // namespace sv
