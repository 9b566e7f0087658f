#pragma once
// Text helpers shared by the detail trees, the packet list and the hex views.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// text followed by spaces up to width characters; a longer text stays whole.
std::string PadRight(std::string_view text, std::size_t width);

// The 32 bits of value as "0"/"1", most significant first.
std::string IntToBin32(std::uint32_t value);

// "0x" followed by 16 upper-case hexadecimal digits (file offsets).
std::string OffsetToHex(std::int64_t offset);

// n upper-case hexadecimal digits of value, zero-padded.
std::string ToHexUpper(std::uint64_t value, int digits);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sv
