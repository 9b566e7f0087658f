#pragma once
// The transcoder's walk above the slice: start codes, headers, extensions and
// the picture routine, as one template over the mode. With Writing false
// every element is only read (analysis); with Writing true each element read
// is written back with the same width (cut). The slice and everything below
// it is the shared syntax walk, driven with the transcoder's sinks.
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "bitstream/BitStream4.h"
#include "bitstream/StringUtils.h"
#include "bitstream/VLC_Table_Builder.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "syntax/HeaderContexts.h"
#include "syntax/SliceSyntax.h"
#include "syntax/SliceTables.h"
#include "transrate/BitStreamWriter.h"
#include "transrate/CutMap.h"
#include "transrate/MPEGVideoTranscoder.h"
#include "transrate/RateDistortion.h"
#include "transrate/RequantiseSink.h"

namespace sv::transcode {

// Analysis: adds the bits of each AC code to FLevelBits at its rank.
struct TAnalysisSink : TSliceSinkBase {
  static constexpr const char* kClassName = "TMPEGVideoTranscoder";
  explicit TAnalysisSink(TMPEGVideoTranscoder& t) : T(t) {}

  void CoefficientsBegin(TCoefKind kind) {
    FNonIntra = kind == TCoefKind::NonIntraB14;
    FShortFirst = false;
  }
  void FirstCoefficient(int) { FShortFirst = true; }
  void AcCode(const TAcCode& c) {
    if (!c.complete) return;          // a run past the block: no level, not counted
    T.FLevelBits[c.rank] += c.width;  // FLevelCount is taken from these after the frame
    if (c.rank == 1 && FNonIntra && !FShortFirst) T.FFirstCodeBits += c.width;
  }
  // A frame with any damage is handed on as it came: a cut would change how
  // a decoder goes wrong on it, and may make it worse.
  void BlockEnd(TWalkStatus st) {
    if (st != TWalkStatus::Ok) FClean = false;
  }
  void SliceEnd(bool ok) {
    if (!ok) FClean = false;
  }
  void OnInvalidMotionCode(TBitStream4& bs, int, int, int value, int x, int y) {
    WriteInvalidMotionCodeLines(kClassName, bs, value, x, y);
  }

  TMPEGVideoTranscoder& T;
  bool FClean = true;
  bool FNonIntra = false;
  bool FShortFirst = false;
};

// Cut: writes every element back, except the AC codes past the cut level.
// A non-intra block must keep one coefficient, so at level 0 the first code
// of a block without the short first code stays.
struct TCutSink : TAnalysisSink {
  TCutSink(TMPEGVideoTranscoder& t, TBitStreamWriter& w) : TAnalysisSink(t), W(w), FCut(t.FCutLevel) {}

  // The kept ranks are 1..FKeep, set per block: the cut level, or at least
  // the first code of a non-intra block without the short first code.
  void CoefficientsBegin(TCoefKind kind) {
    TAnalysisSink::CoefficientsBegin(kind);
    FKeep = (FNonIntra && FCut < 1) ? 1 : FCut;
  }
  void FirstCoefficient(int level) {
    TAnalysisSink::FirstCoefficient(level);
    FKeep = FCut;
  }
  void Bits(std::uint32_t raw, int width) { W.WriteBits(raw, width); }
  void AcCode(const TAcCode& c) {
    if (c.rank <= FKeep) W.WriteBits(c.raw, c.width);
  }

  TBitStreamWriter& W;
  std::int32_t FCut;
  std::int32_t FKeep = 0;
};

// The reader's position as the record keeps it: bits from the frame's start.
inline std::uint32_t RecordPosition(const TBitStream4& r) { return static_cast<std::uint32_t>(r.BitPosition()); }

// Analysis that also notes, for a later cut by map, where each block's
// ranked AC codes lie, their widths and (WithBuckets) their rate-distortion
// buckets, which need each code's level and scan position. Any block or
// slice that does not end cleanly makes the record unusable.
template <bool WithBuckets>
struct TRecordSink : TAnalysisSink {
  static constexpr bool kWidthsOnly = true;
  static constexpr bool kWithLevels = WithBuckets;
  TRecordSink(TMPEGVideoTranscoder& t, TBitStream4& r, TCutMap& map)
      : TAnalysisSink(t),
        R(r),
        FMap(map),
        FWidths(map.WidthCursor()),
        FBuckets(map.BucketCursor()),
        FRoom(map.WidthRoom()) {}

