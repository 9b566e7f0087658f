/*
 * Gives names and storage to the units of an MPEG-2 video stream above the macroblock: a start
 * code tells which unit follows, an identifier tells which extension, and a struct holds the
 * fields as sent. Values the stream splits between a header and its extension stay split here, so
 * a full size or rate must be joined by whoever needs it. The structs have no member initialisers,
 * so a local one declared without braces holds indeterminate values. Flags, counts and modes
 * inside a record say which of its other fields were sent. The slice walk copies its picture
 * values from the picture coding extension and selects its syntax by the picture type enumerators.
 */
#pragma once
// The header records of ISO/IEC 13818-2 (6.2.2, 6.2.3) that the header
// syntax (HeaderSyntax.h) fills, the start codes and the enumerations of
// the fields the walks dispatch on. Plain data, no code.
#include <cstdint>

namespace sv {

// Start codes (big-endian values of the four bytes).
inline constexpr std::uint32_t kPictureStartCode = 0x00000100;
inline constexpr std::uint32_t kUserDataStartCode = 0x000001B2;
inline constexpr std::uint32_t kSequenceHeaderCode = 0x000001B3;
inline constexpr std::uint32_t kExtensionStartCode = 0x000001B5;
inline constexpr std::uint32_t kSequenceEndCode = 0x000001B7;
inline constexpr std::uint32_t kGroupStartCode = 0x000001B8;
// Slice start codes run from 0x00000101 to 0x000001AF (the last byte is the
// slice's row, counted from 1).
inline constexpr std::uint32_t kFirstSliceStartCode = 0x00000101;
// The slice walk turns the code into a luma line as (code - 0x101) * 16, so this last one gives
// 174 * 16 = 2784. Pictures taller than 2800 lines need the extra row bits of the slice header.
inline constexpr std::uint32_t kLastSliceStartCode = 0x000001AF;

// picture_coding_type (Table 6-12). Plain enumerators: they compare with the
// 3-bit field as read.
enum TPictureCodingType : int {
  kIntraCoded = 1,            // I
  kPredictiveCoded = 2,       // P
  kBidirectionallyCoded = 3,  // B
  kDcIntraCoded = 4,          // D (MPEG-1 only)
};
// The one dispatch on a picture's type: intra for I, predictive for P, and
// bidirectional for B and for any other value (a damaged or MPEG-1 D
// picture is walked as B, as it always has been here).
template <class I, class P, class B>
decltype(auto) ByPictureType(int pictureCodingType, I&& intra, P&& predictive, B&& bidirectional) {
  // Just the chosen callable runs. The return type is deduced from all three calls, so they must
  // return exactly the same type, references included. Types 0 and 4 both reach the default.
  switch (pictureCodingType) {
    case kIntraCoded: return intra();
    case kPredictiveCoded: return predictive();
    default: return bidirectional();
  }
}
// Accepts 1 to 3, so 0 and 4 give false. ByPictureType cannot tell those from B; a caller that
// must treat them differently has to ask here first.
inline bool IsIPOrB(int pictureCodingType) {
  return pictureCodingType >= kIntraCoded && pictureCodingType <= kBidirectionallyCoded;
}

// picture_structure (Table 6-14).
enum TPictureStructure : int { kTopField = 1, kBottomField = 2, kFramePicture = 3 };
// extension_start_code_identifier (Table 6-2).
enum TExtensionId : int {
  // The values are those of the 4-bit field and leave gaps, such as 6, so a switch over them needs
  // a default.
  kSequenceExtensionId = 1,
  kSequenceDisplayExtensionId = 2,
  kQuantMatrixExtensionId = 3,
  kCopyrightExtensionId = 4,
  kSequenceScalableExtensionId = 5,
  kPictureDisplayExtensionId = 7,
  kPictureCodingExtensionId = 8,
  kPictureSpatialScalableExtensionId = 9,
  kPictureTemporalScalableExtensionId = 10,
};
// scalable_mode (Table 6-10).
enum TScalableMode : int { kDataPartitioning = 0, kSpatialScalability = 1, kSnrScalability = 2, kTemporalScalability = 3 };

// Quantiser matrices are kept as transmitted, in zig-zag scan order.
struct TSequenceHeader {
  std::uint32_t sequence_header_code;
  // Low 12 bits of the width; the sequence extension adds two bits on top. An extension of 1 with
  // a value of 0 means (1 << 12) | 0 = 4096.
  std::uint32_t horizontal_size_value;
  std::uint32_t vertical_size_value;
  std::uint32_t aspect_ratio_information;
  std::uint32_t frame_rate_code;
  std::uint32_t bit_rate_value;
  std::uint32_t marker_bit;
  std::uint32_t vbv_buffer_size_value;
  std::uint32_t constrained_parameters_flag;
  std::uint32_t load_intra_quantiser_matrix;
  // Filled from the stream only when the load flag before it is 1. Index 2 is row 1, column 0,
  // which is entry 8 in raster order.
  std::uint8_t intra_quantiser_matrix[64];
  std::uint32_t load_non_intra_quantiser_matrix;
  std::uint8_t non_intra_quantiser_matrix[64];
};

struct TSequenceExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint8_t profile_and_level_indication;
  std::uint8_t progressive_sequence;
  std::uint8_t chroma_format;
  std::uint8_t horizontal_size_extension;
  std::uint8_t vertical_size_extension;
  // Goes above the 18 bits of bit_rate_value: (extension << 18) | value, in units of 400 bits per
  // second.
  std::uint16_t bit_rate_extension;
  std::uint8_t marker_bit;
  std::uint8_t vbv_buffer_size_extension;
  std::uint8_t low_delay;
  // Scales the rate named by frame_rate_code by (n + 1) / (d + 1), so 0 and 0 leave it unchanged.
  std::uint8_t frame_rate_extension_n;
  std::uint8_t frame_rate_extension_d;
};

