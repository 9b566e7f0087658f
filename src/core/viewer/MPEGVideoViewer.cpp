#include "viewer/MPEGVideoViewer.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "bitstream/StringUtils.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "syntax/HeaderContexts.h"
#include "syntax/SliceTables.h"
#include "viewer/MacroblockRecorder.h"

namespace sv {

namespace {

// Node texts are written straight into the end of the tree's text arena (or,
// for the few that need a string, a buffer of their own); a picture has tens
// of thousands of them. The names come from the walk's literals, far shorter
// than kMax.
class Text {
 public:
  static constexpr std::size_t kMax = 192;
  // a text of its own (Take)
  Text() : buf_(local_) {}
  // a text written in place at the end of the tree's arena (Child)
  explicit Text(TextTree& tree) : tree_(&tree), buf_(tree.TextSpace(kMax)) {}
  TextTree::NodeId Child(TextTree::NodeId parent) { return tree_->AddWrittenChild(parent, n_); }
  // An element's node: its name is what came before Pad, its value what
  // came between Pad and EndValue.
  TextTree::NodeId Field(TextTree::NodeId parent, int width) {
    return tree_->AddWrittenField(parent, n_, {nameLength_, valueFrom_, static_cast<std::uint16_t>(valueEnd_ - valueFrom_), width});
  }
  Text& EndValue() {
    valueEnd_ = static_cast<std::uint16_t>(n_);
    return *this;
  }
  Text& Str(std::string_view v) {
    Room(v.size());
    std::memcpy(buf_ + n_, v.data(), v.size());
    n_ += v.size();
    return *this;
  }
  // literals: the length is known at compile time, so the copy is inline
  template <std::size_t N>
  Text& Str(const char (&v)[N]) {
    Room(N - 1);
    std::memcpy(buf_ + n_, v, N - 1);
    n_ += N - 1;
    return *this;
  }
  // Most values are small run, level and length numbers: those take no
  // call; the rest go through to_chars (same digits).
  template <class T>
  [[gnu::always_inline]] Text& Int(T v) {
    Room(24);
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        buf_[n_++] = '-';
        u = static_cast<U>(U{0} - u);
      }
    }
    if (u < 10) {
      buf_[n_++] = static_cast<char>('0' + u);
    } else if (u < 100) {
      buf_[n_] = static_cast<char>('0' + u / 10);
      buf_[n_ + 1] = static_cast<char>('0' + u % 10);
      n_ += 2;
    } else {
      n_ = static_cast<std::size_t>(std::to_chars(buf_ + n_, buf_ + kMax, u).ptr - buf_);
    }
    return *this;
  }
  // what is written so far padded to 36 characters, then " : "
  Text& Pad() {
    nameLength_ = static_cast<std::uint16_t>(n_);
    const std::size_t pad = n_ < 36 ? 36 - n_ : 0;
    Room(pad + 3);
    std::memset(buf_ + n_, ' ', pad);
    n_ += pad;
    std::memcpy(buf_ + n_, " : ", 3);
    n_ += 3;
    valueFrom_ = valueEnd_ = static_cast<std::uint16_t>(n_);
    return *this;
  }
  // name padded to 36 characters, then " : " (name starts the text)
  Text& Name(std::string_view name) { return Str(name).Pad(); }
  template <std::size_t N>
  Text& Name(const char (&name)[N]) {
    return Str(name).Pad();
  }
  std::string_view Take() const { return std::string_view(buf_, n_); }

 private:
  void Room(std::size_t more) const {
    if (n_ + more > kMax) throw std::length_error("viewer node text");
  }
  TextTree* tree_ = nullptr;
  char* buf_;
  std::size_t n_ = 0;
  std::uint16_t nameLength_ = 0, valueFrom_ = 0, valueEnd_ = 0;
  char local_[kMax];
};

}  // namespace

