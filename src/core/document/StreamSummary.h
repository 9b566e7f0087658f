#pragma once
// The stream as a whole: what it is (size, rate, profile, scan), how many
// pictures of each type and how many groups it holds, how long it lasts and
// at what rate it runs. One pass over the packets; safe on files of any size.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sv {

class TByteSource;
class TPictureTableBuilder;

// The values of one sequence that the buffer and the level depend on (the
// sequence header with its extension).
struct TSequenceParams {
  std::int64_t offset = -1;        // its sequence header
  std::int64_t firstPicture = 0;   // its first picture, coded order
  std::int32_t width = 0, height = 0;
  double frameRate = 0;
  std::int32_t profileAndLevel = 0;
  std::int32_t chromaFormat = 1;
  bool mpeg2 = false, progressive = true, lowDelay = false;
  std::int64_t nominalBitRate = 0, vbvBufferBits = 0;
  // A sequence header whose values differ from the one in force, with no
  // sequence_end_code before it (the standard allows only the matrices to
  // change): what changed.
  std::string changedWithoutEnd;
  bool SameValues(const TSequenceParams& o) const {
    return width == o.width && height == o.height && frameRate == o.frameRate &&
           profileAndLevel == o.profileAndLevel && chromaFormat == o.chromaFormat && mpeg2 == o.mpeg2 &&
           progressive == o.progressive && lowDelay == o.lowDelay && nominalBitRate == o.nominalBitRate &&
           vbvBufferBits == o.vbvBufferBits;
  }
};

struct TStreamSummary {
  std::int64_t fileSize = 0;
  bool hasSequenceHeader = false;
  bool mpeg2 = false;  // a sequence extension follows the sequence header
  std::int32_t width = 0, height = 0;
  std::int32_t aspectRatioCode = 0;
  std::string displayAspect;  // "4:3", "16:9", "2.21:1", "square samples"
  std::int32_t frameRateCode = 0;
  double frameRate = 0;  // with frame_rate_extension_n/d
  std::int32_t profileAndLevel = 0;
  std::string profile, level;
  std::int32_t chromaFormat = 0;
  std::string chroma;  // "4:2:0", "4:2:2", "4:4:4"
  bool progressiveSequence = false;
  std::string scan;  // "progressive", "interlaced, top field first", ...
  // Frames: a pair of field pictures counts once, by its first field's type.
  std::int64_t pictures = 0, picturesI = 0, picturesP = 0, picturesB = 0;
  std::int64_t fieldPictures = 0;  // coded pictures that are single fields
  std::int64_t repeatFirstField = 0;
  std::int64_t gops = 0, closedGops = 0, brokenLinks = 0;
  std::int64_t sequenceHeaders = 0;
  // bit_rate_value (with its extension) x 400; 0 when none was read.
  std::int64_t nominalBitRate = 0;
  // vbv_buffer_size_value (with its extension) x 16384 bits; low_delay.
  std::int64_t vbvBufferBits = 0;
  bool lowDelay = false;
  // Every sequence, in order (a new one after each sequence_end_code, or
  // where a repeated header's values change); the fields above are the
  // first one's.
  std::vector<TSequenceParams> sequences;
  double duration = 0;         // pictures / frame rate
  double measuredBitRate = 0;  // file size x 8 / duration
};

// One line for a status bar: "720 x 576, 25 fps, MPEG-2 Main@Main 4:2:0,
// interlaced, top field first | 1500 pictures (I 125, P 375, B 1000), 125
// GOPs (125 closed) | 60.000 s | 8.00 Mbit/s (nominal 9.00)".
std::string SummaryLine(const TStreamSummary& s);

// Scans the whole file. progress (optional) gets the bytes scanned so far
// and may stop the scan by returning false. False after a read error.
bool SummariseStream(const TByteSource& file, TStreamSummary& summary,
                     const std::function<bool(std::int64_t)>& progress = {});

// The same, stopping after maxPackets packets (-1: all); every packet also
// goes to pictures when given (the graph's table, made in the same pass).
bool SummariseStream(const TByteSource& file, TStreamSummary& summary, const std::function<bool(std::int64_t)>& progress,
                     std::int64_t maxPackets, TPictureTableBuilder* pictures = nullptr);

// The header values (size, rate, profile, nominal bit rate, scan) from the
// first packets: quick on a file of any size; the counts and durations
// cover only those packets. False when no sequence header was found.
bool SummariseHead(const TByteSource& file, TStreamSummary& summary);

}  // namespace sv
