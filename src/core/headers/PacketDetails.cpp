#include "headers/PacketDetails.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "bitstream/StringUtils.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"

namespace sv {

namespace {

// The units whose node texts are fixed by earlier releases: their captions
// show a value's meaning only where it is a problem (time_code excepted).
bool FixedCaptions(std::string_view unit) {
  return unit == "sequence_header" || unit == "sequence_extension" || unit == "group_of_pictures_header" ||
         unit == "picture_header" || unit == "picture_coding_extension";
}
bool IsStartCode(std::string_view name) { return name == "sequence_header_code" || name.ends_with("_start_code"); }

// The one rule for an element's node text, with the quirks earlier
// releases show: PadRight(label, 36) + " : " + value [+ " [meaning]"] +
// " (N bits)".
std::string FieldText(std::string_view unit, std::string_view name, std::string_view value, std::string_view meaning,
                      int width) {
  struct Quirk {
    std::string_view name, label, suffix;
  };
  static constexpr Quirk kQuirks[] = {
      {"frame_pred_frame_dct", "frame_pred_frame_dtc", ""},
      {"frame_rate_extension_n", "", " (2 bit)"},
      {"frame_rate_extension_d", "", " (5 bit)"},
  };
  std::string_view label = name;
  std::string suffix = width == 1 ? " (1 bit)" : " (" + std::to_string(width) + " bits)";
  if (FixedCaptions(unit)) {
    for (const Quirk& q : kQuirks) {
      if (q.name != name) continue;
      if (!q.label.empty()) label = q.label;
      if (!q.suffix.empty()) suffix = q.suffix;
    }
  }
  std::string text = PadRight(std::string(label), 36) + " : " + std::string(value);
  if (!meaning.empty() && (!FixedCaptions(unit) || name == "time_code" || IsProblemMeaning(meaning)))
    text += " [" + std::string(meaning) + "]";
  return text + suffix;
}

// Builds the tree of a packet's header units as the syntax walks them: one
// field node per element, on its bits. A unit cut short by the next start
// code or the data's end says so and stops there.
class TTreeContext {
 public:
  TTreeContext(syntax::TBitCursor& r, TextTree& t, TextTree::NodeId root) : R(r), T(t), FRoot(root) {}

  void begin(const char* unit) {
    FUnitName = unit;
    FUnit = T.AddChild(FRoot, unit);
    FUnitBit = R.Pos();
    FEnd = R.NextStartCode(R.Pos() + 32);
    FOk = true;
    FExtraBytes.clear();
  }
  void end() { T.SetBits(FUnit, FUnitBit, R.Pos() - FUnitBit); }
  std::int64_t UnitEnd() const { return FEnd; }

  template <class F>
  void u(int width, const char* name, F& field, syntax::TMeaning meaning = nullptr) {
    field = static_cast<F>(Take(width, name, meaning, ""));
  }
  template <class F>
  void s(int width, const char* name, F& field) {
    field = static_cast<F>(syntax::SignExtend(Take(width, name, nullptr, "", -1, true), width));
  }
  template <class F>
  void marker(const char* name, F& field) {
    field = static_cast<F>(Take(1, name, nullptr, "should be 1", 1));
  }
  template <class F>
  void fixed(int width, const char* name, F& field, std::uint32_t value) {
    field = static_cast<F>(Take(width, name, nullptr, "should be " + std::to_string(value), value));
  }
  void matrix(const char* name, std::uint8_t (&m)[64]) {
    if (!Room(512, name)) return;
    const std::int64_t bit = R.Pos();
    std::string values;
    for (auto& q : m) {
      q = static_cast<std::uint8_t>(R.Read(8));
      values += (values.empty() ? "" : ", ") + std::to_string(q);
    }
    const std::string title = std::string(name) + " (64 x 8 bits)";
    // The rows as shown are in raster order; the stream sends zig-zag
    // order, so a row is not one run of bits: the rows share the matrix's place.
    const TextTree::NodeId node = T.AddField(FUnit, title, {name, values, "", 512});
    T.SetBits(node, bit, 512);
    for (int r = 0; r < 8; ++r) T.SetBits(T.AddChild(node, MatrixRowText(m, r)), bit, 512);
  }
  std::uint32_t next(int n) const { return FOk && R.Pos() + n <= FEnd ? R.Next(n) : 0; }
  bool ok() const { return FOk; }
  void bytes(const char* name) {
    const std::int64_t from = R.Pos() & ~std::int64_t{7};
    const std::int64_t count = (FEnd - from) / 8;
    if (count <= 0) return;
    const std::uint8_t* p = R.Data() + from / 8;
    std::string hex, ascii;
    for (std::int64_t i = 0; i < count; ++i) {
      hex += (i ? " " : "") + ToHexUpper(p[i], 2);
      ascii += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
    }
    const std::string text = std::string(name) + " (" + std::to_string(count) + " bytes)";
    const TextTree::NodeId node = T.AddField(FUnit, text, {name, hex, ascii, static_cast<std::int32_t>(count * 8)});
    T.SetBits(node, from, count * 8);
    // 16 bytes a line, as a hex view shows them
    for (std::int64_t i = 0; i < count; i += 16) {
      const std::int64_t n = std::min<std::int64_t>(16, count - i);
      std::string line = Format("%04llX:", static_cast<unsigned long long>(i));
      for (std::int64_t k = 0; k < 16; ++k) line += k < n ? " " + ToHexUpper(p[i + k], 2) : "   ";
      line += "  " + ascii.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(n));
      T.SetBits(T.AddChild(node, line), from + i * 8, n * 8);
    }
  }

