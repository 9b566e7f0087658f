// Decoded pictures and their comparison, against ffmpeg: every picture
// decoded by random access equals ffmpeg's low-delay decode of that coded
// picture, and compare's PSNR equals ffmpeg's psnr filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>

#include "common/TestData.h"
#include "document/PacketScan.h"
#include "document/StreamSummary.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureLoader.h"
#include "picture/StreamCompare.h"
#include "platform/DebugOutput.h"

namespace sv {
namespace {

using test::ShellQuote;

std::vector<TPictureEntry> Table(const FileStream& file) {
  TStreamSummary s;
  TPictureTableBuilder b;
  EXPECT_TRUE(SummariseStream(file, s, {}, -1, &b));
  std::vector<TPictureEntry> t;
  b.TakeSettled(t);
  return t;
}

// ffmpeg's pictures in coded order (low delay), as raw planes.
std::vector<std::vector<std::uint8_t>> FfmpegPictures(const std::string& path, std::size_t frameBytes) {
  test::TempDir dir;
  const std::string raw = dir.File("raw.yuv");
  test::Run("ffmpeg -nostdin -v error -flags low_delay -i " + ShellQuote(path) + " -f rawvideo " + ShellQuote(raw));
  const auto all = test::ReadFileBytes(raw);
  std::vector<std::vector<std::uint8_t>> r;
  for (std::size_t at = 0; frameBytes > 0 && at + frameBytes <= all.size(); at += frameBytes)
    r.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                   all.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  return r;
}

class RandomAccess : public ::testing::TestWithParam<std::string> {};

// In a shuffled order (jumps back and forth, into the leading B pictures of
// open groups), then stepping forward, which continues the decode.
TEST_P(RandomAccess, EveryPictureEqualsFfmpegsDecodeOfIt) {
  const std::string path = test::Stream(GetParam());
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  TPictureDecoder decoder(file, Table(file));
  ASSERT_GT(decoder.Count(), 0);
  const auto first = decoder.Decode(0);
  ASSERT_TRUE(first) << decoder.Error();
  std::vector<std::uint8_t> yuv;
  PictureToYuv(*first, yuv);
  const auto want = FfmpegPictures(path, yuv.size());
  ASSERT_EQ(static_cast<std::int64_t>(want.size()), decoder.Count());

  std::vector<std::int64_t> order(static_cast<std::size_t>(decoder.Count()));
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int64_t>(k);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  decoder.SetCacheBudget(0);  // every request decoded, none served from the cache
  for (std::int64_t k : order) {
    const auto p = decoder.Decode(k);
    ASSERT_TRUE(p) << k << ": " << decoder.Error();
    EXPECT_EQ(p->coded, k);
    EXPECT_EQ(p->display, decoder.Entry(k).display);
    EXPECT_TRUE(p->warning.empty()) << p->warning;
    PictureToYuv(*p, yuv);
    EXPECT_TRUE(yuv == want[static_cast<std::size_t>(k)]) << "coded picture " << k << " of " << GetParam();
  }
  const std::int64_t fedBefore = decoder.PicturesFed();
  const std::int64_t from = decoder.Count() / 2;
  ASSERT_TRUE(decoder.Decode(from));
  const std::int64_t fedFirst = decoder.PicturesFed() - fedBefore;
  for (std::int64_t k = from + 1; k < decoder.Count(); ++k) {
    const auto p = decoder.Decode(k);
    ASSERT_TRUE(p) << decoder.Error();
    PictureToYuv(*p, yuv);
    EXPECT_TRUE(yuv == want[static_cast<std::size_t>(k)]) << "stepping, coded picture " << k;
  }
  // Stepping feeds each picture once.
  EXPECT_EQ(decoder.PicturesFed() - fedBefore - fedFirst, decoder.Count() - from - 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, RandomAccess,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v",
                                           "matrices_dc10.m2v", "mpeg2enc.m2v"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// The cache serves a repeated request without the decoder and keeps to its budget.
// Go to worst picture walks this order: lowest PSNR first, identical
// pictures (negative) after every measured one, pictures not compared
// (NaN) never.
TEST(WorstFirst, LowestPsnrFirstIdenticalLastUncomparedLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> psnr = {40.5f, -1.0f, 31.25f, nan, 31.25f, 55.0f, 12.0f};
  EXPECT_EQ(WorstFirst(psnr), (std::vector<std::size_t>{6, 2, 4, 0, 5, 1}));
  EXPECT_TRUE(WorstFirst({nan, nan}).empty());
  EXPECT_TRUE(WorstFirst({}).empty());
}

TEST(PictureDecoder, CacheKeepsToItsBudget) {
  FileStream file;
  ASSERT_TRUE(file.Open(test::Stream("prog_ipb.m2v"), FileStream::Mode::ReadOnly));
  TPictureDecoder decoder(file, Table(file));
  const auto p = decoder.Decode(5);
  ASSERT_TRUE(p);
  const std::int64_t fed = decoder.PicturesFed();
  EXPECT_EQ(decoder.Decode(5), p);
  EXPECT_EQ(decoder.PicturesFed(), fed);
  decoder.SetCacheBudget(3 * p->Bytes());
  for (std::int64_t k = 0; k < decoder.Count(); ++k) ASSERT_TRUE(decoder.Decode(k));
  EXPECT_LE(decoder.CachedBytes(), 3 * p->Bytes());
  EXPECT_FALSE(decoder.Decode(decoder.Count()));
  EXPECT_NE(decoder.Error().find("there is no picture"), std::string::npos);
}

// A request cancelled before anything was fed leaves nothing half done: the
// next one decodes right (it once resumed without the sequence header).
TEST(PictureDecoder, CancelledRequestThenTheNext) {
  const std::string path = test::Stream("prog_ipb.m2v");
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  TPictureDecoder decoder(file, Table(file));
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(decoder.Decode(0, &cancel));
  EXPECT_EQ(decoder.Error(), "cancelled");
  const auto p = decoder.Decode(1);
  ASSERT_TRUE(p) << decoder.Error();
  std::vector<std::uint8_t> yuv;
  PictureToYuv(*p, yuv);
  const auto want = FfmpegPictures(path, yuv.size());
  ASSERT_GT(want.size(), 1u);
  EXPECT_TRUE(yuv == want[1]);
}

std::string Cli(const std::string& args) { return ShellQuote(test::CliPath()) + " " + args; }

TEST(CliPicture, YuvPngDisplayOrderAndErrors) {
  test::TempDir dir;
  const std::string in = test::Stream("prog_ipb.m2v");
  const std::string yuv = dir.File("p.yuv");
  // Display position 1 is coded picture 2 (I P B B ...).
  ASSERT_EQ(test::Run(Cli("picture " + ShellQuote(in) + " 1 --display --yuv " + ShellQuote(yuv))).exitCode, 0);
  const auto shown = test::ReadFileBytes(yuv);
  const auto want = FfmpegPictures(in, shown.size());
  ASSERT_GT(want.size(), 3u);
  EXPECT_TRUE(shown == want[2]);
  const std::string png = dir.File("p.png");
  auto r = test::Run(Cli("picture " + ShellQuote(in) + " 2 --png " + ShellQuote(png)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto probe = test::Run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + ShellQuote(png));
  EXPECT_EQ(probe.out, "png,352,288\n");
  struct Case {
    std::string args;
    int exitCode;
    const char* said;
  };
  for (const Case& c : {Case{ShellQuote(in) + " 999 --yuv " + ShellQuote(yuv), 1, "there is no picture 999"},
                        Case{ShellQuote(in) + " 0", 2, "give one of --yuv OUT and --png OUT"},
                        Case{ShellQuote(in) + " x --yuv o", 2, "bad picture number"},
                        Case{ShellQuote(in) + " 3 --yuv --png", 2, "--yuv needs a file"},
                        Case{ShellQuote(test::Stream("mpeg1.m1v")) + " 0 --yuv " + ShellQuote(yuv), 1, "MPEG-1"}}) {
    auto e = test::Run(Cli("picture " + c.args));
    EXPECT_EQ(e.exitCode, c.exitCode) << c.args;
    EXPECT_NE(e.err.find(c.said), std::string::npos) << c.args << ": " << e.err;
  }
}

// compare of a transrated copy: per picture PSNR equals ffmpeg's psnr
// filter (which pairs pictures in display order) within 0.01 dB.
TEST(CliCompare, PsnrEqualsFfmpegsPsnrFilter) {
  test::TempDir dir;
  const std::string in = test::Stream("interlaced.m2v"), out = dir.File("t.m2v");
  ASSERT_EQ(test::Run(Cli("transrate --bitrate 1500000 " + ShellQuote(in) + " " + ShellQuote(out))).exitCode, 0);
  auto r = test::Run(Cli("compare " + ShellQuote(in) + " " + ShellQuote(out) + " --json"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  const std::string log = dir.File("psnr.log");
  test::Run("ffmpeg -nostdin -v error -i " + ShellQuote(out) + " -i " + ShellQuote(in) +
            " -lavfi psnr=stats_file=" + ShellQuote(log) + " -f null -");
  std::ifstream f(log);
  std::map<long, std::array<double, 3>> ff;  // display position -> Y, U, V
  for (std::string line; std::getline(f, line);) {
    std::istringstream s(line);
    long n = 0;
    std::array<double, 3> v{};
    for (std::string field; s >> field;) {
      const auto colon = field.find(':');
      const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
      if (key == "n") n = std::stol(value);
      if (key == "psnr_y") v[0] = std::stod(value);
      if (key == "psnr_u") v[1] = std::stod(value);
      if (key == "psnr_v") v[2] = std::stod(value);
    }
    ff[n - 1] = v;
  }
  ASSERT_EQ(ff.size(), j["pictures"].size());
  double worst = 1e9;
  for (const auto& p : j["pictures"]) {
    const auto& want = ff.at(p["display"].get<long>());
    EXPECT_NEAR(p["psnr_y"].get<double>(), want[0], 0.01) << p.dump();
    EXPECT_NEAR(p["psnr_u"].get<double>(), want[1], 0.01) << p.dump();
    EXPECT_NEAR(p["psnr_v"].get<double>(), want[2], 0.01) << p.dump();
    worst = std::min(worst, want[0]);
  }
  EXPECT_NEAR(j["worst"]["psnr_y"].get<double>(), worst, 0.01);
  EXPECT_EQ(j["aligned_by"], "coded");

  // A stream against itself: every picture identical, no PSNR.
  auto same = test::Run(Cli("compare " + ShellQuote(in) + " " + ShellQuote(in) + " --json"));
  const auto js = nlohmann::json::parse(same.out, nullptr, false);
  ASSERT_FALSE(js.is_discarded()) << same.out;
  for (const auto& p : js["pictures"]) {
    EXPECT_TRUE(p["psnr_y"].is_null());
    EXPECT_EQ(p["identical"], true);
  }
  EXPECT_TRUE(js["worst"].is_null());
  // Different sizes are refused.
  auto sizes = test::Run(Cli("compare " + ShellQuote(in) + " " + ShellQuote(test::Stream("prog_ipb.m2v"))));
  EXPECT_EQ(sizes.exitCode, 1);
  EXPECT_NE(sizes.err.find("differ in size"), std::string::npos) << sizes.err;
}

// ffmpeg's MPEG-2 encoding of a lavfi source into path.
void Encode(const std::string& source, const std::string& options, const std::string& path) {
  const auto r = test::Run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " -c:v mpeg2video " + options + " " +
                           ShellQuote(path));
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Start codes of one kind, by a plain byte search.
std::vector<std::size_t> StartCodes(const std::vector<std::uint8_t>& b, std::uint8_t code) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
  return at;
}

long FramesFfmpegDecodes(const std::string& path) {
  const auto r = test::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                           ShellQuote(path));
  return std::stol(r.out);
}

// A capture that starts with an open group: its leading B pictures have no
// earlier reference and libavcodec gives nothing for them. Every picture
// the decoder gives is compared, the others are listed as not compared,
// against the stream itself and against its transrated copy.
TEST(CliCompare, OpenGroupAtTheStartComparesWhatDecodes) {
  test::TempDir dir;
  const std::string made = dir.File("open.m2v");
  Encode("testsrc2=size=352x288:rate=25:duration=2", "-b:v 1500k -bf 2 -g 12", made);
  auto bytes = test::ReadFileBytes(made);
  // From the second sequence header on: an open group first.
  const auto seqs = StartCodes(bytes, 0xB3);
  ASSERT_GE(seqs.size(), 2u);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(seqs[1]));
  const std::string cut = dir.File("cut.m2v"), copy = dir.File("copy.m2v");
  test::WriteFileBytes(cut, bytes);
  const long decodable = FramesFfmpegDecodes(cut);
  const long pictures = static_cast<long>(StartCodes(bytes, 0x00).size());
  ASSERT_LT(decodable, pictures);  // the leading B pictures
  ASSERT_EQ(test::Run(Cli("transrate --bitrate 1000000 " + ShellQuote(cut) + " " + ShellQuote(copy))).exitCode, 0);
  for (const std::string& other : {cut, copy}) {
    auto r = test::Run(Cli("compare " + ShellQuote(cut) + " " + ShellQuote(other) + " --json"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    long compared = 0, not_compared = 0;
    for (const auto& p : j["pictures"]) {
      if (p.contains("compared") && p["compared"] == false) {
        ++not_compared;
        EXPECT_NE(p["reason"].get<std::string>().find("not decoded"), std::string::npos) << p.dump();
      } else {
        ++compared;
      }
    }
    EXPECT_EQ(compared, decodable) << other;
    EXPECT_EQ(compared + not_compared, pictures) << other;
    EXPECT_EQ(j["not_compared"].get<long>(), not_compared);
  }
}

// A file whose second sequence changes the size: pictures of different
// sizes are never called identical.
TEST(CliCompare, SizesChangedByALaterSequenceAreNotIdentical) {
  test::TempDir dir;
  auto make = [&](const std::string& name, const char* size) {
    Encode("testsrc2=size=" + std::string(size) + ":rate=25:duration=0.5", "-b:v 3000k -bf 2 -g 12", dir.File(name));
  };
  make("first.m2v", "352x288");
  make("wide.m2v", "720x576");
  make("narrow.m2v", "704x576");
  auto joined = [&](const char* second) {
    auto a = test::ReadFileBytes(dir.File("first.m2v"));
    const auto b = test::ReadFileBytes(dir.File(second));
    a.insert(a.end(), b.begin(), b.end());
    const std::string path = dir.File(std::string("joined_") + second);
    test::WriteFileBytes(path, a);
    return path;
  };
  const std::string a = joined("wide.m2v"), b = joined("narrow.m2v");
  auto r = test::Run(Cli("compare " + ShellQuote(a) + " " + ShellQuote(b)));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("identical: every picture is the same"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not compared: the pictures differ in size or chroma format (720 x 576 4:2:0 against 704 x 576"),
            std::string::npos)
      << r.out;
}

// A capture cut off inside its last picture: the picture is what ffmpeg's
// low-delay decode of the same file gives for it (or neither gives one).
TEST(PictureDecoder, ACutOffLastPictureEqualsFfmpegs) {
  test::TempDir dir;
  for (const char* name : {"prog_ipb.m2v", "interlaced.m2v"}) {
    const auto whole = test::ReadFileBytes(test::Stream(name));
    const std::size_t last = StartCodes(whole, 0x00).back();
    const std::size_t size = whole.size() - last;
    for (const std::size_t keep : {last + size / 4, last + size / 2, whole.size() - 7}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(keep));
      const std::string path = dir.File("cut.m2v");
      test::WriteFileBytes(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
      FileStream file;
      ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
      TPictureDecoder decoder(file, Table(file));
      const auto first = decoder.Decode(0);
      ASSERT_TRUE(first);
      const auto want = FfmpegPictures(path, first->y.size() + first->u.size() + first->v.size());
      const auto ours = decoder.Decode(decoder.Count() - 1);
      if (!ours) {
        EXPECT_LT(static_cast<std::int64_t>(want.size()), decoder.Count()) << decoder.Error();
        continue;
      }
      ASSERT_EQ(static_cast<std::int64_t>(want.size()), decoder.Count());
      std::vector<std::uint8_t> yuv;
      PictureToYuv(*ours, yuv);
      EXPECT_TRUE(yuv == want.back());
    }
  }
}

// Pairing by display order asks for each anchor after the B pictures that
// follow it in the stream: the decoder keeps the anchors it passed, so a
// long group costs about one feed per picture (it restarted from the I
// picture for every anchor, quadratic in the group's length).
TEST(PictureDecoder, DisplayOrderWalkFeedsEachPictureAboutOnce) {
  test::TempDir dir;
  const std::string path = dir.File("group.m2v");
  Encode("testsrc2=size=64x64:rate=25:duration=12", "-b:v 100k -g 300 -bf 2 -sc_threshold 1000000000", path);
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  const std::vector<TPictureEntry> table = Table(file);
  ASSERT_EQ(table.size(), 300u);
  TPictureDecoder walk(file, table), fresh(file, table);
  walk.SetCacheBudget(std::int64_t{96} << 20);
  fresh.SetCacheBudget(0);
  for (std::int64_t i = 0; i < walk.Count(); ++i) {
    const std::int64_t k = walk.CodedAtDisplay(i);
    const auto p = walk.Decode(k);
    ASSERT_TRUE(p) << walk.Error();
    ASSERT_EQ(p->coded, k);
    if (i % 50 == 3) {  // an anchor kept on the way is the picture itself
      const auto q = fresh.Decode(k);
      ASSERT_TRUE(q);
      EXPECT_TRUE(p->y == q->y && p->u == q->u && p->v == q->v) << "display " << i;
    }
  }
  EXPECT_LE(walk.PicturesFed(), 2 * walk.Count());
}

// A few header bytes can declare a picture of gigabytes: sizes beyond every
// level are refused, naming the size, unless asked for.
TEST(CliPicture, SizesBeyondEveryLevelAreRefusedUnlessAsked) {
  test::TempDir dir;
  auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  for (const std::size_t at : StartCodes(bytes, 0xB3)) {
    // horizontal_size_value and vertical_size_value: 4000 each
    bytes[at + 4] = 0xFA;
    bytes[at + 5] = 0x0F;
    bytes[at + 6] = 0xA0;
  }
  const std::string in = dir.File("huge.m2v"), out = dir.File("p.yuv");
  test::WriteFileBytes(in, bytes);
  auto r = test::Run(Cli("picture " + ShellQuote(in) + " 0 --yuv " + ShellQuote(out)));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("declares pictures of 4000 x 4000, larger than any level"), std::string::npos) << r.err;
  auto asked = test::Run(Cli("picture " + ShellQuote(in) + " 0 --any-size --yuv " + ShellQuote(out)));
  EXPECT_EQ(asked.err.find("larger than any level"), std::string::npos) << asked.err;
}

// libavcodec's messages about damage it concealed come as the system's own
// diagnostic lines, named by the codec, never with a context's address.
TEST(PictureDecoder, LibavcodecLinesGoThroughTheDiagnosticLine) {
  test::TempDir dir;
  auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const auto pictures = StartCodes(bytes, 0x00);
  ASSERT_GE(pictures.size(), 2u);
  // Ones over the middle of the first picture's slices: no code reads so.
  for (std::size_t i = pictures[0] + (pictures[1] - pictures[0]) / 2; i < pictures[0] + (pictures[1] - pictures[0]) / 2 + 40; ++i)
    bytes[i] = 0xFF;
  const std::string path = dir.File("damaged.m2v");
  test::WriteFileBytes(path, bytes);
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  DebugCapture capture;
  TPictureDecoder decoder(file, Table(file));
  const auto picture = decoder.Decode(0);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->warning.empty());
  bool named = false;
  for (const std::string& line : capture.Lines()) {
    EXPECT_EQ(line.find("@ 0x"), std::string::npos) << line;
    named = named || line.rfind("kvr: libavcodec mpeg2video: ", 0) == 0;
  }
  EXPECT_TRUE(named);
}

// A stream that starts with a P picture: the picture is written, with a
// warning that its reference is missing.
TEST(CliPicture, MissingReferenceIsSaid) {
  test::TempDir dir;
  auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const auto pictures = StartCodes(bytes, 0x00);
  ASSERT_GE(pictures.size(), 2u);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pictures[0]),
              bytes.begin() + static_cast<std::ptrdiff_t>(pictures[1]));
  const std::string in = dir.File("p_first.m2v");
  test::WriteFileBytes(in, bytes);
  auto r = test::Run(Cli("picture " + ShellQuote(in) + " 0 --yuv " + ShellQuote(dir.File("p.yuv"))));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: picture 0 (P) is decoded without its reference picture"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// Requests in a burst: only the newest is delivered, and it is right.
TEST(PictureLoader, TheNewestRequestWins) {
  const std::string path = test::Stream("interlaced.m2v");
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  std::mutex m;
  std::condition_variable cv;
  std::vector<TPictureResult> got;
  TPictureLoader loader(path, [&](TPictureResult&& r) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(std::move(r));
    cv.notify_all();
  });
  // Before the table: said, not hung.
  const std::uint64_t early = loader.Request(0);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !got.empty(); }));
    EXPECT_EQ(got.back().request, early);
    EXPECT_FALSE(got.back().picture);
    EXPECT_NE(got.back().error.find("still being scanned"), std::string::npos);
    got.clear();
  }
  loader.SetPictures(Table(file));
  std::uint64_t last = 0;
  for (std::int64_t k = 0; k < 20; ++k) last = loader.Request(k);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
    return !got.empty() && got.back().request == last;
  }));
  const TPictureResult& r = got.back();
  ASSERT_TRUE(r.picture) << r.error;
  EXPECT_EQ(r.coded, 19);
  EXPECT_EQ(r.picture->coded, 19);
  EXPECT_EQ(static_cast<int>(r.macroblocks.size()), 45 * 36);
  EXPECT_EQ(r.widthInMacroblocks, 45);
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// libmpeg2 as a second, independent decoder: its pictures in display order
// (mpeg2dec's PGM files: Y, then U and V rows side by side). Its IDCT is not
// ffmpeg's, so the samples differ slightly; each picture we give for a
// display position must be far closer to libmpeg2's at that position than
// to its neighbours'.
TEST(PictureDecoder, DisplayOrderAgreesWithLibmpeg2) {
  for (const char* name : {"prog_ipb.m2v", "mpeg2enc.m2v"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string path = test::Stream(name);
    ASSERT_EQ(test::Run("cd " + ShellQuote(dir.Path()) + " && mpeg2dec -o pgm " + ShellQuote(path)).exitCode, 0);
    FileStream file;
    ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
    TPictureDecoder decoder(file, Table(file));
    auto lumaOf = [&](long k) {
      auto bytes = test::ReadFileBytes(dir.File(std::to_string(k) + ".pgm"));
      // "P5\nW H\n255\n", then the luma rows first.
      std::size_t at = 0;
      for (int lines = 0; lines < 3 && at < bytes.size(); ++at)
        if (bytes[at] == '\n') ++lines;
      return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    };
    long compared = 0;
    for (long k = 0; test::FileExists(dir.File(std::to_string(k) + ".pgm")); ++k) {
      const auto ours = decoder.Decode(decoder.CodedAtDisplay(k));
      ASSERT_TRUE(ours) << decoder.Error();
      TDecodedPicture theirs = *ours;
      const auto luma = lumaOf(k);
      ASSERT_GE(luma.size(), ours->y.size());
      theirs.y.assign(luma.begin(), luma.begin() + static_cast<std::ptrdiff_t>(ours->y.size()));
      const double same = ComparePictures(*ours, theirs).y;
      EXPECT_TRUE(same < 0 || same > 40) << "display " << k << ": " << same << " dB";
      if (test::FileExists(dir.File(std::to_string(k + 1) + ".pgm"))) {
        const auto next = lumaOf(k + 1);
        theirs.y.assign(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(ours->y.size()));
        const double other = ComparePictures(*ours, theirs).y;
        EXPECT_TRUE(same < 0 || other < same) << "display " << k << " is closer to libmpeg2's " << k + 1;
      }
      ++compared;
    }
    EXPECT_GT(compared, 20);
  }
}

}  // namespace
}  // namespace sv
