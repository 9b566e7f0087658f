// The header fields of every packet of the generated streams, as the packet
// detail tree shows them, against ffmpeg's trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/PacketScan.h"
#include "headers/PacketDetails.h"

namespace sv {
namespace {

struct Unit {
  std::string kind;  // ffmpeg's unit title, e.g. "Picture Coding Extension"
  std::map<std::string, std::uint64_t> fields;
  std::vector<std::string> matrixRows[2];  // intra, non-intra rows as the tree shows them
};

// ISO/IEC 13818-2 Figure 7-2: scan index of each raster position.
constexpr int kScanOfRaster[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                   3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                   10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                   21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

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
  bool inPackets = false, keep = false;
  std::map<std::string, std::uint64_t> extension;
  std::map<std::string, std::vector<std::uint64_t>> matrices;
  auto finishMatrices = [&] {
    if (units.empty() || units.back().kind != "Sequence Header") return;
    const char* names[2] = {"intra_quantiser_matrix", "non_intra_quantiser_matrix"};
    for (int m = 0; m < 2; ++m) {
      const auto& v = matrices[names[m]];
      if (v.size() != 64) continue;
      for (int row = 0; row < 8; ++row) {
        std::string s;
        for (int c = 0; c < 8; ++c) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%02d, ",
                        static_cast<int>(v[static_cast<std::size_t>(kScanOfRaster[row * 8 + c])]));
          s += buf;
        }
        if (row == 7) s.resize(s.size() - 2);
        units.back().matrixRows[m].push_back(s);
      }
    }
    matrices.clear();
  };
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
      finishMatrices();
      const std::string title = Trim(text);
      if (title == "Extension Data") {
        extension.clear();
        keep = false;
        continue;
      }
      keep = title == "Sequence Header" || title == "Sequence Extension" || title == "Group of Pictures Header" ||
             title == "Picture Header" || title == "Picture Coding Extension";
      if (keep) {
        Unit u;
        u.kind = title;
        if (title == "Sequence Extension" || title == "Picture Coding Extension") u.fields = extension;
        units.push_back(u);
      }
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    std::istringstream fields(text.substr(0, eq));
    std::string pos, name;
    fields >> pos >> name;
    const std::uint64_t value = std::stoull(text.substr(eq + 3));
    if (units.empty() && !keep) continue;
    if (!keep) {
      extension[name] = value;
      continue;
    }
    auto bracket = name.find('[');
    if (name.find("quantiser_matrix[") != std::string::npos) {
      matrices[name.substr(0, bracket)].push_back(value);
      continue;
    }
    units.back().fields[name] = value;
  }
  finishMatrices();
  return units;
}

const std::map<std::string, std::string> kSectionKinds = {{"sequence_header", "Sequence Header"},
                                                          {"sequence_extension", "Sequence Extension"},
                                                          {"group_of_pictures_header", "Group of Pictures Header"},
                                                          {"picture_header", "Picture Header"},
                                                          {"picture_coding_extension", "Picture Coding Extension"}};

// The tree's sections of every packet, as units with the values the node texts show.
std::vector<Unit> OurUnits(const std::string& path) {
  std::vector<Unit> units;
  FileStream file;
  std::string message;
  EXPECT_EQ(OpenStreamFile(path, file, message), StreamOpenStatus::Ok) << message;
  const std::size_t size = static_cast<std::size_t>(kPacketReadSize) + 16;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
  TBitStream3 reader;
  PacketDetails details;
  ScanPackets(file, 0, [&](const TPackInfo& pack, std::int64_t) {
    EXPECT_TRUE(ReadPacketDetails(file, pack.Offset, buffer.get(), size, reader, details));
    const TextTree& t = details.Tree;
    for (auto root : t.Roots()) {
      for (auto section : t.At(root).children) {
        auto kind = kSectionKinds.find(t.At(section).text);
        if (kind == kSectionKinds.end()) continue;
        Unit u;
        u.kind = kind->second;
        for (auto f : t.At(section).children) {
          const std::string& text = t.At(f).text;
          auto colon = text.find(" : ");
          if (colon == std::string::npos) {  // a matrix and its rows
            const int m = text.rfind("non_intra", 0) == 0 ? 1 : 0;
            for (auto row : t.At(f).children) u.matrixRows[m].push_back(t.At(row).text);
            continue;
          }
          std::string name = Trim(text.substr(0, colon));
          std::string value = text.substr(colon + 3);
          value = value.substr(0, value.find(' '));
          std::uint64_t v = value.rfind("0x", 0) == 0 ? std::stoull(value.substr(2), nullptr, 16) : std::stoull(value);
          if (IsStartCodeField(name)) v &= 0xFF;
          if (name == "frame_pred_frame_dtc") name = "frame_pred_frame_dct";  // the tree's label
          u.fields[name] = v;
        }
        units.push_back(u);
      }
    }
    return true;
  });
  return units;
}

class TraceHeaders : public ::testing::TestWithParam<std::string> {};

TEST_P(TraceHeaders, EveryHeaderFieldAgreesWithFfmpeg) {
  const std::string path = test::Stream(GetParam());
  std::vector<Unit> expected = FfmpegUnits(path);
  std::vector<Unit> actual = OurUnits(path);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i) + " " + expected[i].kind);
    ASSERT_EQ(actual[i].kind, expected[i].kind);
    auto exp = expected[i].fields;
    // ffmpeg traces the final extra_bit_picture; the tree shows the bit only
    // as a count when extra information is present.
    exp.erase("extra_bit_picture");
    for (auto& [name, value] : exp) {
      if (IsStartCodeField(name)) value &= 0xFF;
    }
    EXPECT_EQ(actual[i].fields, exp);
    for (int m = 0; m < 2; ++m) EXPECT_EQ(actual[i].matrixRows[m], expected[i].matrixRows[m]);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, TraceHeaders,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v",
                                           "matrices_dc10.m2v", "intra_only.m2v", "mpeg2enc.m2v"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace sv
