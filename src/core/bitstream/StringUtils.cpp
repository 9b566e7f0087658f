/*
 * Builds padded, binary, hexadecimal and printf-style text as new strings, with no state kept
 * between calls.
 */
#include "bitstream/StringUtils.h"

#include <cstdio>
#include <vector>

namespace sv {

std::string PadRight(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string IntToBin32(std::uint32_t value) {
  std::string s(32, '0');
  for (int i = 0; i < 32; ++i)
    if (value & (1u << (31 - i))) s[static_cast<std::size_t>(i)] = '1';
  return s;
}

// Fills from the right and stops when value runs out, leaving the zeros in front. Digits that do
// not fit are dropped from the top: 0x1234 with 2 digits gives "34".
std::string ToHexUpper(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return s;
}

// A negative offset shows its two's complement bits, so -1 prints as sixteen F digits.
std::string OffsetToHex(std::int64_t offset) { return "0x" + ToHexUpper(static_cast<std::uint64_t>(offset), 16); }

std::string Format(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf uses ap up, so a second pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return {};
  }
  // n is the full length without the terminator, even when the text was cut: 255 characters fit in
  // small, 256 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, static_cast<std::size_t>(n));
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap2);
  va_end(ap2);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

}  // namespace sv