// The viewer's sink: one tree node with the exact text per element. Without
// a tree (the check, the macroblock table, the picture overlays) nothing is
// wanted of a coefficient but where its block ends, so that walk takes
// several codes by one lookup and hands none of them on.
template <bool WithTree>
class TMPEGVideoViewer::TViewerSink : public TSliceSinkBase {
 public:
  static constexpr const char* kClassName = "TMPEGVideoViewer";
  static constexpr bool kWidthsOnly = !WithTree;

  explicit TViewerSink(TMPEGVideoViewer& v) : V(v) {}

  // The several-codes walk's tally: thrown away (reset at each slice, so
  // the sums never grow past a slice's bits).
  TCodeTally TallyBegin() { return {FScratchBits, FScratchWidths}; }
  void TallyEnd(const TCodeTally&) {}

  void SliceBegin(std::uint32_t code, int pictureType) {
    if constexpr (!WithTree) std::memset(FScratchBits, 0, sizeof FScratchBits);
    FFirstMacroblock = V.FMacroBlockCount;
    V.FSliceDamage.reset();
    if (V.FRecorder) V.FRecorder->SliceBegin(V.FState, code, V.FCurrentSlice);
    if (!WithTree) return;
    FSlice = V.FTree->AddRoot(Text().Str("Slice ").Int(V.FCurrentSlice).Take());
    FLastEnd = 0;
    V.FSliceNode = FSlice;
    const TextTree::NodeId id = Text(*V.FTree)
                                    .Name("slice_start_code")
                                    .Str("0x")
                                    .Str(ToHexUpper(code, 8))
                                    .EndValue()
                                    .Str(pictureType == kBidirectionallyCoded ? "(32 bits)" : " (32 bits)")
                                    .Field(FSlice, 32);
    Place(id, 32);
  }
  // A slice the walk gave up on says where and why in its tree, as the
  // debug line does.
  void SliceEnd(bool ok) {
    if (V.FRecorder) V.FRecorder->SliceEnd(V.FBitStream.BitPosition(), V.Fmacroblock);
    if (!WithTree || FSlice == TextTree::kNone) return;
    if (!ok) Stopped();
    if (!V.FSliceDamage) return;
    // The tree ends with where the data first stopped making sense and why
    // (the walk may have gone on past it, as a decoder tries to).
    const TSliceDamage& d = *V.FSliceDamage;
    const TextTree::NodeId id = V.FTree->AddChild(
        FSlice,
        Format("Damaged: %s in macroblock %d (x = %d, y = %d) at byte %lld bit %d of the picture", DamageText(d.what),
               d.macroblock, d.x, d.y, static_cast<long long>(d.bit / 8), static_cast<int>(d.bit % 8)));
    V.FTree->SetBits(id, d.bit, 1);
  }
  void Stopped() {
    if (V.FMacroBlockCount == FFirstMacroblock && V.FState.FNextY >= V.FState.vertical_size_value) {
      V.FTree->AddChild(FSlice, Format("Not decoded: the slice's row %d is not inside the picture "
                                       "(vertical_size_value %d)",
                                       V.FState.FNextY, V.FState.vertical_size_value));
      return;
    }
    const std::int64_t bit = static_cast<std::int64_t>(V.FBitStream.BytePos()) * 8 + V.FBitStream.BitPos();
    V.FTree->AddChild(FSlice, Format("Decoding stopped: no valid macroblock code at byte %lld bit %d of the picture "
                                     "(after macroblock %d, x = %d, y = %d)",
                                     static_cast<long long>(bit / 8), static_cast<int>(bit % 8), V.FMacroBlockCount - 1,
                                     V.FState.FNextX, V.FState.FNextY));
  }
  void Damage(TDamage what, std::int64_t bit) {
    if (V.FSliceDamage) return;  // the first damage is the reason; what follows may be its echo
    // A code cut off by the end of the data reads as zeros, which no table
    // holds: the reason is the end, not the code.
    if (bit + 24 >= static_cast<std::int64_t>(V.FBitStream.FSize) * 8) what = TDamage::EndOfData;
    V.FSliceDamage = TSliceDamage{what, bit, V.FMacroBlockCount - 1, V.FState.FNextX, V.FState.FNextY};
    if (V.FRecorder)
      V.FRecorder->Abandon(bit, V.Fmacroblock,
                           what != TDamage::AddressPastRow && what != TDamage::MacroblockAddressIncrement);
  }
  void BlockEnd(TWalkStatus st) {
    // An invalid code is not consumed: the reader stands on it.
    if (st == TWalkStatus::Invalid) Damage(TDamage::Coefficient, V.FBitStream.BitPosition());
    if (st == TWalkStatus::Overrun) Damage(TDamage::CoefficientRun, V.FBitStream.BitPosition());
    if (st != TWalkStatus::Invalid || !WithTree || FBlock == TextTree::kNone) return;
    V.FTree->AddChild(FBlock, "Decoding stopped: no valid coefficient code (the block ends here)");
  }
  void MacroblockBegin() {
    const std::int32_t n = V.FMacroBlockCount++;
    if (V.FRecorder) V.FRecorder->MacroblockBegin(V.FBitStream.BitPosition(), V.Fmacroblock);
    if (!WithTree) return;
    FMb = Text(*V.FTree).Str("MacroBlock ").Int(n).Child(FSlice);
  }
  void ModesBegin() {
    if (WithTree) FModes = V.FTree->AddChild(FMb, "MacroBlock Modes");
  }
  void CbpBegin() {
    if (WithTree) FCbp = V.FTree->AddChild(FMb, "Coded Block Pattern");
  }
  void BlockBegin(int i, bool coded, bool /*intra*/) {
    if (!WithTree) return;
    Text t(*V.FTree);
    t.Str("Block ").Str(GetBlockName(i));
    if (!coded) t.Str(" (not coded)");
    FBlock = t.Child(FMb);
  }
  void CoefficientsBegin(TCoefKind kind) {
    if (!WithTree) return;
    const char* title = kind == TCoefKind::IntraB15   ? "Coefficients (B-15) intra"
                        : kind == TCoefKind::IntraB14 ? "Coefficients (B-14) intra"
                                                      : "Coefficients (B-14) non intra";
    FCoef = V.FTree->AddChild(FBlock, title);
    FCoefBit = V.FBitStream.BitPosition();
  }
  // The coefficient loop keeps the reader's place to itself until the block
  // ends; the codes follow one another, so the sink counts them along.
  void AcCode(const TAcCode& c) {
    FCodeBit = FCoefBit;
    FCodeWidth = c.width;
    FCoefBit += c.width;
  }
  void MotionVectorsBegin(int s) {
    if (WithTree) FMvs = Text(*V.FTree).Str("Motion Vectors ").Int(s).Child(FMb);
  }
  void MotionVectorBegin(int /*r*/, int /*s*/) {
    if (WithTree) FMv = V.FTree->AddChild(FMvs, "Motion Vector");
  }

