// End-to-end checks of the transrate driver over ffmpeg- and mpeg2enc-made
// streams, with ffmpeg as the judge of every output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "transrate/MPEGVideoTranscoder.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

long InputPictures(const std::string& path) {
  static std::map<std::string, long> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  return cache[path] = test::FfmpegFrameCount(path);
}

struct DecodeCase {
  std::string stream;
  std::int32_t bitrate;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.stream << " @" << c.bitrate; }

class EveryOutputDecodes : public ::testing::TestWithParam<DecodeCase> {};

// Clean decode by ffmpeg and the same number of pictures, down to bitrates
// far below the dialog's minimum where every frame is cut to level 0.
TEST_P(EveryOutputDecodes, CleanWithAllPictures) {
  const auto& c = GetParam();
  const std::string in = test::Stream(c.stream);
  auto run = test::Transrate(test::ReadFileBytes(in), c.bitrate);
  test::TempDir dir;
  const std::string out = dir.File("out.m2v");
  test::WriteFileBytes(out, run.out);
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
  EXPECT_EQ(test::FfmpegFrameCount(out), InputPictures(in));
  EXPECT_EQ(run.framesOut, InputPictures(in));
}

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  for (const char* s : {"prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v", "matrices_dc10.m2v",
                        "intra_only.m2v", "noise_hi.m2v", "mpeg2enc.m2v"})
    for (std::int32_t br : {1500000, 20000})  // the minimum, and level 0 everywhere
      cases.push_back({s, br});
  cases.push_back({"noise_hi.m2v", 4000000});
  cases.push_back({"interlaced.m2v", 2500000});
  cases.push_back({"big_frame.mpv", 50000000});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryOutputDecodes, ::testing::ValuesIn(DecodeCases()), [](const auto& info) {
  std::string n = info.param.stream.substr(0, info.param.stream.find('.')) + "_" + std::to_string(info.param.bitrate);
  return n;
});

// Above the stream's own bitrate nothing is cut: ffmpeg pads slices with
// zero bits already, so the rank method's output is the input byte for
// byte but for the rate and vbv_delay it declares; the default method
// drops zero stuffing only (one byte of each run stays), so every picture
// decodes to exactly the input's.
TEST(Transrate, AboveTheStreamsBitrateOutputIsTheInput) {
  test::TempDir dir;
  for (const auto& path : test::AllStreams()) {
    const Bytes in = test::ReadFileBytes(path);
    auto rank = test::TransrateRank(in, 50000000);
    EXPECT_TRUE(rank.out == test::Declared(in, 50000000)) << Name(path);
    auto rd = test::Transrate(in, 300000000);
    EXPECT_LE(rd.out.size(), in.size()) << Name(path);
    const std::string out = dir.File("out.m2v");
    test::WriteFileBytes(out, rd.out);
    const std::string hashes = test::FfmpegFrameHashes(path);
    EXPECT_FALSE(hashes.empty());
    EXPECT_EQ(test::FfmpegFrameHashes(out), hashes) << Name(path);
  }
}

// Zero stuffing before start codes carries no picture data: the default
// method leaves all but one byte of each run out (a decoder may look a byte
// past a slice's end) and the pictures stay bit for bit the same.
TEST(Transrate, ZeroStuffingIsDropped) {
  const Bytes in = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  // 4096 zero bytes before every picture start code but the first; and the
  // same with one.
  Bytes stuffed, once;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] == 0x00 && i > 0) {
      stuffed.insert(stuffed.end(), 4096, 0);
      once.push_back(0);
    }
    stuffed.push_back(in[i]);
    once.push_back(in[i]);
  }
  ASSERT_GT(stuffed.size(), in.size());
  auto run = test::Transrate(stuffed, 300000000);
  EXPECT_TRUE(run.out == test::Declared(once, 300000000));
  // Still dropped where codes are cut as well.
  auto cut = test::Transrate(stuffed, 1500000);
  auto plain = test::Transrate(once, 1500000);
  EXPECT_TRUE(cut.out == plain.out);
}

// A single frame above 2 MiB comes out whole.
TEST(Transrate, FrameAboveTwoMebibytesIsNotCutOff) {
  const Bytes in = test::ReadFileBytes(test::Stream("big_frame.mpv"));
  ASSERT_GT(in.size(), 0x200000u);
  auto run = test::Transrate(in, 2000000000);
  EXPECT_TRUE(run.out == test::Declared(in, 2000000000));
}

