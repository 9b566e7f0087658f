#pragma once
// The slice syntax of ISO/IEC 13818-2 (slice, macroblock, macroblock modes,
// coded block pattern, block, motion vectors), written once. The slice viewer
// and the transcoder both walk it; what happens to each element is decided
// by a sink.
//
// How to write a sink
// -------------------
// Derive from TSliceSinkBase (every hook there is an empty inline function)
// and hide only the hooks you need; the walker is a template over the sink's
// own type, so the compiler inlines the hooks and drops the empty ones.
//
//   struct TMySink : TSliceSinkBase {
//     static constexpr const char* kClassName = "TMPEGVideoTranscoder";
//     void Bits(std::uint32_t raw, int width) { ... }
//     void AcCode(const TAcCode& c) { ... }
//   };
//   TSliceWalker<TMySink, TMyState> w(reader, tables, state, macroblock, sink);
//   w.DecodePSlice();   // reader on the slice start code
//
// Bit-level hooks (enough to copy a slice bit for bit):
//   Bits(raw, width)  every bit the walk consumes, in stream order, as the
//                     raw code bits (width <= 32), except the AC coefficient
//                     codes. End of block, the short first coefficient "1 s"
//                     of non-intra blocks and DC coefficients come here.
//   AcCode(code)      each AC coefficient code: its rank n in the block
//                     (1, 2, ...; the short first code is not ranked), the
//                     raw bits with the sign bit or the whole 24-bit escape,
//                     the width, whether it is complete (an escape whose run
//                     leaves the block gives only its 12 escape and run bits,
//                     complete = false, and ends the block), intra or not.
//   Concatenating Bits and AcCode in call order gives back exactly the bits
//   of the slice from its start code to the end of its last macroblock.
//   A sink declaring kWidthsOnly may get short codes through its tally.
// Structure hooks: SliceBegin/SliceEnd, MacroblockBegin, ModesBegin,
//   CbpBegin, BlockBegin/BlockEnd, CoefficientsBegin, MotionVectorsBegin,
//   MotionVectorBegin. Display hooks (Field, DctTypeAbsent, RunLevel, ...)
//   carry the decoded values for the viewer's text.
// Debug lines name the sink's kClassName; OnInvalidMotionCode can be hidden
// to write a sink's own message.
//
// The state type gives the sequence and picture values and the position
// (vertical_size_value, FHorizontalSize, FVerticalSize, chroma_format,
// f_code[2][2], picture_structure, frame_pred_frame_dct,
// concealment_motion_vectors, intra_vlc_format, FNextX, FNextY);
// TPictureState is one, any struct with these members will do.
//
// The walk returns a status instead of throwing: an invalid code ends its
// unit as the syntax rules say, and running out of data (the reader's error
// flag) ends the slice quietly without reading on.
#include <concepts>
#include <cstdint>
#include <cstring>

#include "bitstream/BitStream4.h"
#include "bitstream/StringUtils.h"
#include "bitstream/VLCCodeLists.h"
#include "bitstream/VLC_Table_Builder.h"
#include "syntax/Records.h"
#include "syntax/Tables.h"
#include "platform/DebugOutput.h"
#include "syntax/PictureState.h"
#include "syntax/StreamState.h"

namespace sv {

// Overrun: a coefficient whose run leaves the block. The walk ends the block
// there and goes on, but the data is damaged (a decoder reports it), so a
// consumer that changes the picture must leave it alone.
enum class TWalkStatus : std::uint8_t { Ok, Invalid, OutOfData, Overrun };

// What the walk met where a stream is damaged: a code that is in no table,
// a run of coefficients past the block, data that ends inside a
// macroblock, an address increment that leaves the slice's row (a slice
// lies within one row of macroblocks), a reserved motion type. The walk
// goes on as the decoder it models does (or stops the slice); the sink
// hears where.
enum class TDamage : std::uint8_t {
  MacroblockAddressIncrement,
  MacroblockType,
  CodedBlockPattern,
  MotionCode,
  Coefficient,
  CoefficientRun,
  EndOfData,
  AddressPastRow,
  MotionType
};

inline const char* DamageText(TDamage d) {
  switch (d) {
    case TDamage::MacroblockAddressIncrement: return "invalid macroblock_address_increment code";
    case TDamage::MacroblockType: return "invalid macroblock_type code";
    case TDamage::CodedBlockPattern: return "invalid coded_block_pattern code";
    case TDamage::MotionCode: return "invalid motion vector code";
    case TDamage::Coefficient: return "invalid coefficient code";
    case TDamage::CoefficientRun: return "coefficients run past the end of the block";
    case TDamage::EndOfData: return "the data ends inside the macroblock";
    case TDamage::AddressPastRow: return "the macroblock address passes the end of the slice's row";
    case TDamage::MotionType: return "reserved motion type 00";
  }
  return "";
}

// Takes the values the slice syntax needs from the sequence in force.
template <class State>
inline void SetSequenceFields(State& s, const syntax::TSequenceInForce& q) {
  s.vertical_size_value = q.vertical_size_value;
  s.FHorizontalSize = q.width;
  s.FVerticalSize = q.height;
  s.chroma_format = q.chromaFormat;
  s.data_partitioning = q.dataPartitioning ? 1 : 0;
}

// Takes the values the slice syntax needs from a picture coding extension.
template <class State>
inline void SetPictureCodingExtensionFields(State& s, const TPictureCodingExtension& x) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) s.f_code[i][j] = x.f_code[i][j];
  s.intra_dc_precision = x.intra_dc_precision;
  s.picture_structure = x.picture_structure;
  s.frame_pred_frame_dct = x.frame_pred_frame_dct;
  s.concealment_motion_vectors = x.concealment_motion_vectors;
  s.q_scale_type = x.q_scale_type;
  s.intra_vlc_format = x.intra_vlc_format;
  s.alternate_scan = x.alternate_scan;
}

