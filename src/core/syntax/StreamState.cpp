#include "syntax/StreamState.h"

#include <cstring>

#include "syntax/Tables.h"

namespace sv::syntax {

namespace {
// 64 values in zig-zag order into a raster-order matrix.
void LoadMatrix(std::uint8_t (&out)[64], const std::uint8_t (&zigzag)[64]) {
  for (int i = 0; i < 64; ++i) out[kScan[0][i]] = zigzag[i];
}
}  // namespace

void SetDefaultMatrices(std::uint8_t (&matrix)[4][64]) {
  std::memcpy(matrix[0], kDefaultIntraMatrix, 64);
  std::memset(matrix[1], 16, 64);
  std::memcpy(matrix[2], matrix[0], 64);
  std::memcpy(matrix[3], matrix[1], 64);
}

TStreamState::TStreamState() { SetDefaultMatrices(FSequence.matrix); }

void TStreamState::Apply(const TSequenceHeader& sh) {
  TSequenceInForce& q = FSequence;
  q = TSequenceInForce{};
  q.present = true;
  q.horizontal_size_value = static_cast<std::int32_t>(sh.horizontal_size_value);
  q.vertical_size_value = static_cast<std::int32_t>(sh.vertical_size_value);
  q.width = q.horizontal_size_value;
  q.height = q.vertical_size_value;
  q.aspect_ratio_information = static_cast<std::int32_t>(sh.aspect_ratio_information);
  q.frame_rate_code = static_cast<std::int32_t>(sh.frame_rate_code);
  q.frameRate = FrameRateFromCode(q.frame_rate_code);
  q.bit_rate_value = sh.bit_rate_value;
  q.vbv_buffer_size_value = sh.vbv_buffer_size_value;
  q.nominalBitRate = q.bit_rate_value * 400;
  q.vbvBufferBits = q.vbv_buffer_size_value * 16384;
  SetDefaultMatrices(q.matrix);
  if (sh.load_intra_quantiser_matrix) {
    LoadMatrix(q.matrix[0], sh.intra_quantiser_matrix);
    std::memcpy(q.matrix[2], q.matrix[0], 64);
  }
  if (sh.load_non_intra_quantiser_matrix) {
    LoadMatrix(q.matrix[1], sh.non_intra_quantiser_matrix);
    std::memcpy(q.matrix[3], q.matrix[1], 64);
  }
}

void TStreamState::Apply(const TSequenceExtension& se) {
  TSequenceInForce& q = FSequence;
  q.mpeg2 = true;
  q.profileAndLevel = se.profile_and_level_indication;
  q.chromaFormat = se.chroma_format;
  q.progressive = se.progressive_sequence != 0;
  q.lowDelay = se.low_delay != 0;
  // The extension's high bits go over the header's low bits once: a second
  // extension replaces them rather than adding to them.
  q.width = (q.horizontal_size_value & 0xFFF) | (static_cast<std::int32_t>(se.horizontal_size_extension) << 12);
  q.height = (q.vertical_size_value & 0xFFF) | (static_cast<std::int32_t>(se.vertical_size_extension) << 12);
  q.nominalBitRate = (q.bit_rate_value | (static_cast<std::int64_t>(se.bit_rate_extension) << 18)) * 400;
  q.vbvBufferBits = (q.vbv_buffer_size_value | (static_cast<std::int64_t>(se.vbv_buffer_size_extension) << 10)) * 16384;
  q.frameRate = FrameRateFromCode(q.frame_rate_code) * (se.frame_rate_extension_n + 1) / (se.frame_rate_extension_d + 1);
}

void TStreamState::Apply(const TSequenceScalableExtension& x) {
  FSequence.dataPartitioning = x.scalable_mode == kDataPartitioning;
}

void TStreamState::Apply(const TQuantMatrixExtension& x) {
  auto& m = FSequence.matrix;
  if (x.load_intra_quantiser_matrix) {
    LoadMatrix(m[0], x.intra_quantiser_matrix);
    std::memcpy(m[2], m[0], 64);
  }
  if (x.load_non_intra_quantiser_matrix) {
    LoadMatrix(m[1], x.non_intra_quantiser_matrix);
    std::memcpy(m[3], m[1], 64);
  }
  if (x.load_chroma_intra_quantiser_matrix) LoadMatrix(m[2], x.chroma_intra_quantiser_matrix);
  if (x.load_chroma_non_intra_quantiser_matrix) LoadMatrix(m[3], x.chroma_non_intra_quantiser_matrix);
}

void TStreamState::Apply(const TPictureHeader& ph) {
  FPicture = TPictureInForce{};
  FPicture.present = true;
  FPicture.picture_coding_type = ph.picture_coding_type;
  FPicture.temporal_reference = ph.temporal_reference;
  FPicture.vbv_delay = ph.vbv_delay;
}

void TStreamState::Apply(const TPictureCodingExtension& x) {
  FPicture.hasCodingExtension = true;
  FPicture.codingExtension = x;
}

}  // namespace sv::syntax