  void QuantiserScale(int code) { FQuantiserScaleCode = code; }
  // Matrices and scan order stay the same through a picture's slices.
  void SliceBegin(std::uint32_t, int) {
    if constexpr (WithBuckets) ScanMatrices();
  }
  void BlockBegin(int index, bool, bool) {
    FCount = 0;
    FEob = 0;
    FIncomplete = false;
    FChroma = index >= 4;
    if (FRoom < kBlockRoom) {  // cannot happen for a frame Begin sized; never write past the buffer
      FClean = false;
      FWidths = FScratch;
      FBuckets = FScratch + kBlockRoom;
      FRoom = kBlockRoom;
    }
  }
  void AcCode(const TAcCode& c) {
    if (c.complete)
      T.FLevelBits[c.rank] += c.width;
    else
      FIncomplete = true;  // an escape whose run leaves the block: last of the block, not counted
    if constexpr (WithBuckets) {
      FLevels[FCount] = 0;  // RunLevel or EscapeRunLevel follows for a complete code
      FPositions[FCount] = static_cast<std::uint8_t>(FPos);
    }
    FWidths[FCount++] = static_cast<std::uint8_t>(c.width);
  }
  void RunLevel(TCoefKind, int run, int level, int) { Level(run, level); }
  void EscapeRunLevel(TCoefKind, int run, int level) { Level(run, level); }
  // Several codes at once: the walk adds their widths to FLevelBits and
  // appends them, their levels and positions to the block's (FLevelBits has
  // room past rank 64, and BlockBegin made sure of room past the block's
  // last code).
  TCodeTally TallyBegin() {
    if constexpr (WithBuckets)
      return {T.FLevelBits, FWidths + FCount, FLevels + FCount, FPositions + FCount};
    else
      return {T.FLevelBits, FWidths + FCount};
  }
  void TallyEnd(const TCodeTally& t) {
    FCount = static_cast<std::int32_t>(t.widths - FWidths);
    if constexpr (WithBuckets)
      if (FCount > 0) FPos = FPositions[FCount - 1] + 1;
  }
  // The ranked codes begin where the coefficient loop does: after the DC
  // part, or after a non-intra block's short first code.
  void CoefficientsBegin(TCoefKind kind) {
    TAnalysisSink::CoefficientsBegin(kind);
    FStart = RecordPosition(R);
    FPos = FNonIntra ? 0 : 1;
  }
  void FirstCoefficient(int level) {
    TAnalysisSink::FirstCoefficient(level);
    FStart += 2;
    FPos = 1;
  }
  void EndOfBlock(TCoefKind, int length) { FEob = static_cast<std::uint32_t>(length); }
  void BlockEnd(TWalkStatus st) {
    TAnalysisSink::BlockEnd(st);
    if (FCount == 0) return;
    const std::uint32_t minKeep = (FNonIntra && !FShortFirst) ? 1u : 0u;
    // What a cut at level 0 keeps all the same (see TAnalysisSink).
    if (minKeep != 0 && !(FCount == 1 && FIncomplete)) T.FFirstCodeBits += FWidths[0];
    const std::uint32_t total = RecordPosition(R) - FEob - FStart;
    FMap.AddEvent(FStart, TCutMap::kBlock | (total << 8) | (minKeep << 7) | static_cast<std::uint32_t>(FCount));
    if constexpr (WithBuckets) Buckets(static_cast<int>(minKeep));
    if (FWidths != FScratch) FMap.CommitWidths(FCount);
    FWidths += FCount;
    FBuckets += FCount;
    FRoom -= FCount;
  }
  void Align() { FMap.AddEvent(RecordPosition(R), TCutMap::kAlign); }
  void Drop(int bits) { FMap.AddEvent(RecordPosition(R), TCutMap::kDrop | static_cast<std::uint32_t>(bits)); }
  // Zero bytes from bit position pos on, before a start code or the frame's
  // end, in events the info field can hold. The first byte is not stuffing
  // to drop: a decoder that looks a byte past a slice's last code (ffmpeg's)
  // finds it inside the slice, as in the input.
  void Stuffing(std::uint32_t pos, std::int64_t bytes) {
    pos += 8;
    bytes -= 1;
    if (bytes <= 0) return;
    T.FStuffingBits += bytes * 8;
    FMap.NoteStuffing();
    constexpr std::int64_t kMaxBytes = (std::int64_t{1} << 26);
    while (bytes > 0) {
      const std::int64_t n = std::min(bytes, kMaxBytes);
      FMap.AddEvent(pos, TCutMap::kStuffing | static_cast<std::uint32_t>(n * 8));
      pos += static_cast<std::uint32_t>(n * 8);
      bytes -= n;
    }
  }