// The current macroblock. Not cleared between macroblocks: a field that a
// macroblock does not read keeps an earlier macroblock's value.
struct TMacroblock {
  std::int32_t macroblock_address_increment = 0;
  std::int32_t macroblock_type = 0;
  std::int32_t macroblock_quant = 0, macroblock_motion_forward = 0, macroblock_motion_backward = 0,
               macroblock_pattern = 0, macroblock_intra = 0;
  std::int32_t frame_motion_type = 0, field_motion_type = 0, dct_type = 0;
  std::int32_t motion_vector_count = 0, mv_format = 0, dmv = 0;
  std::uint8_t quantiser_scale_code = 0;
  std::int32_t marker_bit = 0;
  std::int32_t coded_block_pattern_420 = 0, coded_block_pattern_1 = 0, coded_block_pattern_2 = 0;
  std::int32_t pattern_code[12] = {};
  std::int32_t motion_vertical_field_select[2][2] = {};
  std::int32_t motion_code[2][2][2] = {};
  std::uint32_t motion_residual[2][2][2] = {};
  std::int32_t dmvector[2] = {};
  std::int32_t dct_dc_size_luminance = 0, dct_dc_size_chrominance = 0;
  std::uint32_t dct_dc_differential = 0;
};

inline constexpr std::int32_t kMvFormatField = 0;
inline constexpr std::int32_t kMvFormatFrame = 1;

// The four lookup tables of the builders (owned by the decoder object).
// Optional: 256-entry tables indexed by the top 8 of the 16 peeked bits,
// holding the entries of codes of at most 8 bits and length 0 elsewhere.
// They give the same entries as the big tables but stay in the first-level
// cache, which the transcoder's hot loop needs; null means unused.
struct TSliceTables {
  const TDctTableEntry* b14 = nullptr;
  const TDctTableEntry* b15 = nullptr;
  const TValueTableEntry* cbp = nullptr;
  const TValueTableEntry* mv = nullptr;
  const TDctTableEntry* b14Short = nullptr;
  const TDctTableEntry* b15Short = nullptr;
  const TValueTableEntry* cbpShort = nullptr;
  const TValueTableEntry* mvShort = nullptr;
  // Optional several-codes tables (BuildMultiCodeTable), used only with
  // sinks that want code widths alone; null means unused.
  const TMultiCodeEntry* b14Multi = nullptr;
  const TMultiCodeEntry* b15Multi = nullptr;
  // Levels and scan positions of the same entries, for sinks that also
  // want those (kWithLevels).
  const TMultiCodeLevels* b14MultiLevels = nullptr;
  const TMultiCodeLevels* b15MultiLevels = nullptr;
  // Their steps (MultiCodeStep); the several-codes walk needs them too.
  const TMultiCodeStep* b14MultiSteps = nullptr;
  const TMultiCodeStep* b15MultiSteps = nullptr;
};

// Entry of the 16-bit index v, through the short table when there is one.
template <class Entry>
inline Entry LookupVlc(const Entry* table, const Entry* shortTable, std::uint32_t v) {
  if (shortTable != nullptr) {
    const Entry e = shortTable[v >> 8];
    if (e.length != 0) return e;
  }
  return table[v];
}

enum class TCoefKind : std::uint8_t { IntraB15, IntraB14, NonIntraB14 };

// Where a width-only sink takes the codes of a several-codes run.
struct TCodeTally {
  std::int32_t* levelBits;  // levelBits[n] += width of the n-th code of the block
  std::uint8_t* widths;     // the widths, in order
  // With kWithLevels: each code's |level| and scan position, in order (same
  // room rule as widths).
  std::uint8_t* levels = nullptr;
  std::uint8_t* positions = nullptr;
};

// Which node an element belongs under.
enum class TParent : std::uint8_t { Slice, Macroblock, Modes, Cbp, Block };

// Length tail of an element: " (N bits)" or the literal " (1 bit)".
enum class TTail : std::uint8_t { Bits, OneBit };

struct TAcCode {
  std::int32_t rank;   // n-th AC code of the block, from 1
  std::uint32_t raw;   // code bits with the sign bit, or escape + run [+ level]
  std::int32_t width;  // code length + 1, 24 for an escape, 12 for a cut-off escape
  bool complete;       // false: an escape whose run leaves the block (level not read)
  bool intra;
};

// Block names in the order of ISO/IEC 13818-2; empty for any other index.
inline const char* GetBlockName(int i) {
  static const char* const kNames[12] = {"Y1", "Y2", "Y3", "Y4", "U1", "V1", "U2", "V2", "U3", "V3", "U4", "V4"};
  return (i >= 0 && i < 12) ? kNames[i] : "";
}

// Writes the debug line for an invalid horizontal motion_code (the damage
// itself is shown where it is: the slice's tree and the check say it; raw
// bits on stderr told a user nothing).
inline void WriteInvalidMotionCodeLines(const char* className, TBitStream4& /*bs*/, int value, int x, int y) {
  DebugError(
      Format("kvr: Error in %s.DecodePMotionVector - invalid motion vector code "
             "Fmacroblock.motion_code[r, s, 0] = %d, FNextX = %d, FNextY = %d",
             className, value, x, y));
}

// Every hook empty: sinks hide what they need.
struct TSliceSinkBase {
  static constexpr const char* kClassName = "TMPEGVideoViewer";
  // True for a sink that only needs where the AC codes lie and how wide
  // they are: the walk may then take several short codes by one lookup and,
  // instead of calling AcCode for them, add each code's width to
  // levelBits[rank] and append it to widths, as given by the sink's
  // TallyBegin() and handed back by TallyEnd(tally) (such a sink must have
  // both; levelBits needs kMultiCodeMax entries of room past rank 64, widths
  // kMultiCodeMax - 1 bytes past the block's last code). RunLevel is not
  // called for those codes.
  static constexpr bool kWidthsOnly = false;
  // With kWidthsOnly: the tally also takes each code's |level| and scan
  // position (the multi-code level tables must be given).
  static constexpr bool kWithLevels = false;