  void QuantiserScale(int code) {
    if (V.FRecorder) V.FRecorder->QuantiserScaleCode(code, V.FBitStream.BitPosition() - 5);
  }
  void Field(TParent parent, const char* name, std::int64_t value, int bits, TTail tail) {
    if (V.FRecorder) Record(name, static_cast<int>(value));
    if (!WithTree) return;
    Text t(*V.FTree);
    t.Name(name).Int(value).EndValue();
    if (tail == TTail::OneBit)
      t.Str(" (1 bit)");
    else
      t.Str(" (").Int(bits).Str(" bits)");
    Place(t.Field(Parent(parent), bits), bits);
  }
  void DctTypeAbsent(int pictureType) {
    if (!WithTree) return;
    if (pictureType == kPredictiveCoded)
      V.FTree->AddField(FModes, "dct_type = 0 (1 bit)", {"dct_type", "0", "", 1});
    else
      Text(*V.FTree).Name("dct_type").Str("0").EndValue().Str(" (1 bit)").Field(FModes, 1);
  }
  void MotionFieldSelect(int r, int s, int value) {
    if (!WithTree) return;
    const TextTree::NodeId id = Text(*V.FTree)
                                    .Str("motion_vertical_field_select[")
                                    .Int(r)
                                    .Str("][")
                                    .Int(s)
                                    .Str("]")
                                    .Pad()
                                    .Int(value)
                                    .EndValue()
                                    .Str("(1 bit)")
                                    .Field(FMvs, 1);
    Place(id, 1);
  }
  void MotionCode(int r, int s, int t, int value, int length) {
    if (!WithTree) return;
    const TextTree::NodeId id = Text(*V.FTree)
                                    .Str("motion_code[")
                                    .Int(r)
                                    .Str("][")
                                    .Int(s)
                                    .Str("][")
                                    .Int(t)
                                    .Str("]")
                                    .Pad()
                                    .Int(value)
                                    .EndValue()
                                    .Str("(")
                                    .Int(length)
                                    .Str(" bits)")
                                    .Field(FMv, length);
    Place(id, length);
  }
  void MotionResidual(int r, int s, int t, std::uint32_t value, int bits) {
    if (!WithTree) return;
    const TextTree::NodeId id = Text(*V.FTree)
                                    .Str("motion_residual[")
                                    .Int(r)
                                    .Str("][")
                                    .Int(s)
                                    .Str("][")
                                    .Int(t)
                                    .Str("]")
                                    .Pad()
                                    .Int(value)
                                    .EndValue()
                                    .Str("(")
                                    .Int(bits)
                                    .Str(" bits)")
                                    .Field(FMv, bits);
    Place(id, bits);
  }
  void Dmvector(int t, int value, int bits) {
    if (!WithTree) return;
    Text x(*V.FTree);
    x.Str("dmvector[").Int(t).Str("]").Pad().Int(value).EndValue();
    if (bits == 2)
      x.Str("(2 bits)");
    else
      x.Str(t == 0 ? "(1 bit)" : " (1 bit)");
    Place(x.Field(FMv, bits), bits);
  }
  void FirstCoefficient(int level) {
    if (!WithTree) return;
    Place(Text(*V.FTree).Name("Run/Level").Str("0 / ").Int(level).EndValue().Str(" (2 bits)").Field(FCoef, 2), 2);
    FCoefBit = V.FBitStream.BitPosition();
  }
  void RunLevel(TCoefKind kind, int run, int level, int length) {
    if (!WithTree) return;
    TextTree::NodeId id;
    if (kind == TCoefKind::NonIntraB14) {
      // This text has no "name : value" shape: the parts are given apart.
      Text t, value;
      t.Str("Run = ").Int(run).Str(", Level = ").Int(level).Str(" (").Int(length).Str(" bits)");
      value.Int(run).Str(" / ").Int(level);
      id = V.FTree->AddField(FCoef, t.Take(), {"Run/Level", value.Take(), "", length});
    } else {
      Text t(*V.FTree);
      id = t.Name("Run/Level").Int(run).Str(" / ").Int(level).EndValue().Str(" (").Int(length).Str(" bits)").Field(FCoef, length);
    }
    // The code with its sign bit.
    PlaceAt(id, FCodeBit, FCodeWidth);
  }
  void EscapeRunLevel(TCoefKind kind, int run, int level) {
    if (!WithTree) return;
    Text t(*V.FTree);
    t.Name("Escape: Run/Level").Int(run);
    if (kind == TCoefKind::NonIntraB14)
      t.Str("/").Int(level).EndValue().Str("(24 bits)");
    else
      t.Str(" / ").Int(level).EndValue().Str(" (24 bits)");
    PlaceAt(t.Field(FCoef, FCodeWidth), FCodeBit, FCodeWidth);
  }
  void EndOfBlock(TCoefKind /*kind*/, int length) {
    if (!WithTree) return;
    PlaceAt(Text(*V.FTree).Name("End Of Block").Str(" (").Int(length).Str(" bits)").Field(FCoef, length), FCoefBit,
            length);
    FCoefBit += length;
  }

