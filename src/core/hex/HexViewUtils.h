#pragma once
// The hex view's line format: 16 bytes per line, "0x" + 16 hex digits of
// the line's file offset, three blanks, the bytes as "XX " padded to 50
// characters, then the bytes as characters (below 0x14 shown as ".").
#include <cstdint>
#include <string>
#include <vector>

namespace sv {

inline constexpr int kHexBytesPerLine = 16;
inline constexpr int kHexPartWidth = 50;
inline constexpr int kHexLineWidth = 87;  // a full line
inline constexpr char kHexGap[] = "   ";

// Byte-to-character rule of the hex displays.
inline char HexDisplayChar(std::uint8_t b) { return b < 0x14 ? '.' : static_cast<char>(b); }

// The character the program's hex displays draw for a byte of the text
// part: control codes (no glyph in Latin-1) as a middle dot so the column
// keeps its width, 0x80..0x9F as Windows-1252, the rest as Latin-1.
char16_t HexTextGlyph(std::uint8_t b);

// Bytes a terminal would act on (C0 and C1 controls, DEL): a text meant for
// a terminal shows them as "." whatever the display rule above.
inline bool IsTerminalControl(std::uint8_t b) { return b < 0x20 || (b >= 0x7F && b <= 0x9F); }
// Where the text part of a complete line begins.
inline constexpr std::size_t kHexTextColumn = 2 + 16 + 3 + kHexPartWidth;

// Appends the hex and text parts of the lines of n bytes (16 per line, the
// last one possibly shorter) to lines. False for n <= 0, no bytes or no
// list, or after a failure ("kvr: Error in MemToStrLines2 call...").
bool MemToStrLines2(const std::uint8_t* bytes, std::int64_t n, std::vector<std::string>* lines);

// The offset part and the gap in front of the line that starts at offset:
// "0x00000000000012C0   ".
std::string HexLinePrefix(std::int64_t lineOffset);

// Complete lines for n bytes read from the file at lineOffset (a multiple of
// 16): prefix + hex part + text part each.
std::vector<std::string> HexLines(const std::uint8_t* bytes, std::int64_t n, std::int64_t lineOffset);

// Bytes as hex digit pairs with a blank between them: "00 00 01 B3".
std::string BytesAsHex(const std::uint8_t* bytes, std::size_t n);

// Where a highlighted range of bytes shows on one line: a run of characters
// in the hex part ("XX XX XX", without the blank after the last) and the
// matching run in the text part. None when the line holds none of them.
struct THexSpan {
  int column = 0;  // characters from the start of the line
  int width = 0;
  bool operator==(const THexSpan&) const = default;
};
std::vector<THexSpan> HexHighlightSpans(std::int64_t lineOffset, std::int64_t begin, std::int64_t end);

// The byte of a line under a character column (hex or text part); -1 for
// the offset, the gaps and the blanks between bytes.
int HexByteAtColumn(int column);

// Where a syntax element's bits are, counted from a byte offset's first
// (most significant) bit: "bits 3-7 of 0x1A2C" inside one byte, "bit 5 of
// 0x1A2C" for one bit, "0x1A2C bit 3 to 0x1A2E bit 6 (20 bits)" across bytes.
std::string BitRangeCaption(std::int64_t bitOffset, std::int64_t bits);

}  // namespace sv
