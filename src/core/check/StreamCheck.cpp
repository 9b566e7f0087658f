#include "check/StreamCheck.h"

#include "bitstream/StringUtils.h"
#include "check/BufferModel.h"
#include "check/LevelLimits.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"

namespace sv {

std::vector<TCheckProblem> CheckStream(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options) {
  std::vector<TCheckProblem> out = CheckLevel(summary);
  std::vector<TCheckProblem> buffer = CheckBuffer(summary, table, options);
  out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

std::vector<TCheckProblem> CheckBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options) {
  std::vector<TCheckProblem> out;
  TBufferSettings settings;
  settings.bitRate = options.bitRate > 0 ? options.bitRate : static_cast<double>(summary.nominalBitRate);
  settings.bufferBits = options.bufferBits > 0 ? options.bufferBits : static_cast<double>(summary.vbvBufferBits);
  settings.frameRate = summary.frameRate;
  settings.lowDelay = summary.lowDelay;
  if (settings.bitRate <= 0 || settings.bufferBits <= 0) {
    out.push_back({"warning", "vbv-parameters", -1, -1,
                   "The stream declares no bit rate or buffer size: the buffer cannot be checked."});
    return out;
  }
  const TBufferReport r = RunBufferModel(BufferPictures(table, summary.progressiveSequence), settings);
  for (const TBufferUnderflow& u : r.underflows) {
    const TPictureEntry& e = table[u.picture];
    const double bits = static_cast<double>((e.Size() + e.Lead()) * 8);
    if (bits > settings.bufferBits) {
      out.push_back({"error", "vbv-underflow", static_cast<std::int64_t>(u.picture), e.offset,
                     Format("Picture %lld (%c) is larger than the buffer: %.0f bits with its headers, the buffer holds "
                            "%.0f.",
                            static_cast<long long>(u.picture), PictureTypeLetter(e.type), bits, settings.bufferBits)});
      continue;
    }
    out.push_back({"error", "vbv-underflow", static_cast<std::int64_t>(u.picture), e.offset,
                   Format("Picture %lld (%c) is not all in the buffer at its decoding time %.3f s: %.0f bits short "
                          "at %.0f bit/s with a %.0f-bit buffer.",
                          static_cast<long long>(u.picture), PictureTypeLetter(e.type), u.time, u.bitsShort,
                          settings.bitRate, settings.bufferBits)});
  }
  return out;
}

}  // namespace sv