 private:
  void Record(const char* name, int value) {
    TMacroblockRecorder& r = *V.FRecorder;
    if (std::strcmp(name, "macroblock_address_increment") == 0)
      r.AddressIncrement(value);
    else if (std::strcmp(name, "macroblock_escape") == 0)
      r.Escape();
    else if (std::strcmp(name, "macroblock_type") == 0)
      r.Type(value);
    else if (std::strcmp(name, "dct_type") == 0)
      r.DctType(value);
  }
  // Every hook runs just after its element was read: the element ends where
  // the reader stands.
  // An element that would begin before the last one ended was not read (a
  // dct_type the picture leaves out, shown with its usual width): no place.
  void Place(TextTree::NodeId id, std::int64_t bits) { PlaceAt(id, V.FBitStream.BitPosition() - bits, bits); }
  void PlaceAt(TextTree::NodeId id, std::int64_t at, std::int64_t bits) {
    if (at < FLastEnd) return;
    V.FTree->SetBits(id, at, bits);
    FLastEnd = at + bits;
  }
  TextTree::NodeId Parent(TParent p) const {
    switch (p) {
      case TParent::Slice: return FSlice;
      case TParent::Macroblock: return FMb;
      case TParent::Modes: return FModes;
      case TParent::Cbp: return FCbp;
      case TParent::Block: return FBlock;
    }
    return FSlice;
  }

