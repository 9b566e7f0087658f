#pragma once
// Readers and the reading context for the header syntax (HeaderSyntax.h).
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "syntax/HeaderSyntax.h"

namespace sv::syntax {

// Most-significant-bit-first cursor over bytes with an exact end: a read
// that would pass the end gives 0, takes nothing and marks the cursor short;
// every read after that gives 0 too (the elements after a missing one are
// not where the data would put them).
class TBitCursor {
 public:
  TBitCursor(const std::uint8_t* data, std::int64_t bytes) : FData(data), FSize(bytes * 8) {}
  std::uint32_t Next(int n) const {
    if (FShort || n <= 0 || FPos + n > FSize) return 0;
    std::uint64_t v = 0;
    const std::int64_t first = FPos >> 3, last = (FPos + n - 1) >> 3;
    for (std::int64_t i = first; i <= last; ++i) v = (v << 8) | FData[i];
    const int tail = static_cast<int>((last + 1) * 8 - (FPos + n));
    return static_cast<std::uint32_t>((v >> tail) & ((std::uint64_t{1} << n) - 1));
  }
  std::uint32_t Read(int n) {
    if (FShort || n <= 0 || FPos + n > FSize) {
      FShort = true;
      return 0;
    }
    const std::uint32_t v = Next(n);
    FPos += n;
    return v;
  }
  std::int64_t Pos() const { return FPos; }
  void SetPos(std::int64_t bit) { FPos = bit; }
  std::int64_t Size() const { return FSize; }
  bool Short() const { return FShort; }
  bool Ok() const { return !FShort; }
  const std::uint8_t* Data() const { return FData; }
  // The bit where the first 00 00 01 at or after the byte holding bit
  // `from` begins, or Size() when there is none.
  std::int64_t NextStartCode(std::int64_t from) const {
    std::int64_t i = (from + 7) >> 3;
    const std::int64_t n = FSize >> 3;
    for (; i + 2 < n; ++i) {
      const void* hit = std::memchr(FData + i + 2, 0x01, static_cast<std::size_t>(n - i - 2));
      if (hit == nullptr) break;
      const std::int64_t j = static_cast<const std::uint8_t*>(hit) - FData - 2;
      if (FData[j] == 0 && FData[j + 1] == 0) return j * 8;
      i = j;
    }
    return FSize;
  }

 private:
  const std::uint8_t* FData;
  std::int64_t FSize;  // bits
  std::int64_t FPos = 0;
  bool FShort = false;
};

// The slice walk's reader (TBitStream4) as a header reader; W, when given,
// takes every bit read (the transcoder copies headers as it walks them).
// That reader takes at most 24 bits at once at any bit position. A header
// read this way ends where the data ends, as with TBitCursor: an element not
// all there is short (the slice reader's own allowance past the end is for
// its code peeks, not for headers), so the tree, the check, the scan and the
// transrater agree where a cut header stops.
template <class B, class W = void>
class TWordReader {
 public:
  explicit TWordReader(B& reader, W* writer = nullptr) : FReader(reader), FWriter(writer) {}
  std::uint32_t Read(int n) {
    if (FShort || FReader.BitsLeft() < n) {
      if (!FShort) FReader.MarkShortage();
      FShort = true;  // and every element after it: none is read out of place
      return 0;
    }
    std::uint32_t v;
    if (n <= 24) {
      v = FReader.ReadBitsDW(n);
    } else {
      const std::uint32_t hi = FReader.ReadBitsDW(n - 16);
      v = (hi << 16) | FReader.ReadBitsDW(16);
    }
    if constexpr (!std::is_void_v<W>) {
      if (FWriter) FWriter->WriteBits(v, n);
    }
    return v;
  }
  // false once a read has come up short
  bool Ok() const { return !FShort && FReader.FError == 0; }
  std::uint32_t Next(int n) {
    if (n <= 24) return FReader.NextBitsDW(n);
    const auto at = FReader.Cursor();
    const std::uint32_t hi = FReader.ReadBitsDW(n - 16);
    const std::uint32_t v = (hi << 16) | FReader.NextBitsDW(16);
    FReader.SetCursor(at);
    return v;
  }