  // bit level
  void Bits(std::uint32_t /*raw*/, int /*width*/) {}
  void AcCode(const TAcCode& /*code*/) {}
  // structure
  void SliceBegin(std::uint32_t /*sliceStartCode*/, int /*pictureType*/) {}
  void SliceEnd(bool /*ok*/) {}
  void MacroblockBegin() {}
  void ModesBegin() {}
  void CbpBegin() {}
  void BlockBegin(int /*index*/, bool /*coded*/, bool /*intra*/) {}
  void BlockEnd(TWalkStatus /*status*/) {}
  void CoefficientsBegin(TCoefKind /*kind*/) {}
  void MotionVectorsBegin(int /*s*/) {}
  void MotionVectorBegin(int /*r*/, int /*s*/) {}
  // quantiser_scale_code of the slice header or of a macroblock
  void QuantiserScale(int /*code*/) {}
  // display
  void Field(TParent /*parent*/, const char* /*name*/, std::int64_t /*value*/, int /*bits*/, TTail /*tail*/) {}
  void DctTypeAbsent(int /*pictureType*/) {}
  void MotionFieldSelect(int /*r*/, int /*s*/, int /*value*/) {}
  void MotionCode(int /*r*/, int /*s*/, int /*t*/, int /*value*/, int /*length*/) {}
  void MotionResidual(int /*r*/, int /*s*/, int /*t*/, std::uint32_t /*value*/, int /*bits*/) {}
  void Dmvector(int /*t*/, int /*value*/, int /*bits*/) {}
  void FirstCoefficient(int /*level*/) {}
  void RunLevel(TCoefKind /*kind*/, int /*run*/, int /*level*/, int /*length*/) {}
  void EscapeRunLevel(TCoefKind /*kind*/, int /*run*/, int /*level*/) {}
  void EndOfBlock(TCoefKind /*kind*/, int /*length*/) {}
  // diagnostics: the first bit of the element that is damaged
  void Damage(TDamage /*what*/, std::int64_t /*bit*/) {}
  void OnInvalidMotionCode(TBitStream4& bs, int /*r*/, int /*s*/, int value, int x, int y) {
    WriteInvalidMotionCodeLines(kClassName, bs, value, x, y);
  }
};

// The sink contract as a concept: a sink without one of the hooks (say it
// did not derive from TSliceSinkBase, or spelled a hook's parameters
// differently) is refused where the walker is named, with the hook that is
// missing in the message.
template <class S>
concept SliceSink = requires(S& s, const TAcCode& code, TBitStream4& bs, std::uint32_t u, std::int64_t v, int i, bool b,
                             TParent parent, TTail tail, TWalkStatus status, TCoefKind kind) {
  { S::kClassName } -> std::convertible_to<const char*>;
  { S::kWidthsOnly } -> std::convertible_to<bool>;
  { S::kWithLevels } -> std::convertible_to<bool>;
  s.Bits(u, i);
  s.AcCode(code);
  s.SliceBegin(u, i);
  s.SliceEnd(b);
  s.MacroblockBegin();
  s.ModesBegin();
  s.CbpBegin();
  s.BlockBegin(i, b, b);
  s.BlockEnd(status);
  s.CoefficientsBegin(kind);
  s.MotionVectorsBegin(i);
  s.MotionVectorBegin(i, i);
  s.QuantiserScale(i);
  s.Field(parent, "", v, i, tail);
  s.DctTypeAbsent(i);
  s.MotionFieldSelect(i, i, i);
  s.MotionCode(i, i, i, i, i);
  s.MotionResidual(i, i, i, u, i);
  s.Dmvector(i, i, i);
  s.FirstCoefficient(i);
  s.RunLevel(kind, i, i, i);
  s.EscapeRunLevel(kind, i, i);
  s.EndOfBlock(kind, i);
  s.OnInvalidMotionCode(bs, i, i, i, i, i);
};
static_assert(SliceSink<TSliceSinkBase>);

template <SliceSink Sink, class State = TPictureState>
class TSliceWalker {
 public:
  TSliceWalker(TBitStream4& reader, const TSliceTables& tables, State& state, TMacroblock& mb, Sink& sink)
      : R(reader), T(tables), S(state), M(mb), K(sink) {}

  // The slice decoders, with the reader on the slice start code. True when
  // the slice ended normally.
  bool DecodeSlice() { return Slice<kIntraCoded>(); }
  bool DecodePSlice() { return Slice<kPredictiveCoded>(); }
  bool DecodeBSlice() { return Slice<kBidirectionallyCoded>(); }

  std::uint32_t slice_start_code = 0;
  std::int32_t quantiser_scale_code = 0;

 private:
  // The macroblock's column in its row, from the address increments: a
  // slice whose increments leave the row is damage (and an unbounded run of
  // macroblock_escape codes ends there, not at the end of the data).
  std::int32_t FColumn = -1;
  std::int32_t FRowWidth = 1;
  bool FReservedMotion = false;