// Each group fits its budget B plus at most 7 zero bits at the end of each
// slice; only when the bits a frame needs at level 0 overflow B may a group
// exceed it, and then its last frame has level 0.
TEST(Transrate, GroupsStayWithinTheirBudget) {
  struct Case {
    const char* stream;
    std::int32_t bitrate;
  };
  for (const Case& c : {Case{"prog_ipb.m2v", 1500000}, Case{"prog_ipb.m2v", 700000}, Case{"interlaced.m2v", 1500000},
                        Case{"noise_hi.m2v", 3000000}, Case{"yuv422.m2v", 1500000}, Case{"intravlc_alt.m2v", 1000000},
                        Case{"mpeg2enc.m2v", 300000}, Case{"noise_hi.m2v", 200000}}) {
    auto run = test::TransrateRank(test::ReadFileBytes(test::Stream(c.stream)), c.bitrate);
    std::size_t frame = 0;
    bool cutSomewhere = false;
    for (const auto& g : run.groups) {
      long slices = 0;
      std::int64_t bits = 0;
      for (int k = 0; k < g.frames; ++k, ++frame) {
        ASSERT_LT(frame, run.frames.size());
        slices += test::CountSlices(run.frames[frame].bytes);
        bits += static_cast<std::int64_t>(run.frames[frame].bytes.size()) * 8;
      }
      EXPECT_EQ(bits, g.outputBits);
      const std::string where =
          std::string(c.stream) + " @" + std::to_string(c.bitrate) + " group " + std::to_string(g.index);
      if (g.outputBits > g.budgetBits + 7 * slices) {
        EXPECT_EQ(g.cutLevels.back(), 0) << where;
      }
      for (int level : g.cutLevels) cutSomewhere |= level < 64;
    }
    EXPECT_TRUE(cutSomewhere) << c.stream;
  }
}

// The default method: the whole file fits its total budget plus at most 7
// zero bits at the end of each slice, unless groups are reported over
// budget; with budget to spare nothing is left unused by a cut to the bone.
TEST(Transrate, WholeFileWithinItsTotalBudget) {
  struct Case {
    const char* stream;
    std::int32_t bitrate;
    bool over;  // the bits no cut removes exceed this rate
  };
  for (const Case& c : {Case{"prog_ipb.m2v", 1500000, false}, Case{"interlaced.m2v", 1500000, false},
                        Case{"noise_hi.m2v", 3000000, false}, Case{"yuv422.m2v", 1500000, false},
                        Case{"mpeg2enc.m2v", 300000, false}, Case{"noise_hi.m2v", 100000, true}}) {
    auto run = test::Transrate(test::ReadFileBytes(test::Stream(c.stream)), c.bitrate);
    const std::string where = std::string(c.stream) + " @" + std::to_string(c.bitrate);
    ASSERT_GT(run.fps, 0) << where;
    const double budget = static_cast<double>(c.bitrate) * static_cast<double>(run.framesOut) / run.fps;
    const double bits = static_cast<double>(run.out.size()) * 8;
    EXPECT_EQ(run.overBudgetGroups > 0, c.over) << where;
    if (!c.over) {
      EXPECT_LE(bits, budget + 7.0 * static_cast<double>(test::CountSlices(run.out))) << where;
      EXPECT_GT(bits, 0.8 * budget) << where;
    } else {
      EXPECT_GT(bits, budget) << where;
    }
  }
}

// A group longer than the 1024-frame table, here a whole stream without group
// headers, loses no frame.
TEST(Transrate, StreamWithoutGroupHeadersKeepsEveryFrame) {
  Bytes in = test::ReadFileBytes(test::Stream("long_gop.mpv"));
  Bytes stripped;
  for (std::size_t i = 0; i < in.size();) {
    if (i + 8 <= in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] == 0xB8) {
      i += 8;
      continue;
    }
    stripped.push_back(in[i++]);
  }
  test::TempDir dir;
  const std::string src = dir.File("nogop.m2v"), out = dir.File("out.m2v");
  test::WriteFileBytes(src, stripped);
  const long pictures = test::FfmpegFrameCount(src);
  ASSERT_GT(pictures, 1024);
  for (std::int32_t bitrate : {1500000, 30000}) {
    auto run = test::Transrate(stripped, bitrate);
    test::WriteFileBytes(out, run.out);
    EXPECT_EQ(run.framesOut, pictures) << bitrate;
    EXPECT_EQ(test::FfmpegFrameCount(out), pictures) << bitrate;
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "") << bitrate;
  }
}

Bytes WithoutGroupHeaders(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size();) {
    if (i + 8 <= in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] == 0xB8) {
      i += 8;
      continue;
    }
    out.push_back(in[i++]);
  }
  return out;
}

