#include "hex/HexViewUtils.h"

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

}  // namespace sv
