#include "transrate/RequantiseSink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "bitstream/VLCCodeLists.h"
#include "syntax/Tables.h"
#include "transrate/CutMap.h"
#include "transrate/RateDistortion.h"

namespace sv::transcode {

namespace {

// Encode tables of the small header codes, by value.
struct THeaderCodes {
  std::array<TCodeBits, 32> typeI{}, typeP{}, typeB{};
  std::array<TCodeBits, 64> cbp{};
  TDctEncoder b14{false}, b15{true};
  THeaderCodes() {
    auto fill = [](auto& out, const auto& list) {
      for (const vlc::ValueCode& c : list) {
        const vlc::ParsedCode p = vlc::ParseCode(c.bits);
        out[static_cast<std::size_t>(c.value)] = {static_cast<std::uint32_t>(p.word) >> (16 - p.length), p.length};
      }
    };
    typeI[vlc::kMbIntra] = {1, 1};
    typeI[vlc::kMbIntra | vlc::kMbQuant] = {1, 2};
    fill(typeP, vlc::kTableB3);
    fill(typeB, vlc::kTableB4);
    fill(cbp, vlc::kTableB9);
  }
  const std::array<TCodeBits, 32>& Types(int pictureType) const {
    return pictureType == kIntraCoded ? typeI : pictureType == kPredictiveCoded ? typeP : typeB;
  }
};

const THeaderCodes& Codes() {
  static const THeaderCodes codes;
  return codes;
}

// Chroma weighs as in the record's buckets (a 6:1:1 Y:U:V average).
constexpr double kChromaWeight[4] = {1.0, 4.0 / 6, 2.0 / 6, 1.0 / 6};

// The slope a macroblock's choice is made at, as a share of the slope of
// the frame's threshold bucket (where the plain cut stops keeping codes).
// Tuned on the quality benchmark's streams: 0.5 gave 0.3 to 0.5 dB more
// than 1 at 85% of the rate, and as much or more at 50%; 0.25, 0.35 and 0.7
// gave less than 0.5.
constexpr double kLambdaShare = 0.5;

// Coarser scales tried for a macroblock, as multiples of its own.
constexpr double kScaleSteps[] = {1.5, 2.0, 3.0};

template <int N>
std::int64_t Width(const TPieces<N>& p) {
  std::int64_t bits = 0;
  for (int i = 0; i < p.count; ++i) bits += p.piece[i].width;
  return bits;
}

template <int N>
void Put(TBitStreamWriter& w, const TPieces<N>& p, int skip = -1) {
  for (int i = 0; i < p.count; ++i)
    if (i != skip) w.WriteBits(p.piece[i].raw, p.piece[i].width);
}

// coded_block_pattern_420 and _1 of a pattern of blocks by index.
inline std::uint32_t Cbp420(std::uint32_t pattern) {
  std::uint32_t v = 0;
  for (int i = 0; i < 6; ++i) v |= ((pattern >> i) & 1u) << (5 - i);
  return v;
}
inline std::uint32_t Cbp1(std::uint32_t pattern) { return (((pattern >> 6) & 1u) << 1) | ((pattern >> 7) & 1u); }

}  // namespace

TRequantSink::TRequantSink(TMPEGVideoTranscoder& t, TBitStreamWriter& w) : T(t), W(w), FMap(t.FRequantMap) {
  Codes();
}

const std::uint8_t* TRequantSink::RecordedBuckets(int ranked) {
  if (FMap == nullptr || ranked <= 0) return nullptr;
  const auto& events = FMap->Events();
  while (FMapEvent < events.size() && (events[FMapEvent].info & TCutMap::kKindMask) != TCutMap::kBlock) ++FMapEvent;
  if (FMapEvent >= events.size() || static_cast<int>(events[FMapEvent].info & 127u) != ranked ||
      FMapCode + ranked > FMap->Codes()) {
    FMap = nullptr;  // not the walk the record saw: nothing of it is used from here on
    return nullptr;
  }
  const std::uint8_t* b = FMap->Buckets() + FMapCode;
  ++FMapEvent;
  FMapCode += ranked;
  return b;
}

void TRequantSink::Bits(std::uint32_t raw, int width) {
  bool ok = true;
  switch (FPhase) {
    case Phase::Outside: W.WriteBits(raw, width); break;
    case Phase::SliceHeader: ok = FSliceHeader.Add(raw, width); break;
    case Phase::Address: ok = FMb.address.Add(raw, width); break;
    case Phase::Type: {
      FMb.type = {raw, width};
      // The flags from the same lists the walk read the code with.
      if (FPictureType == kIntraCoded) {
        FMb.typeValue = width == 1 ? vlc::kMbIntra : vlc::kMbIntra | vlc::kMbQuant;
      } else {
        const auto& table = FPictureType == kPredictiveCoded ? vlc::kMacroblockTypeP : vlc::kMacroblockTypeB;
        FMb.typeValue = width >= 1 && width <= 6 ? table[(raw << (6 - width)) & 63].value : 0;
      }
      FPhase = Phase::Modes;
      break;
    }
    case Phase::Modes: ok = FMb.modes.Add(raw, width); break;
    case Phase::Motion: ok = FMb.motion.Add(raw, width); break;
    case Phase::Cbp: ok = FMb.cbp.Add(raw, width); break;
    case Phase::Dc: ok = FBlock != nullptr && FBlock->dc.Add(raw, width); break;
    case Phase::Coefficients: FPending = {raw, width}; break;
  }
  if (!ok) Fail();
}

void TRequantSink::AcCode(const TAcCode& c) {
  if (!c.complete || FBlock == nullptr || FBlock->count >= 64) {
    Fail();
    return;
  }
  FBlock->code[FBlock->count] = {c.raw, c.width};
  FBlock->level[FBlock->count] = 0;
  FBlock->pos[FBlock->count] = 0;
  ++FBlock->count;
}

void TRequantSink::Level(int run, int level) {
  if (FBlock == nullptr || FBlock->count == 0) return;
  const int at = FPos + run;
  FBlock->level[FBlock->count - 1] = static_cast<std::int16_t>(level);
  FBlock->pos[FBlock->count - 1] = static_cast<std::uint8_t>(at & 63);
  FPos = at + 1;
}

void TRequantSink::FirstCoefficient(int level) {
  if (FBlock == nullptr || FBlock->count != 0) {
    Fail();
    return;
  }
  FBlock->code[0] = FPending;
  FBlock->level[0] = static_cast<std::int16_t>(level);
  FBlock->pos[0] = 0;
  FBlock->count = 1;
  FBlock->firstShort = true;
  FPos = 1;
}

void TRequantSink::CoefficientsBegin(TCoefKind kind) {
  FPhase = Phase::Coefficients;
  FPos = kind == TCoefKind::NonIntraB14 ? 0 : 1;
}

void TRequantSink::BlockBegin(int index, bool coded, bool intra) {
  if (index < 0 || index >= 8) {
    FBlock = nullptr;
    Fail();
    return;
  }
  FBlock = &FMb.block[index];
  FBlock->coded = coded;
  FBlock->firstShort = false;
  FBlock->count = 0;
  FBlock->dc.count = 0;
  FBlock->eob = {};
  FMb.blocks = index + 1;
  FPhase = intra ? Phase::Dc : Phase::Coefficients;
  FPos = 0;
}

void TRequantSink::QuantiserScale(int code) {
  FScaleCode = code;
  if (FPhase == Phase::SliceHeader) {
    FSliceQuantPiece = FSliceHeader.count - 1;
    return;
  }
  // The macroblock's own: its 5 bits were taken as a modes piece.
  if (FMb.modes.count == 0 || FMb.modes.piece[FMb.modes.count - 1].width != 5) {
    Fail();
    return;
  }
  --FMb.modes.count;
  FMb.quant = true;
  FMb.quantCode = code;
}

void TRequantSink::SliceBegin(std::uint32_t, int pictureType) {
  FPhase = Phase::SliceHeader;
  FPictureType = pictureType;
  FSliceHeader.count = 0;
  FSliceQuantPiece = -1;
  FHeaderPending = true;
  FHolding = false;
  FOutScale = 0;
}

void TRequantSink::MacroblockBegin() {
  if (FHolding) Finish();
  FMb.address.count = 0;
  FMb.modes.count = 0;
  FMb.motion.count = 0;
  FMb.cbp.count = 0;
  FMb.quant = false;
  FMb.blocks = 0;
  FMb.type = {};
  FMb.typeValue = 0;
  FBlock = nullptr;
  FHolding = true;
  FPhase = Phase::Address;
}

void TRequantSink::SliceEnd(bool ok) {
  if (!ok) Fail();
  if (FHolding && FClean) Finish();
  FHolding = false;
  if (FHeaderPending) {  // a slice without macroblocks
    Put(W, FSliceHeader);
    FHeaderPending = false;
  }
  FPhase = Phase::Outside;
}

std::uint32_t TRequantSink::OriginalPattern() const {
  std::uint32_t p = 0;
  for (int b = 0; b < FMb.blocks; ++b)
    if (FMb.block[b].coded) p |= 1u << b;
  return p;
}

bool TRequantSink::Settle(TRequantOption& o, bool free) const {
  const int flags = FMb.typeValue;
  const bool intra = (flags & vlc::kMbIntra) != 0;
  o.type = flags & ~vlc::kMbQuant;
  if (!intra) {
    if (o.pattern == 0) {
      // Nothing coded: a P macroblock without motion cannot say so (it
      // would have to become a skipped one); the others drop the pattern.
      if (FPictureType == kPredictiveCoded && !(flags & vlc::kMbMotionForward)) return false;
      o.type &= ~vlc::kMbPattern;
    } else if (T.FState.chroma_format == 1 && Cbp420(o.pattern) == 0) {
      return false;  // 4:2:0 has no code for an empty coded_block_pattern_420
    }
  }
  const bool blocks = intra || (o.type & vlc::kMbPattern);
  o.quant = blocks && !free && o.scaleCode != FOutScale;
  if (o.quant) o.type |= vlc::kMbQuant;
  const TTranscodeState& s = T.FState;
  o.dct = blocks && s.picture_structure == kFramePicture && s.frame_pred_frame_dct == 0;
  return o.type == flags || Codes().Types(FPictureType)[static_cast<std::size_t>(o.type & 31)].width > 0;
}

std::int64_t TRequantSink::HeaderBits(const TRequantOption& o) const {
  const THeaderCodes& codes = Codes();
  const int flags = FMb.typeValue;
  std::int64_t bits = Width(FMb.address) + Width(FMb.motion) + Width(FMb.modes);
  bits += o.type == flags ? FMb.type.width : codes.Types(FPictureType)[static_cast<std::size_t>(o.type & 31)].width;
  if (HadDct() && !o.dct) bits -= 1;
  if (o.quant) bits += 5;
  if (o.type & vlc::kMbPattern) {
    if ((flags & vlc::kMbPattern) && o.pattern == OriginalPattern())
      bits += Width(FMb.cbp);
    else
      bits += codes.cbp[Cbp420(o.pattern)].width + (T.FState.chroma_format == 2 ? 2 : 0);
  }
  const int eob = (flags & vlc::kMbIntra) && T.FState.intra_vlc_format == 1 ? 4 : 2;
  for (int b = 0; b < FMb.blocks; ++b)
    if ((o.pattern >> b) & 1u) bits += Width(FMb.block[b].dc) + eob;
  return bits;
}

void TRequantSink::WriteSliceHeader(int code) {
  for (int i = 0; i < FSliceHeader.count; ++i) {
    if (i == FSliceQuantPiece)
      W.WriteBits(static_cast<std::uint32_t>(code), 5);
    else
      W.WriteBits(FSliceHeader.piece[i].raw, FSliceHeader.piece[i].width);
  }
  FHeaderPending = false;
  FOutScale = code;
}

void TRequantSink::Write(const TRequantOption& o, bool plain) {
  const THeaderCodes& codes = Codes();
  const int flags = FMb.typeValue;
  if (FHeaderPending) WriteSliceHeader(o.scaleCode);
  Put(W, FMb.address);
  if (o.type == flags) {
    W.WriteBits(FMb.type.raw, FMb.type.width);
  } else {
    const TCodeBits t = codes.Types(FPictureType)[static_cast<std::size_t>(o.type & 31)];
    W.WriteBits(t.raw, t.width);
  }
  Put(W, FMb.modes, HadDct() && !o.dct ? FMb.modes.count - 1 : -1);
  if (o.quant) W.WriteBits(static_cast<std::uint32_t>(o.scaleCode), 5);
  if (o.type & (vlc::kMbPattern | vlc::kMbIntra)) FOutScale = o.scaleCode;
  Put(W, FMb.motion);
  if (o.type & vlc::kMbPattern) {
    if ((flags & vlc::kMbPattern) && o.pattern == OriginalPattern()) {
      Put(W, FMb.cbp);
    } else {
      const TCodeBits c = codes.cbp[Cbp420(o.pattern)];
      W.WriteBits(c.raw, c.width);
      if (T.FState.chroma_format == 2) W.WriteBits(Cbp1(o.pattern), 2);
    }
  }
  const bool intra = (flags & vlc::kMbIntra) != 0;
  const TDctEncoder& eob = intra && T.FState.intra_vlc_format == 1 ? codes.b15 : codes.b14;
  for (int b = 0; b < FMb.blocks; ++b) {
    if (!((o.pattern >> b) & 1u)) continue;
    const TCapturedBlock& k = FMb.block[b];
    Put(W, k.dc);
    for (int j = 0; j < o.count[b]; ++j) W.WriteBits(o.code[b][j].raw, o.code[b][j].width);
    if (plain)
      W.WriteBits(k.eob.raw, k.eob.width);
    else
      eob.PutEndOfBlock(W);
  }
}

void TRequantSink::Finish() {
  if (!FClean) return;
  const TTranscodeState& s = T.FState;
  const THeaderCodes& codes = Codes();
  const TCapturedMacroblock& mb = FMb;
  const int flags = mb.typeValue;
  const bool intra = (flags & vlc::kMbIntra) != 0;
  const bool pattern = (flags & vlc::kMbPattern) != 0;
  const int cf = s.chroma_format;

  if (!(intra || pattern) || cf < 1 || cf > 2 || FSliceQuantPiece < 0) {
    // No blocks (nothing to requantise, no quantiser to set), or a layout
    // this cut does not take apart: as it came.
    if (FHeaderPending)
      WriteSliceHeader(FSliceQuantPiece >= 0 ? static_cast<int>(FSliceHeader.piece[FSliceQuantPiece].raw) : 0);
    if ((intra || pattern) && !mb.quant && FOutScale != FScaleCode) {
      Fail();  // its blocks would be read at another scale
      return;
    }
    for (int b = 0; b < mb.blocks; ++b)
      if (mb.block[b].coded) RecordedBuckets(mb.block[b].count - (mb.block[b].firstShort ? 1 : 0));
    TRequantOption& o = FOptions[0];
    o.type = flags;
    o.quant = mb.quant;
    o.scaleCode = FScaleCode;  // its own, or the one in force
    o.dct = true;
    o.pattern = OriginalPattern();
    for (int b = 0; b < mb.blocks; ++b) {
      o.count[b] = mb.block[b].count;
      std::copy(mb.block[b].code, mb.block[b].code + mb.block[b].count, o.code[b]);
    }
    Write(o, true);
    return;
  }

  ++FCounts.macroblocks;
  const int qo = FScaleCode;
  const int threshold = T.FRequantThreshold;
  // The slope of the threshold's bucket: distortion per bit the frame's cut
  // gives up at the margin.
  const double lambda = kLambdaShare * std::exp2(threshold / static_cast<double>(rd::kBucketsPerOctave) - 6.0);
  const std::uint8_t* scan = kScan[s.alternate_scan & 1].data();
  const int scaleOld = QuantiserScaleOf(qo, s.q_scale_type);
  const bool free = FHeaderPending;  // the slice header takes the first scale
  auto matrixOf = [&](int b) -> const std::uint8_t* {
    return s.matrix[(b >= 4 && cf != 1 ? 2 : 0) + (intra ? 0 : 1)];
  };
  auto weightOf = [&](int b) { return b >= 4 ? kChromaWeight[cf & 3] : 1.0; };
  const int kk = intra ? 0 : 1;

  // Per code, for every option: its weight and its reconstruction; per
  // block, the energy of the reconstructions (what dropping all would cost).
  std::int32_t weightAt[8][64];
  std::int32_t recAt[8][64];
  double energy[8];
  for (int b = 0; b < mb.blocks; ++b) {
    const TCapturedBlock& k = mb.block[b];
    if (!k.coded) continue;
    const std::uint8_t* w = matrixOf(b);
    double e = 0;
    for (int j = 0; j < k.count; ++j) {
      weightAt[b][j] = w[scan[k.pos[j] & 63]];
      recAt[b][j] = Dequantise(k.level[j], weightAt[b][j], scaleOld, intra);
      e += static_cast<double>(recAt[b][j]) * recAt[b][j];
    }
    energy[b] = e;
  }

  // The plain cut: the ranked codes whose bucket reaches the threshold, as
  // the recorded cut keeps them.
  TRequantOption& plain = FOptions[0];
  plain.scaleCode = qo;
  plain.pattern = OriginalPattern();
  plain.distortion = 0;
  std::int64_t plainCodes = 0;
  std::int64_t droppedBits = 0;
  for (int b = 0; b < mb.blocks; ++b) {
    const TCapturedBlock& k = mb.block[b];
    plain.count[b] = 0;
    if (!k.coded) continue;
    const double weight = weightOf(b);
    const int first = k.firstShort ? 1 : 0;
    const int ranked = k.count - first;
    std::uint8_t bucketsHere[64];
    const std::uint8_t* buckets = RecordedBuckets(ranked);
    if (buckets == nullptr) {
      std::uint8_t widths[64];
      std::uint64_t dist[64];
      for (int j = 0; j < ranked; ++j) {
        const int idx = j + first;
        widths[j] = static_cast<std::uint8_t>(k.code[idx].width);
        const std::uint64_t level =
            static_cast<std::uint64_t>(std::min(std::abs(static_cast<int>(k.level[idx])), 255));
        const std::uint64_t v =
            (2 * level + static_cast<std::uint64_t>(kk)) * static_cast<std::uint64_t>(weightAt[b][idx]);
        dist[j] = v * v;
      }
      const int minKeep = (!intra && !k.firstShort) ? 1 : 0;
      rd::BlockBuckets(widths, dist, (scaleOld / 32.0) * (scaleOld / 32.0) * weight, ranked, minKeep, bucketsHere,
                       FJunkBits);
      buckets = bucketsHere;
    }
    int keep = first;
    while (keep < k.count && buckets[keep - first] >= threshold) ++keep;
    for (int j = 0; j < keep; ++j) {
      plain.code[b][j] = k.code[j];
      plainCodes += k.code[j].width;
    }
    plain.count[b] = keep;
    for (int j = keep; j < k.count; ++j) {
      const double r = recAt[b][j];
      plain.distortion += r * r * weight;
      droppedBits += k.code[j].width;
    }
  }
  Settle(plain, free);  // always writable: the pattern is the input's
  plain.bits = HeaderBits(plain) + plainCodes;
  // What the recorded cut writes for this macroblock, the bank's measure.
  std::int64_t reference = Width(mb.address) + Width(mb.motion) + Width(mb.modes) + mb.type.width +
                           (mb.quant ? 5 : 0) + Width(mb.cbp) - droppedBits;
  for (int b = 0; b < mb.blocks; ++b) {
    const TCapturedBlock& k = mb.block[b];
    if (!k.coded) continue;
    reference += Width(k.dc) + k.eob.width;
    for (int j = 0; j < k.count; ++j) reference += k.code[j].width;
  }

  // Coarser scales, finest first: the steps, and the one the output
  // already holds.
  std::int32_t candidates[std::size(kScaleSteps) + 1];
  int candidateCount = 0;
  auto addCandidate = [&](int code) {
    if (code <= qo || code > 31) return;
    for (int i = 0; i < candidateCount; ++i)
      if (candidates[i] == code) return;
    candidates[candidateCount++] = code;
  };
  for (double step : kScaleSteps) {
    const double want = scaleOld * step;
    int code = qo + 1;
    while (code < 31 && QuantiserScaleOf(code, s.q_scale_type) < want) ++code;
    addCandidate(code);
  }
  if (!free) addCandidate(FOutScale);
  const bool forced = T.FRequantForcedScale > 0;
  if (forced) {
    candidateCount = 0;
    addCandidate(std::min(T.FRequantForcedScale, 31));
  }
  std::sort(candidates, candidates + candidateCount);

  const TDctEncoder& enc = intra && s.intra_vlc_format == 1 ? codes.b15 : codes.b14;
  const std::int64_t allowed = reference + FBank;
  int best = 0;
  auto cost = [&](const TRequantOption& o) { return o.distortion + lambda * static_cast<double>(o.bits); };
  double previous = cost(plain);
  for (int c = 0; c < candidateCount; ++c) {
    // Two buffers past the plain cut: the best so far is not written over.
    const int slot = best == 1 ? 2 : 1;
    TRequantOption& cand = FOptions[slot];
    cand.scaleCode = candidates[c];
    cand.pattern = 0;
    cand.distortion = 0;
    const int scaleNew = QuantiserScaleOf(cand.scaleCode, s.q_scale_type);
    std::int64_t codeBits = 0;
    for (int b = 0; b < mb.blocks; ++b) {
      const TCapturedBlock& k = mb.block[b];
      cand.count[b] = 0;
      if (!k.coded) continue;
      const double weight = weightOf(b);
      // Requantised levels; runs close up over the ones that become zero.
      std::int32_t recNew[64];
      std::uint8_t source[64];
      std::uint8_t widths[64];
      std::uint64_t dist[64];
      std::uint8_t buckets[64];
      int n = 0;
      int last = intra ? 0 : -1;
      for (int j = 0; j < k.count; ++j) {
        const int wt = weightAt[b][j];
        const int rec = recAt[b][j];
        const int q = RequantisedMagnitude(rec < 0 ? -rec : rec, wt, scaleNew, intra);
        if (q == 0) continue;
        const int l = k.level[j] < 0 ? -q : q;
        const int run = k.pos[j] - last - 1;
        last = k.pos[j];
        std::uint32_t raw = 0;
        const int width = enc.Code(run, l, !intra && n == 0, raw);
        cand.code[b][n] = {raw, width};
        recNew[n] = Dequantise(l, wt, scaleNew, intra);
        source[n] = static_cast<std::uint8_t>(j);
        widths[n] = static_cast<std::uint8_t>(width);
        const std::uint64_t v = static_cast<std::uint64_t>(2 * q + kk) * static_cast<std::uint64_t>(wt);
        dist[n] = v * v;
        ++n;
      }
      int keep = n;
      if (n > 0) {
        rd::BlockBuckets(widths, dist, (scaleNew / 32.0) * (scaleNew / 32.0) * weight, n, 0, buckets, FJunkBits);
        keep = 0;
        while (keep < n && buckets[keep] >= threshold) ++keep;
      }
      // The error against the input's reconstruction, coefficient by
      // coefficient: a kept one by its new value, any other whole.
      double e = energy[b];
      for (int m = 0; m < keep; ++m) {
        const double r = recAt[b][source[m]];
        const double d = r - recNew[m];
        e += d * d - r * r;
        codeBits += widths[m];
      }
      cand.distortion += e * weight;
      cand.count[b] = keep;
      if (intra || keep > 0) cand.pattern |= 1u << b;
    }
    if (!Settle(cand, free)) continue;
    cand.bits = HeaderBits(cand) + codeBits;
    const double now = cost(cand);
    const TRequantOption& current = FOptions[best];
    const bool fits = cand.bits <= allowed;
    const bool currentFits = current.bits <= allowed;
    // The least cost among the options within the bank; if none is, the
    // fewest bits.
    if (forced || (fits ? (!currentFits || now < cost(current)) : (!currentFits && cand.bits < current.bits)))
      best = slot;
    // The cost falls to one scale and rises after it: past the turn, the
    // coarser scales cost more still.
    if (now > previous && best != slot) break;
    previous = now;
  }
  const TRequantOption& o = FOptions[best];
  FBank += reference - o.bits;
  if (best != 0) ++FCounts.requantised;
  Write(o, best == 0);
}

}  // namespace sv::transcode
