#include "headers/PacketDetails.h"

#include <algorithm>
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

void AddMatrix(TextTree& tree, TextTree::NodeId parent, const char* title,
               const std::uint8_t matrix[64]) {
  TextTree::NodeId node = tree.AddChild(parent, title);
  for (int r = 0; r < 8; ++r) tree.AddChild(node, MatrixRowText(matrix, r));
}

void SequenceBranch(const std::uint8_t* data, std::int32_t p, TBitStream3& bs, PacketDetails& out) {
  TSequenceHeader& sh = out.Pack.SequenceHeader;
  std::int32_t h = 12;
  bs.SetData(data, p + 1);
  Parse_sequence_header(bs, sh, h);

  TextTree& t = out.Tree;
  TextTree::NodeId root = t.AddRoot("Sequence");
  TextTree::NodeId n = t.AddChild(root, "sequence_header");
  t.AddChild(n, CodeField("sequence_header_code", sh.sequence_header_code));
  t.AddChild(n, Field("horizontal_size_value", sh.horizontal_size_value, " (12 bits)"));
  t.AddChild(n, Field("vertical_size_value", sh.vertical_size_value, " (12 bits)"));
  t.AddChild(n, Field("aspect_ratio_information", sh.aspect_ratio_information, " (4 bits)"));
  t.AddChild(n, Field("frame_rate_code", sh.frame_rate_code, " (4 bits)"));
  t.AddChild(n, Field("bit_rate_value", sh.bit_rate_value, " (18 bits)"));
  t.AddChild(n, Field("marker_bit", sh.marker_bit, " (1 bit)"));
  t.AddChild(n, Field("vbv_buffer_size_value", sh.vbv_buffer_size_value, " (10 bits)"));
  t.AddChild(n, Field("constrained_parameters_flag", sh.constrained_parameters_flag, " (1 bit)"));
  t.AddChild(n, Field("load_intra_quantiser_matrix", sh.load_intra_quantiser_matrix, " (1 bit)"));
  if (sh.load_intra_quantiser_matrix == 1)
    AddMatrix(t, n, "intra_quantiser_matrix (64 x 8 bits)", sh.intra_quantiser_matrix);
  t.AddChild(n, Field("load_non_intra_quantiser_matrix", sh.load_non_intra_quantiser_matrix, " (1 bit)"));
  if (sh.load_non_intra_quantiser_matrix == 1)
    AddMatrix(t, n, "non_intra_quantiser_matrix (64 x 8 bits)", sh.non_intra_quantiser_matrix);

  // A header longer than the parse window leaves nothing to search.
  if (p - h + 1 <= 0) return;
  std::int32_t skipped = 0;
  if (bs.SetData(data + h, p - h + 1) != S_OK) return;
  if (!next_start_codeBS(bs, kExtensionStartCode, skipped)) return;
  TSequenceExtension& se = out.Pack.SequenceExtension;
  Parse_sequence_extension(bs, se);
  TextTree::NodeId e = t.AddChild(root, "sequence_extension");
  t.AddChild(e, CodeField("extension_start_code", se.extension_start_code));
  t.AddChild(e, Field("extension_start_code_identifier", se.extension_start_code_identifier, " (4 bits)"));
  t.AddChild(e, Field("profile_and_level_indication", se.profile_and_level_indication, " (8 bits)"));
  t.AddChild(e, Field("progressive_sequence", se.progressive_sequence, " (1 bit)"));
  t.AddChild(e, Field("chroma_format", se.chroma_format, " (2 bits)"));
  t.AddChild(e, Field("horizontal_size_extension", se.horizontal_size_extension, " (2 bits)"));
  t.AddChild(e, Field("vertical_size_extension", se.vertical_size_extension, " (2 bits)"));
  t.AddChild(e, Field("bit_rate_extension", se.bit_rate_extension, " (12 bits)"));
  t.AddChild(e, Field("marker_bit", se.marker_bit, " (1 bit)"));
  t.AddChild(e, Field("vbv_buffer_size_extension", se.vbv_buffer_size_extension, " (8 bits)"));
  t.AddChild(e, Field("low_delay", se.low_delay, " (1 bit)"));
  t.AddChild(e, Field("frame_rate_extension_n", se.frame_rate_extension_n, " (2 bit)"));
  t.AddChild(e, Field("frame_rate_extension_d", se.frame_rate_extension_d, " (5 bit)"));
}

void GroupBranch(const std::uint8_t* data, std::int32_t p, TBitStream3& bs, PacketDetails& out) {
  TGOPHeader& g = out.Pack.GOPHeader;
  bs.SetData(data, p + 1);
  Parse_GOP_header(bs, g);
  TextTree& t = out.Tree;
  TextTree::NodeId root = t.AddRoot("Group Of Pictures");
  TextTree::NodeId n = t.AddChild(root, "group_of_pictures_header");
  t.AddChild(n, CodeField("group_start_code", g.group_start_code));
  t.AddChild(n, Field("time_code",
                      std::to_string(g.time_code) + " [" + TimeCodeToStr(g.time_code) + "]",
                      " (25 bits)"));
  t.AddChild(n, Field("closed_gop", g.closed_gop, " (1 bit)"));
  t.AddChild(n, Field("broken_link", g.broken_link, " (1 bit)"));
  if (p - 8 > 0) {
    std::int32_t skipped = 0;
    bs.SetData(data + 8, p - 8);
    if (next_start_codeBS(bs, kUserDataStartCode, skipped)) t.AddChild(root, "user_data");
  }
}

