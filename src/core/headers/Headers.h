#pragma once
// Start-code level headers of an MPEG-2 video elementary stream
// (ISO/IEC 13818-2, 6.2.2 and 6.2.3): the header bit reader TBitStream3 and
// the parsers that fill the header records (syntax/Records.h, included
// here for the many readers of both).
#include <cstdint>
#include <string>

#include "platform/Result.h"
#include "syntax/Records.h"
#include "syntax/Tables.h"

namespace sv {

// Most-significant-bit-first reader over a borrowed block. It decides that
// data is short by counting bytes: a 4-byte load needs one byte more in the
// block than it touches. A short read sets the error flag, gives 0 and does
// not move. It never reads outside [block, block + length).
class TBitStream3 {
 public:
  // 0, or E_FAIL when block is null or length <= 0 (then nothing changes).
  HRESULT SetData(const std::uint8_t* block, std::int32_t length);

  std::uint32_t Read1Bit();
  std::uint32_t Next1BitDW();
  // The next n bits, 1 <= n <= 32.
  std::uint32_t ReadBitsDW(int n);
  std::uint32_t Read3BitDW() { return ReadBitsDW(3); }
  std::uint32_t Read7BitDW() { return ReadBitsDW(7); }
  std::uint32_t Read8BitDW() { return ReadBitsDW(8); }
  std::uint32_t Read10BitDW() { return ReadBitsDW(10); }
  std::uint32_t Read16BitDW() { return ReadBitsDW(16); }
  void AlignToByte();
  std::uint32_t ReadAligned8BitDW();
  std::uint32_t NextAligned16BitDW();
  std::uint32_t ReadAligned32BitDW();
  std::uint32_t NextAligned32BitDW();
  void SkipByte();
  // For the header syntax's walks: the block, a position to go on from
  // (a bit count from the block's start) and a short read's mark.
  const std::uint8_t* Data() const { return FData; }
  void SetBitPosition(std::int64_t bit) {
    FBytePos = static_cast<std::int32_t>(bit >> 3);
    FBitPos = static_cast<std::int32_t>(bit & 7);
  }
  void MarkShort() { FError = -1; }

  std::int32_t Size() const { return FSize; }
  std::int32_t BytePos() const { return FBytePos; }
  std::int32_t BitPos() const { return FBitPos; }
  // 0, or -1 after a short read (until the next SetData).
  std::int32_t Error() const { return FError; }

 private:
  std::uint32_t Peek(int n) const;  // n bits from the current position
  void Advance(int n);
  std::uint32_t Short() {
    FError = -1;
    return 0;
  }

  std::int32_t FSize = 0;
  std::int32_t FBytePos = 0;  // the current byte is FData[FBytePos]
  std::int32_t FBitPos = 0;
  std::int32_t FError = 0;
  const std::uint8_t* FData = nullptr;
};

// Each parser walks the header syntax (syntax/HeaderSyntax.h) from the
// reader's position, at the header's start code (read as the first field,
// not compared), fills the record and leaves the reader after the header.
// A header cut short by the block's end gives 0 in the fields not there,
// leaves the reader where it was and sets its error flag; that is no
// failure: the result is false only after a failure.
bool Parse_sequence_header(TBitStream3& bs, TSequenceHeader& sh, std::int32_t& headerBytes);
bool Parse_sequence_extension(TBitStream3& bs, TSequenceExtension& se);
bool Parse_GOP_header(TBitStream3& bs, TGOPHeader& gop);
bool Parse_picture_header(TBitStream3& bs, TPictureHeader& ph);
bool Parse_picture_coding_extension(TBitStream3& bs, TPictureCodingExtension& pce);

// Byte-aligned search for the 32-bit code; on success the reader stands on
// the code's first byte. skipped counts the bytes passed.
bool next_start_codeBS(TBitStream3& bs, std::uint32_t code, std::int32_t& skipped);


// "hh:mm:ss:pp" of a 25-bit time_code.
std::string TimeCodeToStr(std::uint32_t time_code);

}  // namespace sv
