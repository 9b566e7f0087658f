#pragma once
// Shared helpers of the transrate tests: ffmpeg as the outside oracle and a
// driver run that collects its output.
#include <cstdint>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "transrate/MPEG2VideoTransrateClass.h"

namespace sv::test {

// What a transrated copy declares, written here from the standard's bit
// places: bit_rate_value (18 bits, 64 bits into the sequence header) and
// bit_rate_extension (12 bits, 51 bits into the sequence extension) say the
// rate in units of 400 bit/s rounded up; vbv_delay (16 bits, 45 bits into
// the picture header) says 0xFFFF.
inline std::vector<std::uint8_t> Declared(std::vector<std::uint8_t> b, std::int64_t rate) {
  const std::uint32_t units = static_cast<std::uint32_t>((rate + 399) / 400);
  auto put = [&](std::size_t bit, int width, std::uint32_t v) {
    for (int k = 0; k < width; ++k) {
      const std::size_t at = bit + static_cast<std::size_t>(k);
      const auto mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
      if ((v >> (width - 1 - k)) & 1)
        b[at / 8] |= mask;
      else
        b[at / 8] &= static_cast<std::uint8_t>(~mask);
    }
  };
  for (std::size_t i = 0; i + 8 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0xB3) put(i * 8 + 64, 18, units & 0x3FFFF);
    if (b[i + 3] == 0xB5 && b[i + 4] >> 4 == 1) put(i * 8 + 51, 12, units >> 18);
    if (b[i + 3] == 0x00) put(i * 8 + 45, 16, 0xFFFF);
  }
  return b;
}

// What ffmpeg prints on stderr while decoding path with -v error (empty for a
// clean stream).
inline std::string FfmpegDecodeErrors(const std::string& path) {
  auto r = Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null -");
  return r.err + (r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode));
}

// Number of pictures ffmpeg decodes from path.
inline long FfmpegFrameCount(const std::string& path) {
  auto r = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
               ShellQuote(path));
  return r.exitCode == 0 ? std::stol(r.out) : -1;
}

struct OutFrame {
  std::vector<std::uint8_t> bytes;
  std::int32_t type;
};

struct TransrateRun {
  std::vector<std::uint8_t> out;
  std::vector<OutFrame> frames;
  std::vector<TTransrateGroupInfo> groups;
  std::int64_t framesIn = 0, framesOut = 0;
  double fps = 0;
  std::int64_t overBudgetGroups = 0;
};

// ffmpeg's MD5 of every decoded picture of path, one line per picture.
inline std::string FfmpegFrameHashes(const std::string& path) {
  auto r = Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f framemd5 - | grep -v '^#'");
  return r.out;
}

inline TransrateRun Transrate(const std::vector<std::uint8_t>& in, std::int32_t bitrate, std::size_t piece = 0x200000,
                              TTransrateMethod method = TTransrateMethod::RateDistortion, std::int32_t threads = 1) {
  TransrateRun run;
  TMPEG2VideoTransrateClass t;
  t.SetMethod(method);
  t.SetThreads(threads);
  t.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* d, std::int32_t n, std::int32_t type) {
    run.out.insert(run.out.end(), d, d + n);
    run.frames.push_back({std::vector<std::uint8_t>(d, d + n), type});
    return S_OK;
  });
  t.SetGroupFunctionObj([&](const TTransrateGroupInfo& g) { run.groups.push_back(g); });
  t.SetMaxOutputBitrate(bitrate);
  for (std::size_t pos = 0; pos < in.size(); pos += piece) {
    const std::size_t n = std::min(piece, in.size() - pos);
    t.AddData(in.data() + pos, static_cast<std::int32_t>(n));
  }
  t.Flush();
  run.framesIn = t.FramesIn();
  run.framesOut = t.FramesOut();
  run.fps = t.FPS();
  run.overBudgetGroups = t.OverBudgetGroups();
  return run;
}

inline TransrateRun TransrateRank(const std::vector<std::uint8_t>& in, std::int32_t bitrate,
                                  std::size_t piece = 0x200000) {
  return Transrate(in, bitrate, piece, TTransrateMethod::Rank);
}

// Number of slice start codes (00 00 01 01..AF) in bytes.
inline long CountSlices(const std::vector<std::uint8_t>& b) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 1 && b[i + 3] <= 0xAF) ++n;
  return n;
}


// Collects bits given as text ("0110 1"; spaces ignored) or as values.
class Bits {
 public:
  Bits& operator()(const std::string& text) {
    for (char c : text)
      if (c == '0' || c == '1') bits_.push_back(c == '1');
    return *this;
  }
  Bits& operator()(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  Bits& StartCode(std::uint8_t code) {
    while (bits_.size() % 8) bits_.push_back(false);
    return (*this)(0x000001, 24)(code, 8);
  }
  std::vector<std::uint8_t> Done() {
    while (bits_.size() % 8) bits_.push_back(false);
    std::vector<std::uint8_t> b(bits_.size() / 8);
    for (std::size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) b[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return b;
  }

 private:
  std::vector<bool> bits_;
};

// Sequence header and extension of a 32x16 4:2:0 progressive sequence at 25
// frames per second, then a picture header and picture coding extension.
inline void Headers(Bits& b, int pictureType) {
  b.StartCode(0xB3)(32, 12)(16, 12)(1, 4)(3, 4)(0x3FFFF, 18)("1")(112, 10)("0")("0")("0");
  b.StartCode(0xB5)(1, 4)(0x48, 8)("1")(1, 2)(0, 2)(0, 2)(0, 12)("1")(0, 8)("0")(0, 2)(0, 5);
  b.StartCode(0xB8)(0, 25)("1")("0")(0, 5);
  b.StartCode(0x00)(0, 10)(pictureType, 3)(0xFFFF, 16);
  if (pictureType == 2) b("0")("111");
  b("0");
  // f_codes 1 (forward) / 15, dc precision 0, frame picture, frame_pred_frame_dct 1.
  b.StartCode(0xB5)(8, 4)(pictureType == 2 ? 1 : 15, 4)(pictureType == 2 ? 1 : 15, 4)(15, 4)(15, 4)(0, 2)(
      3, 2)("0")("1")("0")("0")("0")("0")("0")("1")("1")("0");
}

}  // namespace sv::test
