#pragma once
// The requantising cut's sink. It takes each macroblock of a slice whole
// from the shared walk (its header pieces as read, its blocks' codes with
// runs, levels and scan positions), then chooses by rate and distortion
// between today's cut (the codes whose bucket reaches the frame's threshold)
// and the same macroblock at a coarser quantiser_scale (requantised, then
// cut by the same threshold), and writes the choice. Unchanged pieces
// (address increments, motion vectors, DC) are written as they were read;
// what changes (macroblock_type, quantiser_scale_code, the coded block
// pattern, the AC codes) is encoded from the same code lists the decoder's
// tables are built from.
#include <cstdint>

#include "bitstream/VLCCodeLists.h"
#include "syntax/SliceSyntax.h"
#include "transrate/BitStreamWriter.h"
#include "transrate/MPEGVideoTranscoder.h"
#include "transrate/Requantise.h"

namespace sv::transcode {

struct TCodeBits {
  std::uint32_t raw = 0;
  std::int32_t width = 0;
};

// Pieces of a header part, in order, as read.
template <int N>
struct TPieces {
  TCodeBits piece[N];
  std::int32_t count = 0;
  bool Add(std::uint32_t raw, int width) {
    if (count >= N) return false;
    piece[count++] = {raw, width};
    return true;
  }
};

struct TCapturedBlock {
  bool coded = false;
  bool firstShort = false;     // a non-intra block's first code is "1s"

  TPieces<2> dc;               // dct_dc_size and dct_dc_differential
  std::int32_t count = 0;      // AC codes (a non-intra block's "1s" first code included)
  TCodeBits code[64];          // as read
  std::int16_t level[64] = {};  // signed
  std::uint8_t pos[64] = {};   // scan position
  TCodeBits eob;
};

struct TCapturedMacroblock {
  TPieces<16> address;  // macroblock_escape codes and the increment
  TCodeBits type;
  std::int32_t typeValue = 0;  // flags of macroblock_type
  TPieces<2> modes;            // frame/field_motion_type, dct_type
  bool quant = false;
  std::int32_t quantCode = 0;  // the scale its blocks were coded at
  TPieces<48> motion;          // vectors and concealment's marker bit
  TPieces<2> cbp;              // coded_block_pattern_420, _1
  TCapturedBlock block[8];
  std::int32_t blocks = 0;
};

// One way to write a macroblock: its scale, macroblock_type, blocks (bit i
// of pattern for block i) and the codes of each block.
struct TRequantOption {
  std::int32_t scaleCode = 0;
  std::int32_t type = 0;
  bool quant = false;
  bool dct = false;           // dct_type stays (where the input has it)
  std::uint32_t pattern = 0;
  std::int32_t count[8] = {};
  TCodeBits code[8][64];
  std::int64_t bits = 0;
  double distortion = 0;
};

class TRequantSink : public TSliceSinkBase {
 public:
  static constexpr const char* kClassName = "TMPEGVideoTranscoder";
  TRequantSink(TMPEGVideoTranscoder& t, TBitStreamWriter& w);

  void Bits(std::uint32_t raw, int width);
  void AcCode(const TAcCode& c);
  void SliceBegin(std::uint32_t, int pictureType);
  void SliceEnd(bool ok);
  void MacroblockBegin();
  void ModesBegin() { FPhase = Phase::Type; }
  void CbpBegin() { FPhase = Phase::Cbp; }
  void MotionVectorsBegin(int) { FPhase = Phase::Motion; }
  void QuantiserScale(int code);
  void BlockBegin(int index, bool coded, bool intra);
  void BlockEnd(TWalkStatus st) {
    if (st != TWalkStatus::Ok) FClean = false;
  }
  void CoefficientsBegin(TCoefKind kind);
  void FirstCoefficient(int level);
  void RunLevel(TCoefKind, int run, int level, int) { Level(run, level); }
  void EscapeRunLevel(TCoefKind, int run, int level) { Level(run, level); }
  void EndOfBlock(TCoefKind, int) {
    if (FBlock != nullptr) FBlock->eob = FPending;
  }
  void OnInvalidMotionCode(TBitStream4& bs, int, int, int value, int x, int y) {
    WriteInvalidMotionCodeLines(kClassName, bs, value, x, y);
  }

  bool FClean = true;
  TRequantCounts FCounts;

 private:
  enum class Phase { Outside, SliceHeader, Address, Type, Modes, Motion, Cbp, Dc, Coefficients };
  void Level(int run, int level);
  void Finish();  // chooses and writes the macroblock held
  void Fail() { FClean = false; }
  std::uint32_t OriginalPattern() const;
  // Works out the option's type, quantiser and dct_type from its pattern;
  // false when the syntax has no way to write it.
  bool Settle(TRequantOption& o, bool free) const;
  std::int64_t HeaderBits(const TRequantOption& o) const;
  void Write(const TRequantOption& o, bool plain);
  void WriteSliceHeader(int code);
  // dct_type is the last modes piece of a frame picture's macroblock with
  // blocks where frame_pred_frame_dct is 0.
  bool HadDct() const {
    return T.FState.picture_structure == kFramePicture && T.FState.frame_pred_frame_dct == 0 &&
           (FMb.typeValue & (vlc::kMbIntra | vlc::kMbPattern)) && FMb.modes.count > 0;
  }

  TMPEGVideoTranscoder& T;
  TBitStreamWriter& W;
  Phase FPhase = Phase::Outside;
  int FPictureType = 1;
  TPieces<16> FSliceHeader;
  std::int32_t FSliceQuantPiece = -1;  // index of quantiser_scale_code in FSliceHeader
  bool FHeaderPending = false;         // the slice header waits for its macroblock's scale
  bool FHolding = false;               // FMb holds a macroblock
  TCapturedMacroblock FMb;
  TCapturedBlock* FBlock = nullptr;
  std::int32_t FPos = 0;
  TCodeBits FPending;  // the last piece read inside a block's coefficients
  std::int32_t FScaleCode = 0;  // what the input's decoder holds
  std::int32_t FOutScale = 0;   // what the output's decoder holds
  std::int64_t FBank = 0;       // bits the choices saved against the plain cut
  TRequantOption FOptions[3];   // the plain cut, and two for the coarser scales
  // The frame's record (TMPEGVideoTranscoder::FRequantMap): its block
  // events and buckets in walk order, followed block by block; null once a
  // block's ranked codes differ from the record's (then worked out here).
  const TCutMap* FMap = nullptr;
  std::size_t FMapEvent = 0;
  std::int64_t FMapCode = 0;
  // The recorded buckets of a block of ranked codes, or null.
  const std::uint8_t* RecordedBuckets(int ranked);
  std::int64_t FJunkBits[256] = {};
};

}  // namespace sv::transcode
