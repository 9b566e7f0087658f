#include <gtest/gtest.h>

#include <vector>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "transrate/MPEGESFrameSeparator.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Got {
  Bytes bytes;
  int type;
  bool newGOP;
  bool trailing;
};

std::vector<Got> Separate(const Bytes& in, std::size_t piece) {
  TMPEGESVideoFrameSeparatorEx sep;
  std::vector<Got> got;
  sep.SetMPEGESReceiveFunctionObj([&](std::int32_t id, std::int32_t reserved, const std::uint8_t* d, std::int32_t n) {
    EXPECT_EQ(id, 0xE0);
    EXPECT_EQ(reserved, 0);
    got.push_back({Bytes(d, d + n), sep.FFrameCodingType, sep.FNewGOP, sep.FTrailing});
    return S_OK;
  });
  for (std::size_t pos = 0; pos < in.size(); pos += piece) {
    const std::size_t n = std::min(piece, in.size() - pos);
    EXPECT_EQ(sep.AddData(in.data() + pos, static_cast<std::int32_t>(n)), S_OK);
  }
  EXPECT_EQ(sep.Flush(), S_OK);
  return got;
}

void Put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}
// Picture header start whose picture_coding_type is type (bits 5..3 of byte 5).
void Picture(Bytes& b, int type) { Put(b, {0, 0, 1, 0x00, 0x12, type << 3, 0xFF, 0xF8}); }
void Slice(Bytes& b, int row) { Put(b, {0, 0, 1, row, 0x12, 0x34, 0x00, 0x56, 0x78}); }

