#include "headers/PacketDetails.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitstream/StringUtils.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {

namespace {

// PadRight(name, 36) + " : " + value + suffix.
std::string Field(const char* name, const std::string& value, const char* suffix) {
  return PadRight(name, 36) + " : " + value + suffix;
}
std::string Field(const char* name, std::uint32_t value, const char* suffix) {
  return Field(name, std::to_string(value), suffix);
}
std::string CodeField(const char* name, std::uint32_t code) {
  return Field(name, "0x" + ToHexUpper(code, 8), " (32 bits)");
}

// Adds a header's fields in stream order and places each one in the
// packet's bits: the width is read from the text's own "(N bits)", so a
// field's name, width and place are written once.
struct TFieldWriter {
  TextTree& t;
  std::int64_t bit = 0;  // where the next field starts, from the packet's first bit
  TextTree::NodeId Add(TextTree::NodeId parent, const std::string& text) {
    const TextTree::NodeId id = t.AddChild(parent, text);
    const std::size_t open = text.rfind('(');
    const int bits = open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 1);
    t.SetBits(id, bit, bits);
    bit += bits;
    return id;
  }
  // Fields that follow from here are not placed (an unplaced length before them).
  TextTree::NodeId AddUnplaced(TextTree::NodeId parent, const std::string& text) { return t.AddChild(parent, text); }
  void AddMatrix(TextTree::NodeId parent, const char* title, const std::uint8_t matrix[64]) {
    const TextTree::NodeId node = t.AddChild(parent, title);
    t.SetBits(node, bit, 64 * 8);
    // The rows as shown are in raster order; the stream sends zig-zag order,
    // so a row is not one run of bits: the rows share the matrix's place.
    for (int r = 0; r < 8; ++r) t.SetBits(t.AddChild(node, MatrixRowText(matrix, r)), bit, 64 * 8);
    bit += 64 * 8;
  }
  // A header node spans its fields.
  void Span(TextTree::NodeId header, std::int64_t from) { t.SetBits(header, from, bit - from); }
};

void SequenceBranch(const std::uint8_t* data, std::int32_t p, TBitStream3& bs, PacketDetails& out) {
  TSequenceHeader& sh = out.Pack.SequenceHeader;
  std::int32_t h = 12;
  bs.SetData(data, p + 1);
  Parse_sequence_header(bs, sh, h);

  TextTree& t = out.Tree;
  TFieldWriter w{t};
  TextTree::NodeId root = t.AddRoot("Sequence");
  TextTree::NodeId n = t.AddChild(root, "sequence_header");
  w.Add(n, CodeField("sequence_header_code", sh.sequence_header_code));
  w.Add(n, Field("horizontal_size_value", sh.horizontal_size_value, " (12 bits)"));
  w.Add(n, Field("vertical_size_value", sh.vertical_size_value, " (12 bits)"));
  w.Add(n, Field("aspect_ratio_information", sh.aspect_ratio_information, " (4 bits)"));
  w.Add(n, Field("frame_rate_code", sh.frame_rate_code, " (4 bits)"));
  w.Add(n, Field("bit_rate_value", sh.bit_rate_value, " (18 bits)"));
  w.Add(n, Field("marker_bit", sh.marker_bit, " (1 bit)"));
  w.Add(n, Field("vbv_buffer_size_value", sh.vbv_buffer_size_value, " (10 bits)"));
  w.Add(n, Field("constrained_parameters_flag", sh.constrained_parameters_flag, " (1 bit)"));
  w.Add(n, Field("load_intra_quantiser_matrix", sh.load_intra_quantiser_matrix, " (1 bit)"));
  if (sh.load_intra_quantiser_matrix == 1)
    w.AddMatrix(n, "intra_quantiser_matrix (64 x 8 bits)", sh.intra_quantiser_matrix);
  w.Add(n, Field("load_non_intra_quantiser_matrix", sh.load_non_intra_quantiser_matrix, " (1 bit)"));
  if (sh.load_non_intra_quantiser_matrix == 1)
    w.AddMatrix(n, "non_intra_quantiser_matrix (64 x 8 bits)", sh.non_intra_quantiser_matrix);
  w.Span(n, 0);

  // A header longer than the parse window leaves nothing to search.
  if (p - h + 1 <= 0) return;
  std::int32_t skipped = 0;
  if (bs.SetData(data + h, p - h + 1) != S_OK) return;
  if (!next_start_codeBS(bs, kExtensionStartCode, skipped)) return;
  TSequenceExtension& se = out.Pack.SequenceExtension;
  w.bit = (static_cast<std::int64_t>(h) + bs.BytePos()) * 8;
  const std::int64_t extensionBit = w.bit;
  Parse_sequence_extension(bs, se);
  TextTree::NodeId e = t.AddChild(root, "sequence_extension");
  w.Add(e, CodeField("extension_start_code", se.extension_start_code));
  w.Add(e, Field("extension_start_code_identifier", se.extension_start_code_identifier, " (4 bits)"));
  w.Add(e, Field("profile_and_level_indication", se.profile_and_level_indication, " (8 bits)"));
  w.Add(e, Field("progressive_sequence", se.progressive_sequence, " (1 bit)"));
  w.Add(e, Field("chroma_format", se.chroma_format, " (2 bits)"));
  w.Add(e, Field("horizontal_size_extension", se.horizontal_size_extension, " (2 bits)"));
  w.Add(e, Field("vertical_size_extension", se.vertical_size_extension, " (2 bits)"));
  w.Add(e, Field("bit_rate_extension", se.bit_rate_extension, " (12 bits)"));
  w.Add(e, Field("marker_bit", se.marker_bit, " (1 bit)"));
  w.Add(e, Field("vbv_buffer_size_extension", se.vbv_buffer_size_extension, " (8 bits)"));
  w.Add(e, Field("low_delay", se.low_delay, " (1 bit)"));
  w.Add(e, Field("frame_rate_extension_n", se.frame_rate_extension_n, " (2 bit)"));
  w.Add(e, Field("frame_rate_extension_d", se.frame_rate_extension_d, " (5 bit)"));
  w.Span(e, extensionBit);
}