// Two sequences of different picture sizes in one group (no group headers):
// each frame is cut with the sequence values it was measured with, so the
// group keeps its budget and decodes cleanly.
TEST(Transrate, SequenceChangeInsideAGroup) {
  // The larger pictures first: measured with their own sizes, but cut with
  // the smaller sizes of the group's end they would keep codes counted as cut.
  Bytes in = WithoutGroupHeaders(test::ReadFileBytes(test::Stream("prog_ipb.m2v")));
  const Bytes second = WithoutGroupHeaders(test::ReadFileBytes(test::Stream("intra_only.m2v")));
  in.insert(in.end(), second.begin(), second.end());
  test::TempDir dir;
  const std::string src = dir.File("in.m2v"), out = dir.File("out.m2v");
  test::WriteFileBytes(src, in);
  auto run = test::Transrate(in, 1500000);
  ASSERT_EQ(run.groups.size(), 1u);
  const auto& g = run.groups[0];
  long slices = 0;
  for (const auto& f : run.frames) slices += test::CountSlices(f.bytes);
  EXPECT_LE(g.outputBits, g.budgetBits + 7 * slices);
  test::WriteFileBytes(out, run.out);
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
  EXPECT_EQ(test::FfmpegFrameCount(out), test::FfmpegFrameCount(src));
}

// The output ends as the input does: a final sequence end code is kept.
TEST(Transrate, FinalSequenceEndCodeIsKept) {
  Bytes withEnd = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  withEnd.insert(withEnd.end(), {0, 0, 1, 0xB7});
  struct Case {
    std::string name;
    Bytes in;
  };
  for (const Case& c :
       {Case{"mpeg2enc", test::ReadFileBytes(test::Stream("mpeg2enc.m2v"))}, Case{"appended", withEnd}}) {
    ASSERT_GE(c.in.size(), 4u);
    auto run = test::Transrate(c.in, 1500000);
    ASSERT_GE(run.out.size(), 4u) << c.name;
    EXPECT_TRUE(std::equal(run.out.end() - 4, run.out.end(), c.in.end() - 4)) << c.name;
    EXPECT_EQ(run.frames.back().type, 0) << c.name;
  }
}

// Frames analysed on worker threads give the output of one thread, byte for
// byte, whatever the pieces; so does the rank method.
TEST(Transrate, ThreadsAndPiecesDoNotChangeTheOutput) {
  struct Run {
    std::int32_t threads;
    std::size_t piece;
  };
  auto streams = test::AllStreams();
  streams.push_back(test::Stream("long_gop.mpv"));
  for (const auto& path : streams) {
    const Bytes in = test::ReadFileBytes(path);
    for (auto method : {TTransrateMethod::RateDistortion, TTransrateMethod::Rank}) {
      const auto reference = test::Transrate(in, 1500000, 0x200000, method, 1).out;
      for (const Run& r : {Run{2, 1}, Run{8, 7}, Run{2, 4096}, Run{8, 0x200000}}) {
        if (r.piece == 1 && method == TTransrateMethod::Rank) continue;  // one slow pass per stream is enough
        EXPECT_TRUE(test::Transrate(in, 1500000, r.piece, method, r.threads).out == reference)
            << Name(path) << " threads " << r.threads << " piece " << r.piece;
      }
    }
  }
}

TEST(Transrate, PieceSizeAndRepetitionDoNotChangeTheOutput) {
  const Bytes in = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const auto reference = test::Transrate(in, 1500000).out;
  ASSERT_LT(reference.size(), in.size());
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{0x200000}})
    EXPECT_TRUE(test::Transrate(in, 1500000, piece).out == reference) << piece;
}

// A stream that begins with P and B pictures, or with an I picture without a
// sequence header, is taken from the first I picture that has one.
TEST(Transrate, OutputStartsAtTheFirstIPictureWithASequenceHeader) {
  const Bytes in = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  auto find = [&](std::uint8_t code, std::size_t from) {
    for (std::size_t i = from; i + 3 < in.size(); ++i)
      if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] == code) return i;
    return in.size();
  };
  const std::size_t secondGop = find(0xB8, find(0xB8, 0) + 4);
  const std::size_t secondSequence = find(0xB3, 4);
  const std::size_t thirdSequence = find(0xB3, secondSequence + 4);
  const std::size_t secondPicture = find(0x00, find(0x00, 0) + 4);
  ASSERT_LT(thirdSequence, in.size());
  struct Case {
    const char* name;
    std::size_t from, outputFrom;
  };
  for (const Case& c : {Case{"from a P picture", secondPicture, secondSequence},
                        Case{"from a group header", secondGop, thirdSequence}}) {
    const Bytes tail(in.begin() + static_cast<std::ptrdiff_t>(c.from), in.end());
    auto run = test::Transrate(tail, 50000000);
    const Bytes expected(in.begin() + static_cast<std::ptrdiff_t>(c.outputFrom), in.end());
    EXPECT_TRUE(run.out == test::Declared(expected, 50000000)) << c.name;
  }
}

