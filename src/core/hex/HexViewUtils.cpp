/*
 * Turns bytes into fixed-width hex dump lines and maps between byte positions and the character
 * columns of those lines. HexLines puts an offset prefix before each line that MemToStrLines2
 * builds, while HexHighlightSpans and HexByteAtColumn compute columns for the same layout, so a
 * change to the line format has to be made in all of them. The functions share no state.
 */
#include "hex/HexViewUtils.h"

#include <algorithm>

#include "bitstream/StringUtils.h"
#include "platform/Guard.h"

namespace sv {

bool MemToStrLines2(const std::uint8_t* bytes, std::int64_t n, std::vector<std::string>* lines) {
  return Guarded("MemToStrLines2", false, [&] {
    if (bytes == nullptr || n <= 0 || lines == nullptr) return false;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex, text;
    hex.reserve(kHexPartWidth);
    text.reserve(kHexBytesPerLine);
    auto flush = [&] {
      // Pads short lines too: 3 bytes fill 9 characters and get 41 blanks, so the text part starts
      // in the same column on each line.
      hex.resize(kHexPartWidth, ' ');
      lines->push_back(hex + text);
      hex.clear();
      text.clear();
    };
    for (std::int64_t i = 0; i < n; ++i) {
      if (i != 0 && i % kHexBytesPerLine == 0) flush();
      const std::uint8_t b = bytes[i];
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0xF];
      hex += ' ';
      text += HexDisplayChar(b);
    }
    if (!hex.empty()) flush();
    return true;
  });
}

std::string HexLinePrefix(std::int64_t lineOffset) { return OffsetToHex(lineOffset) + kHexGap; }

std::vector<std::string> HexLines(const std::uint8_t* bytes, std::int64_t n, std::int64_t lineOffset) {
  std::vector<std::string> lines;
  if (!MemToStrLines2(bytes, n, &lines)) return lines;
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i] = HexLinePrefix(lineOffset + static_cast<std::int64_t>(i) * kHexBytesPerLine) + lines[i];
  return lines;
}

char16_t HexTextGlyph(std::uint8_t b) {
  static constexpr char16_t kCp1252[32] = {0x20AC, 0x00B7, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x00B7, 0x017D, 0x00B7,
                                           0x00B7, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x00B7, 0x017E, 0x0178};
  if (b < 0x20 || b == 0x7F) return 0x00B7;
  // The index b - 0x80 stays within 0..31, the table's size.
  if (b >= 0x80 && b < 0xA0) return kCp1252[b - 0x80];
  return b;
}

std::string BytesAsHex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

namespace {
constexpr int kHexPartColumn = 2 + 16 + 3;
}  // namespace

// The range excludes end. For the line at 0x10 with begin 0x12 and end 0x15, first is 2 and count
// is 3, giving column 21 + 6 = 27 with width 8 and column 71 + 2 = 73 with width 3.
std::vector<THexSpan> HexHighlightSpans(std::int64_t lineOffset, std::int64_t begin, std::int64_t end) {
  const std::int64_t from = std::max(begin, lineOffset);
  const std::int64_t to = std::min(end, lineOffset + kHexBytesPerLine);
  if (from >= to) return {};
  const int first = static_cast<int>(from - lineOffset);
  const int count = static_cast<int>(to - from);
  return {{kHexPartColumn + 3 * first, 3 * count - 1}, {static_cast<int>(kHexTextColumn) + first, count}};
}

// Column 27 is 6 into the hex part, so byte 2; column 29 is the blank after it, since 8 % 3 == 2.
// The padding columns 69 and 70 match neither part.
int HexByteAtColumn(int column) {
  const int hex = column - kHexPartColumn;
  if (hex >= 0 && hex < 3 * kHexBytesPerLine) return hex % 3 == 2 ? -1 : hex / 3;
  const int text = column - static_cast<int>(kHexTextColumn);
  if (text >= 0 && text < kHexBytesPerLine) return text;
  return -1;
}

// Bit offset 19 with 5 bits ends at bit 23, still in byte 2: "bits 3-7 of 0x2". With 20 bits it
// ends at bit 38, which is byte 4 bit 6. A length of 0 is captioned like one bit.
std::string BitRangeCaption(std::int64_t bitOffset, std::int64_t bits) {
  const std::int64_t byte = bitOffset / 8;
  const int bit = static_cast<int>(bitOffset % 8);
  const std::int64_t last = bitOffset + std::max<std::int64_t>(bits, 1) - 1;
  if (last / 8 == byte) {
    if (bits <= 1) return Format("bit %d of 0x%llX", bit, static_cast<unsigned long long>(byte));
    return Format("bits %d-%d of 0x%llX", bit, static_cast<int>(last % 8), static_cast<unsigned long long>(byte));
  }
  return Format("0x%llX bit %d to 0x%llX bit %d (%lld bits)", static_cast<unsigned long long>(byte), bit,
                static_cast<unsigned long long>(last / 8), static_cast<int>(last % 8), static_cast<long long>(bits));
}

}  // namespace sv
