/*
 * Walks each header unit element by element in stream order, handing every element to the context
 * together with the record field it belongs to. Optional parts are decided by fields filled
 * moments earlier in the same walk, so a context has to store a value before its call returns, and
 * reordering two lines changes what is read. The caller picks the unit: start codes and
 * identifiers are walked like other elements and not compared with an expected value. Fields of a
 * part that is absent are not touched, so they keep what the caller's record held. The user data
 * forms have no record and go through local variables.
 */
#pragma once
// The header syntax of ISO/IEC 13818-2 (6.2.2, 6.2.3) and the user data forms
// met in broadcast and on discs, each element named once with its width.
//
// Every unit is a function template over a context C that decides what an
// element means to it: the reading context fills the records, the tree
// context also makes a node per element, the copying context writes each
// element back as it reads it. A context provides:
//   u(width, name, field[, meaning])   an unsigned element
//   s(width, name, field)              a two's complement element
//   marker(name, field)                a marker bit (1 when sound)
//   fixed(width, name, field, value)   bits the standard fixes (reserved)
//   matrix(name, m)                    64 bytes of a quantiser matrix
//   next(n)                            the next n bits, not taken
//   ok()                               false once the unit has been cut short
//   begin(unit) / end()                the unit's span
//   bytes(name)                        the bytes up to the next start code, shown
//                                      where a context shows anything; not taken
#include <cstdint>
#include <string>

#include "syntax/Records.h"
#include "syntax/Tables.h"