  // Reads n bits (n + bit position <= 32) and hands them to the sink.
  std::uint32_t Take(int n) {
    std::uint32_t v = R.ReadBitsDW(n);
    K.Bits(v, n);
    return v;
  }
  // A fixed-length element: read, handed to the sink under its name and
  // width (written once, here), and returned.
  std::uint32_t Element(TParent parent, const char* name, int bits) {
    const std::uint32_t v = Take(bits);
    K.Field(parent, name, v, bits, bits == 1 ? TTail::OneBit : TTail::Bits);
    return v;
  }
  // Skips a code whose bits were peeked as the top of a 16-bit word.
  void SkipPeeked(std::uint32_t peek16, int length) {
    R.DumpBitsNoCheck(length);
    K.Bits(peek16 >> (16 - length), length);
  }
  // A skip by a table length, which is 67 for the no-code marker: as one
  // checked skip, handed to the sink in pieces the bit writer can take.
  void SkipLength(int length) {
    if (R.Short(length)) {
      R.DumpBits(length);
      return;
    }
    while (length > 0) {
      int k = length > 24 ? 24 : length;
      Take(k);
      length -= k;
    }
  }

  template <int Type>
  bool Slice() {
    if constexpr (Type != kIntraCoded) S.FNextX = 0;
    slice_start_code = R.ReadAligned32BitDW();
    K.Bits(slice_start_code, 32);
    K.SliceBegin(slice_start_code, Type);
    FColumn = -1;
    FRowWidth = S.FHorizontalSize > 0 ? (S.FHorizontalSize + 15) / 16 : 1;
    S.FNextY = static_cast<std::int32_t>(slice_start_code - 0x101u) * 16;
    if constexpr (Type == kIntraCoded) {
      if (!(S.vertical_size_value > S.FNextY)) {
        K.SliceEnd(false);
        return false;
      }
    }
    if (S.FVerticalSize > 2800) {
      // slice_vertical_position_extension: pictures taller than 2800 lines
      // carry 3 more bits of the slice's row (the start code holds only 175 rows).
      Element(TParent::Slice, "slice_vertical_position_extension", 3);
    }
    if (S.data_partitioning) Element(TParent::Slice, "priority_breakpoint", 7);
    quantiser_scale_code = static_cast<std::int32_t>(Element(TParent::Slice, "quantiser_scale_code", 5));
    K.QuantiserScale(quantiser_scale_code);
    if (R.Next1BitDW() == 1) {
      Element(TParent::Slice, "intra_slice_flag", 1);
      Element(TParent::Slice, "intra_slice", 1);
      Element(TParent::Slice, "slice_picture_id_enable", 1);
      Element(TParent::Slice, "slice_picture_id", 6);
      while (R.Next1BitDW() == 1) {
        Element(TParent::Slice, "extra_bit_slice", 1);
        Element(TParent::Slice, "extra_information_slice", 8);
      }
    }
    Element(TParent::Slice, "extra_bit_slice", 1);

    for (;;) {
      TWalkStatus st = Macroblock<Type>();
      if (st == TWalkStatus::Invalid) {
        K.SliceEnd(false);
        return false;
      }
      if (st == TWalkStatus::OutOfData) {
        K.Damage(TDamage::EndOfData, R.BitPosition());
        break;
      }
      if (SliceDataEnds()) break;
    }
    // Fewer bits than a start code prefix: the picture's data is used up.
    if (R.BitsLeft() < 23) R.MarkEnd();
    if constexpr (Type == kIntraCoded) {
      if (S.FNextX > S.FHorizontalSize - 16) S.FNextX = 0;
    }
    K.SliceEnd(true);
    return true;
  }

  // The slice ends at 23 zero bits (a start code prefix or stuffing) or at
  // the end of the row. Near the end of the block only the block's own bits
  // count, the rest taken as zeros: a stream or frame that ends without a
  // start code after its last slice still has that slice's last macroblocks
  // walked, whatever bytes lie after the block.
  bool SliceDataEnds() {
    if (S.FNextX > S.FHorizontalSize - 16) return true;
    if (R.BitsLeft() >= 23) return R.Next23BitDW() == 0;
    if (R.BitsLeft() <= 0) return true;
    return (R.Next23BitDW() >> (23 - R.BitsLeft())) == 0;
  }

