/*
 * Feeds small hand-built MPEG-2 headers to GetParams and GetPictureStructure and checks both the
 * return value and the outputs. Each test runs a table of cases, and the outputs start at values
 * no header can give, so a case can also show that an output was left alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "transrate/MPEG2VideoTransrateClass.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sequence header with frame_rate_code, optionally followed by a sequence
// extension with progressive_sequence and frame_rate_extension_n/d.
Bytes Sequence(int frameRateCode, bool withExtension, bool progressive = false, int n = 0, int d = 0) {
  // The low four bits of the eighth byte carry the frame rate code; the 2 above them is the aspect
  // ratio.
  Bytes b = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, static_cast<std::uint8_t>(0x20 | frameRateCode), 0xFF, 0xFF, 0xE0, 0x18};
  // In the last extension byte n sits in bits 6 and 5 and d in bits 4 to 0, so n 1, d 0 gives
  // 0x20.
  if (withExtension)
    b.insert(b.end(), {0, 0, 1, 0xB5, 0x14, static_cast<std::uint8_t>(0x82 | (progressive ? 0x08 : 0)), 0x00, 0x01,
                       0x00, static_cast<std::uint8_t>((n << 5) | d)});
  b.insert(b.end(), {0, 0, 1, 0xB8, 0, 8, 0, 0});
  return b;
}

struct FpsCase {
  const char* name;
  Bytes data;
  bool ok;
  double fps;
  bool progressive;
};

// The rate is the code's base rate times (n + 1) / (d + 1): code 3 with d 1 gives 25 * 1 / 2 =
// 12.5. Codes 0 and 9 still succeed, but with a rate of 0.
TEST(GetParams, FrameRateFromCodeAndExtension) {
  const FpsCase cases[] = {
      {"code 4, no extension", Sequence(4, false), true, 30000.0 / 1001.0, false},
      {"code 4, n 1 d 0", Sequence(4, true, true, 1, 0), true, 60000.0 / 1001.0, true},
      {"code 3, n 0 d 1", Sequence(3, true, false, 0, 1), true, 12.5, false},
      {"code 1", Sequence(1, true), true, 24000.0 / 1001.0, false},
      {"code 8", Sequence(8, true), true, 60.0, false},
      {"reserved code 9", Sequence(9, true), true, 0.0, false},
      {"code 0", Sequence(0, false), true, 0.0, false},
      {"not a sequence header", Bytes{0, 0, 1, 0xB8, 0, 8, 0, 0, 0, 0}, false, -1.0, false},
  };
  for (const auto& c : cases) {
    // Starting at -1 tells an untouched rate from the 0 written for a code without a rate.
    double fps = -1;
    bool progressive = false;
    EXPECT_EQ(GetParams(c.data.data(), static_cast<std::int32_t>(c.data.size()), fps, progressive), c.ok) << c.name;
    EXPECT_DOUBLE_EQ(fps, c.fps) << c.name;
    EXPECT_EQ(progressive, c.progressive) << c.name;
  }
}

TEST(GetPictureStructure, FromThePictureCodingExtension) {
  struct Case {
    const char* name;
    Bytes data;
    bool ok;
    int structure;
  };
  const Bytes header = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  auto withExt = [&](int structure) {
    Bytes b = header;
    // The structure is the low two bits of the third byte after the extension start code.
    b.insert(b.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<std::uint8_t>(0xF0 | structure), 0x41, 0x80});
    return b;
  };
  const Case cases[] = {
      {"frame picture", withExt(3), true, 3},
      {"top field", withExt(1), true, 1},
      {"bottom field", withExt(2), true, 2},
      {"no extension: unchanged", header, true, 77},
      {"not a picture", Bytes{0, 0, 1, 0xB3, 0, 0, 0, 0}, false, 77},
  };
  for (const auto& c : cases) {
    // Two bits cannot hold 77, so it survives only if nothing was written; a picture header
    // without the extension returns true and still leaves it.
    std::int32_t structure = 77;
    EXPECT_EQ(GetPictureStructure(c.data.data(), static_cast<std::int32_t>(c.data.size()), structure), c.ok) << c.name;
    EXPECT_EQ(structure, c.structure) << c.name;
  }
}

}  // namespace
}  // namespace sv
