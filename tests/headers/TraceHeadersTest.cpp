// The header fields of every packet of the generated streams, as the packet
// detail tree shows them, against ffmpeg's trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/TestData.h"
#include "headers/HeaderFixtures.h"
#include "document/PacketScan.h"
#include "headers/PacketDetails.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One header unit: its kind as ffmpeg titles it and its elements in order.
// User data is its start code and its bytes; a matrix is its 64 values in
// stream order, as ffmpeg lists them.
struct Unit {
  std::string kind;
  std::vector<std::pair<std::string, std::int64_t>> fields;
};
void PrintTo(const Unit& u, std::ostream* os) {
  *os << u.kind << " {";
  for (const auto& [n, v] : u.fields) *os << " " << n << "=" << v;
  *os << " }";
}
bool operator==(const Unit& a, const Unit& b) { return a.kind == b.kind && a.fields == b.fields; }

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// ffmpeg prints each start code's last byte only.
bool IsStartCodeField(const std::string& name) {
  return name == "sequence_header_code" || (name.size() > 11 && name.compare(name.size() - 11, 11, "_start_code") == 0);
}

std::vector<Unit> FfmpegUnits(const std::string& path) {
  auto r = test::Run("ffmpeg -nostdin -nostats -hide_banner -v trace -i " + test::ShellQuote(path) +
                     " -c copy -bsf:v trace_headers -f null -");
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  std::vector<Unit> units;
  std::istringstream in(r.err);
  std::string line;
  bool inPackets = false, keep = false, inExtension = false;
  std::vector<std::pair<std::string, std::int64_t>> extension;
  while (std::getline(in, line)) {
    const std::string tag = "[trace_headers @ ";
    auto at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string text = line.substr(line.find("] ", at) + 2);
    if (text.rfind("Packet:", 0) == 0) {
      inPackets = true;  // what comes before is the container's copy of the first header
      continue;
    }
    if (!inPackets) continue;
    auto eq = text.rfind(" = ");
    if (eq == std::string::npos) {
      const std::string title = Trim(text);
      inExtension = title == "Extension Data";
      if (inExtension) {
        extension.clear();
        keep = false;
        continue;
      }
      // Slices are the slice tree's; the header tree stops at the first one.
      keep = title != "Slice Header" && title != "Sequence End";
      if (keep) units.push_back(Unit{title, extension});
      extension.clear();
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    std::istringstream fields(text.substr(0, eq));
    std::string pos, name;
    fields >> pos >> name;
    std::int64_t value = std::stoll(text.substr(eq + 3));
    if (IsStartCodeField(name)) value &= 0xFF;
    if (name.find("quantiser_matrix[") != std::string::npos || name.rfind("user_data[", 0) == 0)
      name = name.substr(0, name.find('['));
    if (keep)
      units.back().fields.emplace_back(name, value);
    else if (inExtension)
      extension.emplace_back(name, value);
  }
  return units;
}

const std::map<std::string, std::string> kKinds = {
    {"sequence_header", "Sequence Header"},
    {"sequence_extension", "Sequence Extension"},
    {"sequence_display_extension", "Sequence Display Extension"},
    {"quant_matrix_extension", "Quant Matrix Extension"},
    {"picture_display_extension", "Picture Display Extension"},
    {"group_of_pictures_header", "Group of Pictures Header"},
    {"picture_header", "Picture Header"},
    {"picture_coding_extension", "Picture Coding Extension"},
    {"user_data", "User Data"}};

// The units of every packet's tree, from the nodes' fields (never their texts).
std::vector<Unit> OurUnits(const std::string& path) {
  std::vector<Unit> units;
  TStreamSource file;
  std::string message;
  EXPECT_EQ(OpenStreamFile(path, file, message), StreamOpenStatus::Ok) << message;
  const std::size_t size = static_cast<std::size_t>(kPacketReadSize) + 16;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
  PacketDetails details;
  ScanPackets(file, 0, [&](const TPackInfo& pack, std::int64_t) {
    EXPECT_TRUE(ReadPacketDetails(file, pack.Offset, buffer.get(), size, details));
    const TextTree& t = details.Tree;
    for (auto root : t.Roots()) {
      for (auto section : t.Children(root)) {
        auto kind = kKinds.find(std::string(t.Text(section)));
        EXPECT_NE(kind, kKinds.end()) << t.Text(section);
        if (kind == kKinds.end()) continue;
        Unit u{kind->second, {}};
        const bool userData = kind->first == "user_data";
        for (auto f : t.Children(section)) {
          if (!t.IsField(f)) continue;
          const std::string name(t.Name(f));
          const std::string value(t.Value(f));
          if (name == "user_data" || name.ends_with("quantiser_matrix")) {
            // the bytes in order: hex pairs or decimal values
            std::istringstream in(value);
            std::string item;
            while (in >> item) {
              if (item.back() == ',') item.pop_back();
              u.fields.emplace_back(name, std::stoll(item, nullptr, userData ? 16 : 10));
            }
            continue;
          }
          if (userData && name != "user_data_start_code") continue;  // decoded from the bytes
          std::int64_t v = value.rfind("0x", 0) == 0 ? std::stoll(value.substr(2), nullptr, 16) : std::stoll(value);
          if (IsStartCodeField(name)) v &= 0xFF;
          if (name == "extra_bit_picture" && t.Width(f) < 0) {
            // the extra bytes' flags, one node for them all
            for (std::int64_t i = 0; i < v; ++i) u.fields.emplace_back(name, 1);
            continue;
          }
          u.fields.emplace_back(name, v);
        }
        units.push_back(u);
      }
    }
    return true;
  });
  return units;
}

void ExpectSameUnits(const std::string& path) {
  std::vector<Unit> expected = FfmpegUnits(path);
  std::vector<Unit> actual = OurUnits(path);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    ASSERT_EQ(actual[i], expected[i]);
  }
}