struct TGOPHeader {
  std::uint32_t group_start_code;
  // 25 bits: drop_frame_flag, hours (5), minutes (6), marker_bit, seconds (6), pictures (6).
  std::uint32_t time_code;
  std::uint8_t closed_gop;
  std::uint8_t broken_link;
};

// The stream sets no limit on these bytes, so code that stores them must stop at this bound, which
// sizes both arrays below.
inline constexpr int kMaxExtraInformationBytes = 1024;

struct TPictureHeader {
  std::uint32_t picture_start_code;
  std::uint16_t temporal_reference;
  std::uint8_t picture_coding_type;
  std::uint16_t vbv_delay;
  std::uint8_t full_pel_forward_vector;
  std::uint8_t forward_f_code;
  std::uint8_t full_pel_backward_vector;
  std::uint8_t backward_f_code;
  // Entries 0 to extra_count - 1 are valid in both arrays; the flag and the byte at one index
  // belong together.
  std::int32_t extra_count;  // extra_information_picture bytes stored
  std::uint8_t extra_bit_picture[kMaxExtraInformationBytes];
  std::uint8_t extra_information_picture[kMaxExtraInformationBytes];
  // The 0 bit that ends the list, kept apart because no byte follows it.
  std::uint8_t final_extra_bit_picture;
};

struct TPictureCodingExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  // Indexed [direction][component]: forward then backward, horizontal then vertical. The slice
  // walk reads f_code - 1 residual bits after a nonzero motion code, so 4 means 3 bits and 1 means
  // none.
  std::uint8_t f_code[2][2];
  std::uint8_t intra_dc_precision;
  std::uint8_t picture_structure;
  std::uint8_t top_field_first;
  // When 1 in a frame picture, macroblocks carry neither frame_motion_type nor dct_type; a wrong
  // value here puts the slice walk out of step with the bits.
  std::uint8_t frame_pred_frame_dct;
  std::uint8_t concealment_motion_vectors;
  std::uint8_t q_scale_type;
  std::uint8_t intra_vlc_format;
  std::uint8_t alternate_scan;
  std::uint8_t repeat_first_field;
  std::uint8_t chroma_420_type;
  std::uint8_t progressive_frame;
  // The five fields after it are sent only when this is 1.
  std::uint8_t composite_display_flag;
  std::uint8_t v_axis;
  std::uint8_t field_sequence;
  std::uint8_t sub_carrier;
  std::uint8_t burst_amplitude;
  std::uint8_t sub_carrier_phase;
};