 private:
  B& FReader;
  W* FWriter;
  bool FShort = false;
};

inline std::int32_t SignExtend(std::uint32_t v, int width) {
  const std::uint32_t sign = std::uint32_t{1} << (width - 1);
  return static_cast<std::int32_t>((v ^ sign) - sign);
}

// Fills the records and nothing else. R provides Read(n) and Next(n) for
// n up to 32, and Ok().
template <class R>
class TReadContext {
 public:
  explicit TReadContext(R& reader) : FReader(reader) {}
  template <class T>
  void u(int width, const char* /*name*/, T& field, TMeaning /*meaning*/ = nullptr) {
    field = static_cast<T>(FReader.Read(width));
  }
  template <class T>
  void s(int width, const char* /*name*/, T& field) {
    field = static_cast<T>(SignExtend(FReader.Read(width), width));
  }
  template <class T>
  void marker(const char* name, T& field) {
    u(1, name, field);
  }
  template <class T>
  void fixed(int width, const char* name, T& field, std::uint32_t /*value*/) {
    u(width, name, field);
  }
  void matrix(const char* /*name*/, std::uint8_t (&m)[64]) {
    for (auto& q : m) q = static_cast<std::uint8_t>(FReader.Read(8));
  }
  std::uint32_t next(int n) { return FReader.Next(n); }
  void skip(std::int64_t bytes, const char* /*name*/) {
    for (; bytes > 0 && FReader.Ok(); --bytes) FReader.Read(8);
  }
  // Loops in the syntax stop once the data has run out.
  bool ok() const { return FReader.Ok(); }
  void begin(const char* /*unit*/) {}
  void end() {}
  void bytes(const char* /*name*/) {}

 private:
  R& FReader;
};

// Finds where one named element lies in a unit (the first of that name):
// walk the unit with this context, then read Pos() (-1 when not met) and
// Width().
class TPlaceContext : public TReadContext<TBitCursor> {
 public:
  TPlaceContext(TBitCursor& reader, const char* name) : TReadContext<TBitCursor>(reader), FAt(reader), FName(name) {}
  template <class T>
  void u(int width, const char* name, T& field, TMeaning meaning = nullptr) {
    if (FPos < 0 && std::strcmp(name, FName) == 0) {
      FPos = FAt.Pos();
      FWidth = width;
    }
    TReadContext<TBitCursor>::u(width, name, field, meaning);
  }
  std::int64_t Pos() const { return FPos; }
  int Width() const { return FWidth; }

 private:
  const TBitCursor& FAt;
  const char* FName;
  std::int64_t FPos = -1;
  int FWidth = 0;
};

// The place of element `name` in the unit at the start of size bytes, or
// -1 when the unit has none there (or the bytes end before it).
template <class X>
std::int64_t ElementPlace(const std::uint8_t* data, std::int64_t size, void (*walk)(TPlaceContext&, X&),
                          const char* name, int* width = nullptr) {
  TBitCursor r(data, size);
  TPlaceContext c(r, name);
  X x{};
  walk(c, x);
  if (width) *width = c.Width();
  return c.Pos() >= 0 && c.Pos() + c.Width() <= r.Size() ? c.Pos() : -1;
}

// Reads one unit from the start of size bytes into x; false when the bytes
// end inside it (x then holds what was there and 0 after). *stopped: the
// bit where the walk stopped.
template <class X>
bool ReadUnit(const std::uint8_t* data, std::int64_t size, void (*walk)(TReadContext<TBitCursor>&, X&), X& x,
              std::int64_t* stopped = nullptr) {
  TBitCursor r(data, size);
  TReadContext<TBitCursor> c(r);
  walk(c, x);
  if (stopped) *stopped = r.Pos();
  return !r.Short();
}

}  // namespace sv::syntax