  TBitStream4& R;
  TCutMap& FMap;
  std::uint8_t* FWidths;
  std::uint8_t* FBuckets;
  std::int64_t FRoom;
  std::int32_t FCount = 0;
  std::int32_t FPos = 0;
  std::int32_t FQuantiserScaleCode = 0;
  std::uint32_t FStart = 0;
  std::uint32_t FEob = 0;
  bool FIncomplete = false;
  bool FChroma = false;
  // A block holds at most 64 ranked codes; a several-codes entry may write
  // kMultiCodeMax - 1 bytes past them.
  static constexpr std::int64_t kBlockRoom = 64 + kMultiCodeMax;
  std::uint8_t FScratch[2 * kBlockRoom] = {};
  std::uint8_t FLevels[kBlockRoom] = {};
  std::uint8_t FPositions[kBlockRoom] = {};

 private:
  void Level(int run, int level) {
    if (!WithBuckets || FCount == 0) return;
    const int at = FPos + run;
    FPositions[FCount - 1] = static_cast<std::uint8_t>(at & 63);
    const int magnitude = level < 0 ? -level : level;
    FLevels[FCount - 1] = static_cast<std::uint8_t>(magnitude > 255 ? 255 : magnitude);
    FPos = at + 1;
  }
  // Each code's distortion is the energy of its dequantised coefficient
  // (the inverse quantisation of ISO/IEC 13818-2 7.4.2, without saturation
  // and mismatch control): ((2|level| + k) W)^2 in integers, times the
  // block's (quantiser_scale / 32)^2 and chroma weight. From those the
  // codes' slope buckets, and the frame's bits by bucket.
  void Buckets(int minKeep) {
    const TTranscodeState& s = T.FState;
    const int k = FNonIntra ? 1 : 0;
    const std::uint16_t* w = FScanMatrix[(FChroma && s.chroma_format != 1 ? 2 : 0) + k];
    const double q = QuantiserScaleOf(FQuantiserScaleCode, s.q_scale_type) / 32.0;
    // Chroma weighs as in the usual 6:1:1 Y:U:V average of per-sample
    // errors: a chroma coefficient covers 4 (4:2:0), 2 (4:2:2) or 1 (4:4:4)
    // times the picture a luma one does.
    static constexpr double kChromaWeight[4] = {1.0, 4.0 / 6, 2.0 / 6, 1.0 / 6};
    const double weight = FChroma ? kChromaWeight[s.chroma_format & 3] : 1.0;
    std::uint64_t distortion[kBlockRoom];
    for (int j = 0; j < FCount; ++j) {
      const std::uint32_t level = FLevels[j];
      const std::uint64_t v = static_cast<std::uint64_t>(2 * level + k) * w[FPositions[j] & 63];
      distortion[j] = level == 0 ? 0 : v * v;
    }
    rd::BlockBuckets(FWidths, distortion, q * q * weight, FCount, minKeep, FBuckets, T.FBucketBits);
  }
  // The matrices by scan position, for the picture's alternate_scan.
  void ScanMatrices() {
    const TTranscodeState& s = T.FState;
    const std::uint8_t* scan = kScan[s.alternate_scan & 1].data();
    for (int m = 0; m < 4; ++m)
      for (int i = 0; i < 64; ++i) FScanMatrix[m][i] = s.matrix[m][scan[i]];
  }
  std::uint16_t FScanMatrix[4][64] = {};
};

// Record: analysis with a record for the cut by map and the slope buckets;
// RecordRanks: the same record without buckets (the rank method's). Headers:
// only the headers are read (slices are skipped by the start code search),
// for the header values in force after a frame. Requantise: the cut with a
// coarser quantiser where that costs less (TRequantSink).
enum class TWalkMode { Analyse, Record, RecordRanks, Cut, Headers, Requantise };

template <TWalkMode Mode>
class Walker {
  static constexpr bool Writing = Mode == TWalkMode::Cut || Mode == TWalkMode::Requantise;
  static constexpr bool Requantising = Mode == TWalkMode::Requantise;
  static constexpr bool Recording = Mode == TWalkMode::Record || Mode == TWalkMode::RecordRanks;
  static constexpr bool HeadersOnly = Mode == TWalkMode::Headers;