 private:
  bool Room(int width, const char* name) {
    if (!FOk) return false;
    if (R.Pos() + width <= FEnd) return true;
    FOk = false;
    const bool atEnd = FEnd >= R.Size();
    const TextTree::NodeId id =
        T.AddChild(FUnit, std::string("Cut short: ") + (atEnd ? "the data ends" : "the next start code comes") +
                              " before " + name);
    T.SetBits(id, R.Pos(), FEnd - R.Pos());
    return false;
  }
  // Reads one element and adds its node; `problem` is the meaning shown
  // when the value differs from `expected` (when expected >= 0).
  std::uint32_t Take(int width, const char* name, syntax::TMeaning meaning, const std::string& problem,
                     std::int64_t expected = -1, bool isSigned = false) {
    if (!Room(width, name)) return 0;
    const std::int64_t bit = R.Pos();
    const std::uint32_t v = R.Read(width);
    const std::string_view n = name;
    // Before an earlier release's picture header caption the extra bytes
    // were one node each for the bits and the bytes: kept so.
    if (FUnitName == std::string_view("picture_header") && n == "extra_bit_picture" && v == 1) return v;
    if (FUnitName == std::string_view("picture_header") && n == "extra_information_picture") {
      FExtraBytes.push_back(static_cast<std::uint8_t>(v));
      return v;
    }
    if (FUnitName == std::string_view("picture_header") && n == "extra_bit_picture" && !FExtraBytes.empty()) {
      std::string bytes;
      for (std::uint8_t b : FExtraBytes) bytes += "0x" + ToHexUpper(b, 2) + ", ";
      const std::string count = std::to_string(FExtraBytes.size());
      // extra_bit_picture and the bytes it announces interleave: no one run each
      T.AddField(FUnit, PadRight("extra_bit_picture", 36) + " : " + count + " x (1 bit)",
                 {"extra_bit_picture", count, "", -1});
      T.AddField(FUnit, PadRight("extra_information_picture", 36) + " : " + bytes + " (8 bits)",
                 {"extra_information_picture", bytes, "", -1});
    }
    // start codes and the user data forms' character codes in hex
    const bool hex = (width == 32 && IsStartCode(n)) || (width >= 16 && n.ends_with("_identifier"));
    const std::string value = hex ? "0x" + ToHexUpper(v, width / 4)
                              : isSigned                    ? std::to_string(syntax::SignExtend(v, width))
                                                            : std::to_string(v);
    std::string what = meaning ? meaning(v) : std::string();
    if (expected >= 0 && v != static_cast<std::uint32_t>(expected)) what = problem;
    const TextTree::NodeId id =
        T.AddField(FUnit, FieldText(FUnitName, n, value, what, width), {n, value, what, width});
    T.SetBits(id, bit, width);
    return v;
  }

