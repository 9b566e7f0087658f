// Header units no encoder here writes, and damaged units, made by hand from
// the standard's syntax tables (ISO/IEC 13818-2 6.2.2, 6.2.3), ATSC A/53 and
// ETSI TS 101 154: each case is one unit after a picture header and the
// element it must show, with its value, meaning and width.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "headers/HeaderFixtures.h"
#include "headers/PacketDetails.h"

namespace sv {
namespace {

using test::BitBuilder;
using Bytes = std::vector<std::uint8_t>;

struct Expect {
  std::string unit, name, value, meaning;
  int width;
};
struct UnitCase {
  const char* what;
  std::function<Bytes()> unit;  // the unit's bytes, start code included
  std::vector<Expect> expect;
};
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.what; }

Bytes Extension(int id, const std::function<void(BitBuilder&)>& body) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB5}).Put(static_cast<std::uint32_t>(id), 4);
  body(b);
  return b.Done();
}
Bytes UserData(const Bytes& payload) {
  Bytes b = {0, 0, 1, 0xB2};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The field node named so in the unit (the n-th of that name).
struct Found {
  bool found = false;
  std::string value, meaning, text;
  int width = -1;
};
Found Field(const TextTree& t, const std::string& unit, const std::string& name, int nth) {
  for (auto root : t.Roots())
    for (auto u : t.Children(root)) {
      if (t.Text(u) != unit) continue;
      for (auto f : t.Children(u))
        if (t.IsField(f) && t.Name(f) == name && nth-- == 0)
          return {true, std::string(t.Value(f)), std::string(t.Meaning(f)), std::string(t.Text(f)), t.Width(f)};
    }
  return {};
}

// The details of an I picture's packet: its header, the units given, then a slice.
PacketDetails PictureWith(std::initializer_list<Bytes> units) {
  Bytes packet = test::PictureHeaderBytes(1, 0);
  for (const Bytes& u : units) packet.insert(packet.end(), u.begin(), u.end());
  const Bytes slice = {0, 0, 1, 0x01, 0x12, 0x34};
  packet.insert(packet.end(), slice.begin(), slice.end());
  packet.resize(packet.size() + 8, 0);
  PacketDetails d;
  EXPECT_TRUE(BuildPacketDetails(packet.data(), static_cast<std::int32_t>(packet.size() - 8), 0, d));
  return d;
}

class HeaderUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(HeaderUnits, ShowEachElementWithItsValueMeaningAndWidth) {
  const UnitCase& c = GetParam();
  const PacketDetails d = PictureWith({c.unit()});
  std::map<std::string, int> seen;
  for (const Expect& e : c.expect) {
    SCOPED_TRACE(e.name);
    const Found f = Field(d.Tree, e.unit, e.name, seen[e.unit + e.name]++);
    ASSERT_TRUE(f.found) << d.Tree.Dump();
    EXPECT_EQ(f.value, e.value);
    EXPECT_EQ(f.meaning, e.meaning);
    EXPECT_EQ(f.width, e.width);
    // what a unit new to the tree knows of a value is in its caption too
    if (!e.meaning.empty() && e.name != e.unit) {
      EXPECT_NE(f.text.find("[" + e.meaning + "]"), std::string::npos);
    }
  }
}

const UnitCase kCases[] = {
    {"copyright extension",
     [] {
       return Extension(4, [](BitBuilder& b) {
         b.Put(1, 1).Put(0x2A, 8).Put(1, 1).Put(0, 7).Put(1, 1).Put(0x12345, 20).Put(1, 1);
         b.Put(0x3ABCDE, 22).Put(1, 1).Put(0x155555, 22);
       });
     },
     {{"copyright_extension", "extension_start_code_identifier", "4", "Copyright Extension", 4},
      {"copyright_extension", "copyright_identifier", "42", "", 8},
      {"copyright_extension", "original_or_copy", "1", "", 1},
      {"copyright_extension", "copyright_number_1", "74565", "", 20},
      {"copyright_extension", "copyright_number_2", "3849438", "", 22},
      {"copyright_extension", "copyright_number_3", "1398101", "", 22}}},
    {"sequence scalable extension, spatial",
     [] {
       return Extension(5, [](BitBuilder& b) {
         b.Put(1, 2).Put(2, 4).Put(720, 14).Put(1, 1).Put(576, 14).Put(1, 5).Put(2, 5).Put(3, 5).Put(4, 5);
       });
     },
     {{"sequence_scalable_extension", "scalable_mode", "1", "spatial scalability", 2},
      {"sequence_scalable_extension", "layer_id", "2", "", 4},
      {"sequence_scalable_extension", "lower_layer_prediction_horizontal_size", "720", "", 14},
      {"sequence_scalable_extension", "lower_layer_prediction_vertical_size", "576", "", 14},
      {"sequence_scalable_extension", "vertical_subsampling_factor_n", "4", "", 5}}},
    {"sequence scalable extension, temporal",
     [] { return Extension(5, [](BitBuilder& b) { b.Put(3, 2).Put(0, 4).Put(1, 1).Put(1, 1).Put(2, 3).Put(3, 3); }); },
     {{"sequence_scalable_extension", "scalable_mode", "3", "temporal scalability", 2},
      {"sequence_scalable_extension", "mux_to_progressive_sequence", "1", "", 1},
      {"sequence_scalable_extension", "picture_mux_order", "2", "", 3},
      {"sequence_scalable_extension", "picture_mux_factor", "3", "", 3}}},
    {"picture spatial scalable extension",
     [] {
       return Extension(9, [](BitBuilder& b) {
         b.Put(5, 10).Put(1, 1).Put(0x7FF8, 15).Put(1, 1).Put(16, 15).Put(2, 2).Put(1, 1).Put(0, 1);
       });
     },
     {{"picture_spatial_scalable_extension", "lower_layer_temporal_reference", "5", "", 10},
      {"picture_spatial_scalable_extension", "lower_layer_horizontal_offset", "-8", "", 15},
      {"picture_spatial_scalable_extension", "lower_layer_vertical_offset", "16", "", 15},
      {"picture_spatial_scalable_extension", "spatial_temporal_weight_code_table_index", "2", "", 2},
      {"picture_spatial_scalable_extension", "lower_layer_progressive_frame", "1", "", 1}}},
    {"picture temporal scalable extension",
     [] { return Extension(10, [](BitBuilder& b) { b.Put(2, 2).Put(7, 10).Put(1, 1).Put(9, 10); }); },
     {{"picture_temporal_scalable_extension", "reference_select_code", "2", "", 2},
      {"picture_temporal_scalable_extension", "forward_temporal_reference", "7", "", 10},
      {"picture_temporal_scalable_extension", "backward_temporal_reference", "9", "", 10}}},
    {"A/53 captions: one CEA-608 pair and padding",
     [] {
       return UserData({'G', 'A', '9', '4', 3, 0xC2, 0xFF, 0xFC, 0xC8, 0xE5, 0xFC, 0x80, 0x80, 0xFF});
     },
     {{"user_data", "user_data_identifier", "0x47413934", "GA94", 32},
      {"user_data", "user_data_type_code", "3", "cc_data (closed captions)", 8},
      {"user_data", "cc_count", "2", "", 5},
      {"user_data", "cc_valid", "1", "", 1},
      {"user_data", "cc_type", "0", "CEA-608 field 1", 2},
      {"user_data", "cc_data_1", "200", "'H'", 8},
      {"user_data", "cc_data_2", "229", "'e'", 8},
      {"user_data", "cc_valid", "1", "", 1},
      {"user_data", "cc_type", "0", "CEA-608 field 1", 2},
      {"user_data", "cc_data_1", "128", "padding", 8},
      {"user_data", "user_data", "47 41 39 34 03 C2 FF FC C8 E5 FC 80 80 FF", "GA94..........", 112}}},
    {"A/53 bar data: top and bottom bars",
     [] {
       return UserData({'G', 'A', '9', '4', 6, 0xCF, 0xC0, 0x48, 0xC2, 0x40});
     },
     {{"user_data", "user_data_type_code", "6", "bar_data", 8},
      {"user_data", "top_bar_flag", "1", "", 1},
      {"user_data", "left_bar_flag", "0", "", 1},
      {"user_data", "line_number_end_of_top_bar", "72", "", 14},
      {"user_data", "line_number_start_of_bottom_bar", "576", "", 14}}},
    {"AFD",
     [] {
       return UserData({'D', 'T', 'G', '1', 0x41, 0xFA});
     },
     {{"user_data", "afd_identifier", "0x44544731", "DTG1", 32},
      {"user_data", "active_format_flag", "1", "", 1},
      {"user_data", "active_format", "10", "16:9 (centre)", 4}}},
    {"DVD captions: the prefix, then bytes",
     [] {
       return UserData({'C', 'C', 0x01, 0xF8, 0x8A});
     },
     {{"user_data", "dvd_caption_identifier", "0x4343", "CC", 16},
      {"user_data", "user_data", "43 43 01 F8 8A", "CC...", 40}}},
    {"an extension the standard reserves: its bytes",
     [] { return Extension(12, [](BitBuilder& b) { b.Put(0xABCDE, 20); }); },
     {{"extension_data", "extension_start_code_identifier", "12", "reserved", 4},
      {"extension_data", "extension_data", "CA BC DE", "...", 24}}},
    {"a marker bit of 0 is flagged",
     [] { return Extension(2, [](BitBuilder& b) { b.Put(5, 3).Put(0, 1).Put(720, 14).Put(0, 1).Put(576, 14); }); },
     {{"sequence_display_extension", "video_format", "5", "unspecified", 3},
      {"sequence_display_extension", "display_horizontal_size", "720", "", 14},
      {"sequence_display_extension", "marker_bit", "0", "should be 1", 1},
      {"sequence_display_extension", "display_vertical_size", "576", "", 14}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, HeaderUnits, ::testing::ValuesIn(kCases));

// A unit cut short by the next start code shows what it has and says what
// is missing; the units after it are still shown.
TEST(HeaderUnits, AUnitCutShortSaysWhereAndTheTreeGoesOn) {
  const Bytes cut = {0, 0, 1, 0xB5, 0x2B, 0x01};  // sequence display extension: colour description, then nothing
  const Bytes afd = {0, 0, 1, 0xB2, 'D', 'T', 'G', '1', 0x41, 0xF9};
  const PacketDetails d = PictureWith({cut, afd});
  EXPECT_EQ(Field(d.Tree, "sequence_display_extension", "colour_primaries", 0).value, "1");
  EXPECT_FALSE(Field(d.Tree, "sequence_display_extension", "transfer_characteristics", 0).found);
  EXPECT_NE(d.Tree.Dump().find("Cut short: the next start code comes before transfer_characteristics"),
            std::string::npos);
  EXPECT_EQ(Field(d.Tree, "user_data", "active_format", 0).meaning, "4:3 (centre)");
}

// A picture's packet does not hold its sequence: the number of frame centre
// offsets comes from what fits before the next start code with its marker
// bits set, so zero stuffing after the extension is not taken for offsets.
TEST(HeaderUnits, PictureDisplayOffsetsAreCountedWithoutTheStuffingAfterThem) {
  for (int offsets : {1, 2, 3}) {
    SCOPED_TRACE(offsets);
    const Bytes display = Extension(7, [&](BitBuilder& b) {
      for (int i = 0; i < offsets; ++i)
        b.Put(static_cast<std::uint32_t>(10 * i + 1), 16).Put(1, 1).Put(0xFFEB, 16).Put(1, 1);
    });
    const PacketDetails d = PictureWith({display, Bytes(6, 0)});  // then zero stuffing
    for (int i = 0; i < 3; ++i) {
      const std::string index = "[" + std::to_string(i) + "]";
      const Found h = Field(d.Tree, "picture_display_extension", "frame_centre_horizontal_offset" + index, 0);
      EXPECT_EQ(h.found, i < offsets);
      if (i < offsets) {
        EXPECT_EQ(h.value, std::to_string(10 * i + 1));
        EXPECT_EQ(Field(d.Tree, "picture_display_extension", "frame_centre_vertical_offset" + index, 0).value, "-21");
      }
    }
    EXPECT_EQ(d.Tree.Dump().find("should be"), std::string::npos);
  }
}

}  // namespace
}  // namespace sv