void PictureBranch(const std::uint8_t* data, std::int32_t length, std::int32_t p, TBitStream3& bs,
                   PacketDetails& out) {
  TPictureHeader& ph = out.Pack.PictureHeader;
  bs.SetData(data, p + 1);
  Parse_picture_header(bs, ph);
  std::int32_t h = PictureHeaderBytes(ph);

  TextTree& t = out.Tree;
  TextTree::NodeId root = t.AddRoot("Picture");
  TextTree::NodeId n = t.AddChild(root, "picture_header");
  t.AddChild(n, CodeField("picture_start_code", ph.picture_start_code));
  t.AddChild(n, Field("temporal_reference", ph.temporal_reference, " (10 bits)"));
  t.AddChild(n, Field("picture_coding_type", ph.picture_coding_type, " (3 bits)"));
  t.AddChild(n, Field("vbv_delay", ph.vbv_delay, " (16 bits)"));
  if (ph.picture_coding_type == 2 || ph.picture_coding_type == 3) {
    t.AddChild(n, Field("full_pel_forward_vector", ph.full_pel_forward_vector, " (1 bit)"));
    t.AddChild(n, Field("forward_f_code", ph.forward_f_code, " (3 bits)"));
  }
  if (ph.picture_coding_type == 3) {
    t.AddChild(n, Field("full_pel_backward_vector", ph.full_pel_backward_vector, " (1 bit)"));
    t.AddChild(n, Field("backward_f_code", ph.backward_f_code, " (3 bits)"));
  }
  if (ph.extra_count > 0) {
    t.AddChild(n, Field("extra_bit_picture", static_cast<std::uint32_t>(ph.extra_count), " x (1 bit)"));
    std::string bytes;
    for (std::int32_t i = 0; i < ph.extra_count; ++i)
      bytes += "0x" + ToHexUpper(ph.extra_information_picture[i], 2) + ", ";
    t.AddChild(n, Field("extra_information_picture", bytes, " (8 bits)"));
  }

  std::int32_t skipped = 0;
  if (p - h + 1 > 0 && bs.SetData(data + h, p - h + 1) == S_OK &&
      next_start_codeBS(bs, kExtensionStartCode, skipped)) {
    TPictureCodingExtension& x = out.Pack.PictureCodingExtension;
    Parse_picture_coding_extension(bs, x);
    TextTree::NodeId e = t.AddChild(root, "picture_coding_extension");
    t.AddChild(e, CodeField("extension_start_code", x.extension_start_code));
    t.AddChild(e, Field("extension_start_code_identifier", x.extension_start_code_identifier, " (4 bits)"));
    t.AddChild(e, Field("f_code[0][0]", x.f_code[0][0], " (4 bits)"));
    t.AddChild(e, Field("f_code[0][1]", x.f_code[0][1], " (4 bits)"));
    t.AddChild(e, Field("f_code[1][0]", x.f_code[1][0], " (4 bits)"));
    t.AddChild(e, Field("f_code[1][1]", x.f_code[1][1], " (4 bits)"));
    t.AddChild(e, Field("intra_dc_precision", x.intra_dc_precision, " (2 bits)"));
    t.AddChild(e, Field("picture_structure", x.picture_structure, " (2 bits)"));
    t.AddChild(e, Field("top_field_first", x.top_field_first, " (1 bit)"));
    t.AddChild(e, Field("frame_pred_frame_dtc", x.frame_pred_frame_dct, " (1 bit)"));
    t.AddChild(e, Field("concealment_motion_vectors", x.concealment_motion_vectors, " (1 bit)"));
    t.AddChild(e, Field("q_scale_type", x.q_scale_type, " (1 bit)"));
    t.AddChild(e, Field("intra_vlc_format", x.intra_vlc_format, " (1 bit)"));
    t.AddChild(e, Field("alternate_scan", x.alternate_scan, " (1 bit)"));
    t.AddChild(e, Field("repeat_first_field", x.repeat_first_field, " (1 bit)"));
    t.AddChild(e, Field("chroma_420_type", x.chroma_420_type, " (1 bit)"));
    t.AddChild(e, Field("progressive_frame", x.progressive_frame, " (1 bit)"));
    t.AddChild(e, Field("composite_display_flag", x.composite_display_flag, " (1 bit)"));
    if (x.composite_display_flag == 1) {
      t.AddChild(e, Field("v_axis", x.v_axis, " (1 bit)"));
      t.AddChild(e, Field("field_sequence", x.field_sequence, " (3 bits)"));
      t.AddChild(e, Field("sub_carrier", x.sub_carrier, " (1 bit)"));
      t.AddChild(e, Field("burst_amplitude", x.burst_amplitude, " (7 bits)"));
      t.AddChild(e, Field("sub_carrier_phase", x.sub_carrier_phase, " (8 bits)"));
    }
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

bool BuildPacketDetails(const std::uint8_t* data, std::int32_t n, std::int64_t offset,
                        TBitStream3& reader, PacketDetails& out) {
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
    return true;
  });
}

bool ReadPacketDetails(const FileStream& file, std::int64_t offset, std::uint8_t* buffer,
                       std::size_t bufferSize, TBitStream3& reader, PacketDetails& out) {
  return Guarded("TForm1.UpdatePack", false, [&] {
    if (buffer == nullptr || bufferSize < static_cast<std::size_t>(kPacketReadSize) + 8)
      throw OperationFailed();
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