void GroupBranch(const std::uint8_t* data, std::int32_t p, TBitStream3& bs, PacketDetails& out) {
  TGOPHeader& g = out.Pack.GOPHeader;
  bs.SetData(data, p + 1);
  Parse_GOP_header(bs, g);
  TextTree& t = out.Tree;
  TFieldWriter w{t};
  TextTree::NodeId root = t.AddRoot("Group Of Pictures");
  TextTree::NodeId n = t.AddChild(root, "group_of_pictures_header");
  w.Add(n, CodeField("group_start_code", g.group_start_code));
  w.Add(n, Field("time_code", std::to_string(g.time_code) + " [" + TimeCodeToStr(g.time_code) + "]", " (25 bits)"));
  w.Add(n, Field("closed_gop", g.closed_gop, " (1 bit)"));
  w.Add(n, Field("broken_link", g.broken_link, " (1 bit)"));
  w.Span(n, 0);
  if (p - 8 > 0) {
    std::int32_t skipped = 0;
    bs.SetData(data + 8, p - 8);
    if (next_start_codeBS(bs, kUserDataStartCode, skipped)) t.AddChild(root, "user_data");
  }
}

void PictureBranch(const std::uint8_t* data, std::int32_t length, std::int32_t p, TBitStream3& bs, PacketDetails& out) {
  TPictureHeader& ph = out.Pack.PictureHeader;
  bs.SetData(data, p + 1);
  Parse_picture_header(bs, ph);
  std::int32_t h = PictureHeaderBytes(ph);

  TextTree& t = out.Tree;
  TFieldWriter w{t};
  TextTree::NodeId root = t.AddRoot("Picture");
  TextTree::NodeId n = t.AddChild(root, "picture_header");
  w.Add(n, CodeField("picture_start_code", ph.picture_start_code));
  w.Add(n, Field("temporal_reference", ph.temporal_reference, " (10 bits)"));
  w.Add(n, Field("picture_coding_type", ph.picture_coding_type, " (3 bits)"));
  w.Add(n, Field("vbv_delay", ph.vbv_delay, " (16 bits)"));
  if (ph.picture_coding_type == kPredictiveCoded || ph.picture_coding_type == kBidirectionallyCoded) {
    w.Add(n, Field("full_pel_forward_vector", ph.full_pel_forward_vector, " (1 bit)"));
    w.Add(n, Field("forward_f_code", ph.forward_f_code, " (3 bits)"));
  }
  if (ph.picture_coding_type == kBidirectionallyCoded) {
    w.Add(n, Field("full_pel_backward_vector", ph.full_pel_backward_vector, " (1 bit)"));
    w.Add(n, Field("backward_f_code", ph.backward_f_code, " (3 bits)"));
  }
  // The header ends with extra_bit_picture = 0, after any extra bytes.
  t.SetBits(n, 0, w.bit + 9 * std::int64_t{ph.extra_count} + 1);
  if (ph.extra_count > 0) {
    // extra_bit_picture and the bytes it announces interleave: not one run each.
    w.AddUnplaced(n, Field("extra_bit_picture", static_cast<std::uint32_t>(ph.extra_count), " x (1 bit)"));
    std::string bytes;
    for (std::int32_t i = 0; i < ph.extra_count; ++i)
      bytes += "0x" + ToHexUpper(ph.extra_information_picture[i], 2) + ", ";
    w.AddUnplaced(n, Field("extra_information_picture", bytes, " (8 bits)"));
  }

  std::int32_t skipped = 0;
  if (p - h + 1 > 0 && bs.SetData(data + h, p - h + 1) == S_OK && next_start_codeBS(bs, kExtensionStartCode, skipped)) {
    TPictureCodingExtension& x = out.Pack.PictureCodingExtension;
    w.bit = (static_cast<std::int64_t>(h) + bs.BytePos()) * 8;
    const std::int64_t extensionBit = w.bit;
    Parse_picture_coding_extension(bs, x);
    TextTree::NodeId e = t.AddChild(root, "picture_coding_extension");
    w.Add(e, CodeField("extension_start_code", x.extension_start_code));
    w.Add(e, Field("extension_start_code_identifier", x.extension_start_code_identifier, " (4 bits)"));
    w.Add(e, Field("f_code[0][0]", x.f_code[0][0], " (4 bits)"));
    w.Add(e, Field("f_code[0][1]", x.f_code[0][1], " (4 bits)"));
    w.Add(e, Field("f_code[1][0]", x.f_code[1][0], " (4 bits)"));
    w.Add(e, Field("f_code[1][1]", x.f_code[1][1], " (4 bits)"));
    w.Add(e, Field("intra_dc_precision", x.intra_dc_precision, " (2 bits)"));
    w.Add(e, Field("picture_structure", x.picture_structure, " (2 bits)"));
    w.Add(e, Field("top_field_first", x.top_field_first, " (1 bit)"));
    w.Add(e, Field("frame_pred_frame_dtc", x.frame_pred_frame_dct, " (1 bit)"));
    w.Add(e, Field("concealment_motion_vectors", x.concealment_motion_vectors, " (1 bit)"));
    w.Add(e, Field("q_scale_type", x.q_scale_type, " (1 bit)"));
    w.Add(e, Field("intra_vlc_format", x.intra_vlc_format, " (1 bit)"));
    w.Add(e, Field("alternate_scan", x.alternate_scan, " (1 bit)"));
    w.Add(e, Field("repeat_first_field", x.repeat_first_field, " (1 bit)"));
    w.Add(e, Field("chroma_420_type", x.chroma_420_type, " (1 bit)"));
    w.Add(e, Field("progressive_frame", x.progressive_frame, " (1 bit)"));
    w.Add(e, Field("composite_display_flag", x.composite_display_flag, " (1 bit)"));
    if (x.composite_display_flag == 1) {
      w.Add(e, Field("v_axis", x.v_axis, " (1 bit)"));
      w.Add(e, Field("field_sequence", x.field_sequence, " (3 bits)"));
      w.Add(e, Field("sub_carrier", x.sub_carrier, " (1 bit)"));
      w.Add(e, Field("burst_amplitude", x.burst_amplitude, " (7 bits)"));
      w.Add(e, Field("sub_carrier_phase", x.sub_carrier_phase, " (8 bits)"));
    }
    w.Span(e, extensionBit);
  }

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

std::string MatrixRowText(const std::uint8_t matrix[64], int row) {
  std::string s;
  for (int c = 0; c < 8; ++c) s += Format("%.2d, ", static_cast<int>(matrix[kZigZagScanIndex[row * 8 + c]]));
  if (row == 7) s.resize(s.size() - 2);
  return s;
}

bool BuildPacketDetails(const std::uint8_t* data, std::int32_t n, std::int64_t offset, TBitStream3& reader,
                        PacketDetails& out) {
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
    const std::int32_t p = std::min(length, kPacketParseWindow);
    out.Length = length;
    out.Pack.Offset = offset;
    out.Pack.Length = length;
    // The first four bytes; bytes past n read as the zero padding.
    out.Pack.StartCode = ReadBE32(data);
    switch (out.Pack.StartCode) {
      case kSequenceHeaderCode: SequenceBranch(data, p, reader, out); break;
      case kGroupStartCode: GroupBranch(data, p, reader, out); break;
      case kPictureStartCode: PictureBranch(data, length, p, reader, out); break;
      default: break;  // a sequence end code (or no code) shows nothing
    }
    for (TextTree::NodeId root : out.Tree.Roots()) out.Tree.SetBits(root, 0, std::int64_t{length} * 8);
    out.Tree.ShiftBits(offset * 8);  // file bits
    return true;
  });
}

bool ReadPacketDetails(const FileStream& file, std::int64_t offset, std::uint8_t* buffer, std::size_t bufferSize,
                       TBitStream3& reader, PacketDetails& out) {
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
    return BuildPacketDetails(buffer, static_cast<std::int32_t>(n), offset, reader, out);
  });
}

}  // namespace sv
