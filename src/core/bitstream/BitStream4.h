#pragma once
// Bit reader for the slice level: most significant bit first over a block of
// bytes owned by the caller. Running out of data sets FError instead of
// throwing; decoders end their loops on that flag.
//
// The caller must leave at least 8 readable bytes after the block: checked
// reads may end up to 32 bits past the end (the end tolerance), and every
// extraction loads a whole 32-bit word at the reader's byte.
#include <cstdint>
#include <cstring>

#include "platform/Result.h"

// The reader's operations are a few instructions each and sit in every hot
// loop; a call per element costs more than the element.
#define SV_ALWAYS_INLINE [[gnu::always_inline]]

namespace sv {

class TBitStream4 {
 public:
  // The whole position is one 64-bit count of bits from the block's start:
  // a read loads and stores one field, and the int32 stores of a walk's
  // records cannot alias it, so the compiler keeps it in a register
  // between them. FError and FSize are public for reading.
  std::int32_t FSize = 0;
  std::int32_t FError = 0;
  const std::uint8_t* FData = nullptr;
  // Checked reads refused since SetData: a walk without any consumed exactly
  // the bits it asked for.
  std::int32_t FFailures = 0;

  HRESULT SetData(const std::uint8_t* block, std::int32_t length);
  // Bits consumed from the start of the block.
  SV_ALWAYS_INLINE std::int64_t BitPosition() const { return FBit; }
  // The byte the reader stands in, and the bit within it (0 = its first).
  SV_ALWAYS_INLINE std::int32_t BytePos() const { return static_cast<std::int32_t>(FBit >> 3); }
  SV_ALWAYS_INLINE std::int32_t BitPos() const { return static_cast<std::int32_t>(FBit & 7); }
  SV_ALWAYS_INLINE const std::uint8_t* Current() const { return FData + (FBit >> 3); }
  // Bits from the reader to the block's end (negative past it).
  SV_ALWAYS_INLINE std::int64_t BitsLeft() const { return FEndBit - FBit; }

  // --- checked operations: on shortage FError := -1, result 0, no move ---
  SV_ALWAYS_INLINE bool Short(int n) const { return FEndBit - FBit < static_cast<std::int64_t>(n) - 32; }

  SV_ALWAYS_INLINE std::uint32_t NextBitsDW(int n) {
    if (Short(n)) return Fail();
    return Peek(n);
  }
  SV_ALWAYS_INLINE std::uint32_t ReadBitsDW(int n) {
    if (Short(n)) return Fail();
    std::uint32_t v = Peek(n);
    Move(n);
    return v;
  }
  SV_ALWAYS_INLINE void DumpBits(int n) {
    if (Short(n)) {
      Fail();
      return;
    }
    Move(n);
  }
  SV_ALWAYS_INLINE std::uint32_t Read1Bit() {
    if (Short(1)) return Fail();
    std::uint32_t v = (static_cast<std::uint32_t>(*Current()) >> (7 - BitPos())) & 1u;
    Move(1);
    return v;
  }

  std::uint32_t Next1BitDW() { return NextFixed<1>(); }
  std::uint32_t Next4BitDW() { return NextFixed<4>(); }
  std::uint32_t Next11BitDW() { return NextFixed<11>(); }
  std::uint32_t Next16BitDW() { return NextFixed<16>(); }
  std::uint32_t Next23BitDW() { return NextFixed<23>(); }
  std::uint32_t Read3BitDW() { return ReadFixed<3>(); }
  std::uint32_t Read5BitDW() { return ReadFixed<5>(); }
  std::uint32_t Read7BitDW() { return ReadFixed<7>(); }
  std::uint32_t Read8BitDW() { return ReadFixed<8>(); }
  std::uint32_t Read10BitDW() { return ReadFixed<10>(); }
  std::uint32_t Read16BitDW() { return ReadFixed<16>(); }

  // The next 32 - BitPos() bits, left-aligned, zeros below them; nothing
  // checked or moved. For hot loops that take several fields from one load
  // after a checked peek has covered them.
  SV_ALWAYS_INLINE std::uint32_t PeekWordNoCheck() const { return Load32() << BitPos(); }
  // Moves by n bits without a check (n covered by a checked peek).
  SV_ALWAYS_INLINE void SkipNoCheck(int n) { Move(n); }