  syntax::TBitCursor& R;
  TextTree& T;
  TextTree::NodeId FRoot;
  TextTree::NodeId FUnit = TextTree::kNone;
  const char* FUnitName = "";
  std::int64_t FUnitBit = 0, FEnd = 0;
  bool FOk = true;
  std::vector<std::uint8_t> FExtraBytes;
};

// Shows a unit whose values nothing else here needs.
template <class X>
void Show(TTreeContext& c, void (*walk)(TTreeContext&, X&)) {
  X x{};
  walk(c, x);
}

// number_of_frame_centre_offsets of the picture display extension at bit
// pos: from the sequence and the picture when both are known, else (a
// picture's packet does not hold its sequence) the most offsets that fit
// before the next start code with their marker bits set.
int FrameCentreOffsetsFound(const syntax::TBitCursor& r, std::int64_t pos, int progressive,
                            const TPictureCodingExtension* pce) {
  if (progressive >= 0 && pce != nullptr)
    return syntax::FrameCentreOffsets(progressive, pce->picture_structure, pce->repeat_first_field,
                                      pce->top_field_first);
  const std::int64_t first = pos + 36, room = r.NextStartCode(pos + 32) - first;
  syntax::TBitCursor probe = r;
  auto marked = [&](int i) {
    probe.SetPos(first + 34 * i + 16);
    if (probe.Next(1) != 1) return false;
    probe.SetPos(first + 34 * i + 33);
    return probe.Next(1) == 1;
  };
  for (int n = 3; n > 1; --n) {
    bool all = room >= 34 * n;
    for (int i = 0; i < n && all; ++i) all = marked(i);
    if (all) return n;
  }
  return 1;
}

// Walks every header unit of the packet, from its first start code up to
// its first slice, into the tree; the packet's records take the first of
// each kind.
void WalkUnits(const std::uint8_t* data, std::int32_t length, TextTree::NodeId root, PacketDetails& out) {
  syntax::TBitCursor r(data, length);
  TTreeContext c(r, out.Tree, root);
  TPackInfo& pack = out.Pack;
  bool seen[16] = {};
  auto first = [&](int kind) { return !std::exchange(seen[kind], true); };
  // The sequence's progressive_sequence, and the picture's structure and
  // field flags, decide a picture display extension's length.
  int progressive = -1;
  TPictureCodingExtension pce{};
  bool havePce = false;
  std::int64_t pos = 0;
  while (pos + 32 <= r.Size()) {
    r.SetPos(pos);
    if (r.Next(24) != 1) break;
    const std::uint32_t code = r.Next(32) & 0xFF;
    if (code >= 0x01 && code <= 0xAF) break;  // the slices: listed apart
    if (code == 0xB7) break;                  // sequence_end_code: the packet is nothing else
    switch (code) {
      case 0xB3: {
        TSequenceHeader x{};
        syntax::sequence_header(c, first(0) ? pack.SequenceHeader : x);
        break;
      }
      case 0xB8: {
        TGOPHeader x{};
        syntax::group_of_pictures_header(c, first(1) ? pack.GOPHeader : x);
        break;
      }
      case 0x00: {
        TPictureHeader x{};
        syntax::picture_header(c, first(2) ? pack.PictureHeader : x);
        break;
      }
      case 0xB2: syntax::user_data(c); break;
      case 0xB5: {
        r.SetPos(pos + 32);
        const std::uint32_t id = r.Next(4);
        r.SetPos(pos);
        switch (id) {
          case kSequenceExtensionId: {
            TSequenceExtension x{};
            TSequenceExtension& se = first(3) ? pack.SequenceExtension : x;
            syntax::sequence_extension(c, se);
            if (progressive < 0) progressive = se.progressive_sequence;
            break;
          }
          case kSequenceDisplayExtensionId: Show(c, &syntax::sequence_display_extension<TTreeContext>); break;
          case kQuantMatrixExtensionId: Show(c, &syntax::quant_matrix_extension<TTreeContext>); break;
          case kCopyrightExtensionId: Show(c, &syntax::copyright_extension<TTreeContext>); break;
          case kSequenceScalableExtensionId: Show(c, &syntax::sequence_scalable_extension<TTreeContext>); break;
          case kPictureDisplayExtensionId: {
            TPictureDisplayExtension x{};
            x.count = FrameCentreOffsetsFound(r, pos, progressive, havePce ? &pce : nullptr);
            syntax::picture_display_extension(c, x);
            break;
          }
          case kPictureCodingExtensionId: {
            TPictureCodingExtension x{};
            TPictureCodingExtension& e = first(4) ? pack.PictureCodingExtension : x;
            syntax::picture_coding_extension(c, e);
            pce = e;
            havePce = true;
            break;
          }
          case kPictureSpatialScalableExtensionId: Show(c, &syntax::picture_spatial_scalable_extension<TTreeContext>); break;
          case kPictureTemporalScalableExtensionId: Show(c, &syntax::picture_temporal_scalable_extension<TTreeContext>); break;
          default: syntax::unknown_extension(c); break;
        }
        break;
      }
      default: {
        // A start code the video syntax reserves, or a system one.
        c.begin("unknown_unit");
        std::uint32_t v = 0;
        c.u(32, "start_code", v);
        c.bytes("data");
        c.end();
        break;
      }
    }
    pos = r.NextStartCode(std::max(c.UnitEnd(), pos + 32));
  }
}

void PictureSlices(const std::uint8_t* data, std::int32_t length, PacketDetails& out) {
  // Slice start codes 00 00 01 01..AF that begin inside the packet. The
  // caller guarantees readable bytes after the data, so the last three
  // positions may look past the packet (at the next start code or padding).
  for (std::int64_t i = 0; i < length;) {
    std::int64_t q = i + 2;
    const void* hit = std::memchr(data + q, 0x01, static_cast<std::size_t>(length - i));
    if (hit == nullptr) break;
    q = static_cast<const std::uint8_t*>(hit) - data;
    std::int64_t s = q - 2;
    if (data[s] == 0 && data[s + 1] == 0 && data[q + 1] >= 0x01 && data[q + 1] <= 0xAF) {
      out.Slices.push_back("0x" + ToHexUpper(ReadBE32(data + s), 8));
      out.SlicePositions.push_back(static_cast<std::int32_t>(s));
    }
    i = s + 1;
  }
}

}  // namespace

