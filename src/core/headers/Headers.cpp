#include "headers/Headers.h"

#include "bitstream/StringUtils.h"
#include "platform/Guard.h"

namespace sv {

// ---------------------------------------------------------------- TBitStream3

HRESULT TBitStream3::SetData(const std::uint8_t* block, std::int32_t length) {
  return Guarded("TBitStream3.SetData", E_FAIL, [&] {
    if (block == nullptr || length <= 0) return E_FAIL;
    FData = block;
    FSize = length;
    FBytePos = 0;
    FBitPos = 0;
    FError = 0;
    return S_OK;
  });
}

// Callers have checked that FBytePos + 4 < FSize, so the four bytes at the
// current position are inside the block; a fifth is used only when present
// (for n + FBitPos > 32).
std::uint32_t TBitStream3::Peek(int n) const {
  const std::uint8_t* p = FData + FBytePos;
  std::uint64_t w = (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
                    (std::uint64_t{p[3]} << 32);
  if (FBytePos + 4 < FSize) w |= std::uint64_t{p[4]} << 24;
  std::uint64_t v = w >> (64 - FBitPos - n);
  return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
}

void TBitStream3::Advance(int n) {
  FBytePos += (FBitPos + n) / 8;
  FBitPos = (FBitPos + n) % 8;
}

std::uint32_t TBitStream3::Read1Bit() {
  if (FData == nullptr || FBytePos >= FSize) return Short();
  std::uint32_t bit = (FData[FBytePos] >> (7 - FBitPos)) & 1u;
  Advance(1);
  return bit;
}

std::uint32_t TBitStream3::Next1BitDW() {
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  return Peek(1);
}

std::uint32_t TBitStream3::ReadBitsDW(int n) {
  if (n <= 0 || n > 32) return Short();
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  std::uint32_t v = Peek(n);
  Advance(n);
  return v;
}

void TBitStream3::AlignToByte() {
  if (FBitPos > 0) {
    FBitPos = 0;
    ++FBytePos;
  }
}

std::uint32_t TBitStream3::ReadAligned8BitDW() {
  if (FData == nullptr || FBytePos + 1 >= FSize) return Short();
  return FData[FBytePos++];
}

std::uint32_t TBitStream3::NextAligned16BitDW() {
  if (FData == nullptr || FBytePos + 2 >= FSize) return Short();
  return (std::uint32_t{FData[FBytePos]} << 8) | FData[FBytePos + 1];
}

std::uint32_t TBitStream3::ReadAligned32BitDW() {
  std::uint32_t v = NextAligned32BitDW();
  if (FError == 0) FBytePos += 4;
  return v;
}

std::uint32_t TBitStream3::NextAligned32BitDW() {
  if (FData == nullptr || FBytePos + 4 >= FSize) return Short();
  const std::uint8_t* p = FData + FBytePos;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void TBitStream3::SkipByte() {
  if (FBytePos < FSize) ++FBytePos;  // never past one byte beyond the block
}

// ------------------------------------------------------------------- parsers

bool Parse_sequence_header(TBitStream3& bs, TSequenceHeader& sh, std::int32_t& headerBytes) {
  return Guarded("Parse_sequence_header", false, [&] {
    headerBytes = 12;
    sh.sequence_header_code = bs.ReadAligned32BitDW();
    std::uint32_t w = bs.ReadAligned32BitDW();
    sh.horizontal_size_value = (w >> 20) & 0xFFF;
    sh.vertical_size_value = (w >> 8) & 0xFFF;
    sh.aspect_ratio_information = (w >> 4) & 0xF;
    sh.frame_rate_code = w & 0xF;
    std::uint32_t v = bs.ReadBitsDW(30);
    sh.bit_rate_value = (v >> 12) & 0x3FFFF;
    sh.marker_bit = (v >> 11) & 1;
    sh.vbv_buffer_size_value = (v >> 1) & 0x3FF;
    sh.constrained_parameters_flag = v & 1;
    sh.load_intra_quantiser_matrix = bs.Read1Bit();
    if (sh.load_intra_quantiser_matrix == 1) {
      for (auto& q : sh.intra_quantiser_matrix) q = static_cast<std::uint8_t>(bs.Read8BitDW());
      headerBytes += 64;
    }
    sh.load_non_intra_quantiser_matrix = bs.Read1Bit();
    if (sh.load_non_intra_quantiser_matrix == 1) {
      // Byte-aligned here: after 96 or 608 bits.
      for (auto& q : sh.non_intra_quantiser_matrix) q = static_cast<std::uint8_t>(bs.ReadAligned8BitDW());
      headerBytes += 64;
    }
    return true;
  });
}

bool Parse_sequence_extension(TBitStream3& bs, TSequenceExtension& se) {
  return Guarded("Parse_sequence_extension", false, [&] {
    se.extension_start_code = bs.ReadAligned32BitDW();
    std::uint32_t w = bs.ReadAligned32BitDW();
    se.extension_start_code_identifier = static_cast<std::uint8_t>((w >> 28) & 0xF);
    se.profile_and_level_indication = static_cast<std::uint8_t>((w >> 20) & 0xFF);
    se.progressive_sequence = static_cast<std::uint8_t>((w >> 19) & 1);
    se.chroma_format = static_cast<std::uint8_t>((w >> 17) & 3);
    se.horizontal_size_extension = static_cast<std::uint8_t>((w >> 15) & 3);
    se.vertical_size_extension = static_cast<std::uint8_t>((w >> 13) & 3);
    se.bit_rate_extension = static_cast<std::uint16_t>((w >> 1) & 0xFFF);
    se.marker_bit = static_cast<std::uint8_t>(w & 1);
    std::uint32_t h = bs.NextAligned16BitDW();
    se.vbv_buffer_size_extension = static_cast<std::uint8_t>((h >> 8) & 0xFF);
    se.low_delay = static_cast<std::uint8_t>((h >> 7) & 1);
    se.frame_rate_extension_n = static_cast<std::uint8_t>((h >> 5) & 3);
    se.frame_rate_extension_d = static_cast<std::uint8_t>(h & 0x1F);
    return true;
  });
}

bool Parse_GOP_header(TBitStream3& bs, TGOPHeader& gop) {
  return Guarded("Parse_GOP_header", false, [&] {
    gop.group_start_code = bs.ReadAligned32BitDW();
    std::uint32_t w = bs.ReadAligned32BitDW();
    gop.time_code = (w >> 7) & 0x1FFFFFF;
    gop.closed_gop = static_cast<std::uint8_t>((w >> 6) & 1);
    gop.broken_link = static_cast<std::uint8_t>((w >> 5) & 1);
    return true;
  });
}

bool Parse_picture_header(TBitStream3& bs, TPictureHeader& ph) {
  return Guarded("Parse_picture_header", false, [&] {
    ph.picture_start_code = bs.ReadAligned32BitDW();
    ph.temporal_reference = static_cast<std::uint16_t>(bs.Read10BitDW());
    ph.picture_coding_type = static_cast<std::uint8_t>(bs.Read3BitDW());
    ph.vbv_delay = static_cast<std::uint16_t>(bs.Read16BitDW());
    if (ph.picture_coding_type == kPredictiveCoded || ph.picture_coding_type == kBidirectionallyCoded) {
      ph.full_pel_forward_vector = static_cast<std::uint8_t>(bs.Read1Bit());
      ph.forward_f_code = static_cast<std::uint8_t>(bs.Read3BitDW());
    }
    if (ph.picture_coding_type == kBidirectionallyCoded) {
      ph.full_pel_backward_vector = static_cast<std::uint8_t>(bs.Read1Bit());
      ph.backward_f_code = static_cast<std::uint8_t>(bs.Read3BitDW());
    }
    ph.extra_count = 0;
    while (bs.Next1BitDW() == 1) {
      std::uint8_t bit = static_cast<std::uint8_t>(bs.Read1Bit());
      std::uint8_t byte = static_cast<std::uint8_t>(bs.Read8BitDW());
      // Further bytes are consumed but not stored.
      if (ph.extra_count < kMaxExtraInformationBytes) {
        ph.extra_bit_picture[ph.extra_count] = bit;
        ph.extra_information_picture[ph.extra_count] = byte;
        ++ph.extra_count;
      }
    }
    ph.final_extra_bit_picture = static_cast<std::uint8_t>(bs.Read1Bit());
    return true;
  });
}

bool Parse_picture_coding_extension(TBitStream3& bs, TPictureCodingExtension& pce) {
  return Guarded("Parse_picture_coding_extension", false, [&] {
    pce.extension_start_code = bs.ReadAligned32BitDW();
    std::uint32_t w = bs.ReadAligned32BitDW();
    auto bits = [w](int hi, int count) {
      return static_cast<std::uint8_t>((w >> (hi - count + 1)) & ((1u << count) - 1));
    };
    pce.extension_start_code_identifier = bits(31, 4);
    pce.f_code[0][0] = bits(27, 4);
    pce.f_code[0][1] = bits(23, 4);
    pce.f_code[1][0] = bits(19, 4);
    pce.f_code[1][1] = bits(15, 4);
    pce.intra_dc_precision = bits(11, 2);
    pce.picture_structure = bits(9, 2);
    pce.top_field_first = bits(7, 1);
    pce.frame_pred_frame_dct = bits(6, 1);
    pce.concealment_motion_vectors = bits(5, 1);
    pce.q_scale_type = bits(4, 1);
    pce.intra_vlc_format = bits(3, 1);
    pce.alternate_scan = bits(2, 1);
    pce.repeat_first_field = bits(1, 1);
    pce.chroma_420_type = bits(0, 1);
    pce.progressive_frame = static_cast<std::uint8_t>(bs.Read1Bit());
    pce.composite_display_flag = static_cast<std::uint8_t>(bs.Read1Bit());
    if (pce.composite_display_flag == 1) {
      pce.v_axis = static_cast<std::uint8_t>(bs.Read1Bit());
      pce.field_sequence = static_cast<std::uint8_t>(bs.Read3BitDW());
      pce.sub_carrier = static_cast<std::uint8_t>(bs.Read1Bit());
      pce.burst_amplitude = static_cast<std::uint8_t>(bs.Read7BitDW());
      pce.sub_carrier_phase = static_cast<std::uint8_t>(bs.Read8BitDW());
    }
    return true;
  });
}

bool next_start_codeBS(TBitStream3& bs, std::uint32_t code, std::int32_t& skipped) {
  return Guarded("next_start_codeBS", false, [&] {
    bs.AlignToByte();
    skipped = 0;
    while (bs.Error() == 0) {
      if (bs.NextAligned32BitDW() == code && bs.Error() == 0) return true;
      if (bs.Error() != 0) break;
      bs.SkipByte();
      ++skipped;
    }
    return false;
  });
}

std::int32_t PictureHeaderBytes(const TPictureHeader& ph) {
  std::int64_t bits = 62;
  if (ph.picture_coding_type == kPredictiveCoded) bits += 4;       // full_pel_forward_vector, forward_f_code
  if (ph.picture_coding_type == kBidirectionallyCoded) bits += 8;  // and the backward pair
  if (ph.extra_count > 0) bits += 9 * std::int64_t{ph.extra_count};
  std::int64_t q = bits / 8, r = bits % 8;
  if (r > 4 || (r == 4 && (q & 1))) ++q;  // nearest, ties to even
  return static_cast<std::int32_t>(q);
}

std::string TimeCodeToStr(std::uint32_t time_code) {
  unsigned hours = (time_code >> 19) & 0x1F;
  unsigned minutes = (time_code >> 13) & 0x3F;
  unsigned seconds = (time_code >> 6) & 0x3F;
  unsigned pictures = time_code & 0x3F;
  return Format("%.2u:%.2u:%.2u:%.2u", hours, minutes, seconds, pictures);
}

// Raster position -> index in the zig-zag scan (ISO/IEC 13818-2, Figure 7-2,
// alternate_scan = 0), one raster row per line.
const std::uint8_t kZigZagScanIndex[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

double FrameRateFromCode(std::int32_t frameRateCode) {
  switch (frameRateCode) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 0.0;
  }
}

}  // namespace sv
