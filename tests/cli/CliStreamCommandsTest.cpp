// strandview-cli packets, headers and hexdump against ffmpeg's
// trace_headers and the file's own bytes, plus their errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>

#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

std::string Cli(const std::string& args) { return ShellQuote(test::CliPath()) + " " + args; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) r.push_back(l);
  return r;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> r;
  std::size_t start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    r.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return r;
    start = tab + 1;
  }
}

struct TracedPicture {
  unsigned type = 0, temporalReference = 0;
  std::vector<unsigned> sliceRows;  // slice_vertical_position of each slice
};

// Pictures in stream order from ffmpeg's trace_headers.
std::vector<TracedPicture> FfmpegPictures(const std::string& path) {
  auto r = test::Run("ffmpeg -nostdin -nostats -hide_banner -v trace -i " + ShellQuote(path) +
                     " -c copy -bsf:v trace_headers -f null -");
  EXPECT_EQ(r.exitCode, 0);
  std::vector<TracedPicture> pictures;
  bool inPackets = false;
  for (const auto& line : Lines(r.err)) {
    auto at = line.find("[trace_headers @ ");
    if (at == std::string::npos) continue;
    std::string text = line.substr(line.find("] ", at) + 2);
    if (text.rfind("Packet:", 0) == 0) inPackets = true;
    if (!inPackets) continue;
    if (text == "Picture Header") pictures.emplace_back();
    auto eq = text.rfind(" = ");
    if (eq == std::string::npos || pictures.empty()) continue;
    std::istringstream f(text);
    std::string pos, name;
    f >> pos >> name;
    unsigned v = static_cast<unsigned>(std::stoul(text.substr(eq + 3)));
    if (name == "picture_coding_type") pictures.back().type = v;
    if (name == "temporal_reference") pictures.back().temporalReference = v;
    if (name == "slice_vertical_position") pictures.back().sliceRows.push_back(v);
  }
  return pictures;
}