namespace sv::syntax {

// What the standard calls a value ("" when it names none). Only contexts
// that show the elements call these.
using TMeaning = std::string (*)(std::uint32_t value);

// These take the element's value just as it was read, and share the TMeaning signature so that a
// unit can hand one to u() as a plain pointer.
std::string AspectRatioMeaning(std::uint32_t v);
std::string FrameRateMeaning(std::uint32_t v);
std::string ProfileLevelMeaning(std::uint32_t v);
std::string ChromaFormatMeaning(std::uint32_t v);
std::string PictureCodingTypeMeaning(std::uint32_t v);
std::string PictureStructureMeaning(std::uint32_t v);
std::string IntraDcPrecisionMeaning(std::uint32_t v);
std::string VideoFormatMeaning(std::uint32_t v);
std::string ColourPrimariesMeaning(std::uint32_t v);
std::string TransferCharacteristicsMeaning(std::uint32_t v);
std::string MatrixCoefficientsMeaning(std::uint32_t v);
std::string ScalableModeMeaning(std::uint32_t v);
std::string ExtensionIdMeaning(std::uint32_t v);
std::string TimeCodeMeaning(std::uint32_t v);
std::string FourCharacterMeaning(std::uint32_t v);  // user_data_identifier "GA94"
std::string UserDataTypeMeaning(std::uint32_t v);
std::string CcTypeMeaning(std::uint32_t v);
std::string Cea608Meaning(std::uint32_t v);  // one byte of a CEA-608 pair
std::string ActiveFormatMeaning(std::uint32_t v);

inline constexpr std::uint32_t kAtscIdentifier = 0x47413934;  // "GA94"
inline constexpr std::uint32_t kAfdIdentifier = 0x44544731;   // "DTG1"
// Half as long as the other two identifiers, so user_data() compares it with the upper 16 bits of
// what it peeked.
inline constexpr std::uint32_t kDvdCaptionPrefix = 0x4343;    // "CC"

// number_of_frame_centre_offsets (6.3.12).
inline int FrameCentreOffsets(int progressive_sequence, int picture_structure, int repeat_first_field,
                              int top_field_first) {
  // In a progressive sequence the two flags tell how many times the whole frame is shown, with one
  // offset for each: repeat_first_field 0 gives 1, repeat_first_field 1 gives 2, and both flags at
  // 1 give 3.
  if (progressive_sequence == 1) return repeat_first_field == 1 ? (top_field_first == 1 ? 3 : 2) : 1;
  // Otherwise the offsets go by field: one for a field picture, two for a frame picture, three
  // when its first field is repeated. The result thus stays within 1 to 3, the size of the name
  // tables in picture_display_extension().
  if (picture_structure != kFramePicture) return 1;
  return repeat_first_field == 1 ? 3 : 2;
}

// Without matrices the unit is 96 bits, or 12 bytes; each matrix adds 64 bytes, up to 140. Sizes,
// bit rate and buffer size are the low parts of their numbers, the high parts being in
// sequence_extension().
template <class C>
void sequence_header(C& c, TSequenceHeader& x) {
  c.begin("sequence_header");
  c.u(32, "sequence_header_code", x.sequence_header_code);
  c.u(12, "horizontal_size_value", x.horizontal_size_value);
  c.u(12, "vertical_size_value", x.vertical_size_value);
  c.u(4, "aspect_ratio_information", x.aspect_ratio_information, AspectRatioMeaning);
  c.u(4, "frame_rate_code", x.frame_rate_code, FrameRateMeaning);
  c.u(18, "bit_rate_value", x.bit_rate_value);
  c.marker("marker_bit", x.marker_bit);
  c.u(10, "vbv_buffer_size_value", x.vbv_buffer_size_value);
  c.u(1, "constrained_parameters_flag", x.constrained_parameters_flag);
  c.u(1, "load_intra_quantiser_matrix", x.load_intra_quantiser_matrix);
  // This matrix starts at bit 95, one bit before a byte boundary, so it cannot be copied from the
  // stream as whole bytes. With the flag at 0 nothing is filled in, and applying the default
  // matrix is left to the user of the record.
  if (x.load_intra_quantiser_matrix == 1) c.matrix("intra_quantiser_matrix", x.intra_quantiser_matrix);
  c.u(1, "load_non_intra_quantiser_matrix", x.load_non_intra_quantiser_matrix);
  if (x.load_non_intra_quantiser_matrix == 1) c.matrix("non_intra_quantiser_matrix", x.non_intra_quantiser_matrix);
  c.end();
}

// The start code and identifier every extension begins with.
template <class C, class X>
void extension_head(C& c, X& x) {
  // X can be any record with these two fields. The identifier must already have been looked at to
  // choose the unit, and the walk still has to begin at the start code, because both are taken
  // again here.
  c.u(32, "extension_start_code", x.extension_start_code);
  c.u(4, "extension_start_code_identifier", x.extension_start_code_identifier, ExtensionIdMeaning);
}

// A fixed 80 bits, with no optional parts.
template <class C>
void sequence_extension(C& c, TSequenceExtension& x) {
  c.begin("sequence_extension");
  extension_head(c, x);
  c.u(8, "profile_and_level_indication", x.profile_and_level_indication, ProfileLevelMeaning);
  c.u(1, "progressive_sequence", x.progressive_sequence);
  c.u(2, "chroma_format", x.chroma_format, ChromaFormatMeaning);
  // The two bits above the 12 of the sequence header: a width of 5000 is 1 here and 904 there, as
  // 1 * 4096 + 904 = 5000. The parts are stored separately and not joined in this walk.
  c.u(2, "horizontal_size_extension", x.horizontal_size_extension);
  c.u(2, "vertical_size_extension", x.vertical_size_extension);
  c.u(12, "bit_rate_extension", x.bit_rate_extension);
  c.marker("marker_bit", x.marker_bit);
  c.u(8, "vbv_buffer_size_extension", x.vbv_buffer_size_extension);
  c.u(1, "low_delay", x.low_delay);
  c.u(2, "frame_rate_extension_n", x.frame_rate_extension_n);
  c.u(5, "frame_rate_extension_d", x.frame_rate_extension_d);
  c.end();
}

template <class C>
void sequence_display_extension(C& c, TSequenceDisplayExtension& x) {
  c.begin("sequence_display_extension");
  extension_head(c, x);
  c.u(3, "video_format", x.video_format, VideoFormatMeaning);
  c.u(1, "colour_description", x.colour_description);
  // The three descriptions take 24 bits, so the unit is 69 bits long without them and 93 with
  // them. Neither ends on a byte boundary, and the filling bits up to the next start code are not
  // walked.
  if (x.colour_description == 1) {
    c.u(8, "colour_primaries", x.colour_primaries, ColourPrimariesMeaning);
    c.u(8, "transfer_characteristics", x.transfer_characteristics, TransferCharacteristicsMeaning);
    c.u(8, "matrix_coefficients", x.matrix_coefficients, MatrixCoefficientsMeaning);
  }
  c.u(14, "display_horizontal_size", x.display_horizontal_size);
  c.marker("marker_bit", x.marker_bit);
  c.u(14, "display_vertical_size", x.display_vertical_size);
  c.end();
}

template <class C>
void sequence_scalable_extension(C& c, TSequenceScalableExtension& x) {
  c.begin("sequence_scalable_extension");
  extension_head(c, x);
  c.u(2, "scalable_mode", x.scalable_mode, ScalableModeMeaning);
  c.u(4, "layer_id", x.layer_id);
  // scalable_mode selects at most one of the two blocks. For data partitioning and SNR scalability
  // the unit ends after layer_id, at 42 bits.
  if (x.scalable_mode == kSpatialScalability) {
    c.u(14, "lower_layer_prediction_horizontal_size", x.lower_layer_prediction_horizontal_size);
    c.marker("marker_bit", x.marker_bit);
    c.u(14, "lower_layer_prediction_vertical_size", x.lower_layer_prediction_vertical_size);
    c.u(5, "horizontal_subsampling_factor_m", x.horizontal_subsampling_factor_m);
    c.u(5, "horizontal_subsampling_factor_n", x.horizontal_subsampling_factor_n);
    c.u(5, "vertical_subsampling_factor_m", x.vertical_subsampling_factor_m);
    c.u(5, "vertical_subsampling_factor_n", x.vertical_subsampling_factor_n);
  }
  if (x.scalable_mode == kTemporalScalability) {
    c.u(1, "picture_mux_enable", x.picture_mux_enable);
    // Present only when the enable bit is set, so picture_mux_order starts at bit 43 or, with this
    // flag, at bit 44.
    if (x.picture_mux_enable == 1) c.u(1, "mux_to_progressive_sequence", x.mux_to_progressive_sequence);
    c.u(3, "picture_mux_order", x.picture_mux_order);
    c.u(3, "picture_mux_factor", x.picture_mux_factor);
  }
  c.end();
}

template <class C>
void group_of_pictures_header(C& c, TGOPHeader& x) {
  c.begin("group_of_pictures_header");
  c.u(32, "group_start_code", x.group_start_code);
  // Kept as one 25-bit number; TimeCodeMeaning does the splitting for display. The record
  // therefore also retains the drop frame flag and the marker bit, which the text leaves out.
  c.u(25, "time_code", x.time_code, TimeCodeMeaning);
  c.u(1, "closed_gop", x.closed_gop);
  c.u(1, "broken_link", x.broken_link);
  c.end();
}

template <class C>
void picture_header(C& c, TPictureHeader& x) {
  c.begin("picture_header");
  c.u(32, "picture_start_code", x.picture_start_code);
  c.u(10, "temporal_reference", x.temporal_reference);
  c.u(3, "picture_coding_type", x.picture_coding_type, PictureCodingTypeMeaning);
  c.u(16, "vbv_delay", x.vbv_delay);
  if (x.picture_coding_type == kPredictiveCoded || x.picture_coding_type == kBidirectionallyCoded) {
    c.u(1, "full_pel_forward_vector", x.full_pel_forward_vector);
    c.u(3, "forward_f_code", x.forward_f_code);
  }
  if (x.picture_coding_type == kBidirectionallyCoded) {
    c.u(1, "full_pel_backward_vector", x.full_pel_backward_vector);
    c.u(3, "backward_f_code", x.backward_f_code);
  }
  // Reset because the count is built up by the loop and the record may have been used before.
  x.extra_count = 0;
  while (c.ok() && c.next(1) == 1) {
    // Read into locals first, so that every pair passes through the context and the position stays
    // right even when the record's arrays are full.
    std::uint8_t bit = 0, byte = 0;
    c.u(1, "extra_bit_picture", bit);
    c.u(8, "extra_information_picture", byte);
    // Further bytes are read but not kept.
    if (x.extra_count < kMaxExtraInformationBytes) {
      x.extra_bit_picture[x.extra_count] = bit;
      x.extra_information_picture[x.extra_count] = byte;
      ++x.extra_count;
    }
  }
  // The 0 bit that ended the loop, kept in a field of its own so that it is not counted as extra
  // information.
  c.u(1, "extra_bit_picture", x.final_extra_bit_picture);
  c.end();
}

template <class C>
void picture_coding_extension(C& c, TPictureCodingExtension& x) {
  c.begin("picture_coding_extension");
  extension_head(c, x);
  // The first index is the direction (0 forward, 1 backward), the second the component (0
  // horizontal, 1 vertical).
  c.u(4, "f_code[0][0]", x.f_code[0][0]);
  c.u(4, "f_code[0][1]", x.f_code[0][1]);
  c.u(4, "f_code[1][0]", x.f_code[1][0]);
  c.u(4, "f_code[1][1]", x.f_code[1][1]);
  c.u(2, "intra_dc_precision", x.intra_dc_precision, IntraDcPrecisionMeaning);
  // Together with top_field_first and repeat_first_field this feeds FrameCentreOffsets, so this
  // extension has to be read before the count for a picture_display_extension() can be set.
  c.u(2, "picture_structure", x.picture_structure, PictureStructureMeaning);
  c.u(1, "top_field_first", x.top_field_first);
  c.u(1, "frame_pred_frame_dct", x.frame_pred_frame_dct);
  c.u(1, "concealment_motion_vectors", x.concealment_motion_vectors);
  c.u(1, "q_scale_type", x.q_scale_type);
  c.u(1, "intra_vlc_format", x.intra_vlc_format);
  c.u(1, "alternate_scan", x.alternate_scan);
  c.u(1, "repeat_first_field", x.repeat_first_field);
  c.u(1, "chroma_420_type", x.chroma_420_type);
  c.u(1, "progressive_frame", x.progressive_frame);
  c.u(1, "composite_display_flag", x.composite_display_flag);
  // Adds 20 bits to the 66 that are there in every case.
  if (x.composite_display_flag == 1) {
    c.u(1, "v_axis", x.v_axis);
    c.u(3, "field_sequence", x.field_sequence);
    c.u(1, "sub_carrier", x.sub_carrier);
    c.u(7, "burst_amplitude", x.burst_amplitude);
    c.u(8, "sub_carrier_phase", x.sub_carrier_phase);
  }
  c.end();
}

template <class C>
void quant_matrix_extension(C& c, TQuantMatrixExtension& x) {
  c.begin("quant_matrix_extension");
  extension_head(c, x);
  // Each flag is followed at once by its own matrix, so the place of a later flag depends on the
  // earlier ones: the second is at bit 37, or at bit 549 when the first matrix is sent. The unit
  // runs from 5 bytes with no matrix to 261 with all four.
  c.u(1, "load_intra_quantiser_matrix", x.load_intra_quantiser_matrix);
  if (x.load_intra_quantiser_matrix == 1) c.matrix("intra_quantiser_matrix", x.intra_quantiser_matrix);
  c.u(1, "load_non_intra_quantiser_matrix", x.load_non_intra_quantiser_matrix);
  if (x.load_non_intra_quantiser_matrix == 1) c.matrix("non_intra_quantiser_matrix", x.non_intra_quantiser_matrix);
  c.u(1, "load_chroma_intra_quantiser_matrix", x.load_chroma_intra_quantiser_matrix);
  if (x.load_chroma_intra_quantiser_matrix == 1)
    c.matrix("chroma_intra_quantiser_matrix", x.chroma_intra_quantiser_matrix);
  c.u(1, "load_chroma_non_intra_quantiser_matrix", x.load_chroma_non_intra_quantiser_matrix);
  if (x.load_chroma_non_intra_quantiser_matrix == 1)
    c.matrix("chroma_non_intra_quantiser_matrix", x.chroma_non_intra_quantiser_matrix);
  c.end();
}

// x.count (number_of_frame_centre_offsets, FrameCentreOffsets) is set by the caller.
template <class C>
void picture_display_extension(C& c, TPictureDisplayExtension& x) {
  c.begin("picture_display_extension");
  extension_head(c, x);
  static const char* const kHorizontal[3] = {"frame_centre_horizontal_offset[0]", "frame_centre_horizontal_offset[1]",
                                             "frame_centre_horizontal_offset[2]"};
  static const char* const kVertical[3] = {"frame_centre_vertical_offset[0]", "frame_centre_vertical_offset[1]",
                                           "frame_centre_vertical_offset[2]"};
  // The number of offsets is not coded in the unit, so a wrong x.count makes the walk stop too
  // early or run on into other data. The limit of 3 keeps a larger count inside the name tables.
  // Each pass takes 34 bits, so a count of 2 gives 36 + 68 = 104 bits.
  for (int i = 0; i < x.count && i < 3; ++i) {
    // Offsets are signed: 0xFFF0 is read as -16.
    c.s(16, kHorizontal[i], x.frame_centre_horizontal_offset[i]);
    c.marker("marker_bit", x.marker_bit_h[i]);
    c.s(16, kVertical[i], x.frame_centre_vertical_offset[i]);
    c.marker("marker_bit", x.marker_bit_v[i]);
  }
  c.end();
}

template <class C>
void copyright_extension(C& c, TCopyrightExtension& x) {
  c.begin("copyright_extension");
  extension_head(c, x);
  c.u(1, "copyright_flag", x.copyright_flag);
  c.u(8, "copyright_identifier", x.copyright_identifier);
  c.u(1, "original_or_copy", x.original_or_copy);
  c.fixed(7, "reserved", x.reserved, 0);
  c.marker("marker_bit", x.marker_bit_1);
  c.u(20, "copyright_number_1", x.copyright_number_1);
  c.marker("marker_bit", x.marker_bit_2);
  c.u(22, "copyright_number_2", x.copyright_number_2);
  c.marker("marker_bit", x.marker_bit_3);
  c.u(22, "copyright_number_3", x.copyright_number_3);
  c.end();
}

template <class C>
void picture_spatial_scalable_extension(C& c, TPictureSpatialScalableExtension& x) {
  c.begin("picture_spatial_scalable_extension");
  extension_head(c, x);
  c.u(10, "lower_layer_temporal_reference", x.lower_layer_temporal_reference);
  c.marker("marker_bit", x.marker_bit_1);
  // Signed in 15 bits, an odd width, so the sign is bit 14 and 0x7FFF means -1.
  c.s(15, "lower_layer_horizontal_offset", x.lower_layer_horizontal_offset);
  c.marker("marker_bit", x.marker_bit_2);
  c.s(15, "lower_layer_vertical_offset", x.lower_layer_vertical_offset);
  c.u(2, "spatial_temporal_weight_code_table_index", x.spatial_temporal_weight_code_table_index);
  c.u(1, "lower_layer_progressive_frame", x.lower_layer_progressive_frame);
  c.u(1, "lower_layer_deinterlaced_field_select", x.lower_layer_deinterlaced_field_select);
  c.end();
}

template <class C>
void picture_temporal_scalable_extension(C& c, TPictureTemporalScalableExtension& x) {
  c.begin("picture_temporal_scalable_extension");
  extension_head(c, x);
  // The reference fields that follow are walked whatever this code says, so the unit is 59 bits
  // for each value of it.
  c.u(2, "reference_select_code", x.reference_select_code);
  c.u(10, "forward_temporal_reference", x.forward_temporal_reference);
  c.marker("marker_bit", x.marker_bit);
  c.u(10, "backward_temporal_reference", x.backward_temporal_reference);
  c.end();
}

// An extension whose identifier the standard reserves: its bytes.
template <class C>
void unknown_extension(C& c) {
  c.begin("extension_data");
  // Locals, since there is no record for this unit. Only the first 36 bits are taken; bytes()
  // leaves the rest in place, and the caller has to look for the next start code to go on.
  std::uint32_t code = 0, id = 0;
  c.u(32, "extension_start_code", code);
  c.u(4, "extension_start_code_identifier", id, ExtensionIdMeaning);
  c.bytes("extension_data");
  c.end();
}

// ATSC A/53 Part 4 cc_data(): the caption triplets.
template <class C>
void cc_data(C& c) {
  // v is a throwaway target for elements that decide nothing here; only the count, and the type
  // further down, steer the walk.
  std::uint32_t v = 0, count = 0;
  c.u(1, "process_em_data_flag", v);
  c.u(1, "process_cc_data_flag", v);
  c.u(1, "additional_data_flag", v);
  c.u(5, "cc_count", count);
  c.u(8, "em_data", v);
  // cc_count has 5 bits, so at most 31 triplets of 24 bits. With 20 of them the whole is 16 + 480
  // + 8 bits, or 63 bytes. The count can promise more than the data holds, hence the ok() test.
  for (std::uint32_t i = 0; i < count && c.ok(); ++i) {
    std::uint32_t type = 0, d = 0;
    c.fixed(5, "marker_bits", v, 0x1F);
    c.u(1, "cc_valid", v);
    c.u(2, "cc_type", type, CcTypeMeaning);
    // CEA-608 bytes (cc_type 0 and 1) carry text; DTVCC packets do not.
    const TMeaning text = type <= 1 ? Cea608Meaning : nullptr;
    c.u(8, "cc_data_1", d, text);
    c.u(8, "cc_data_2", d, text);
  }
  // Left out after a cut, so that a context showing elements does not get a closing marker that
  // was not there.
  if (c.ok()) c.fixed(8, "marker_bits", v, 0xFF);
}

// ATSC A/53 bar_data(): the bars' edges.
template <class C>
void bar_data(C& c) {
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0, v = 0;
  // All four flags come before the first edge, so they are collected here and used afterwards in
  // the same order.
  c.u(1, "top_bar_flag", top);
  c.u(1, "bottom_bar_flag", bottom);
  c.u(1, "left_bar_flag", left);
  c.u(1, "right_bar_flag", right);
  c.fixed(4, "reserved", v, 0xF);
  auto edge = [&](std::uint32_t flag, const char* name) {
    // A bar that is not flagged takes no bits at all. Each flagged one takes 16, so top and bottom
    // bars together make 8 + 32 = 40 bits.
    if (flag != 1 || !c.ok()) return;
    c.fixed(2, "marker_bits", v, 3);
    c.u(14, name, v);
  };
  edge(top, "line_number_end_of_top_bar");
  edge(bottom, "line_number_start_of_bottom_bar");
  edge(left, "pixel_number_end_of_left_bar");
  edge(right, "pixel_number_start_of_right_bar");
}

// ETSI TS 101 154 afd_data(): the active format description.
template <class C>
void afd_data(C& c) {
  std::uint32_t v = 0, flag = 0;
  c.fixed(1, "zero_bit", v, 0);
  c.u(1, "active_format_flag", flag);
  c.fixed(6, "reserved", v, 1);
  // The second byte exists only when the flag is set: bytes 41 F8 give flag 1 and format 8, "as
  // the coded frame", while a first byte of 01 ends the data there.
  if (flag == 1) {
    c.fixed(4, "reserved", v, 0xF);
    c.u(4, "active_format", v, ActiveFormatMeaning);
  }
}

// user_data(): the forms known here decoded, every byte shown as well.
template <class C>
void user_data(C& c) {
  c.begin("user_data");
  std::uint32_t code = 0, id = 0, type = 0;
  c.u(32, "user_data_start_code", code);
  // Shown before any decoding, while the position is still just behind the start code. As nothing
  // is taken, the forms below read the same bytes again.
  c.bytes("user_data");
  // Peeked, so that data of an unknown form is left untaken. With TBitCursor, fewer than 32
  // remaining bits peek as 0 and match no form.
  const std::uint32_t head = c.next(32);
  if (head == kAtscIdentifier) {
    c.u(32, "user_data_identifier", id, FourCharacterMeaning);
    c.u(8, "user_data_type_code", type, UserDataTypeMeaning);
    // A type other than 3 or 6 stops after the type code, its contents appearing only among the
    // bytes shown above.
    if (type == 3) cc_data(c);
    if (type == 6) bar_data(c);
  } else if (head == kAfdIdentifier) {
    c.u(32, "afd_identifier", id, FourCharacterMeaning);
    afd_data(c);
  } else if (head >> 16 == kDvdCaptionPrefix) {
    // Only the two identifying bytes are taken; the caption data behind them is not decoded. A
    // peeked 0x434301F8 gets here because its upper half is 0x4343.
    c.u(16, "dvd_caption_identifier", id, FourCharacterMeaning);
  }
  c.end();
}

}  // namespace sv::syntax
