// Where highlighted bytes and a click land on a hex line, and how an
// element's bit range is put into words. Columns are counted on a line
// HexLines made, so the rule and the line format cannot drift apart.
#include <gtest/gtest.h>

#include <vector>

#include "hex/HexViewUtils.h"

namespace sv {
namespace {

TEST(HexHighlight, SpansCoverTheBytesOnTheLine) {
  std::vector<std::uint8_t> bytes(16);
  for (int i = 0; i < 16; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string line = HexLines(bytes.data(), 16, 0x100)[0];
  const struct {
    std::int64_t begin, end;
    const char* hex;   // what the hex span covers
    const char* text;  // the text span's width in bytes, as the glyphs
  } cases[] = {
      {0x100, 0x101, "A0", "\xA0"},
      {0x103, 0x106, "A3 A4 A5", "\xA3\xA4\xA5"},
      {0x0F0, 0x102, "A0 A1", "\xA0\xA1"},  // begins on an earlier line
      {0x10E, 0x200, "AE AF", "\xAE\xAF"},  // ends on a later line
  };
  for (const auto& c : cases) {
    const auto spans = HexHighlightSpans(0x100, c.begin, c.end);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(line.substr(static_cast<std::size_t>(spans[0].column), static_cast<std::size_t>(spans[0].width)), c.hex);
    EXPECT_EQ(line.substr(static_cast<std::size_t>(spans[1].column), static_cast<std::size_t>(spans[1].width)), c.text);
  }
  EXPECT_TRUE(HexHighlightSpans(0x100, 0x110, 0x120).empty());
  EXPECT_TRUE(HexHighlightSpans(0x100, 0x0F0, 0x100).empty());
  // A click on a byte's digits or its character finds that byte.
  for (int b = 0; b < 16; ++b) {
    const auto spans = HexHighlightSpans(0x100, 0x100 + b, 0x101 + b);
    EXPECT_EQ(HexByteAtColumn(spans[0].column), b);
    EXPECT_EQ(HexByteAtColumn(spans[0].column + 1), b);
    EXPECT_EQ(HexByteAtColumn(spans[1].column), b);
  }
  EXPECT_EQ(HexByteAtColumn(0), -1);                                                     // the offset
  EXPECT_EQ(HexByteAtColumn(HexHighlightSpans(0x100, 0x100, 0x101)[0].column + 2), -1);  // the blank after a byte
}

TEST(HexHighlight, BytesAsHex) {
  const std::uint8_t b[] = {0x00, 0x01, 0xB3, 0xFF, 0x7A};
  EXPECT_EQ(BytesAsHex(b, 5), "00 01 B3 FF 7A");
  EXPECT_EQ(BytesAsHex(b, 0), "");
}

TEST(HexHighlight, BitRangeCaption) {
  const struct {
    std::int64_t bit, bits;
    const char* want;
  } cases[] = {
      {0x1A2C * 8 + 3, 5, "bits 3-7 of 0x1A2C"},   {0x1A2C * 8 + 5, 1, "bit 5 of 0x1A2C"},
      {0x1A2C * 8, 8, "bits 0-7 of 0x1A2C"},       {0x1A2C * 8 + 3, 20, "0x1A2C bit 3 to 0x1A2E bit 6 (20 bits)"},
      {0, 32, "0x0 bit 0 to 0x3 bit 7 (32 bits)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BitRangeCaption(c.bit, c.bits), c.want);
}

}  // namespace
}  // namespace sv