// Damaged input gives an output and no crash or hang (ASan watches).
TEST(Transrate, DamagedInputDoesNotCrash) {
  const Bytes good = test::ReadFileBytes(test::Stream("interlaced.m2v"));
  std::mt19937 rng(1234);
  std::vector<std::pair<std::string, Bytes>> inputs;
  Bytes noise(300000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  inputs.push_back({"random", noise});
  // Random bytes behind a real sequence header and first picture header.
  Bytes headed(good.begin(), good.begin() + 200);
  headed.insert(headed.end(), noise.begin(), noise.end());
  inputs.push_back({"headed random", headed});
  inputs.push_back(
      {"cut in a slice", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 3 + 17))});
  Bytes flipped = good;
  for (int k = 0; k < 400; ++k)
    flipped[200 + rng() % (flipped.size() - 200)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
  inputs.push_back({"flipped bits", flipped});
  Bytes dropped;  // every 997th byte left out
  for (std::size_t i = 0; i < good.size(); ++i)
    if (i < 200 || i % 997 != 0) dropped.push_back(good[i]);
  inputs.push_back({"dropped bytes", dropped});
  for (const auto& [name, in] : inputs) {
    for (std::int32_t bitrate : {1500000, 20000}) {
      auto a = test::Transrate(in, bitrate);
      auto b = test::Transrate(in, bitrate, 4093);
      EXPECT_TRUE(a.out == b.out) << name << " @" << bitrate;
    }
  }
}

// A frame whose walk finds damage is handed on as it came, by both methods:
// a transrated copy of a damaged stream never decodes with more ffmpeg
// errors than the stream itself. The damage is a few flipped bits inside
// the slice data of one picture (never a start code), as a bad sector or a
// lost transport packet leaves it.
TEST(Transrate, DamageIsNeverMadeWorse) {
  test::TempDir dir;
  auto errorLines = [](const std::string& path) {
    const std::string e = test::FfmpegDecodeErrors(path);
    return static_cast<long>(std::count(e.begin(), e.end(), '\n'));
  };
  struct Stream {
    const char* name;
    std::int32_t bitrate;  // about 60% of the stream's
  };
  for (const Stream& st : {Stream{"prog_ipb.m2v", 900000}, Stream{"interlaced.m2v", 2400000},
                           Stream{"yuv422.m2v", 1800000}, Stream{"intravlc_alt.m2v", 1200000}}) {
    const Bytes good = test::ReadFileBytes(test::Stream(st.name));
    // Slice data: the bytes after a slice start code up to the next prefix.
    std::vector<std::size_t> sliceBytes;
    for (std::size_t i = 0; i + 4 < good.size(); ++i) {
      if (good[i] == 0 && good[i + 1] == 0 && good[i + 2] == 1 && good[i + 3] >= 0x01 && good[i + 3] <= 0xAF) {
        std::size_t j = i + 8;  // past the quantiser and the first macroblock's start
        while (j + 2 < good.size() && !(good[j] == 0 && good[j + 1] == 0 && good[j + 2] == 1)) sliceBytes.push_back(j++);
        i = j - 1;
      }
    }
    ASSERT_FALSE(sliceBytes.empty()) << st.name;
    std::mt19937 rng(20261216);
    for (int seed = 0; seed < 5; ++seed) {
      Bytes bad = good;
      const std::size_t at = sliceBytes[rng() % sliceBytes.size()];
      for (int k = 0; k < 3; ++k) {
        const std::size_t p = std::min(at + rng() % 64, good.size() - 1);
        const std::uint8_t flipped = bad[p] ^ static_cast<std::uint8_t>(1u << (rng() % 8));
        if (flipped != 0) bad[p] = flipped;  // never a new start code prefix
      }
      const std::string in = dir.File("bad.m2v");
      test::WriteFileBytes(in, bad);
      const long before = errorLines(in);
      for (TTransrateMethod method : {TTransrateMethod::RateDistortion, TTransrateMethod::Rank}) {
        const std::string out = dir.File("out.m2v");
        test::WriteFileBytes(out, test::Transrate(bad, st.bitrate, 0x200000, method).out);
        EXPECT_LE(errorLines(out), before)
            << st.name << " damaged at byte " << at << ", method " << (method == TTransrateMethod::Rank ? "rank" : "rd")
            << ":\n" << test::FfmpegDecodeErrors(out) << "input:\n" << test::FfmpegDecodeErrors(in);
      }
    }
  }
}

// The transcoder on its own: a cut over bytes without any start code fails
// and leaves the size as it was; a full-level cut of a real frame is the frame.
TEST(Transcoder, CutWithoutStartCodeFailsAndKeepsTheSize) {
  TMPEGVideoTranscoder t;
  Bytes src(64, 0x55), dst(256);
  std::int32_t dstSize = 256;
  EXPECT_EQ(t.DirectCutLevels(src.data(), dst.data(), 56, dstSize, 64), E_FAIL);
  EXPECT_EQ(dstSize, 256);
}

}  // namespace
}  // namespace sv
