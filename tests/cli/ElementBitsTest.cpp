// Every element a detail tree places (bit_offset, bit_length in the JSON)
// is read back from the file's own bytes: fixed-length fields hold their
// value there, end-of-block codes are 10 or 0110, variable-length codes lie
// one after another inside their parent, and parents span their children.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/TestData.h"

namespace sv {
namespace {

using nlohmann::json;
using test::ShellQuote;

std::uint64_t BitsAt(const std::vector<std::uint8_t>& file, std::int64_t bit, std::int64_t n) {
  std::uint64_t v = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t b = bit + i;
    v = (v << 1) | ((file.at(static_cast<std::size_t>(b / 8)) >> (7 - b % 8)) & 1u);
  }
  return v;
}

// Fields whose value is the raw bits as they stand in the stream.
bool IsRawField(const std::string& name) {
  static const std::set<std::string> kSliceFields = {"slice_start_code",
                                                     "quantiser_scale_code",
                                                     "intra_slice_flag",
                                                     "intra_slice",
                                                     "slice_picture_id_enable",
                                                     "slice_picture_id",
                                                     "priority_breakpoint",
                                                     "extra_bit_slice",
                                                     "extra_information_slice",
                                                     "slice_vertical_position_extension",
                                                     "marker_bit_1",
                                                     "dct_type",
                                                     "frame_motion_type",
                                                     "field_motion_type",
                                                     "dct_dc_differential"};
  if (kSliceFields.count(name)) return true;
  return name.rfind("motion_vertical_field_select", 0) == 0 || name.rfind("motion_residual", 0) == 0;
}

struct Checked {
  int raw = 0, eob = 0, placed = 0;
};

void CheckNode(const json& node, const std::vector<std::uint8_t>& file, bool headers, Checked& c) {
  if (!node.contains("bit_offset")) {
    for (const json& child : node["children"]) CheckNode(child, file, headers, c);
    return;
  }
  ++c.placed;
  const std::int64_t at = node["bit_offset"], n = node["bit_length"];
  const std::string name = node["name"];
  SCOPED_TRACE(name + " at bit " + std::to_string(at));
  // every element with a value has its width, in every tree (B slices too)
  if (!node["value"].is_null()) {
    EXPECT_FALSE(node["bits"].is_null());
  }
  ASSERT_GE(at, 0);
  ASSERT_LE((at + n + 7) / 8, static_cast<std::int64_t>(file.size()));
  // The tree's width is the element's, but a run/level code's sign bit
  // comes on top of the width it shows.
  if (!node["bits"].is_null() && name != "Run/Level" && name != "Run") EXPECT_EQ(node["bits"].get<std::int64_t>(), n);
  const std::string value = node["value"].is_null() ? "" : node["value"].get<std::string>();
  // A header field's value is its raw bits (time_code adds its reading in brackets).
  const bool raw = n <= 32 && !value.empty() && (headers ? name.find("matrix") == std::string::npos : IsRawField(name));
  if (raw) {
    const std::uint64_t want = value.rfind("0x", 0) == 0 ? std::stoull(value, nullptr, 16) : std::stoull(value);
    EXPECT_EQ(BitsAt(file, at, n), want);
    ++c.raw;
  }
  if (name == "End Of Block") {
    EXPECT_TRUE((n == 2 && BitsAt(file, at, 2) == 2) || (n == 4 && BitsAt(file, at, 4) == 6)) << n;
    ++c.eob;
  }
  // Children lie inside their parent, one after another.
  std::int64_t last = at;
  for (const json& child : node["children"]) {
    if (!child.contains("bit_offset")) continue;
    const std::int64_t ca = child["bit_offset"], cn = child["bit_length"];
    EXPECT_GE(ca, at);
    EXPECT_LE(ca + cn, at + n);
    if (name.find("matrix") == std::string::npos) EXPECT_GE(ca, last) << child["name"];
    last = std::max(last, ca + cn);
  }
  for (const json& child : node["children"]) CheckNode(child, file, headers, c);
}

class ElementBits : public ::testing::TestWithParam<std::string> {};

TEST_P(ElementBits, PlacedElementsAreTheirOwnBits) {
  const std::string path = test::Stream(GetParam());
  const auto file = test::ReadFileBytes(path);
  auto packets = test::Run(ShellQuote(test::CliPath()) + " packets --json " + ShellQuote(path));
  ASSERT_EQ(packets.exitCode, 0);
  Checked c;
  int pictures = 0;
  for (const json& p : json::parse(packets.out)) {
    const std::int64_t offset = p["offset"];
    if (offset > 150000) break;  // the first pictures are enough
    auto h =
        test::Run(ShellQuote(test::CliPath()) + " headers --json " + ShellQuote(path) + " " + std::to_string(offset));
    ASSERT_EQ(h.exitCode, 0) << h.err;
    for (const json& root : json::parse(h.out)) {
      if (!root.contains("bit_offset")) continue;  // the sequence end code shows nothing
      EXPECT_EQ(root["bit_offset"].get<std::int64_t>(), offset * 8);
      CheckNode(root, file, true, c);
    }
    if (p["start_code"] == "PICTURE_START_CODE" && pictures++ < 3) {
      auto s = test::Run(ShellQuote(test::CliPath()) + " slice --json " + ShellQuote(path) + " " +
                         std::to_string(offset) + " -1");
      ASSERT_EQ(s.exitCode, 0) << s.err;
      for (const json& root : json::parse(s.out)) CheckNode(root, file, false, c);
    }
  }
  EXPECT_GT(c.raw, 100);
  EXPECT_GT(c.eob, 10);
}

INSTANTIATE_TEST_SUITE_P(Streams, ElementBits,
                         ::testing::Values("interlaced.m2v", "matrices_dc10.m2v", "intravlc_alt.m2v", "yuv422.m2v"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace sv