  TMPEGVideoViewer& V;
  TextTree::NodeId FSlice = TextTree::kNone, FMb = TextTree::kNone, FModes = TextTree::kNone, FCbp = TextTree::kNone,
                   FBlock = TextTree::kNone, FCoef = TextTree::kNone, FMvs = TextTree::kNone, FMv = TextTree::kNone;
  std::int32_t FFirstMacroblock = 0;  // the macroblock count when the slice began
  std::int64_t FCoefBit = 0;          // where the next coefficient code begins
  std::int64_t FLastEnd = 0;          // where the last placed element ended
  std::int64_t FCodeBit = 0;
  std::int32_t FCodeWidth = 0;
  // Room for a block's 64 codes and one lookup's codes past them.
  std::int32_t FScratchBits[64 + 2 * kMultiCodeMax] = {};
  std::uint8_t FScratchWidths[64 + 2 * kMultiCodeMax] = {};
};

// ------------------------------------------------------------------ lifecycle

TMPEGVideoViewer::TMPEGVideoViewer() : FTables(SliceLookup().tables) {}

TMPEGVideoViewer::~TMPEGVideoViewer() = default;

// ---------------------------------------------------------- start-code walk

bool TMPEGVideoViewer::NextStartCode() {
  FBitStream.AlignToByte();
  while (!FBitStream.FError) {
    if (FBitStream.NextAligned24BitDW() == 1) return true;
    FBitStream.ReadBitsDW(8);
  }
  return false;
}

// The reader stands on an extension start code. The extensions the slices
// depend on are read; the rest are passed by the next start code search.
void TMPEGVideoViewer::ExtensionDispatch() {
  const TBitStream4::TCursor at = FBitStream.Cursor();
  FBitStream.DumpAligned32BitNoCheck();
  const std::uint32_t id = FBitStream.Next4BitDW();
  switch (id) {
    case kSequenceExtensionId:
    case kSequenceScalableExtensionId:
    case kPictureCodingExtensionId: FBitStream.SetCursor(at); break;
    default: return;
  }
  if (id == kSequenceExtensionId) ParseSequenceExtension();
  if (id == kSequenceScalableExtensionId) ParseSequenceScalableExtension();
  if (id == kPictureCodingExtensionId) ParsePictureCodingExtensionHeader();
}

HRESULT TMPEGVideoViewer::SetSlice(const std::uint8_t* data, std::int32_t length, std::int32_t sliceIndex) {
  return Guarded("TMPEGVideoViewer.SetSlice", E_FAIL, [&]() -> HRESULT {
    FSliceIndex = sliceIndex;
    FState.FNextX = 0;
    FState.FNextY = 0;
    FMacroBlockCount = 0;
    FSliceNode = TextTree::kNone;
    FDecodedSlices.clear();
    if (FRecorder) FRecorder->Clear();
    if (FBitStream.SetData(data, length) != S_OK) return E_FAIL;
    return WalkToPicture("SetSlice", true);
  });
}