  // DecodeMacroBlock (I), DecodePMackroBlock (P), DecodeBMacroBlock (B).
  template <int Type>
  TWalkStatus Macroblock() {
    K.MacroblockBegin();
    // macroblock_escape: each one adds 33 to the address increment that
    // follows (Table B-1), for runs of skipped macroblocks longer than 33.
    std::int32_t escaped = 0;
    while (R.Next11BitDW() == vlc::kMacroblockEscape) {
      escaped += 33;
      if (FColumn + escaped >= FRowWidth) {
        K.Damage(TDamage::AddressPastRow, R.BitPosition());
        return TWalkStatus::Invalid;
      }
      R.DumpBits(11);
      K.Bits(vlc::kMacroblockEscape, 11);
      K.Field(TParent::Macroblock, "macroblock_escape", 8, 11, TTail::Bits);
    }
    std::uint32_t v = R.Next16BitDW();
    if (R.FError) return TWalkStatus::OutOfData;
    const vlc::SmallEntry inc = vlc::kMacroblockAddressIncrement[v >> 5];
    if (inc.length == 0) {
      if constexpr (Type == kPredictiveCoded)
        DebugError(Format("kvr: Error in %s.DecodePMackroBlock call... %d, %d", Sink::kClassName, S.FNextX, S.FNextY));
      K.Damage(TDamage::MacroblockAddressIncrement, R.BitPosition());
      Take(1);
      return TWalkStatus::Invalid;
    }
    FColumn += escaped + inc.value;
    if (FColumn >= FRowWidth) {
      // Said where the escapes before the increment begin.
      K.Damage(TDamage::AddressPastRow, R.BitPosition() - escaped / 33 * 11);
      return TWalkStatus::Invalid;
    }
    SkipPeeked(v, inc.length);
    M.macroblock_address_increment = inc.value;
    K.Field(TParent::Macroblock, "macroblock_address_increment", inc.value, inc.length, TTail::Bits);

    if constexpr (Type == kIntraCoded) {
      DecodeMacroBlockModes();
    } else {
      DecodePBMacroBlockModes<Type>();
    }
    if (R.FError) return TWalkStatus::OutOfData;
    if (FReservedMotion) {
      FReservedMotion = false;
      return TWalkStatus::Invalid;
    }

    if (M.macroblock_quant) {
      const std::uint32_t q = Element(TParent::Macroblock, "quantiser_scale_code", 5);
      M.quantiser_scale_code = static_cast<std::uint8_t>(q);
      quantiser_scale_code = static_cast<std::int32_t>(q);
      K.QuantiserScale(quantiser_scale_code);
    }
    const bool concealment = M.macroblock_intra && S.concealment_motion_vectors == 1;
    if (M.macroblock_motion_forward || concealment) {
      if (DecodePMotionVectors(0) == TWalkStatus::OutOfData) return TWalkStatus::OutOfData;
    }
    if (M.macroblock_motion_backward) {
      if (DecodePMotionVectors(1) == TWalkStatus::OutOfData) return TWalkStatus::OutOfData;
    }
    if (concealment) {
      M.marker_bit = static_cast<std::int32_t>(Element(TParent::Macroblock, "marker_bit_1", 1));
    }
    if (M.macroblock_pattern) {
      if (DecodeCodedBlockPattern() == TWalkStatus::OutOfData) return TWalkStatus::OutOfData;
    }

    const int cf = S.chroma_format;
    // block_count by chroma_format (Table 6-20): 4:2:0 six blocks, 4:2:2
    // eight (two chroma blocks more, announced by coded_block_pattern_1),
    // 4:4:4 twelve, which this walk does not decode.
    const int blocks = cf == 1 ? 6 : cf == 2 ? 8 : 4;
    for (int i = 0; i < blocks; ++i) {
      TWalkStatus st = Type == kIntraCoded ? DecodeBlock(i) : DecodePBlock(i);
      if (st == TWalkStatus::OutOfData) return st;
    }
    if (cf == 1 || cf == 2) {
      S.FNextX += 16;
    } else if (cf == 3 && Type == kPredictiveCoded) {
      DebugError("kvr: Error 4:4:4 format - TODO");
    }
    return TWalkStatus::Ok;
  }

  void SetFlags(int type) {
    M.macroblock_type = type;
    M.macroblock_quant = (type & vlc::kMbQuant) ? 1 : 0;
    M.macroblock_motion_forward = (type & vlc::kMbMotionForward) ? 1 : 0;
    M.macroblock_motion_backward = (type & vlc::kMbMotionBackward) ? 1 : 0;
    M.macroblock_pattern = (type & vlc::kMbPattern) ? 1 : 0;
    M.macroblock_intra = (type & vlc::kMbIntra) ? 1 : 0;
  }

  void ConcealmentVectorShape() {
    M.motion_vector_count = 1;
    M.mv_format = S.picture_structure == kFramePicture ? kMvFormatFrame : kMvFormatField;
    M.dmv = 0;
  }

  // Table B-2: "1" intra, otherwise intra with quant in 2 bits.
  void DecodeMacroBlockModes() {
    K.ModesBegin();
    std::uint32_t two = R.NextBitsDW(2);
    const bool intraOnly = (two >> 1) != 0;
    const int length = intraOnly ? 1 : 2;
    R.DumpBits(length);
    K.Bits(intraOnly ? 1u : two, length);
    SetFlags(intraOnly ? vlc::kMbIntra : vlc::kMbIntra | vlc::kMbQuant);
    K.Field(TParent::Modes, "macroblock_type", M.macroblock_type, length, TTail::Bits);
    if (S.picture_structure == kFramePicture && S.frame_pred_frame_dct == 0) {
      M.dct_type = static_cast<std::int32_t>(Element(TParent::Modes, "dct_type", 1));
    } else {
      M.dct_type = 0;
      K.Field(TParent::Modes, "dct_type", 0, 1, TTail::OneBit);
    }
    if (S.concealment_motion_vectors == 1) ConcealmentVectorShape();
  }

  // A motion type of 00 is reserved: a decoder stops the slice there (the
  // vectors that follow cannot be read), and so does the walk.
  void ReservedMotionType() {
    if (!R.FError) K.Damage(TDamage::MotionType, R.BitPosition() - 2);
    FReservedMotion = true;
  }