class StreamCommands : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamCommands, PacketsListEveryPictureAsFfmpegSeesItAndCoverTheFile) {
  const std::string path = test::Stream(GetParam());
  const auto bytes = test::ReadFileBytes(path);
  auto r = test::Run(Cli("packets " + ShellQuote(path)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto pictures = FfmpegPictures(path);
  std::size_t picture = 0;
  std::int64_t expectedOffset = -1;
  for (const auto& line : Lines(r.out)) {
    auto cells = Split(line);
    ASSERT_EQ(cells.size(), 5u) << line;
    const std::int64_t offset = std::stoll(cells[0].substr(2), nullptr, 16);
    ASSERT_EQ(cells[0].size(), 18u);
    if (expectedOffset >= 0) {
      EXPECT_EQ(offset, expectedOffset) << "packets are contiguous";
    }
    expectedOffset = offset + std::stoll(cells[1]);
    // The file holds the named start code at the offset.
    const auto* p = &bytes[static_cast<std::size_t>(offset)];
    ASSERT_EQ(p[0] | p[1], 0);
    ASSERT_EQ(p[2], 1);
    const std::map<int, std::string> names = {{0x00, "PICTURE_START_CODE"},
                                              {0xB3, "SEQUENCE_HEADER_CODE"},
                                              {0xB7, "SEQUENCE_END_CODE"},
                                              {0xB8, "GROUP_START_CODE"}};
    EXPECT_EQ(cells[2], names.at(p[3]));
    if (p[3] != 0) {
      EXPECT_EQ(cells[3], "");
      EXPECT_EQ(cells[4], "");
      continue;
    }
    ASSERT_LT(picture, pictures.size());
    EXPECT_EQ(cells[3], std::string(1, "?IPB"[pictures[picture].type]));
    EXPECT_EQ(cells[4], std::to_string(pictures[picture].temporalReference));
    ++picture;
  }
  EXPECT_EQ(picture, pictures.size());
  EXPECT_EQ(expectedOffset, static_cast<std::int64_t>(bytes.size()));
}

TEST_P(StreamCommands, HeadersOfTheFirstPictureListItsSlicesAsFfmpegSeesThem) {
  const std::string path = test::Stream(GetParam());
  auto list = test::Run(Cli("packets " + ShellQuote(path)));
  std::string offset;
  for (const auto& line : Lines(list.out))
    if (Split(line)[2] == "PICTURE_START_CODE") {
      offset = Split(line)[0];
      break;
    }
  ASSERT_FALSE(offset.empty());
  auto r = test::Run(Cli("headers " + ShellQuote(path) + " " + offset));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Picture");
  EXPECT_EQ(lines[1], "  picture_header");
  EXPECT_EQ(lines[2], "    picture_start_code                   : 0x00000100 (32 bits)");
  auto slices = std::find(lines.begin(), lines.end(), "Slices:");
  ASSERT_NE(slices, lines.end());
  std::vector<std::string> expected;
  const auto pictures = FfmpegPictures(path);
  ASSERT_FALSE(pictures.empty());
  for (unsigned row : pictures[0].sliceRows) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", 0x100u + row);
    expected.push_back(buf);
  }
  EXPECT_EQ(std::vector<std::string>(slices + 1, lines.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamCommands,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "mpeg2enc.m2v", "noise_hi.m2v"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(CliHeaders, SequenceHeaderTreeIsIndentedTwoSpacesPerLevel) {
  auto r = test::Run(Cli("headers " + ShellQuote(test::Stream("prog_ipb.m2v")) + " 0"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Sequence");
  EXPECT_EQ(lines[1], "  sequence_header");
  EXPECT_EQ(lines[2], "    sequence_header_code                 : 0x000001B3 (32 bits)");
  EXPECT_EQ(lines[3], "    horizontal_size_value                : 352 (12 bits)");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Slices:"), lines.end());
}

// A packet longer than one read gets its whole length; offsets past 4 GiB
// print in full. The file is sparse; the scan starts near its end.
TEST(CliPackets, TrueLengthsAcrossReadsAndBeyondFourGiB) {
  test::TempDir dir;
  const std::string path = dir.File("big.m2v");
  const std::int64_t picture = (std::int64_t{4} << 30) + 12, end = picture + (12 << 20) + 5;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, end + 8), 0);
  const std::uint8_t seq[] = {0, 0, 1, 0xB3}, pic[] = {0, 0, 1, 0, 0, 0x48, 0, 0}, fin[] = {0, 0, 1, 0xB7};
  ASSERT_EQ(::pwrite(fd, seq, 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, pic, 8, picture), 8);
  ASSERT_EQ(::pwrite(fd, fin, 4, end), 4);
  ::close(fd);
  auto r = test::Run(Cli("packets " + ShellQuote(path) + " --from " + std::to_string(picture - 100)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // temporal_reference 1, picture_coding_type 1 (bytes 00 48).
  EXPECT_EQ(r.out, "0x000000010000000C\t" + std::to_string((12 << 20) + 5) + "\tPICTURE_START_CODE\tI\t1\n" +
                       "0x0000000100C00011\t8\tSEQUENCE_END_CODE\t\t\n");
}

TEST(CliHexdump, StartsWithTheLineThatHoldsTheOffset) {
  const std::string path = test::Stream("prog_ipb.m2v");
  const auto bytes = test::ReadFileBytes(path);
  auto r = test::Run(Cli("hexdump " + ShellQuote(path) + " 0x12C7 --lines 3"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0x%016X   ", 0x12C0 + 16 * i);
    EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, 21), prefix);
    for (int b = 0; b < 16; ++b) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", bytes[static_cast<std::size_t>(0x12C0 + 16 * i + b)]);
      EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(21 + 3 * static_cast<std::size_t>(b), 3), hex);
    }
  }
  // The last byte of the file: one short line, still padded to 50.
  r = test::Run(Cli("hexdump " + ShellQuote(path) + " " + std::to_string(bytes.size() - 1)));
  ASSERT_EQ(r.exitCode, 0);
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::size_t inLine = bytes.size() % 16 == 0 ? 16 : bytes.size() % 16;
  EXPECT_EQ(lines[0].size(), 21 + 50 + inLine);
}

// Bytes a terminal acts on (ESC, BEL, DEL, CSI) are shown as "." in the
// text part, as the hex view's placeholder.
TEST(CliHexdump, ControlBytesNeverReachTheTerminal) {
  test::TempDir dir;
  auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const std::vector<std::uint8_t> controls = {0x1B, ']', '0', ';', 0x07, 0x7F, 0x9B, 0x85, 0x19, 'A'};
  std::copy(controls.begin(), controls.end(), bytes.begin() + 0x200);
  const std::string path = dir.File("ctl.m2v");
  test::WriteFileBytes(path, bytes);
  auto r = test::Run(Cli("hexdump " + ShellQuote(path) + " 0x200 --lines 1"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.out.size(), 72u + controls.size());
  EXPECT_EQ(r.out.substr(71, controls.size()), ".]0;.....A");
  for (char c : r.out) EXPECT_TRUE(c == '\n' || !(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) << int(c);
}

struct ErrorCase {
  const char* name;
  std::string args;  // FILE stands for a file of the case's kind
  int exitCode;
  const char* message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CliErrors : public ::testing::TestWithParam<ErrorCase> {};

// Output permissions as an ordinary user has them (the tests may run as
// root, who may write anything: then the CLI runs as nobody). A read-only
// file is not replaced through its folder; a writable file in a folder that
// may not be written is refused with the reason.
TEST(CliOutput, PermissionsAreKept) {
  const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  test::TempDir dir;
  const std::string open = dir.File("open"), shut = dir.File("shut");
  std::filesystem::create_directories(open);
  std::filesystem::create_directories(shut);
  const std::string readOnly = open + "/read_only.pgm", inShut = shut + "/writable.pgm";
  test::WriteFileBytes(readOnly, {1, 2, 3});
  test::WriteFileBytes(inShut, {1, 2, 3});
  // Everyone may use the folders and the stream; the read-only file and the
  // closed folder keep their own rules.
  ::chmod(dir.Path().c_str(), 0777);
  ::chmod(open.c_str(), 0777);
  ::chmod(readOnly.c_str(), 0444);
  ::chmod(inShut.c_str(), 0666);
  ::chmod(shut.c_str(), 0555);
  const std::string stream = dir.File("in.m2v");
  test::WriteFileBytes(stream, test::ReadFileBytes(test::Stream("prog_ipb.m2v")));
  ::chmod(stream.c_str(), 0644);
  // The program, copied where nobody may run it whatever folder the build is in.
  const std::string cli = dir.File("strandview-cli");
  std::filesystem::copy_file(test::CliPath(), cli);
  ::chmod(cli.c_str(), 0755);
  struct Case {
    std::string out;
    const char* said;
  };
  for (const Case& c : {Case{readOnly, "the file may not be written, so it is not replaced"},
                        Case{inShut, "its folder may not be written"}}) {
    auto r = test::Run(as + ShellQuote(cli) + " picture " + ShellQuote(stream) + " 0 --yuv " +
                       ShellQuote(c.out));
    EXPECT_EQ(r.exitCode, 1) << c.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFileBytes(c.out), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  ::chmod(shut.c_str(), 0755);
}

TEST_P(CliErrors, GiveAnExitCodeAndOneLineNamingTheProblem) {
  const ErrorCase& c = GetParam();
  test::TempDir dir;
  test::WriteFileBytes(dir.File("text.m2v"), {'h', 'e', 'l', 'l', 'o', '\n'});
  std::string args = c.args;
  auto put = [&](const std::string& key, const std::string& value) {
    for (auto at = args.find(key); at != std::string::npos; at = args.find(key)) args.replace(at, key.size(), value);
  };
  put("STREAM", ShellQuote(test::Stream("prog_ipb.m2v")));
  put("TEXT", ShellQuote(dir.File("text.m2v")));
  put("MISSING", ShellQuote(dir.File("missing.m2v")));
  put("DIR", ShellQuote(dir.Path()));
  put("OUT", ShellQuote(dir.File("out.m2v")));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  put("FIFO", ShellQuote(dir.File("fifo")));
  const auto stream = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  std::size_t picture = 0;
  while (picture + 3 < stream.size() &&
         !(stream[picture] == 0 && stream[picture + 1] == 0 && stream[picture + 2] == 1 && stream[picture + 3] == 0))
    ++picture;
  put("PICTURE", std::to_string(picture));
  auto r = test::Run(Cli(args));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrors,
    ::testing::Values(
        ErrorCase{"packets_missing", "packets MISSING", 1, "No such file or directory"},
        ErrorCase{"packets_not_accepted", "packets TEXT", 1, "Not valid MPEG-2 video elementary stream"},
        ErrorCase{"packets_directory", "packets DIR", 1, "cannot open"},
        ErrorCase{"packets_from_beyond_end", "packets STREAM --from 999999999", 1, "beyond the end"},
        ErrorCase{"packets_no_file", "packets", 2, "usage"},
        ErrorCase{"packets_bad_from", "packets STREAM --from -5", 2, "bad offset"},
        ErrorCase{"headers_beyond_end", "headers STREAM 0xFFFFFFFFF", 1, "beyond the end"},
        ErrorCase{"headers_bad_offset", "headers STREAM 12x", 2, "bad offset"},
        // Blanks and signs on either side are refused alike.
        ErrorCase{"headers_offset_leading_blank", "headers STREAM ' 12'", 2, "bad offset"},
        ErrorCase{"headers_offset_trailing_blank", "headers STREAM '12 '", 2, "bad offset"},
        ErrorCase{"headers_offset_blank_after_0x", "headers STREAM '0x 12'", 2, "bad offset"},
        ErrorCase{"headers_offset_sign_after_0x", "headers STREAM 0x+12", 2, "bad offset"},
        ErrorCase{"packets_from_plus", "packets STREAM --from +12", 2, "bad offset"},
        ErrorCase{"headers_missing_offset", "headers STREAM", 2, "usage"},
        ErrorCase{"headers_not_accepted", "headers TEXT 0", 1, "Not valid MPEG-2 video elementary stream"},
        ErrorCase{"hexdump_zero_lines", "hexdump STREAM 0 --lines 0", 2, "bad line count"},
        ErrorCase{"hexdump_missing", "hexdump MISSING 0", 1, "No such file or directory"},
        ErrorCase{"hexdump_beyond_end", "hexdump STREAM 0x7FFFFFFFFFF", 1, "beyond the end"},
        // Output that cannot be written is a failure, said.
        ErrorCase{"packets_full_device", "packets STREAM >/dev/full", 1, "cannot write the output"},
        ErrorCase{"headers_full_device", "headers STREAM 0 >/dev/full", 1, "cannot write the output"},
        ErrorCase{"slice_full_device", "slice STREAM PICTURE -1 >/dev/full", 1, "cannot write the output"},
        ErrorCase{"hexdump_full_device", "hexdump STREAM 0 >/dev/full", 1, "cannot write the output"},
        ErrorCase{"transrate_full_device", "transrate STREAM OUT >/dev/full", 1, "cannot write the output"},
        // A pipe cannot be read at any offset (and must not hang).
        ErrorCase{"packets_fifo", "packets FIFO", 1, "a seekable file is needed"},
        ErrorCase{"transrate_fifo", "transrate FIFO OUT", 1, "a seekable file is needed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sv