 public:
  Walker(TMPEGVideoTranscoder& owner, TBitStream4& reader, TBitStreamWriter& writer, TCutMap* map = nullptr)
      : FOwner(owner),
        FState(owner.FState),
        R(reader),
        W(writer),
        FSink(MakeSink(owner, reader, writer, map)),
        FTables(SliceLookup().tables) {}

  // What the sink gathered (the record sink: whether the walk was clean).
  const auto& GetSink() const { return FSink; }

  // Frame walk; picType 1, 2, 3. True when it ended at the end of the data,
  // false when the top-level search found no start code.
  bool Frame(int picType, const char* opName) {
    for (;;) {
      if (R.FError) return true;
      if (!NextStartCode()) return false;
      const std::uint32_t code = R.NextAligned32BitDW();
      switch (code) {
        case 0x100: Guarded(PictureName(picType), false, [&] { return Picture(picType); }); break;
        case 0x1B2: CopyStartCode(); break;
        case 0x1B3: Guarded("TMPEGVideoTranscoder.ParseSequenceHeader", false, [&] { return SequenceHeader(); }); break;
        case 0x1B5: Extension(); break;
        case 0x1B8: Guarded("TMPEGVideoTranscoder.ParseGOPHeader", false, [&] { return GOPHeader(); }); break;
        default:
          if constexpr (!HeadersOnly)  // the analysis of the same frame says it
            DebugOutput(Format("kvr: TMPEGVideoTranscoder.%s - unknown code $%.8X", opName, code));
          CopyStartCode();
          break;
      }
    }
  }

 private:
  using Sink = std::conditional_t<
      Requantising, TRequantSink,
      std::conditional_t<Writing, TCutSink,
                         std::conditional_t<Recording, TRecordSink<Mode == TWalkMode::Record>, TAnalysisSink>>>;
  static Sink MakeSink(TMPEGVideoTranscoder& owner, TBitStream4& reader, TBitStreamWriter& writer, TCutMap* map) {
    if constexpr (Requantising)
      return TRequantSink(owner, writer);
    else if constexpr (Writing)
      return TCutSink(owner, writer);
    else if constexpr (Recording)
      return Sink(owner, reader, *map);
    else
      return TAnalysisSink(owner);
  }

  static const char* PictureName(int picType) {
    return picType == kIntraCoded        ? "TMPEGVideoTranscoder.DecodePicture"
           : picType == kPredictiveCoded ? "TMPEGVideoTranscoder.DecodePPicture"
                                         : "TMPEGVideoTranscoder.DecodeBPicture";
  }

  // Reads n bits (n + bit position at most 32) and writes them back.
  std::uint32_t Copy(int n) {
    const std::uint32_t v = R.ReadBitsDW(n);
    if constexpr (Writing) W.WriteBits(v, n);
    return v;
  }
  std::uint32_t CopyAligned32() {
    const std::uint32_t v = R.ReadAligned32BitDW();
    if constexpr (Writing) W.WriteBits(v, 32);
    return v;
  }
  std::uint32_t CopyAligned16() {
    const std::uint32_t v = R.ReadAligned16BitDW();
    if constexpr (Writing) W.WriteBits(v, 16);
    return v;
  }
  void CopyStartCode() { CopyAligned32(); }

