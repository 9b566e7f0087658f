#include "document/StreamSummary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"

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

// The picture coding extension after a picture header: false when none.
bool PictureCodingExtensionAt(const TByteSource& file, std::int64_t offset, TPictureCodingExtension& pce) {
  std::uint8_t buf[2048 + 16] = {};
  const std::int64_t n = file.ReadAt(offset, buf, 2048);
  if (n < 12) return false;
  TBitStream3 bs;
  if (bs.SetData(buf, static_cast<std::int32_t>(n)) != 0) return false;
  TPictureHeader ph;
  if (!Parse_picture_header(bs, ph)) return false;
  for (std::int64_t i = bs.BytePos(); i + 5 < n; ++i) {
    if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1) continue;
    if (buf[i + 3] != 0xB5 || (buf[i + 4] >> 4) != kPictureCodingExtensionId) return false;
    TBitStream3 e;
    e.SetData(buf + i, static_cast<std::int32_t>(n - i));
    return Parse_picture_coding_extension(e, pce);
  }
  return false;
}

// The sequence header at offset with its extension; false when it cannot
// be read.
bool ReadSequence(const TByteSource& file, std::int64_t offset, TSequenceParams& q, std::int32_t& aspect,
                  std::int32_t& rateCode) {
  // The header with both matrices and its extension fit in 1 KiB.
  std::vector<std::uint8_t> buf(1024 + 16, 0);
  const std::int64_t n = file.ReadAt(offset, buf.data(), buf.size() - 16);
  TBitStream3 bs;
  TSequenceHeader sh;
  std::int32_t headerBytes = 0;
  if (n < 12 || bs.SetData(buf.data(), static_cast<std::int32_t>(n)) != 0 ||
      !Parse_sequence_header(bs, sh, headerBytes))
    return false;
  q = TSequenceParams{};
  q.offset = offset;
  q.width = static_cast<std::int32_t>(sh.horizontal_size_value);
  q.height = static_cast<std::int32_t>(sh.vertical_size_value);
  aspect = static_cast<std::int32_t>(sh.aspect_ratio_information);
  rateCode = static_cast<std::int32_t>(sh.frame_rate_code);
  q.frameRate = FrameRateFromCode(rateCode);
  std::int64_t bitRate = sh.bit_rate_value;
  std::int64_t vbv = sh.vbv_buffer_size_value;
  for (std::int64_t i = std::max(headerBytes, 12); i + 10 <= n; ++i) {
    if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1) continue;
    if (buf[i + 3] == 0xB5 && (buf[i + 4] >> 4) == kSequenceExtensionId) {
      TBitStream3 e;
      TSequenceExtension se;
      e.SetData(buf.data() + i, static_cast<std::int32_t>(n - i));
      if (Parse_sequence_extension(e, se)) {
        q.mpeg2 = true;
        q.profileAndLevel = se.profile_and_level_indication;
        q.chromaFormat = se.chroma_format;
        q.progressive = se.progressive_sequence != 0;
        q.width |= se.horizontal_size_extension << 12;
        q.height |= se.vertical_size_extension << 12;
        bitRate |= static_cast<std::int64_t>(se.bit_rate_extension) << 18;
        vbv |= static_cast<std::int64_t>(se.vbv_buffer_size_extension) << 10;
        q.lowDelay = se.low_delay != 0;
        q.frameRate = q.frameRate * (se.frame_rate_extension_n + 1) / (se.frame_rate_extension_d + 1);
      }
    }
    break;
  }
  q.nominalBitRate = bitRate * 400;
  q.vbvBufferBits = vbv * 16384;
  return true;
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
      TSequenceParams q;
      std::int32_t aspect = 0, rateCode = 0;
      if (!ReadSequence(file, pack.Offset, q, aspect, rateCode)) return true;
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
      std::uint8_t buf[16 + 16] = {};
      const std::int64_t n = file.ReadAt(pack.Offset, buf, 16);
      TBitStream3 bs;
      TGOPHeader gop;
      if (n >= 8 && bs.SetData(buf, static_cast<std::int32_t>(n)) == 0 && Parse_GOP_header(bs, gop)) {
        ++s.gops;
        s.closedGops += gop.closed_gop != 0;
        s.brokenLinks += gop.broken_link != 0;
        if (pictures) pictures->Gop(length, gop.closed_gop != 0, gop.broken_link != 0);
      } else if (pictures) {
        pictures->OtherPacket(length);
      }
      return true;
    }
    if (pack.StartCode != kPictureStartCode) {
      if (pictures) pictures->OtherPacket(length);
      return true;
    }
    ++coded;
    TPictureCodingExtension pce{};
    const bool hasExtension = PictureCodingExtensionAt(file, pack.Offset, pce);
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