// Junk (no frame's), sequence header with extension and user data, GOP, I;
// a P; a sequence end, a second sequence and GOP, an I with no start code
// after it.
struct Fixture {
  Bytes stream{0xAA, 0xBB};
  std::vector<Bytes> frames;
  Fixture() {
    Bytes f1, f2, f3;
    Put(f1, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
    Put(f1, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    Put(f1, {0, 0, 1, 0xB2, 'h', 'i'});
    Put(f1, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    Picture(f1, 1);
    Put(f1, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});
    Slice(f1, 1);
    Slice(f1, 2);
    Picture(f2, 2);
    Slice(f2, 1);
    Put(f3, {0, 0, 1, 0xB7});
    Put(f3, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
    Put(f3, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    Picture(f3, 1);
    Slice(f3, 1);
    frames = {f1, f2, f3};
    for (auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  }
};

class SeparatorPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SeparatorPieces, FramesDoNotDependOnPieceSize) {
  Fixture fx;
  auto got = Separate(fx.stream, GetParam());
  ASSERT_EQ(got.size(), 3u);
  const int types[] = {1, 2, 1};
  const bool gops[] = {true, false, true};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].bytes, fx.frames[i]) << "frame " << i;
    EXPECT_EQ(got[i].type, types[i]) << "frame " << i;
    EXPECT_EQ(got[i].newGOP, gops[i]) << "frame " << i;
    EXPECT_FALSE(got[i].trailing);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, SeparatorPieces, ::testing::Values(1, 2, 3, 5, 7, 4096, 0x200000));

TEST(FrameSeparator, BytesAfterTheLastPictureComeAsTrailingPiece) {
  Fixture fx;
  Bytes in = fx.stream;
  Put(in, {0, 0, 1, 0xB7});
  for (std::size_t piece : {1u, 3u, 4096u}) {
    auto got = Separate(in, piece);
    ASSERT_EQ(got.size(), 4u) << piece;
    EXPECT_EQ(got[2].bytes, fx.frames[2]);
    EXPECT_TRUE(got[3].trailing);
    EXPECT_EQ(got[3].type, 0);
    EXPECT_EQ(got[3].bytes, (Bytes{0, 0, 1, 0xB7}));
  }
}

// A picture that grows past the frame cap (no frame-ending start code for
// that long) is handed on as it stands; the bytes after it up to the next
// frame-ending start code are left out and counted, and later pictures are
// all kept.
TEST(FrameSeparator, FrameBeyondTheCapIsHandedOnAndTheRestSkipped) {
  const std::int64_t cap = TMPEGESVideoFrameSeparatorEx::kMaxFrameBytes;
  Fixture fx;
  TMPEGESVideoFrameSeparatorEx sep;
  std::vector<Got> got;
  std::int64_t largest = 0;
  sep.SetMPEGESReceiveFunctionObj([&](std::int32_t, std::int32_t, const std::uint8_t* d, std::int32_t n) {
    largest = std::max<std::int64_t>(largest, n);
    got.push_back({Bytes(d, d + std::min(n, 64)), sep.FFrameCodingType, sep.FNewGOP, sep.FTrailing});
    return S_OK;
  });
  ASSERT_EQ(sep.AddData(fx.frames[0].data(), static_cast<std::int32_t>(fx.frames[0].size())), S_OK);
  // cap + 8 MiB of bytes that hold no start code.
  const Bytes junk(0x200000, 0x5A);
  for (std::int64_t n = 0; n < cap + (8 << 20); n += static_cast<std::int64_t>(junk.size()))
    ASSERT_EQ(sep.AddData(junk.data(), static_cast<std::int32_t>(junk.size())), S_OK);
  Bytes rest;
  for (std::size_t i = 1; i < fx.frames.size(); ++i) rest.insert(rest.end(), fx.frames[i].begin(), fx.frames[i].end());
  // The tail goes in 1-byte pieces: a start code split between pieces.
  for (std::uint8_t b : rest) ASSERT_EQ(sep.AddData(&b, 1), S_OK);
  ASSERT_EQ(sep.Flush(), S_OK);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, 1);
  EXPECT_LE(largest, cap + (8 << 20));
  EXPECT_EQ(got[1].bytes,
            Bytes(fx.frames[1].begin(), fx.frames[1].begin() + std::min<std::size_t>(64, fx.frames[1].size())));
  EXPECT_EQ(got[2].type, 1);
  EXPECT_GT(sep.DroppedBytes(), 0);
}

TEST(FrameSeparator, LeadingBytesBelongToNoFrame) {
  Fixture fx;
  TMPEGESVideoFrameSeparatorEx sep;
  long frames = 0;
  sep.SetMPEGESReceiveFunctionObj([&](std::int32_t, std::int32_t, const std::uint8_t* d, std::int32_t) {
    EXPECT_EQ(d[0] | d[1], 0);
    ++frames;
    return S_OK;
  });
  ASSERT_EQ(sep.AddData(fx.stream.data(), static_cast<std::int32_t>(fx.stream.size())), S_OK);
  ASSERT_EQ(sep.Flush(), S_OK);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(sep.DroppedBytes(), 2);
}

TEST(FrameSeparator, WithoutGroupHeadersNoFrameStartsAGroup) {
  Bytes in;
  Put(in, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  for (int t : {1, 2, 3, 3, 2}) {
    Picture(in, t);
    Slice(in, 1);
  }
  auto got = Separate(in, 2);
  ASSERT_EQ(got.size(), 5u);
  for (const auto& g : got) EXPECT_FALSE(g.newGOP);
  EXPECT_EQ(got[2].type, 3);
}

TEST(FrameSeparator, RejectsEmptyPiecesAndDropsFramesWithoutReceiver) {
  TMPEGESVideoFrameSeparatorEx sep;
  std::uint8_t b[1] = {0};
  EXPECT_EQ(sep.AddData(nullptr, 4), E_FAIL);
  EXPECT_EQ(sep.AddData(b, 0), E_FAIL);
  EXPECT_EQ(sep.AddData(b, -1), E_FAIL);
  Fixture fx;
  EXPECT_EQ(sep.AddData(fx.stream.data(), static_cast<std::int32_t>(fx.stream.size())), S_OK);
  EXPECT_EQ(sep.Flush(), S_OK);
}

// Over ffmpeg-made streams: one frame per picture ffmpeg decodes, and the
// frames put together are the input.
TEST(FrameSeparator, RealStreamsGiveOneFramePerPicture) {
  for (const char* name : {"prog_ipb.m2v", "interlaced.m2v", "mpeg2enc.m2v"}) {
    const std::string path = test::Stream(name);
    const Bytes in = test::ReadFileBytes(path);
    auto got = Separate(in, 65536);
    Bytes joined;
    long pictures = 0;
    for (const auto& g : got) {
      joined.insert(joined.end(), g.bytes.begin(), g.bytes.end());
      if (g.trailing) continue;  // a final sequence end code
      ++pictures;
      EXPECT_TRUE(g.type >= 1 && g.type <= 3) << name;
    }
    EXPECT_EQ(joined, in) << name;
    EXPECT_EQ(pictures, test::FfmpegFrameCount(path)) << name;
  }
}

}  // namespace
}  // namespace sv
