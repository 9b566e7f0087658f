#include "document/StreamSummary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"
#include "syntax/StreamState.h"

namespace sv {

namespace {

// Table 6-3.
std::string DisplayAspect(std::int32_t code) {
  switch (code) {
    case 1: return "square samples";
    case 2: return "4:3";
    case 3: return "16:9";
    case 4: return "2.21:1";
    default: return "reserved";
  }
}

// Tables 8-2 and 8-3 (escape bit 0); other values as they are.
void ProfileAndLevel(std::int32_t pl, std::string& profile, std::string& level) {
  static const char* const kProfiles[8] = {"reserved", "High",   "Spatially Scalable", "SNR Scalable",
                                           "Main",     "Simple", "reserved",           "reserved"};
  if (pl & 0x80) {
    profile = "escape";
    // 4:2:2 and Multi-view profile code points (Table 8-1 escape values).
    switch (pl) {
      case 0x82:
        profile = "4:2:2";
        level = "High";
        return;
      case 0x85:
        profile = "4:2:2";
        level = "Main";
        return;
      case 0x8A:
        profile = "Multi-view";
        level = "High";
        return;
      case 0x8B:
        profile = "Multi-view";
        level = "High 1440";
        return;
      case 0x8D:
        profile = "Multi-view";
        level = "Main";
        return;
      case 0x8E:
        profile = "Multi-view";
        level = "Low";
        return;
      default: level = "escape"; return;
    }
  }
  profile = kProfiles[(pl >> 4) & 7];
  switch (pl & 15) {
    case 4: level = "High"; break;
    case 6: level = "High 1440"; break;
    case 8: level = "Main"; break;
    case 10: level = "Low"; break;
    default: level = "reserved"; break;
  }
}

// The sequence in force as the summary keeps it.
TSequenceParams ParamsOf(const syntax::TSequenceInForce& q, std::int64_t offset) {
  TSequenceParams p;
  p.offset = offset;
  p.width = q.width;
  p.height = q.height;
  p.frameRate = q.frameRate;
  p.mpeg2 = q.mpeg2;
  // Without an extension these are MPEG-1's: 4:2:0, progressive, no profile.
  p.profileAndLevel = q.profileAndLevel;
  p.chromaFormat = q.chromaFormat;
  p.progressive = q.progressive;
  p.lowDelay = q.lowDelay;
  p.nominalBitRate = q.nominalBitRate;
  p.vbvBufferBits = q.vbvBufferBits;
  return p;
}

// What differs between two sequences' values, in words.
std::string SequenceChange(const TSequenceParams& a, const TSequenceParams& b) {
  std::string out;
  auto add = [&](bool differs, const std::string& what) {
    if (!differs) return;
    if (!out.empty()) out += ", ";
    out += what;
  };
  add(a.width != b.width || a.height != b.height,
      Format("size %d x %d to %d x %d", a.width, a.height, b.width, b.height));
  add(a.frameRate != b.frameRate, Format("frame rate %.3f to %.3f", a.frameRate, b.frameRate));
  add(a.nominalBitRate != b.nominalBitRate,
      Format("bit rate %lld to %lld bit/s", static_cast<long long>(a.nominalBitRate),
             static_cast<long long>(b.nominalBitRate)));
  add(a.vbvBufferBits != b.vbvBufferBits,
      Format("buffer %lld to %lld bits", static_cast<long long>(a.vbvBufferBits),
             static_cast<long long>(b.vbvBufferBits)));
  add(a.profileAndLevel != b.profileAndLevel,
      Format("profile_and_level_indication 0x%02X to 0x%02X", a.profileAndLevel, b.profileAndLevel));
  add(a.chromaFormat != b.chromaFormat, Format("chroma_format %d to %d", a.chromaFormat, b.chromaFormat));
  add(a.progressive != b.progressive, "progressive_sequence");
  add(a.lowDelay != b.lowDelay, "low_delay");
  add(a.mpeg2 != b.mpeg2, "the sequence extension");
  return out;
}

}  // namespace

bool SummariseHead(const TByteSource& file, TStreamSummary& s) {
  // A stream's first packets are its sequence header and extension.
  SummariseStream(file, s, {}, 16);
  return s.hasSequenceHeader;
}

bool SummariseStream(const TByteSource& file, TStreamSummary& s, const std::function<bool(std::int64_t)>& progress) {
  return SummariseStream(file, s, progress, -1);
}

bool SummariseStream(const TByteSource& file, TStreamSummary& s, const std::function<bool(std::int64_t)>& progress,
                     std::int64_t maxPackets, TPictureTableBuilder* pictures) {
  s = TStreamSummary{};
  s.fileSize = std::max<std::int64_t>(file.Size(), 0);
  bool firstPicture = true;
  bool secondField = false;  // the previous picture was a first field
  bool afterEnd = false;     // a sequence_end_code since the last sequence header
  std::int64_t coded = 0;    // pictures so far
  std::int64_t lastProgress = 0;
  bool stopped = false;
  std::int64_t packets = 0;
  syntax::TStreamState state;
  // A head needs the first bytes only.
  const std::int64_t readSize = maxPackets >= 0 ? std::int64_t{256} << 10 : kWholeFileReadSize;
  const bool ok = ScanPackets(file, 0, readSize, [&](const TPackInfo& pack, std::int64_t length) {
    if (maxPackets >= 0 && packets++ >= maxPackets) return false;
    if (progress && pack.Offset - lastProgress >= (16 << 20)) {
      lastProgress = pack.Offset;
      if (!progress(pack.Offset)) {
        stopped = true;
        return false;
      }
    }
    if (pack.StartCode == kSequenceEndCode) {
      afterEnd = true;
      if (pictures) pictures->OtherPacket(length);
      return true;
    }
    if (pack.StartCode == kSequenceHeaderCode) {
      ++s.sequenceHeaders;
      if (pictures) pictures->SequenceHeader(length);
      ApplyPacketHead(state, pack);
      TSequenceParams q = ParamsOf(state.Sequence(), pack.Offset);
      const std::int32_t aspect = state.Sequence().aspect_ratio_information;
      const std::int32_t rateCode = state.Sequence().frame_rate_code;
      q.firstPicture = coded;
      if (s.sequences.empty() || afterEnd) {
        s.sequences.push_back(q);
      } else if (!q.SameValues(s.sequences.back())) {
        q.changedWithoutEnd = SequenceChange(s.sequences.back(), q);
        s.sequences.push_back(q);
      }
      afterEnd = false;
      if (s.hasSequenceHeader) return true;
      s.hasSequenceHeader = true;
      s.width = q.width;
      s.height = q.height;
      s.aspectRatioCode = aspect;
      s.displayAspect = DisplayAspect(aspect);
      s.frameRateCode = rateCode;
      s.frameRate = q.frameRate;
      s.mpeg2 = q.mpeg2;
      s.chromaFormat = q.chromaFormat;
      static const char* const kChroma[4] = {"reserved", "4:2:0", "4:2:2", "4:4:4"};
      s.chroma = kChroma[q.chromaFormat & 3];
      s.progressiveSequence = q.progressive;
      if (q.mpeg2) {
        s.profileAndLevel = q.profileAndLevel;
        ProfileAndLevel(s.profileAndLevel, s.profile, s.level);
      }
      s.lowDelay = q.lowDelay;
      s.nominalBitRate = q.nominalBitRate;
      s.vbvBufferBits = q.vbvBufferBits;
      s.scan = s.progressiveSequence ? "progressive" : "interlaced";
      if (pictures) pictures->SetTiming(s.frameRate, s.progressiveSequence);
      return true;
    }
    if (pack.StartCode == kGroupStartCode) {
      const TGOPHeader& gop = pack.GOPHeader;
      ++s.gops;
      s.closedGops += gop.closed_gop != 0;
      s.brokenLinks += gop.broken_link != 0;
      if (pictures) pictures->Gop(length, gop.closed_gop != 0, gop.broken_link != 0);
      return true;
    }
    if (pack.StartCode != kPictureStartCode) {
      if (pictures) pictures->OtherPacket(length);
      return true;
    }
    ++coded;
    ApplyPacketHead(state, pack);
    const bool hasExtension = state.Picture().hasCodingExtension;
    const TPictureCodingExtension& pce = state.Picture().codingExtension;
    if (pictures)
      pictures->Picture(pack.Offset, length, pack.PictureHeader.picture_coding_type,
                        pack.PictureHeader.temporal_reference, hasExtension ? &pce : nullptr,
                        pack.PictureHeader.vbv_delay);
    const bool field = hasExtension && pce.picture_structure != kFramePicture;
    if (hasExtension && firstPicture && !s.progressiveSequence)
      s.scan = std::string("interlaced, ") + (pce.top_field_first ? "top field first" : "bottom field first");
    if (hasExtension && field && firstPicture && !s.progressiveSequence)
      s.scan = std::string("interlaced, field pictures, ") +
               (pce.picture_structure == kTopField ? "top field first" : "bottom field first");
    firstPicture = false;
    if (hasExtension && pce.repeat_first_field) ++s.repeatFirstField;
    if (field) ++s.fieldPictures;
    if (field && secondField) {  // the second field of a pair: the frame is counted
      secondField = false;
      return true;
    }
    secondField = field;
    ++s.pictures;
    switch (pack.PictureHeader.picture_coding_type) {
      case kIntraCoded: ++s.picturesI; break;
      case kPredictiveCoded: ++s.picturesP; break;
      case kBidirectionallyCoded: ++s.picturesB; break;
      default: break;
    }
    return true;
  });
  if (pictures) pictures->Finish();
  if (s.frameRate > 0) s.duration = static_cast<double>(s.pictures) / s.frameRate;
  if (s.duration > 0) s.measuredBitRate = static_cast<double>(s.fileSize) * 8 / s.duration;
  return ok && !stopped;
}

std::string SummaryLine(const TStreamSummary& s) {
  if (!s.hasSequenceHeader) return "no sequence header";
  std::string line = Format("%d x %d, %s, %.3g fps, ", s.width, s.height, s.displayAspect.c_str(), s.frameRate);
  line += s.mpeg2 ? "MPEG-2 " + s.profile + "@" + s.level + " " + s.chroma : std::string("MPEG-1");
  line += ", " + s.scan;
  line +=
      Format(" | %lld pictures (I %lld, P %lld, B %lld), %lld GOPs (%lld closed)", static_cast<long long>(s.pictures),
             static_cast<long long>(s.picturesI), static_cast<long long>(s.picturesP),
             static_cast<long long>(s.picturesB), static_cast<long long>(s.gops), static_cast<long long>(s.closedGops));
  line += Format(" | %.3f s | %.2f Mbit/s", s.duration, s.measuredBitRate / 1e6);
  if (s.nominalBitRate > 0) line += Format(" (nominal %.2f)", static_cast<double>(s.nominalBitRate) / 1e6);
  return line;
}

}  // namespace sv
