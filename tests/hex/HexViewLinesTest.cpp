// The hex view's line format: offset, gap, hex part padded to 50, text part.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "hex/HexViewUtils.h"
#include "platform/DebugOutput.h"

namespace sv {
namespace {

std::vector<std::uint8_t> Range(int from, int count) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<std::uint8_t>(from + i));
  return v;
}

struct LineCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> lines;  // hex part + text part
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class MemToStrLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(MemToStrLines, SplitsIntoSixteenByteLines) {
  const LineCase& c = GetParam();
  std::vector<std::string> lines = {"kept"};
  ASSERT_TRUE(MemToStrLines2(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), &lines));
  std::vector<std::string> expected = {"kept"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemToStrLines,
    ::testing::Values(LineCase{"full_line_of_control_bytes",
                               Range(0, 16),
                               {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ................"}},
                      LineCase{"seventeen_bytes",
                               Range(0x40, 17),
                               {"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F   @ABCDEFGHIJKLMNO",
                                "50                                                P"}},
                      LineCase{"threshold_0x13_0x14",
                               {0x13, 0x14, 0x1F, 0x7F, 0xFF},
                               {"13 14 1F 7F FF                                    .\x14\x1F\x7F\xFF"}},
                      LineCase{"one_byte", {0x00}, {"00                                                ."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemToStrLines, RefusesNothingToShow) {
  const std::uint8_t b[1] = {1};
  std::vector<std::string> lines;
  EXPECT_FALSE(MemToStrLines2(b, 0, &lines));
  EXPECT_FALSE(MemToStrLines2(b, -5, &lines));
  EXPECT_FALSE(MemToStrLines2(nullptr, 1, &lines));
  EXPECT_FALSE(MemToStrLines2(b, 1, nullptr));
  EXPECT_TRUE(lines.empty());
}

TEST(HexLines, CarryTheOffsetOfEachLineAndAFullLineIs87Characters) {
  const auto bytes = Range(0x30, 20);
  const auto lines = HexLines(bytes.data(), 20, 0x12C0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0x00000000000012C0   30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F   0123456789:;<=>?");
  EXPECT_EQ(lines[0].size(), 87u);
  EXPECT_EQ(lines[1], "0x00000000000012D0   40 41 42 43                                       @ABC");
  EXPECT_EQ(HexLinePrefix(std::int64_t{5} << 32), "0x0000000500000000   ");
}

}  // namespace
}  // namespace sv
