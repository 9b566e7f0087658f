/*
 * Turns the slice walk's callbacks into one record per macroblock, skipped ones included. A record
 * stays open while its elements arrive, because its length is known only where the next macroblock
 * begins, the slice ends or damage stops it; closing it works out the address, fills the gap
 * before it and rebuilds its vectors. Prediction state runs from one macroblock to the next, so
 * the callbacks must come in stream order, SliceBegin first. Records gather over all slices until
 * Clear.
 */
#include "viewer/MacroblockRecorder.h"

#include <algorithm>
#include <cstdlib>

#include "bitstream/VLCCodeLists.h"
#include "headers/Headers.h"
#include "syntax/SliceSyntax.h"

namespace sv {

// Predictors are left as they are, since SliceBegin resets them before the next macroblock is
// closed.
void TMacroblockRecorder::Clear() {
  FOut.clear();
  FOpen = false;
}

void TMacroblockRecorder::ResetPredictors() {
  for (auto& r : FPmv)
    for (auto& s : r)
      for (int& t : s) t = 0;
}

void TMacroblockRecorder::SliceBegin(const TPictureState& state, std::uint32_t code, std::int32_t sliceIndex) {
  FState = state;
  // Rounds up to whole macroblocks: 720 samples give 45, 721 give 46. The minimum of 1 keeps the
  // divisions by this width in Finish valid.
  FMbWidth = std::max((state.FHorizontalSize + 15) / 16, 1);
  FSlice = sliceIndex;
  // Start code 0x101 is row 0, as the low byte counts from 1.
  FSliceRow = static_cast<std::int32_t>(code & 0xFF) - 1;
  FFirstInSlice = true;
  FOpen = false;
  // Damage silences only its own slice.
  FAbandoned = false;
  FIncrement = 0;
  ResetPredictors();
}

void TMacroblockRecorder::Type(int flags) {
  FCurrent.intra = (flags & vlc::kMbIntra) != 0;
  FCurrent.pattern = (flags & vlc::kMbPattern) != 0;
  FCurrent.quant = (flags & vlc::kMbQuant) != 0;
  FCurrent.forward = (flags & vlc::kMbMotionForward) != 0;
  FCurrent.backward = (flags & vlc::kMbMotionBackward) != 0;
}

void TMacroblockRecorder::MacroblockBegin(std::int64_t bit, const TMacroblock& previous) {
  if (FAbandoned) return;
  // The former macroblock ends where this one begins. It must be closed before the increment is
  // zeroed and before a new quantiser code arrives, as Finish reads both.
  if (FOpen) Finish(bit, previous);
  FOpen = true;
  FIncrement = 0;
  FIncrementRead = false;
  FCurrent = TMacroblockInfo{};
  FCurrent.bitOffset = bit;
  FCurrent.slice = FSlice;
}

void TMacroblockRecorder::Abandon(std::int64_t bit, const TMacroblock& current, bool keepCurrent) {
  if (FAbandoned) return;
  // Data that ends before the increment leaves the macroblock without an
  // address: it is not kept.
  if (FOpen && keepCurrent && FIncrementRead) {
    // Finish appends the skipped macroblocks first and this one last, so back() is the damaged
    // one.
    Finish(bit, current);
    FOut.back().damaged = true;
  }
  FOpen = false;
  // Until the next SliceBegin, MacroblockBegin now opens nothing, so SliceEnd has nothing to
  // close.
  FAbandoned = true;
}

void TMacroblockRecorder::SliceEnd(std::int64_t bit, const TMacroblock& last) {
  if (FOpen) Finish(bit, last);
  FOpen = false;
}

// Each component is the running predictor plus a coded difference, wrapped into the range its
// f_code allows. The result becomes the next predictor, so a macroblock left out or taken twice
// would shift the later ones.
void TMacroblockRecorder::DecodeVectors(const TMacroblock& m, TMacroblockInfo& info) {
  const bool framePicture = FState.picture_structure == kFramePicture;
  info.vectorCount = static_cast<std::uint8_t>(m.motion_vector_count);
  info.fieldVectors = m.mv_format == kMvFormatField;
  info.dualPrime = m.dmv == 1;
  info.motionType = static_cast<std::uint8_t>(framePicture ? m.frame_motion_type : m.field_motion_type);
  const bool concealment = info.intra && FState.concealment_motion_vectors == 1;
  for (int s = 0; s < 2; ++s) {
    // An intra macroblock's concealment vectors are coded as forward ones.
    const bool coded = s == 0 ? (info.forward || concealment) : info.backward;
    if (!coded) continue;
    for (int r = 0; r < std::max(1, m.motion_vector_count); ++r) {
      info.fieldSelect[r][s] = static_cast<std::uint8_t>(m.motion_vertical_field_select[r][s] & 1);
      for (int t = 0; t < 2; ++t) {
        const int fcode = FState.f_code[s][t];
        // An f_code outside 1 to 9 is taken as 1, which keeps the shift small.
        const int rSize = fcode >= 1 && fcode <= 9 ? fcode - 1 : 0;
        const int f = 1 << rSize;
        // For f_code 2, f is 2 and vectors run from -32 to 31, a range of 64.
        const int high = 16 * f - 1, low = -16 * f, range = 32 * f;
        const int code = m.motion_code[r][s][t];
        int delta = code;
        if (f != 1 && code != 0) {
          // With f 2, code -3 and residual 1, the size is 2 * 2 + 1 + 1 = 6, so delta is -6.
          delta = (std::abs(code) - 1) * f + static_cast<int>(m.motion_residual[r][s][t]) + 1;
          if (code < 0) delta = -delta;
        }
        // In a frame picture a field vector's vertical part counts field lines, while the
        // predictor is kept in frame lines. A predictor of 10 is used as 5; with delta 2 the
        // vector is 7 and 14 is stored.
        const bool halved = info.fieldVectors && t == 1 && framePicture;
        const int prediction = halved ? (FPmv[r][s][t] >> 1) : FPmv[r][s][t];
        int vector = prediction + delta;
        // Prediction -30 with delta -6 gives -36, below -32, and wraps to 28.
        if (vector < low) vector += range;
        if (vector > high) vector -= range;
        FPmv[r][s][t] = halved ? vector * 2 : vector;
        info.vector[r][s][t] = static_cast<std::int16_t>(vector);
      }
    }
    // A single vector sets both predictors, so that a later macroblock with two vectors predicts
    // its second from it.
    if (m.motion_vector_count == 1) {
      for (int t = 0; t < 2; ++t) FPmv[1][s][t] = FPmv[0][s][t];
    }
  }
  if (info.dualPrime) {
    // "0" is 0, "10" is +1, "11" is -1 (Table B-11).
    for (int t = 0; t < 2; ++t)
      info.dmvector[t] = static_cast<std::int8_t>(m.dmvector[t] == 2 ? 1 : m.dmvector[t] == 3 ? -1 : 0);
  }
}

void TMacroblockRecorder::Finish(std::int64_t bit, const TMacroblock& m) {
  TMacroblockInfo& info = FCurrent;
  info.bitLength = bit - info.bitOffset;
  info.quantiserScale = static_cast<std::uint8_t>(QuantiserScaleOf(FCode, FState.q_scale_type));
  info.quantiserBit = FCodeBit;
  const bool pPicture = FState.picture_coding_type == kPredictiveCoded;
  const bool bPicture = FState.picture_coding_type == kBidirectionallyCoded;
  // The address: a slice's first increment counts from the row's start.
  std::int32_t address;
  if (FFirstInSlice) {
    // Row 2 of a picture 45 wide with increment 1 gives address 90.
    address = FSliceRow * FMbWidth + FIncrement - 1;
  } else {
    // After address 10, an increment of 3 gives 13, and 11 and 12 are skipped.
    address = FPrevAddress + FIncrement;
    // Skipped macroblocks between this one and the last.
    for (std::int32_t a = FPrevAddress + 1; a < address; ++a) {
      TMacroblockInfo skip;
      if (bPicture) {
        skip = FPrevious;  // same prediction and vectors as the one before
        skip.intra = false;
        skip.pattern = false;
        skip.quant = false;
        skip.dctType = 0;
      } else {
        // A skipped P macroblock is predicted with one zero forward vector; the vector fields keep
        // their zero defaults.
        skip.forward = pPicture;
        skip.vectorCount = pPicture ? 1 : 0;
        skip.motionType = pPicture && FState.picture_structure == kFramePicture ? 2 : (pPicture ? 1 : 0);
      }
      skip.skipped = true;
      skip.address = a;
      skip.x = a % FMbWidth;
      skip.y = a / FMbWidth;
      skip.slice = FSlice;
      // The scale in force is the one before this macroblock's own
      // quantiser_scale_code (a decoder reads that after the skip).
      skip.quantiserScale = FPrevious.quantiserScale;
      skip.quantiserBit = FPrevious.quantiserBit;
      skip.bitOffset = info.bitOffset;
      skip.bitLength = 0;
      FOut.push_back(skip);
    }
    // A skipped P macroblock resets the vector predictors.
    if (pPicture && address > FPrevAddress + 1) ResetPredictors();
  }
  FFirstInSlice = false;
  info.address = address;
  info.x = address % FMbWidth;
  info.y = address / FMbWidth;
  const bool concealment = info.intra && FState.concealment_motion_vectors == 1;
  if (info.intra && !concealment) {
    ResetPredictors();
  } else if (pPicture && !info.intra && !info.forward) {
    // "No MC" in a P picture: a zero forward vector, predictors reset.
    ResetPredictors();
    info.vectorCount = 1;
    info.motionType = FState.picture_structure == kFramePicture ? 2 : 1;
  } else {
    DecodeVectors(m, info);
  }
  FPrevAddress = address;
  // Copied only once the vectors are filled in, as skipped B macroblocks take them from here.
  FPrevious = info;
  FOut.push_back(info);
}

void TMacroblockRecorder::ShiftBits(std::int64_t delta) {
  for (TMacroblockInfo& m : FOut) {
    m.bitOffset += delta;
    // -1 means no code's place was noted, and it must stay -1.
    if (m.quantiserBit >= 0) m.quantiserBit += delta;
  }
}

std::vector<std::uint8_t> RequantisedScales(const std::vector<TMacroblockInfo>& source,
                                            const std::vector<TMacroblockInfo>& copy) {
  // The copy's macroblocks with blocks, by address (a skipped or damaged
  // one has no scale of its own).
  std::vector<std::uint8_t> copyScale;
  for (const TMacroblockInfo& m : copy) {
    if (m.address < 0 || m.skipped || m.damaged || !(m.intra || m.pattern)) continue;
    const auto a = static_cast<std::size_t>(m.address);
    // Addresses without a usable macroblock stay 0, which is never coarser than the source's
    // scale. If an address occurs twice, the later one counts.
    if (a >= copyScale.size()) copyScale.resize(a + 1, 0);
    copyScale[a] = m.quantiserScale;
  }
  std::vector<std::uint8_t> out(source.size(), 0);
  for (std::size_t i = 0; i < source.size(); ++i) {
    const TMacroblockInfo& m = source[i];
    if (m.address < 0 || m.skipped || m.damaged || !(m.intra || m.pattern)) continue;
    const auto a = static_cast<std::size_t>(m.address);
    // Source scale 8 against 12 in the copy gives 12; against 8 or 6 it gives 0.
    if (a < copyScale.size() && copyScale[a] > m.quantiserScale) out[i] = copyScale[a];
  }
  return out;
}

}  // namespace sv