  // Aligns reader and writer (the writer pads with zero bits), then copies
  // bytes up to the next 00 00 01. Never reads past the frame's end: with
  // fewer than 3 bytes left it copies them, sets the error flag and fails.
  bool NextStartCode() {
    if constexpr (Recording) FSink.Align();
    R.AlignToByte();
    if constexpr (Writing) W.AlignToByte();
    std::int64_t left = R.BitsLeft() / 8;
    if (R.BitsLeft() <= 0) left = 0;
    const std::uint8_t* p = R.Current();
    std::int64_t i = 0;
    bool found = false;
    // Scan for the 01 byte of a prefix with memchr, then check the zeros.
    while (i + 3 <= left) {
      const void* hit = std::memchr(p + i + 2, 0x01, static_cast<std::size_t>(left - i - 2));
      if (hit == nullptr) {
        i = left;
        break;
      }
      const std::int64_t j = static_cast<const std::uint8_t*>(hit) - p - 2;
      if (p[j] == 0 && p[j + 1] == 0) {
        i = j;
        found = true;
        break;
      }
      i = j + 1;
    }
    if (!found) i = left;
    if constexpr (Recording) {
      // Zero bytes up to the start code (or the frame's end) are stuffing.
      std::int64_t z = 0;
      while (z < i && p[i - 1 - z] == 0) ++z;
      if (z > 0) FSink.Stuffing(static_cast<std::uint32_t>(R.BytePos() + (i - z)) * 8u, z);
    }
    if constexpr (Requantising) {
      // Zero stuffing before the start code is left out but for its first
      // byte, as the recorded cut does.
      std::int64_t z = 0;
      while (z < i && p[i - 1 - z] == 0) ++z;
      if (i - z + (z > 0 ? 1 : 0) > 0) CopyBytes(p, i - z + (z > 0 ? 1 : 0));
      if (i > 0) R.SkipBytesNoCheck(i);
    } else if (i > 0) {
      if constexpr (Writing) CopyBytes(p, i);
      R.SkipBytesNoCheck(i);
    }
    if (!found) {
      R.MarkEnd();
      return false;
    }
    return true;
  }

  // Whole bytes into the writer at a byte boundary.
  void CopyBytes(const std::uint8_t* p, std::int64_t n) { W.WriteAlignedBytes(p, n); }

  // One header unit of the shared syntax over the reader; in the cutting
  // walk every bit read is written back as it was.
  template <class X, class Walk>
  X Header(Walk walk) {
    X x{};
    using Reader = syntax::TWordReader<TBitStream4, TBitStreamWriter>;
    Reader reader(R, Writing ? &W : nullptr);
    syntax::TReadContext<Reader> c(reader);
    walk(c, x);
    return x;
  }

  // Header records go to the stream state; the slice walk's state takes
  // what it needs from there (sizes, chroma, matrices, partitioning).
  template <class X>
  void Apply(const X& x) {
    FState.stream.Apply(x);
    const auto& q = FState.stream.Sequence();
    SetSequenceFields(FState, q);
    std::memcpy(FState.matrix, q.matrix, sizeof FState.matrix);
  }

  bool SequenceHeader() {
    Apply(Header<TSequenceHeader>([](auto& c, auto& x) { syntax::sequence_header(c, x); }));
    return true;
  }

  bool QuantMatrixExtension() {
    Apply(Header<TQuantMatrixExtension>([](auto& c, auto& e) { syntax::quant_matrix_extension(c, e); }));
    return true;
  }

  // The reader stands on an extension start code. The extensions the slices
  // depend on are walked; the others are copied by the next search.
  void Extension() {
    const TBitStream4::TCursor at = R.Cursor();
    R.DumpAligned32BitNoCheck();
    const std::uint32_t id = R.Next4BitDW();
    R.SetCursor(at);
    switch (id) {
      case kSequenceExtensionId:
        Guarded("TMPEGVideoTranscoder.ParseSequenceExtension", false, [&] { return SequenceExtension(); });
        break;
      case kQuantMatrixExtensionId:
        Guarded("TMPEGVideoTranscoder.ParseQuantMatrixExtension", false, [&] { return QuantMatrixExtension(); });
        break;
      case kSequenceScalableExtensionId:
        Guarded("TMPEGVideoTranscoder.ParseSequenceScalableExtension", false, [&] {
          Apply(Header<TSequenceScalableExtension>(
              [](auto& c, auto& e) { syntax::sequence_scalable_extension(c, e); }));
          return true;
        });
        break;
      case kPictureCodingExtensionId:
        Guarded("TMPEGVideoTranscoder.ParsePictureCodingExtensionHeader", false,
                [&] { return PictureCodingExtension(); });
        break;
      default: CopyStartCode(); break;
    }
  }

