#pragma once
#include <cstdint>

namespace sv {

// Sequence and picture values the slice syntax depends on, and the position.
struct TPictureState {
  std::int32_t vertical_size_value = 0;
  std::int32_t FHorizontalSize = 0;
  std::int32_t FVerticalSize = 0;
  std::int32_t chroma_format = 0;
  std::int32_t picture_coding_type = 0;
  std::int32_t f_code[2][2] = {};
  std::int32_t intra_dc_precision = 0;
  std::int32_t picture_structure = 0;
  std::int32_t frame_pred_frame_dct = 0;
  std::int32_t concealment_motion_vectors = 0;
  std::int32_t q_scale_type = 0;
  std::int32_t intra_vlc_format = 0;
  std::int32_t alternate_scan = 0;
  // a sequence scalable extension with scalable_mode data partitioning:
  // slices carry priority_breakpoint
  std::int32_t data_partitioning = 0;
  std::int32_t FNextX = 0;
  std::int32_t FNextY = 0;
};

}  // namespace sv