struct TSequenceDisplayExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint8_t video_format;
  std::uint8_t colour_description;
  std::uint8_t colour_primaries;
  std::uint8_t transfer_characteristics;
  std::uint8_t matrix_coefficients;
  std::uint16_t display_horizontal_size;
  std::uint8_t marker_bit;
  std::uint16_t display_vertical_size;
};

struct TSequenceScalableExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  // Data partitioning is 0, so a zero-filled record looks like that mode; whether the extension
  // was present has to be known separately.
  std::uint8_t scalable_mode;
  std::uint8_t layer_id;
  std::uint16_t lower_layer_prediction_horizontal_size;
  std::uint8_t marker_bit;
  std::uint16_t lower_layer_prediction_vertical_size;
  std::uint8_t horizontal_subsampling_factor_m;
  std::uint8_t horizontal_subsampling_factor_n;
  std::uint8_t vertical_subsampling_factor_m;
  std::uint8_t vertical_subsampling_factor_n;
  std::uint8_t picture_mux_enable;
  std::uint8_t mux_to_progressive_sequence;
  std::uint8_t picture_mux_order;
  std::uint8_t picture_mux_factor;
};

// Matrices in zig-zag order, as sent.
struct TQuantMatrixExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint8_t load_intra_quantiser_matrix;
  std::uint8_t intra_quantiser_matrix[64];
  std::uint8_t load_non_intra_quantiser_matrix;
  std::uint8_t non_intra_quantiser_matrix[64];
  std::uint8_t load_chroma_intra_quantiser_matrix;
  std::uint8_t chroma_intra_quantiser_matrix[64];
  std::uint8_t load_chroma_non_intra_quantiser_matrix;
  std::uint8_t chroma_non_intra_quantiser_matrix[64];
};

struct TPictureDisplayExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  // Entries from this index up in the four arrays were not sent; it must not exceed 3.
  std::int32_t count;  // number_of_frame_centre_offsets
  std::int16_t frame_centre_horizontal_offset[3];  // in 1/16 samples
  std::uint8_t marker_bit_h[3];
  std::int16_t frame_centre_vertical_offset[3];
  std::uint8_t marker_bit_v[3];
};

struct TCopyrightExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint8_t copyright_flag;
  std::uint8_t copyright_identifier;
  std::uint8_t original_or_copy;
  std::uint8_t reserved;
  std::uint8_t marker_bit_1;
  // Top 20 bits of a 64-bit number, followed by two parts of 22: (n1 << 44) | (n2 << 22) | n3,
  // widened to 64 bits before shifting.
  std::uint32_t copyright_number_1;
  std::uint8_t marker_bit_2;
  std::uint32_t copyright_number_2;
  std::uint8_t marker_bit_3;
  std::uint32_t copyright_number_3;
};

struct TPictureSpatialScalableExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint16_t lower_layer_temporal_reference;
  std::uint8_t marker_bit_1;
  // Sent as 15 bits in two's complement, so it must be sign-extended when stored: 0x7FFF is -1.
  std::int16_t lower_layer_horizontal_offset;
  std::uint8_t marker_bit_2;
  std::int16_t lower_layer_vertical_offset;
  std::uint8_t spatial_temporal_weight_code_table_index;
  std::uint8_t lower_layer_progressive_frame;
  std::uint8_t lower_layer_deinterlaced_field_select;
};

struct TPictureTemporalScalableExtension {
  std::uint32_t extension_start_code;
  std::uint8_t extension_start_code_identifier;
  std::uint8_t reference_select_code;
  std::uint16_t forward_temporal_reference;
  std::uint8_t marker_bit;
  std::uint16_t backward_temporal_reference;
};

}  // namespace sv
