#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "transrate/BitStreamWriter.h"

namespace sv {
namespace {

struct Field {
  std::uint32_t value;
  int bits;
};
struct WriterCase {
  const char* name;
  std::vector<Field> fields;
  bool alignTwice;
  std::vector<std::uint8_t> want;
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class WriterFields : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterFields, GivesTheBytes) {
  const auto& c = GetParam();
  std::vector<std::uint8_t> block(64, 0xEE);  // SetDestination must zero it
  TBitStreamWriter w;
  ASSERT_EQ(w.SetDestination(block.data(), 64), S_OK);
  for (const auto& f : c.fields) ASSERT_TRUE(w.WriteBits(f.value, f.bits));
  ASSERT_TRUE(w.AlignToByte());
  if (c.alignTwice) ASSERT_TRUE(w.AlignToByte());
  ASSERT_EQ(static_cast<std::size_t>(w.BytesWritten()), c.want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + w.BytesWritten()), c.want);
  EXPECT_EQ(block[static_cast<std::size_t>(w.BytesWritten())], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterFields,
    ::testing::Values(WriterCase{"ThreeThenFive", {{0b101, 3}, {0b00001, 5}}, false, {0xA1}},
                      WriterCase{"OneBitAligned", {{1, 1}}, true, {0x80}},
                      WriterCase{"ZeroBitsWriteNothing", {{0xFFFF, 0}}, false, {}},
                      WriterCase{"ValueMaskedToWidth", {{0xFF, 4}}, false, {0xF0}},
                      WriterCase{"StartCodeAtBoundary", {{0x000001B3, 32}}, false, {0x00, 0x00, 0x01, 0xB3}},
                      WriterCase{"FieldAcrossBytes", {{0b1, 1}, {0x1FFFF, 17}, {0, 6}}, false, {0xFF, 0xFF, 0xC0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TBitStreamWriter, RefusesWritesWithinFourBytesOfTheEnd) {
  std::uint8_t block[8] = {};
  TBitStreamWriter w;
  ASSERT_EQ(w.SetDestination(block, 8), S_OK);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.WriteBits(0xAB, 8)) << i;  // at byte positions 0..3
  EXPECT_FALSE(w.FOverflow);
  EXPECT_FALSE(w.WriteBits(1, 1));  // byte position 4: 4 + 4 >= 8
  EXPECT_TRUE(w.FOverflow);
  EXPECT_FALSE(w.AlignToByte());
  EXPECT_EQ(w.BytesWritten(), 4);
  EXPECT_EQ(block[4], 0);
}

TEST(TBitStreamWriter, WithoutDestinationEverythingIsRefused) {
  TBitStreamWriter w;
  EXPECT_FALSE(w.WriteBits(1, 1));
  std::uint8_t b[4];
  EXPECT_EQ(w.SetDestination(nullptr, 4), E_FAIL);
  EXPECT_EQ(w.SetDestination(b, 0), E_FAIL);
}

}  // namespace
}  // namespace sv