  // DecodePMacroBlockModes and DecodeBMacroBlockModes (Tables B-3, B-4).
  template <int Type>
  void DecodePBMacroBlockModes() {
    K.ModesBegin();
    std::uint32_t v6 = R.NextBitsDW(6);
    const vlc::SmallEntry e = Type == kPredictiveCoded ? vlc::kMacroblockTypeP[v6] : vlc::kMacroblockTypeB[v6];
    if (e.length == 0) K.Damage(TDamage::MacroblockType, R.BitPosition());
    if (e.length > 0) {
      R.DumpBits(e.length);
      K.Bits(v6 >> (6 - e.length), e.length);
    }
    // Display hooks come after their element is read: the viewer places
    // each element where the reader then stands, minus its width.
    K.Field(TParent::Modes, "macroblock_type", e.value, e.length, TTail::Bits);
    SetFlags(e.value);
    if (M.macroblock_motion_forward || M.macroblock_motion_backward) {
      if (S.picture_structure != kFramePicture) {
        M.field_motion_type = static_cast<std::int32_t>(Element(TParent::Modes, "field_motion_type", 2));
        if (M.field_motion_type == 0) ReservedMotionType();
        // Table 6-18
        static constexpr std::int32_t kCount[4] = {0, 1, 2, 1};
        M.motion_vector_count = kCount[M.field_motion_type];
        M.mv_format = kMvFormatField;
        M.dmv = M.field_motion_type == 3 ? 1 : 0;
      } else if (S.frame_pred_frame_dct == 1) {
        M.motion_vector_count = 1;
        M.mv_format = kMvFormatFrame;
        M.dmv = 0;
      } else {
        M.frame_motion_type = static_cast<std::int32_t>(Element(TParent::Modes, "frame_motion_type", 2));
        if (M.frame_motion_type == 0) ReservedMotionType();
        // Table 6-17
        static constexpr std::int32_t kCount[4] = {0, 2, 1, 1};
        static constexpr std::int32_t kFormat[4] = {kMvFormatField, kMvFormatField, kMvFormatFrame, kMvFormatField};
        M.motion_vector_count = kCount[M.frame_motion_type];
        M.mv_format = kFormat[M.frame_motion_type];
        M.dmv = M.frame_motion_type == 3 ? 1 : 0;
      }
    } else if (M.macroblock_intra && S.concealment_motion_vectors == 1) {
      ConcealmentVectorShape();
    }
    if (S.picture_structure == kFramePicture && S.frame_pred_frame_dct == 0 &&
        (M.macroblock_intra || M.macroblock_pattern)) {
      M.dct_type = static_cast<std::int32_t>(Element(TParent::Modes, "dct_type", 1));
    } else {
      M.dct_type = 0;
      K.DctTypeAbsent(Type);
    }
    const std::int32_t coded = M.macroblock_intra ? 1 : 0;
    for (auto& p : M.pattern_code) p = coded;
  }

  TWalkStatus DecodeCodedBlockPattern() {
    K.CbpBegin();
    std::uint32_t v = R.NextBitsDW(16);
    if (R.FError) return TWalkStatus::OutOfData;
    const TValueTableEntry e = LookupVlc(T.cbp, T.cbpShort, v);
    M.coded_block_pattern_420 = e.value;
    if (e.length > 16) K.Damage(TDamage::CodedBlockPattern, R.BitPosition());
    if (e.length <= 16) {
      SkipPeeked(v, e.length);
    } else {
      SkipLength(e.length);  // no code: the marker's length is used unchanged
    }
    K.Field(TParent::Cbp, "coded_block_pattern_420", e.value, e.length, TTail::Bits);
    if (S.chroma_format == 2) {
      M.coded_block_pattern_1 = static_cast<std::int32_t>(Element(TParent::Cbp, "coded_block_pattern_1", 2));
    } else if (S.chroma_format == 3) {
      M.coded_block_pattern_2 = static_cast<std::int32_t>(Element(TParent::Cbp, "coded_block_pattern_2", 6));
    }
    if (M.macroblock_pattern) {
      for (int i = 0; i < 6; ++i)
        if (M.coded_block_pattern_420 & (1 << (5 - i))) M.pattern_code[i] = 1;
      if (S.chroma_format == 2) {
        for (int i = 6; i < 8; ++i)
          if (M.coded_block_pattern_1 & (1 << (7 - i))) M.pattern_code[i] = 1;
      } else if (S.chroma_format == 3) {
        for (int i = 8; i < 12; ++i)
          if (M.coded_block_pattern_2 & (1 << (11 - i))) M.pattern_code[i] = 1;
      }
    }
    return R.FError ? TWalkStatus::OutOfData : TWalkStatus::Ok;
  }

  // ------------------------------------------------------------ motion vectors

  TWalkStatus DecodePMotionVectors(int s) {
    K.MotionVectorsBegin(s);
    auto fieldSelect = [&](int r) {
      M.motion_vertical_field_select[r][s] = static_cast<std::int32_t>(Take(1));
      K.MotionFieldSelect(r, s, M.motion_vertical_field_select[r][s]);
    };
    if (M.motion_vector_count == 1) {
      if (M.mv_format == kMvFormatField && M.dmv != 1) fieldSelect(0);
      return DecodePMotionVector(0, s);
    }
    fieldSelect(0);
    if (DecodePMotionVector(0, s) == TWalkStatus::OutOfData) return TWalkStatus::OutOfData;
    fieldSelect(1);
    return DecodePMotionVector(1, s);
  }

  TWalkStatus DecodePMotionVector(int r, int s) {
    K.MotionVectorBegin(r, s);
    for (int t = 0; t < 2; ++t) {
      std::uint32_t v = R.NextBitsDW(16);
      if (R.FError) return TWalkStatus::OutOfData;
      const TValueTableEntry e = LookupVlc(T.mv, T.mvShort, v);
      const int code = e.value;
      M.motion_code[r][s][t] = code;
      if (t == 0 && (code > 16 || code < -16)) K.OnInvalidMotionCode(R, r, s, code, S.FNextX, S.FNextY);
      if (e.length > 16 || code > 16 || code < -16) K.Damage(TDamage::MotionCode, R.BitPosition());
      if (e.length <= 16) {
        R.DumpBits(e.length);
        K.Bits(v >> (16 - e.length), e.length);
      } else {
        SkipLength(e.length);
      }
      K.MotionCode(r, s, t, code, e.length);
      const int f = S.f_code[s][t];
      if (f != 1 && code != 0) {
        if (f <= 0) {
          // f_code 0 is forbidden; there is no residual length to read.
          DebugOutput(Format("kvr: %s.DecodePMotionVector - f_code[%d][%d] = 0, motion_residual not read",
                             Sink::kClassName, s, t));
        } else {
          M.motion_residual[r][s][t] = Take(f - 1);
          K.MotionResidual(r, s, t, M.motion_residual[r][s][t], f - 1);
        }
      }
      // Dual prime (motion type 3): one vector per direction plus a small
      // differential, dmvector, of 1 or 2 bits per component (Table B-11).
      if (M.dmv == 1) {
        if (R.NextBitsDW(1) == 1) {
          M.dmvector[t] = static_cast<std::int32_t>(Take(2));
          K.Dmvector(t, M.dmvector[t], 2);
        } else {
          M.dmvector[t] = 0;
          R.DumpBits(1);
          K.Bits(0, 1);
          K.Dmvector(t, 0, 1);
        }
      }
    }
    return R.FError ? TWalkStatus::OutOfData : TWalkStatus::Ok;
  }