  bool SequenceExtension() {
    Apply(Header<TSequenceExtension>([](auto& c, auto& x) { syntax::sequence_extension(c, x); }));
    return true;
  }

  bool GOPHeader() {
    Header<TGOPHeader>([](auto& c, auto& x) { syntax::group_of_pictures_header(c, x); });
    return true;
  }

  bool PictureHeader() {
    FCodingExtension = false;
    auto ph = std::make_unique<TPictureHeader>();
    using Reader = syntax::TWordReader<TBitStream4, TBitStreamWriter>;
    Reader reader(R, Writing ? &W : nullptr);
    syntax::TReadContext<Reader> c(reader);
    syntax::picture_header(c, *ph);
    FState.stream.Apply(*ph);
    FState.picture_coding_type = FState.stream.Picture().picture_coding_type;
    return true;
  }

  bool PictureCodingExtension() {
    FState.stream.Apply(
        Header<TPictureCodingExtension>([](auto& c, auto& e) { syntax::picture_coding_extension(c, e); }));
    SetPictureCodingExtensionFields(FState, FState.stream.Picture().codingExtension);
    FCodingExtension = true;
    return true;
  }

  // Takes over the rest of the frame after a picture start code.
  bool Picture(int picType) {
    for (;;) {
      if (R.FError) return true;
      if (!NextStartCode()) return false;
      if (R.BitsLeft() <= 0) {
        R.MarkEnd();
        return true;
      }
      const std::uint32_t code = R.NextAligned32BitDW();
      if (code == 0x100) {
        Guarded("TMPEGVideoTranscoder.ParsePictureHeader", false, [&] { return PictureHeader(); });
      } else if (code >= 0x101 && code <= 0x1AF) {
        Slice(picType);
      } else if (code == 0x1B2) {
        CopyStartCode();
      } else if (code == 0x1B5) {
        Extension();
      } else {
        if constexpr (!HeadersOnly) DebugOutput(Format("unknown code - $%.10X", code));
        CopyStartCode();
      }
    }
  }

  // Slice routine: the shared slice walk with this mode's sink. A picture
  // without a picture coding extension (MPEG-1 syntax) is not walked: its
  // slices are copied whole by the next search.
  bool Slice(int picType) {
    if (!FCodingExtension || HeadersOnly) {
      CopyStartCode();
      return true;
    }
    TSliceWalker<Sink, TTranscodeState> walker(R, FTables, FState, FMacroblock, FSink);
    const bool ok = ByPictureType(
        picType,
        [&] { return Guarded("TMPEGVideoTranscoder.DecodeSlice", false, [&] { return walker.DecodeSlice(); }); },
        [&] { return Guarded("TMPEGVideoTranscoder.DecodePSlice", false, [&] { return walker.DecodePSlice(); }); },
        [&] { return Guarded("TMPEGVideoTranscoder.DecodeBSlice", false, [&] { return walker.DecodeBSlice(); }); });
    // The slice walk marks the frame finished with fewer than 23 bits left.
    // Bits that are not just the zero stuffing before the frame's end (a
    // last macroblock the walk did not take) must not be lost: copy them.
    // Of zero stuffing, the last byte stays: a decoder that looks a byte
    // past the picture's last code (ffmpeg's) finds it inside the slice.
    if constexpr (Writing || Recording) {
      if (R.FError && R.BitsLeft() > 0 && R.BitsLeft() < 23) {
        const int n = static_cast<int>(R.BitsLeft());
        const std::uint32_t rest = R.NextBitsDWNoCheck(n);
        const int dropped = n >= 8 ? n - 8 : n;
        if constexpr (Writing) {
          if (rest != 0)
            W.WriteBits(rest, n);
          else if (n >= 8)
            W.WriteBits(0, 8);
        } else {
          if (rest == 0 && dropped > 0) FSink.Drop(dropped);
        }
        R.DumpBitsNoCheck(n);
      }
    }
    return ok;
  }

  TMPEGVideoTranscoder& FOwner;
  TTranscodeState& FState;
  TBitStream4& R;
  TBitStreamWriter& W;
  Sink FSink;
  const TSliceTables& FTables;
  TMacroblock FMacroblock;
  bool FCodingExtension = false;
};

}  // namespace sv::transcode