HRESULT TMPEGVideoViewer::DecodeFrame(const std::uint8_t* data, std::int32_t length) {
  return Guarded("TMPEGVideoViewer.DecodeFrame", E_FAIL, [&]() -> HRESULT {
    FState.FNextX = 0;
    FState.FNextY = 0;
    if (FBitStream.SetData(data, length) != S_OK) return E_FAIL;
    return WalkToPicture("DecodeFrame", false);
  });
}

HRESULT TMPEGVideoViewer::WalkToPicture(const char* who, bool decodePicture) {
  while (!FBitStream.FError) {
    if (!NextStartCode()) return E_FAIL;
    if (FBitStream.BitsLeft() <= 0) {
      FBitStream.MarkEnd();
      break;
    }
    const std::uint32_t code = FBitStream.NextAligned32BitDW();
    switch (code) {
      case 0x100:
        if (decodePicture) DecodePicture();
        return S_OK;
      case 0x1B2: FBitStream.DumpAligned32BitNoCheck(); break;
      case 0x1B3: ParseSequenceHeader(); break;
      case 0x1B5: ExtensionDispatch(); break;
      case 0x1B8: ParseGOPHeader(); break;
      default:
        DebugOutput(Format("kvr: TMPEGVideoViewer.%s - unknown code $%.8X", who, code));
        FBitStream.DumpAligned32BitNoCheck();
        break;
    }
  }
  return S_OK;
}

bool TMPEGVideoViewer::DecodePicture() {
  return Guarded("TMPEGVideoViewer.DecodePicture", false, [&] {
    std::int32_t i = 0;
    while (!FBitStream.FError) {
      if (!NextStartCode()) return false;
      if (FBitStream.BitsLeft() <= 0) {
        FBitStream.MarkEnd();
        return true;
      }
      const std::uint32_t code = FBitStream.NextAligned32BitDW();
      if (code == 0x100) {
        ParsePictureHeader();
      } else if (code >= kFirstSliceStartCode && code <= kLastSliceStartCode) {
        if (FSliceIndex < 0 || i == FSliceIndex) {
          FCurrentSlice = i;
          const std::int32_t startByte = FBitStream.BytePos();
          // Only I, P and B pictures have slices to show.
          const bool decoded = IsIPOrB(FState.picture_coding_type);
          const bool ok = decoded && ByPictureType(
                                         FState.picture_coding_type, [&] { return DecodeSlice(); },
                                         [&] { return DecodePSlice(); }, [&] { return DecodeBSlice(); });
          if (decoded)
            FDecodedSlices.push_back(TSliceRecord{
                i, code, startByte, static_cast<std::int64_t>(FBitStream.BytePos()) * 8 + FBitStream.BitPos(), ok,
                FSliceDamage});
          if (!decoded) FBitStream.DumpAligned32BitNoCheck();
          if (decoded && FSliceDone) FSliceDone();
        } else {
          FBitStream.DumpAligned32BitNoCheck();
        }
        ++i;
      } else if (code == 0x1B2) {
        FBitStream.DumpAligned32BitNoCheck();
      } else if (code == 0x1B5) {
        ExtensionDispatch();
      } else {
        FBitStream.DumpAligned32Bit();
        return true;
      }
    }
    return true;
  });
}

// ------------------------------------------------------------ header parsers

namespace {
// Walks one header unit over the viewer's reader.
template <class X, class Walk>
X ReadHeader(TBitStream4& bs, Walk walk) {
  X x{};
  syntax::TWordReader<TBitStream4> reader(bs);
  syntax::TReadContext<syntax::TWordReader<TBitStream4>> c(reader);
  walk(c, x);
  return x;
}
}  // namespace