  // --- byte-pointer operations (ignore BitPos()) ---
  std::uint32_t ReadAligned8BitDW();
  SV_ALWAYS_INLINE std::uint32_t ReadAligned16BitDW() {
    if (Short(16)) return Fail();
    const std::uint8_t* c = Current();
    std::uint32_t v = (static_cast<std::uint32_t>(c[0]) << 8) | c[1];
    MoveBytes(2);
    return v;
  }
  SV_ALWAYS_INLINE std::uint32_t NextAligned24BitDW() {
    if (Short(24)) return Fail();
    return Load32() >> 8;
  }
  SV_ALWAYS_INLINE std::uint32_t ReadAligned32BitDW() {
    if (Short(32)) return Fail();
    std::uint32_t v = Load32();
    MoveBytes(4);
    return v;
  }
  SV_ALWAYS_INLINE std::uint32_t NextAligned32BitDW() {
    if (Short(32)) return Fail();
    return Load32();
  }
  SV_ALWAYS_INLINE void DumpAligned32Bit() {
    if (Short(32)) {
      Fail();
      return;
    }
    MoveBytes(4);
  }
  SV_ALWAYS_INLINE void DumpAligned32BitNoCheck() { MoveBytes(4); }

  SV_ALWAYS_INLINE void AlignToByte() { FBit = (FBit + 7) & ~std::int64_t{7}; }

  // --- for walks that keep the cursor in locals through a hot loop ---
  struct TCursor {
    const std::uint8_t* current;
    std::int32_t bitPos;
    std::int64_t bitsLeft;
  };
  SV_ALWAYS_INLINE TCursor Cursor() const { return {Current(), BitPos(), BitsLeft()}; }
  // Puts back a cursor taken by Cursor() and moved forward by the walk.
  SV_ALWAYS_INLINE void SetCursor(const TCursor& c) { FBit = (c.current - FData) * 8 + c.bitPos; }
  // Whole bytes at a byte boundary, already checked by the caller.
  SV_ALWAYS_INLINE void SkipBytesNoCheck(std::int64_t n) { FBit += 8 * n; }
  // The walk found the data too short for what comes next: as a refused
  // read (counted in FFailures).
  SV_ALWAYS_INLINE void MarkShortage() { Fail(); }
  // The data ended where the syntax may end (a frame's last start code):
  // loops stop, nothing was refused.
  SV_ALWAYS_INLINE void MarkEnd() { FError = -1; }

  // --- operations that do not stop on shortage ---
  SV_ALWAYS_INLINE void DumpBitsNoCheck(int n) {
    if (Short(n)) ReportShortage("kvr: Error in TBitStream4.DumpBitsNoCheck - no enough bits call...");
    Move(n);
  }
  SV_ALWAYS_INLINE std::uint32_t NextBitsDWNoCheck(int n) {
    if (Short(n)) ReportShortage("kvr: Error in TBitStream4.NextBitsDWNoCheck - no enough bits call...");
    return Peek(n);
  }
  void OutputDebugStringNumBits(int n);

 private:
  static void ReportShortage(const char* line);
  SV_ALWAYS_INLINE std::uint32_t Fail() {
    FError = -1;
    ++FFailures;
    return 0;
  }
  std::int64_t FBit = 0;     // bits consumed from FData
  std::int64_t FEndBit = 0;  // FSize * 8

  // Whole-word load at the reader's byte. A position that lies more than 4 bytes past
  // the block (only the unchecked operations get there) gives 0 rather than
  // reading beyond the 8 bytes the caller guarantees.
  SV_ALWAYS_INLINE std::uint32_t Load32() const {
    if ((FBit >> 3) > FSize + 4) return 0;
    std::uint32_t w;
    std::memcpy(&w, Current(), 4);
    return __builtin_bswap32(w);
  }
  SV_ALWAYS_INLINE std::uint32_t Peek(int n) const {
    if (n == 0) return 0;
    return (Load32() << BitPos()) >> (32 - n);
  }
  SV_ALWAYS_INLINE void Move(int n) { FBit += n; }
  SV_ALWAYS_INLINE void MoveBytes(int k) { FBit += 8 * k; }
  template <int N>
  SV_ALWAYS_INLINE std::uint32_t NextFixed() {
    if (Short(N)) return Fail();
    return (Load32() << BitPos()) >> (32 - N);
  }
  template <int N>
  SV_ALWAYS_INLINE std::uint32_t ReadFixed() {
    if (Short(N)) return Fail();
    std::uint32_t v = (Load32() << BitPos()) >> (32 - N);
    Move(N);
    return v;
  }
};

}  // namespace sv