bool IsProblemMeaning(std::string_view meaning) {
  return meaning.starts_with("reserved") || meaning.starts_with("forbidden") || meaning.starts_with("should be");
}

std::string MatrixRowText(const std::uint8_t matrix[64], int row) {
  std::string s;
  for (int c = 0; c < 8; ++c) s += Format("%.2d, ", static_cast<int>(matrix[kZigZagScanIndex[row * 8 + c]]));
  if (row == 7) s.resize(s.size() - 2);
  return s;
}

bool BuildPacketDetails(const std::uint8_t* data, std::int32_t n, std::int64_t offset, PacketDetails& out) {
  return Guarded("TForm1.UpdatePack", false, [&] {
    out.Read = n > 0;
    out.Offset = offset;
    out.Length = 0;
    out.Pack = TPackInfo{};
    out.Tree.Clear();
    out.Slices.clear();
    out.SlicePositions.clear();
    if (data == nullptr || n <= 0) return true;
    const std::int32_t length = GetPackLength(data, n);
    out.Length = length;
    out.Pack.Offset = offset;
    out.Pack.Length = length;
    // The first four bytes; bytes past n read as the zero padding.
    out.Pack.StartCode = ReadBE32(data);
    const char* root = out.Pack.StartCode == kSequenceHeaderCode ? "Sequence"
                       : out.Pack.StartCode == kGroupStartCode  ? "Group Of Pictures"
                       : out.Pack.StartCode == kPictureStartCode ? "Picture"
                                                                  : nullptr;
    // a sequence end code (or no code) shows nothing
    if (root != nullptr) WalkUnits(data, length, out.Tree.AddRoot(root), out);
    if (out.Pack.StartCode == kPictureStartCode) PictureSlices(data, length, out);
    for (TextTree::NodeId root : out.Tree.Roots()) out.Tree.SetBits(root, 0, std::int64_t{length} * 8);
    out.Tree.ShiftBits(offset * 8);  // file bits
    return true;
  });
}

bool ReadPacketDetails(const TByteSource& file, std::int64_t offset, std::uint8_t* buffer, std::size_t bufferSize,
                       PacketDetails& out) {
  return Guarded("TForm1.UpdatePack", false, [&] {
    if (buffer == nullptr || bufferSize < static_cast<std::size_t>(kPacketReadSize) + 8) throw OperationFailed();
    if (offset < 0) {
      out.Read = false;
      return true;
    }
    std::int64_t n = file.ReadAt(offset, buffer, static_cast<std::size_t>(kPacketReadSize));
    if (n <= 0) {
      out.Read = false;
      return n == 0;
    }
    std::memset(buffer + n, 0, 8);
    return BuildPacketDetails(buffer, static_cast<std::int32_t>(n), offset, out);
  });
}

}  // namespace sv