class TraceHeaders : public ::testing::TestWithParam<std::string> {};

TEST_P(TraceHeaders, EveryHeaderElementAgreesWithFfmpeg) { ExpectSameUnits(test::Stream(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Streams, TraceHeaders,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v",
                                           "matrices_dc10.m2v", "intra_only.m2v", "mpeg2enc.m2v", "display_ext.mpv",
                                           "dvd_mpeg2enc.mpv"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// Units no encoder here writes, spliced into a real stream after each
// picture coding extension: a picture display extension (an interlaced
// frame picture carries two offsets), A/53 captions and bar data, an AFD,
// DVD captions and a quant matrix extension.
TEST(TraceHeaders, UnitsSplicedIntoAStreamAgreeWithFfmpeg) {
  const Bytes source = test::ReadFileBytes(test::Stream("display_ext.mpv"));
  const Bytes display = test::BitBuilder()
                            .Bytes({0, 0, 1, 0xB5})
                            .Put(7, 4)
                            .Put(100, 16).Put(1, 1).Put(0xFFEB, 16).Put(1, 1)  // -21
                            .Put(5, 16).Put(1, 1).Put(7, 16).Put(1, 1)
                            .Done();
  const Bytes captions = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, 0xC2, 0xFF, 0xFC, 0xC8, 0xE5, 0xFC, 0x80, 0x80, 0xFF};
  const Bytes bars = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 6, 0xCF, 0xC0, 0x48, 0xC0, 0x10};
  const Bytes afd = {0, 0, 1, 0xB2, 'D', 'T', 'G', '1', 0x41, 0xFA};
  const Bytes dvd = {0, 0, 1, 0xB2, 'C', 'C', 0x01, 0xF8, 0x8A, 0xFF, 0xFE};
  test::BitBuilder matrixBits;
  matrixBits.Bytes({0, 0, 1, 0xB5}).Put(3, 4).Put(1, 1);  // load_intra_quantiser_matrix
  for (std::uint32_t i = 0; i < 64; ++i) matrixBits.Put(i + 8, 8);
  const Bytes matrix = matrixBits.Put(0, 3).Done();
  Bytes out;
  std::size_t last = 0;
  for (std::size_t i = 0; i + 5 < source.size(); ++i) {
    if (!(source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 1 && source[i + 3] == 0xB5 &&
          (source[i + 4] >> 4) == 8))
      continue;
    std::size_t end = i + 4;
    while (end + 3 < source.size() && !(source[end] == 0 && source[end + 1] == 0 && source[end + 2] == 1)) ++end;
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(last), source.begin() + static_cast<std::ptrdiff_t>(end));
    for (const Bytes* unit : {&matrix, &display, &captions, &bars, &afd, &dvd})
      out.insert(out.end(), unit->begin(), unit->end());
    last = end;
  }
  out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(last), source.end());
  test::TempDir dir;
  test::WriteFileBytes(dir.File("spliced.m2v"), out);
  ExpectSameUnits(dir.File("spliced.m2v"));
}

}  // namespace
}  // namespace sv