  // ------------------------------------------------------------------- blocks

  TWalkStatus DecodeBlock(int i) {
    K.BlockBegin(i, true, true);
    TWalkStatus st = IntraDc(i);
    if (st == TWalkStatus::Ok)
      st = S.intra_vlc_format == 1 ? DecodeIntraCoefficientsB15() : DecodeIntraCoefficientsB14();
    K.BlockEnd(st);
    return st;
  }

  TWalkStatus DecodePBlock(int i) {
    if (!M.pattern_code[i]) {
      K.BlockBegin(i, false, M.macroblock_intra != 0);
      K.BlockEnd(TWalkStatus::Ok);
      return TWalkStatus::Ok;
    }
    K.BlockBegin(i, true, M.macroblock_intra != 0);
    TWalkStatus st;
    if (M.macroblock_intra) {
      st = IntraDc(i);
      if (st == TWalkStatus::Ok)
        st = S.intra_vlc_format == 1 ? DecodeIntraCoefficientsB15() : DecodeIntraCoefficientsB14();
    } else {
      st = DecodeNonIntraCoefficients();
    }
    K.BlockEnd(st);
    return st;
  }

  // dct_dc_size (Tables B-12, B-13) and dct_dc_differential. The walk keeps
  // the differential as read and never rebuilds DC values, so the DC
  // predictor resets (at a slice, after a non-intra or skipped macroblock)
  // do not concern it: cutting AC codes leaves every DC as it was.
  TWalkStatus IntraDc(int i) {
    std::uint32_t v = R.NextBitsDW(16);
    if (R.FError) return TWalkStatus::OutOfData;
    const bool luma = i <= 3;
    const vlc::SmallEntry e = luma ? vlc::kDctDcSizeLuminance[v >> 7] : vlc::kDctDcSizeChrominance[v >> 6];
    SkipPeeked(v, e.length);
    if (luma)
      M.dct_dc_size_luminance = e.value;
    else
      M.dct_dc_size_chrominance = e.value;
    K.Field(TParent::Block, luma ? "dct_dc_size_luminance" : "dct_dc_size_chrominance", e.value, e.length, TTail::Bits);
    if (e.value > 0) {
      M.dct_dc_differential = Element(TParent::Block, "dct_dc_differential", e.value);
    }
    return R.FError ? TWalkStatus::OutOfData : TWalkStatus::Ok;
  }

  TWalkStatus DecodeIntraCoefficientsB15() { return Coefficients<TCoefKind::IntraB15>(1); }
  TWalkStatus DecodeIntraCoefficientsB14() { return Coefficients<TCoefKind::IntraB14>(1); }

  [[gnu::always_inline]] TWalkStatus DecodeNonIntraCoefficients() {
    K.CoefficientsBegin(TCoefKind::NonIntraB14);
    int pos = 0;
    if (R.NextBitsDW(1) == 1) {  // first coefficient coded as "1 s"
      R.ReadBitsDW(1);
      std::uint32_t sign = R.ReadBitsDW(1);
      K.Bits(2u | sign, 2);
      K.FirstCoefficient(sign ? -1 : 1);
      pos = 1;
    }
    return CoefficientLoop<TCoefKind::NonIntraB14>(pos);
  }

  template <TCoefKind Kind>
  TWalkStatus Coefficients(int pos) {
    K.CoefficientsBegin(Kind);
    return CoefficientLoop<Kind>(pos);
  }

