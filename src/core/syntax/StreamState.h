#pragma once
// The stream's state as its units come: the sequence in force (the last
// sequence header combined once with the extensions after it) and the
// picture being read. Every reader of the stream applies the header records
// it reads here (the packet scan and the summary, the viewer, the transcoder,
// the picture loader) instead of combining them itself, so that they agree.
#include <cstdint>

#include "syntax/Records.h"

namespace sv::syntax {

struct TSequenceInForce {
  bool present = false;  // a sequence header has been applied
  bool mpeg2 = false;    // a sequence extension followed it
  // The 12-bit fields as coded, and the sizes with their extensions.
  std::int32_t horizontal_size_value = 0, vertical_size_value = 0;
  std::int64_t bit_rate_value = 0, vbv_buffer_size_value = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t aspect_ratio_information = 0, frame_rate_code = 0;
  double frameRate = 0;             // with frame_rate_extension_n/d
  std::int64_t nominalBitRate = 0;  // bit/s, bit_rate in units of 400
  std::int64_t vbvBufferBits = 0;   // vbv_buffer_size in units of 16384 bits
  std::int32_t profileAndLevel = 0;
  std::int32_t chromaFormat = 1;  // MPEG-1 is 4:2:0
  bool progressive = true;        // and progressive
  bool lowDelay = false;
  // A sequence scalable extension with scalable_mode data partitioning:
  // slices carry priority_breakpoint.
  bool dataPartitioning = false;
  // Quantiser matrices in raster order: [0] intra, [1] non-intra, [2] chroma
  // intra, [3] chroma non-intra.
  std::uint8_t matrix[4][64] = {};
};

// The picture header's values the walks use, and its coding extension.
struct TPictureInForce {
  bool present = false;
  std::int32_t picture_coding_type = 0;
  std::int32_t temporal_reference = 0;
  std::int32_t vbv_delay = 0;
  bool hasCodingExtension = false;
  TPictureCodingExtension codingExtension{};
};

class TStreamState {
 public:
  TStreamState();
  // A sequence header starts a new sequence in force: values from the
  // extensions before it and loaded matrices no longer hold.
  void Apply(const TSequenceHeader& sh);
  void Apply(const TSequenceExtension& se);
  void Apply(const TSequenceScalableExtension& x);
  // Luma matrices loaded here serve chroma too unless chroma ones follow.
  void Apply(const TQuantMatrixExtension& x);
  void Apply(const TPictureHeader& ph);
  void Apply(const TPictureCodingExtension& x);

  const TSequenceInForce& Sequence() const { return FSequence; }
  const TPictureInForce& Picture() const { return FPicture; }

 private:
  TSequenceInForce FSequence;
  TPictureInForce FPicture;
};

// What a sequence header without matrices sets.
void SetDefaultMatrices(std::uint8_t (&matrix)[4][64]);

}  // namespace sv::syntax
