#include "headers/Headers.h"

#include "bitstream/StringUtils.h"
#include "platform/Guard.h"
#include "syntax/HeaderContexts.h"

namespace sv {

// ---------------------------------------------------------------- TBitStream3

HRESULT TBitStream3::SetData(const std::uint8_t* block, std::int32_t length) {
  return Guarded("TBitStream3.SetData", E_FAIL, [&] {
    if (block == nullptr || length <= 0) return E_FAIL;
    FData = block;
    FSize = length;
    FBytePos = 0;
    FBitPos = 0;
    FError = 0;
    return S_OK;
  });
}

// Callers have checked that FBytePos + 4 < FSize, so the four bytes at the
// current position are inside the block; a fifth is used only when present
// (for n + FBitPos > 32).
std::uint32_t TBitStream3::Peek(int n) const {
  const std::uint8_t* p = FData + FBytePos;
  std::uint64_t w = (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
                    (std::uint64_t{p[3]} << 32);
  if (FBytePos + 4 < FSize) w |= std::uint64_t{p[4]} << 24;
  std::uint64_t v = w >> (64 - FBitPos - n);
  return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
}

void TBitStream3::Advance(int n) {
  FBytePos += (FBitPos + n) / 8;
  FBitPos = (FBitPos + n) % 8;
}

std::uint32_t TBitStream3::Read1Bit() {
  if (FData == nullptr || FBytePos >= FSize) return Short();
  std::uint32_t bit = (FData[FBytePos] >> (7 - FBitPos)) & 1u;
  Advance(1);
  return bit;
}

std::uint32_t TBitStream3::Next1BitDW() {
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  return Peek(1);
}

std::uint32_t TBitStream3::ReadBitsDW(int n) {
  if (n <= 0 || n > 32) return Short();
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  std::uint32_t v = Peek(n);
  Advance(n);
  return v;
}

void TBitStream3::AlignToByte() {
  if (FBitPos > 0) {
    FBitPos = 0;
    ++FBytePos;
  }
}

std::uint32_t TBitStream3::ReadAligned8BitDW() {
  if (FData == nullptr || FBytePos + 1 >= FSize) return Short();
  return FData[FBytePos++];
}

std::uint32_t TBitStream3::NextAligned16BitDW() {
  if (FData == nullptr || FBytePos + 2 >= FSize) return Short();
  return (std::uint32_t{FData[FBytePos]} << 8) | FData[FBytePos + 1];
}

std::uint32_t TBitStream3::ReadAligned32BitDW() {
  std::uint32_t v = NextAligned32BitDW();
  if (FError == 0) FBytePos += 4;
  return v;
}

std::uint32_t TBitStream3::NextAligned32BitDW() {
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  const std::uint8_t* p = FData + FBytePos;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void TBitStream3::SkipByte() {
  if (FBytePos < FSize) ++FBytePos;  // never past one byte beyond the block
}

// ------------------------------------------------------------------- parsers

namespace {
// Walks one unit of the header syntax from the reader's position and moves
// the reader past it; a unit cut short by the end of the block leaves the
// reader where it was, with its error flag set, and 0 in the fields not read.
template <class X, class Walk>
bool ParseUnit(const char* name, TBitStream3& bs, X& x, Walk walk) {
  return Guarded(name, false, [&] {
    if (bs.Data() == nullptr) throw OperationFailed();
    syntax::TBitCursor cursor(bs.Data(), bs.Size());
    cursor.SetPos(std::int64_t{bs.BytePos()} * 8 + bs.BitPos());
    syntax::TReadContext<syntax::TBitCursor> c(cursor);
    walk(c, x);
    if (cursor.Short())
      bs.MarkShort();
    else
      bs.SetBitPosition(cursor.Pos());
    return true;
  });
}
}  // namespace

bool Parse_sequence_header(TBitStream3& bs, TSequenceHeader& sh, std::int32_t& headerBytes) {
  sh = {};
  const bool ok = ParseUnit("Parse_sequence_header", bs, sh, [](auto& c, auto& x) { syntax::sequence_header(c, x); });
  headerBytes = 12 + (sh.load_intra_quantiser_matrix == 1 ? 64 : 0) + (sh.load_non_intra_quantiser_matrix == 1 ? 64 : 0);
  return ok;
}

bool Parse_sequence_extension(TBitStream3& bs, TSequenceExtension& se) {
  se = {};
  return ParseUnit("Parse_sequence_extension", bs, se, [](auto& c, auto& x) { syntax::sequence_extension(c, x); });
}

bool Parse_GOP_header(TBitStream3& bs, TGOPHeader& gop) {
  gop = {};
  return ParseUnit("Parse_GOP_header", bs, gop, [](auto& c, auto& x) { syntax::group_of_pictures_header(c, x); });
}

bool Parse_picture_header(TBitStream3& bs, TPictureHeader& ph) {
  ph.extra_count = 0;
  return ParseUnit("Parse_picture_header", bs, ph, [](auto& c, auto& x) { syntax::picture_header(c, x); });
}

bool Parse_picture_coding_extension(TBitStream3& bs, TPictureCodingExtension& pce) {
  pce = {};
  return ParseUnit("Parse_picture_coding_extension", bs, pce,
                   [](auto& c, auto& x) { syntax::picture_coding_extension(c, x); });
}

bool next_start_codeBS(TBitStream3& bs, std::uint32_t code, std::int32_t& skipped) {
  return Guarded("next_start_codeBS", false, [&] {
    bs.AlignToByte();
    skipped = 0;
    while (bs.Error() == 0) {
      if (bs.NextAligned32BitDW() == code && bs.Error() == 0) return true;
      if (bs.Error() != 0) break;
      bs.SkipByte();
      ++skipped;
    }
    return false;
  });
}

std::string TimeCodeToStr(std::uint32_t time_code) { return syntax::TimeCodeMeaning(time_code); }

// Raster position -> index in the zig-zag scan (ISO/IEC 13818-2, Figure 7-2,
// alternate_scan = 0), one raster row per line.
}  // namespace sv
