#include "document/Search.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "document/PacketIndex.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"

namespace sv {

namespace {
constexpr std::int64_t kBlock = 4 << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> ParseFindPattern(const std::string& text, bool startCode) {
  std::string digits;
  std::size_t i = 0;
  std::string t = text;
  // Leading/trailing blanks and one 0x prefix per byte group are allowed.
  std::vector<std::uint8_t> bytes;
  while (i < t.size()) {
    if (std::isspace(static_cast<unsigned char>(t[i]))) {
      if (digits.size() % 2) return std::nullopt;  // "0 01": half a byte before a blank
      ++i;
      continue;
    }
    if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && digits.size() % 2 == 0) {
      i += 2;
      continue;
    }
    if (HexDigit(t[i]) < 0) return std::nullopt;
    digits += t[i++];
  }
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  for (std::size_t k = 0; k < digits.size(); k += 2)
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(digits[k]) * 16 + HexDigit(digits[k + 1])));
  if (startCode) {
    if (bytes.size() != 1) return std::nullopt;
    return std::vector<std::uint8_t>{0, 0, 1, bytes[0]};
  }
  return bytes;
}

TFindResult FindInFile(const TByteSource& file, std::int64_t from, const std::vector<std::uint8_t>& pattern,
                       bool forward, const std::function<bool(std::int64_t)>& progress) {
  TFindResult result;
  const std::int64_t size = file.Size();
  const auto m = static_cast<std::int64_t>(pattern.size());
  if (m == 0 || size < m) return result;
  // Blocks overlap by m - 1 bytes so that a match across a boundary is seen.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(kBlock, size) + m));
  std::int64_t done = 0;
  const std::boyer_moore_horspool_searcher ahead(pattern.begin(), pattern.end());
  const std::boyer_moore_horspool_searcher back(pattern.rbegin(), pattern.rend());
  if (forward) {
    for (std::int64_t pos = std::max<std::int64_t>(from, 0); pos + m <= size; pos += kBlock) {
      const std::int64_t want = std::min(kBlock + m - 1, size - pos);
      const std::int64_t n = file.ReadAt(pos, buf.data(), static_cast<std::size_t>(want));
      if (n != want) {
        result.readError = true;
        return result;
      }
      const auto end = buf.begin() + n;
      const auto it = std::search(buf.begin(), end, ahead);
      if (it != end) {
        result.offset = pos + (it - buf.begin());
        return result;
      }
      done += kBlock;
      if (progress && !progress(done)) {
        result.stopped = true;
        return result;
      }
    }
    return result;
  }
  // Backwards: occurrences that begin before from, last one first.
  std::int64_t end = std::min(from - 1 + m, size);  // a match must end by here
  while (end >= m) {
    const std::int64_t pos = std::max<std::int64_t>(0, end - kBlock - m + 1);
    const std::int64_t want = end - pos;
    const std::int64_t n = file.ReadAt(pos, buf.data(), static_cast<std::size_t>(want));
    if (n != want) {
      result.readError = true;
      return result;
    }
    const auto rb = std::make_reverse_iterator(buf.begin() + n);
    const auto re = std::make_reverse_iterator(buf.begin());
    const auto it = std::search(rb, re, back);
    if (it != re) {
      // it points at the match's last byte, counted from the end.
      result.offset = pos + (re - it) - m;
      return result;
    }
    if (pos == 0) break;
    end = pos + m - 1;
    done += kBlock;
    if (progress && !progress(done)) {
      result.stopped = true;
      return result;
    }
  }
  return result;
}

std::int64_t PacketHolding(const TByteSource& file, std::int64_t offset, std::int64_t maxBack) {
  return TPacketIndex(file).Holding(offset, maxBack);
}

}  // namespace sv