bool TMPEGVideoViewer::ParseSequenceHeader() {
  return Guarded("TMPEGVideoViewer.ParseSequenceHeader", false, [&] {
    const auto sh =
        ReadHeader<TSequenceHeader>(FBitStream, [](auto& c, auto& x) { syntax::sequence_header(c, x); });
    FStream.Apply(sh);
    SetSequenceFields(FState, FStream.Sequence());
    return true;
  });
}

bool TMPEGVideoViewer::ParseSequenceExtension() {
  return Guarded("TMPEGVideoViewer.ParseSequenceExtension", false, [&] {
    const auto se =
        ReadHeader<TSequenceExtension>(FBitStream, [](auto& c, auto& x) { syntax::sequence_extension(c, x); });
    FStream.Apply(se);
    SetSequenceFields(FState, FStream.Sequence());
    return true;
  });
}

bool TMPEGVideoViewer::ParseGOPHeader() {
  return Guarded("TMPEGVideoViewer.ParseGOPHeader", false, [&] {
    ReadHeader<TGOPHeader>(FBitStream, [](auto& c, auto& x) { syntax::group_of_pictures_header(c, x); });
    return true;
  });
}

bool TMPEGVideoViewer::ParsePictureHeader() {
  return Guarded("TMPEGVideoViewer.ParsePictureHeader", false, [&] {
    auto ph = std::make_unique<TPictureHeader>();
    syntax::TWordReader<TBitStream4> reader(FBitStream);
    syntax::TReadContext<syntax::TWordReader<TBitStream4>> c(reader);
    syntax::picture_header(c, *ph);
    FStream.Apply(*ph);
    FState.picture_coding_type = FStream.Picture().picture_coding_type;
    return true;
  });
}

bool TMPEGVideoViewer::ParsePictureCodingExtensionHeader() {
  return Guarded("TMPEGVideoViewer.ParsePictureCodingExtensionHeader", false, [&] {
    const auto x = ReadHeader<TPictureCodingExtension>(
        FBitStream, [](auto& c, auto& e) { syntax::picture_coding_extension(c, e); });
    FStream.Apply(x);
    SetPictureCodingExtensionFields(FState, FStream.Picture().codingExtension);
    return true;
  });
}

void TMPEGVideoViewer::ParseSequenceScalableExtension() {
  Guarded("TMPEGVideoViewer.ParseSequenceScalableExtension", false, [&] {
    const auto x = ReadHeader<TSequenceScalableExtension>(
        FBitStream, [](auto& c, auto& e) { syntax::sequence_scalable_extension(c, e); });
    FStream.Apply(x);
    SetSequenceFields(FState, FStream.Sequence());
    return true;
  });
}

// ------------------------------------------------------------- slice decoders

template <int Type>
bool TMPEGVideoViewer::RunSlice(const char* where) {
  return Guarded(where, false, [&] {
    auto run = [&]<bool WithTree>() {
      TViewerSink<WithTree> sink(*this);
      TSliceWalker<TViewerSink<WithTree>> walker(FBitStream, FTables, FState, Fmacroblock, sink);
      const bool ok = ByPictureType(
          Type, [&] { return walker.DecodeSlice(); }, [&] { return walker.DecodePSlice(); },
          [&] { return walker.DecodeBSlice(); });
      Fslice_start_code = walker.slice_start_code;
      Fquantiser_scale_code = walker.quantiser_scale_code;
      return ok;
    };
    return FTree ? run.template operator()<true>() : run.template operator()<false>();
  });
}

bool TMPEGVideoViewer::DecodeSlice() { return RunSlice<kIntraCoded>("TMPEGVideoViewer.DecodeSlice"); }
bool TMPEGVideoViewer::DecodePSlice() { return RunSlice<kPredictiveCoded>("TMPEGVideoViewer.DecodePSlice"); }
bool TMPEGVideoViewer::DecodeBSlice() { return RunSlice<kBidirectionallyCoded>("TMPEGVideoViewer.DecodeBSlice"); }

}  // namespace sv