  // Run/level codes up to end of block, the 64-coefficient bound or an
  // invalid code (which ends the block without consuming anything). One
  // word load serves a whole code with its sign bit, or a whole escape.
  // The reader's position lives in locals for the loop (the sinks' byte
  // stores would otherwise force it back to memory at every code) and is
  // put back on every way out.
  template <TCoefKind Kind>
  [[gnu::always_inline]] TWalkStatus CoefficientLoop(int pos) {
    constexpr bool kB15 = Kind == TCoefKind::IntraB15;
    constexpr bool kIntra = Kind != TCoefKind::NonIntraB14;
    const TDctTableEntry* table = kB15 ? T.b15 : T.b14;
    const TDctTableEntry* shortTable = kB15 ? T.b15Short : T.b14Short;
    const TBitStream4::TCursor at = R.Cursor();
    const std::uint8_t* cur = at.current;
    std::uint32_t bitPos = static_cast<std::uint32_t>(at.bitPos);
    std::int64_t left = at.bitsLeft;
    auto store = [&](TWalkStatus st) {
      R.SetCursor({cur, static_cast<std::int32_t>(bitPos), left});
      if (st == TWalkStatus::OutOfData) R.MarkShortage();
      return st;
    };
    // Callers check left >= n - 32 first: the word then lies within the
    // block and the 8 readable bytes after it.
    auto skip = [&](std::uint32_t n) {
      const std::uint32_t t = bitPos + n;
      cur += t >> 3;
      bitPos = t & 7u;
      left -= n;
    };
    int rank = 0;
    [[maybe_unused]] const TMultiCodeEntry* multi = kB15 ? T.b15Multi : T.b14Multi;
    [[maybe_unused]] const TMultiCodeLevels* multiLevels = kB15 ? T.b15MultiLevels : T.b14MultiLevels;
    [[maybe_unused]] const TMultiCodeStep* steps = kB15 ? T.b15MultiSteps : T.b14MultiSteps;
    for (;;) {
      if constexpr (Sink::kWidthsOnly) {
        // Several short codes by one lookup; anything else (an escape, a
        // long code, a run that would leave the block) takes the one-code
        // step below, which decides it the same way. The bits wait in a
        // 64-bit cache topped up without a branch (its top cnt bits are
        // valid, the bits below them are the stream's or zero), so the next
        // lookup waits for a shift, not for a load. Far enough from the end
        // of the data no check is needed: a block ends within 64 lookups of
        // at most kMultiCodeBits bits.
        if (multi != nullptr && steps != nullptr && left >= 1024) {
          const std::uint8_t* p = cur + 7;
          std::uint64_t cache;
          std::memcpy(&cache, cur, 8);
          cache = __builtin_bswap64(cache) << bitPos;
          std::uint32_t cnt = 56 - bitPos;
          bool ended = false;
          std::uint32_t eob = 0;
          // Where the codes go, in locals: a sink field would have to be
          // read back after every byte stored.
          TCodeTally tally = K.TallyBegin();
          for (;;) {
            const std::size_t index = static_cast<std::size_t>(cache >> (64 - kMultiCodeBits));
            // The next lookup waits on the step alone; the widths (and
            // levels) are loaded beside it and only stored.
            const std::uint32_t step = steps[index];
            const std::uint32_t bits = step & 15u, advance = step >> 8, count = (step >> 5) & 7u;
            if (bits == 0 || pos + static_cast<int>(advance) > 64) break;
            const TMultiCodeEntry& m = multi[index];
            // The widths in a local first: the tally's stores may not
            // be read back between them.
            std::uint8_t width[kMultiCodeMax];
            std::memcpy(width, m.width, kMultiCodeMax);
            std::memcpy(tally.widths, width, kMultiCodeMax);
            for (int j = 0; j < kMultiCodeMax; ++j) tally.levelBits[rank + 1 + j] += width[j];
            tally.widths += count;
            if constexpr (Sink::kWithLevels) {
              const TMultiCodeLevels& l = multiLevels[index];
              std::memcpy(tally.levels, l.level, kMultiCodeMax);
              // Offsets and pos stay below 64: one add serves all four bytes.
              std::uint32_t at;
              std::memcpy(&at, l.position, 4);
              at += static_cast<std::uint32_t>(pos) * 0x01010101u;
              std::memcpy(tally.positions, &at, 4);
              tally.levels += count;
              tally.positions += count;
            }
            rank += static_cast<int>(count);
            pos += static_cast<int>(advance);
            cache <<= bits;
            cnt -= bits;
            if (step & 16u) {
              ended = true;
              eob = kB15 ? 4u : 2u;
              break;
            }
            std::uint64_t more;
            std::memcpy(&more, p, 8);
            cache |= __builtin_bswap64(more) >> cnt;
            p += (63 - cnt) >> 3;
            cnt |= 56;
          }
          K.TallyEnd(tally);
          skip(static_cast<std::uint32_t>((p - cur) * 8 - cnt - bitPos));
          if (ended) {
            K.Bits(kB15 ? 6u : 2u, static_cast<int>(eob));  // "0110" or "10"
            K.EndOfBlock(Kind, static_cast<int>(eob));
            return store(TWalkStatus::Ok);
          }
        }
      }
      if (left < 16 - 32) return store(TWalkStatus::OutOfData);
      std::uint32_t w;
      std::memcpy(&w, cur, 4);
      w = __builtin_bswap32(w) << bitPos;  // at least 25 valid bits
      const std::uint32_t v = w >> 16;
      const TDctTableEntry e = LookupVlc(table, shortTable, v);
      if (e.run < vlc::kEndOfBlock) {
        if (pos + e.run >= 64) return store(TWalkStatus::Overrun);
        const int width = e.length + 1;  // with the sign bit
        if (left < width - 32) return store(TWalkStatus::OutOfData);
        skip(static_cast<std::uint32_t>(width));
        const std::uint32_t raw = w >> (32 - width);
        ++rank;
        K.AcCode(TAcCode{rank, raw, width, true, kIntra});
        K.RunLevel(Kind, e.run, (raw & 1u) ? -static_cast<int>(e.level) : static_cast<int>(e.level), e.length);
        pos += e.run + 1;
      } else if (e.run == vlc::kEndOfBlock) {
        skip(e.length);
        K.Bits(v >> (16 - e.length), e.length);
        K.EndOfBlock(Kind, e.length);
        return store(TWalkStatus::Ok);
      } else if (e.run == vlc::kEscape) {
        // Escape coding: after the 6-bit escape, a 6-bit run and a 12-bit
        // signed level (the fixed-length escape of Table B-16; 24 bits in
        // all). A run that leaves the block ends the block after 12 bits.
        const std::uint32_t run = (w >> 20) & 63u;
        if (pos + static_cast<int>(run) >= 64) {
          if (left < 12 - 32) return store(TWalkStatus::OutOfData);
          skip(12);
          K.AcCode(TAcCode{rank + 1, (1u << 6) | run, 12, false, kIntra});
          return store(TWalkStatus::Overrun);
        }
        if (left < 24 - 32) return store(TWalkStatus::OutOfData);
        skip(24);
        const std::uint32_t level = (w >> 8) & 0xFFFu;
        ++rank;
        K.AcCode(TAcCode{rank, w >> 8, 24, true, kIntra});
        const int signedLevel = level > 2048 ? static_cast<int>(level) - 4096 : static_cast<int>(level);
        K.EscapeRunLevel(Kind, static_cast<int>(run), signedLevel);
        pos += static_cast<int>(run) + 1;
      } else {
        return store(TWalkStatus::Invalid);
      }
    }
  }

  TBitStream4& R;
  const TSliceTables& T;
  State& S;
  TMacroblock& M;
  Sink& K;
};

}  // namespace sv
