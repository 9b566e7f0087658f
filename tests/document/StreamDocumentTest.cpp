// The stream document over hand-built files: acceptance, the packet window,
// the bounded searches, row texts, LoadFile/CloseStreamFile, big sparse files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

#include "common/TestData.h"
#include "document/DocFixtures.h"
#include "document/StreamDocument.h"
#include "platform/DebugOutput.h"

namespace sv {
namespace {

using test::Bytes;

// Writes small or sparse files with start codes at known offsets, loads them and compares the
// document's packet window, searches and row texts with those offsets. The Document fixture
// attaches a RecordingView, whose rows value sizes the window during LoadFile and whose steps list
// logs the calls the document makes. Tests that check those calls clear steps just before the
// action. The parameterised tests use their own FileStream or a document without a view.
constexpr std::int64_t MiB = 1 << 20;

// The pieces are laid over a file of the given size, and the bytes between them are holes that
// read as zero.
struct AcceptCase {
  const char* name;
  std::int64_t size;
  std::vector<std::pair<std::int64_t, Bytes>> pieces;
  bool accepted;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class IsPSCases : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(IsPSCases, AcceptsOnlyPictureSequenceOrGroupCodesInTheFirstTenMiB) {
  const AcceptCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.File("f.m2v");
  test::WriteSparse(path, c.size, c.pieces);
  FileStream f;
  ASSERT_TRUE(f.Open(path, FileStream::Mode::ReadOnly));
  EXPECT_EQ(IsPS(f), c.accepted);
}

// The edge cases depend on where a code's fourth byte falls. The code at 65534 runs across the
// 65536 mark and must still be seen. The one at 10 MiB - 4 ends exactly at the limit and counts,
// while one byte later its last byte lies outside and the file is refused. A file of three bytes
// cannot hold a whole code.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsPSCases,
    ::testing::Values(AcceptCase{"empty", 0, {}, false},
                      AcceptCase{"garbage_then_picture", 100, {{0, {9, 9, 9}}, {3, {0, 0, 1, 0}}}, true},
                      AcceptCase{"unaligned_group", 100, {{0, Bytes(51, 0xFF)}, {51, {0, 0, 1, 0xB8}}}, true},
                      AcceptCase{"sequence_header_at_end", 64, {{60, {0, 0, 1, 0xB3}}}, true},
                      AcceptCase{"slices_and_extensions_only",
                                 200,
                                 {{0, {0, 0, 1, 0x01}}, {50, {0, 0, 1, 0xB5}}, {90, {0, 0, 1, 0xB2}}},
                                 false},
                      AcceptCase{"sequence_end_only", 50, {{10, {0, 0, 1, 0xB7}}}, false},
                      AcceptCase{"cut_code", 3, {{0, {0, 0, 1}}}, false},
                      AcceptCase{"code_across_64k", 200000, {{65534, {0, 0, 1, 0xB3}}}, true},
                      AcceptCase{"code_ends_at_10MiB", 11 * MiB, {{10 * MiB - 4, {0, 0, 1, 0xB3}}}, true},
                      AcceptCase{"code_past_10MiB", 11 * MiB, {{10 * MiB - 3, {0, 0, 1, 0xB3}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class Document : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::RecordingView view;
  StreamDocument doc;
  // The view is attached before a test loads anything, so the calls made during LoadFile are
  // recorded too.
  void SetUp() override { doc.SetView(&view); }
  std::vector<std::int64_t> WindowOffsets() {
    std::vector<std::int64_t> r;
    for (int i = 0; i < doc.PackCount(); ++i) r.push_back(doc.Pack(i).Offset);
    return r;
  }
};

TEST_F(Document, WindowSkipsLeadingBytesAndHoldsContiguousPackets) {
  auto s = test::MakeStream(dir.File("a.m2v"), 6, 13);
  view.rows = 10;
  ASSERT_TRUE(doc.LoadFile(s.path));
  EXPECT_EQ(WindowOffsets(), s.offsets);
  for (int i = 0; i < doc.PackCount(); ++i) {
    // The window reaches the end of the file here, so the last packet is measured to the file size
    // rather than to another start code.
    const std::int64_t end = i + 1 < doc.PackCount() ? s.offsets[static_cast<std::size_t>(i) + 1] : s.size;
    EXPECT_EQ(doc.Pack(i).Length, end - s.offsets[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(doc.Pack(0).Offset, 13);
  // RowCount is the number of visible rows, not of packets: six packets in ten rows leave the
  // window short of full.
  EXPECT_EQ(doc.RowCount(), 10);
  EXPECT_FALSE(doc.WindowFull());
  EXPECT_EQ(view.listRows, 6);
  // Row 0's details are shown and the hex view follows them.
  EXPECT_EQ(doc.Details().Offset, 13);
  EXPECT_EQ(doc.CurrentPackLength(), 900);
  EXPECT_EQ(view.hexOffset, 13);
  EXPECT_EQ(view.hexPath, s.path);
}

TEST_F(Document, RefillFromInsideAPacketOrPastTheEnd) {
  auto s = test::MakeStream(dir.File("a.m2v"), 8);
  view.rows = 3;
  ASSERT_TRUE(doc.LoadFile(s.path));
  EXPECT_TRUE(doc.WindowFull());
  // One byte into packet 2 its start code can no longer match, so the window begins with packet 3.
  // WindowStart still reports the position asked for, not the first packet's offset.
  doc.RefreshPosition(s.offsets[2] + 1);
  EXPECT_EQ(WindowOffsets(), (std::vector<std::int64_t>{s.offsets[3], s.offsets[4], s.offsets[5]}));
  EXPECT_EQ(doc.WindowStart(), s.offsets[2] + 1);
  doc.RefreshPosition(s.size);
  EXPECT_EQ(doc.PackCount(), 0);
  EXPECT_EQ(view.listRows, 0);
  doc.RefreshPosition(s.size + 1000);
  EXPECT_EQ(doc.PackCount(), 0);
}

TEST_F(Document, RowTexts) {
  auto s = test::MakeStream(dir.File("a.m2v"), 5);
  ASSERT_TRUE(doc.LoadFile(s.path));
  // The built packets are 900, 937 and 974 bytes long, so they start at 0, 900 (0x384) and 1837
  // (0x72D).
  EXPECT_EQ(doc.ListView1Data(0), (RowTexts{"0x0000000000000000", "900", "SEQUENCE_HEADER_CODE", "", ""}));
  EXPECT_EQ(doc.ListView1Data(1), (RowTexts{"0x0000000000000384", "937", "GROUP_START_CODE", "", ""}));
  EXPECT_EQ(doc.ListView1Data(2), (RowTexts{"0x000000000000072D", "974", "PICTURE_START_CODE", "I", "2"}));
  EXPECT_EQ(doc.ListView1Data(3)[3], "B");
  EXPECT_EQ(doc.ListView1Data(4)[3], "B");
  // A row past the last packet or a negative one gives empty texts.
  EXPECT_EQ(doc.ListView1Data(5), RowTexts{});
  EXPECT_EQ(doc.ListView1Data(-1), RowTexts{});

  TPackInfo p{};
  p.Offset = 4804;
  p.Length = 12;
  p.StartCode = kPictureStartCode;
  // Coding type 4 has no letter in the table, and 1023 is the largest value the 10-bit
  // temporal_reference can hold.
  p.PictureHeader.picture_coding_type = 4;
  p.PictureHeader.temporal_reference = 1023;
  EXPECT_EQ(PackRowTexts(p), (RowTexts{"0x00000000000012C4", "12", "PICTURE_START_CODE", "Unknown", "1023"}));
  // The picture header still holds its values, but the type and reference columns are filled only
  // for a picture start code.
  p.StartCode = kSequenceEndCode;
  EXPECT_EQ(PackRowTexts(p), (RowTexts{"0x00000000000012C4", "12", "SEQUENCE_END_CODE", "", ""}));
}

TEST_F(Document, OverlappingCodesAndUnalignedOffsets) {
  const std::string path = dir.File("o.m2v");
  // The zero at offset 4 is both the last byte of the picture code at 1 and the first byte of the
  // sequence header code at 4. A scan that jumped four bytes after a match would miss the second.
  // The lengths follow as 4 - 1, 21 - 4 and 40 - 21.
  test::WriteSparse(path, 40, {{1, {0, 0, 1, 0, 0, 1, 0xB3}}, {21, {0, 0, 1, 0xB7}}});
  ASSERT_TRUE(doc.LoadFile(path));
  EXPECT_EQ(WindowOffsets(), (std::vector<std::int64_t>{1, 4, 21}));
  EXPECT_EQ(doc.Pack(0).Length, 3);
  EXPECT_EQ(doc.Pack(1).Length, 17);
  EXPECT_EQ(doc.Pack(2).Length, 19);
}

TEST_F(Document, TheWindowHoldsAtMost256Packets) {
  auto s = test::MakeStream(dir.File("a.m2v"), 300);
  // With 300 packets in the file and 1000 rows asked for, only the cap of 256 can limit the
  // window.
  view.rows = 1000;
  ASSERT_TRUE(doc.LoadFile(s.path));
  EXPECT_EQ(doc.RowCount(), 256);
  EXPECT_EQ(doc.PackCount(), 256);
  EXPECT_EQ(doc.Pack(255).Offset, s.offsets[255]);
}

TEST_F(Document, APacketLongerThanTheReadIsCutUntilItIsAtTheTop) {
  const std::string path = dir.File("long.m2v");
  test::WriteSparse(path, 13 * MiB,
                    {{0, {0, 0, 1, 0xB3}}, {5 * MiB, test::PicturePacket(1, 0, 16)}, {12 * MiB, {0, 0, 1, 0xB7}}});
  ASSERT_TRUE(doc.LoadFile(path));
  ASSERT_EQ(doc.PackCount(), 2);
  // The window's read ends at 10 MiB, so the picture at 5 MiB is measured to there. Once the
  // window starts at the picture, the read reaches the code at 12 MiB and the true 7 MiB appears.
  EXPECT_EQ(doc.Pack(1).Length, 5 * MiB);
  doc.RefreshPosition(5 * MiB);
  ASSERT_EQ(doc.PackCount(), 2);
  EXPECT_EQ(doc.Pack(0).Length, 7 * MiB);
  EXPECT_EQ(doc.Pack(1).Offset, 12 * MiB);
}

// The at value is compared only when found is true, and startCode only for a successful back
// search.
struct SearchCase {
  const char* name;
  std::vector<std::int64_t> codes;  // offsets of sequence header codes in a 12 MiB file
  std::int64_t from;
  int kind;  // 0 next, 1 previous, 2 back with count
  std::int32_t count;
  bool found;
  std::int64_t at;
  std::uint32_t startCode;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Searches : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Searches, AreBoundedAndCountCodesAtThePosition) {
  const SearchCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.File("s.m2v");
  // The group code at 0 gets each file accepted by LoadFile, even with no other codes, and is the
  // lowest match a backward search can return.
  std::vector<std::pair<std::int64_t, Bytes>> pieces = {{0, {0, 0, 1, 0xB8}}};
  for (auto o : c.codes) pieces.push_back({o, {0, 0, 1, 0xB3}});
  test::WriteSparse(path, 12 * MiB, pieces);
  StreamDocument doc;
  doc.SetVisibleRowCount(4);
  ASSERT_TRUE(doc.LoadFile(path));
  // Values no search would return, so a search that reports success without setting its results
  // fails the comparison.
  std::int64_t at = -77;
  std::uint32_t code = 0xDEAD;
  bool found = c.kind == 0   ? doc.SearchNextPackPositionFromPos(c.from, at)
               : c.kind == 1 ? doc.SearchPreviousPackPositionFromPos(c.from, at)
                             : doc.SearchBackPackPositionFromPos(c.from, c.count, at, code);
  EXPECT_EQ(found, c.found);
  if (c.found) {
    EXPECT_EQ(at, c.at);
  }
  if (c.kind == 2 && c.found) {
    EXPECT_EQ(code, c.startCode);
  }
}

constexpr std::int64_t kTwo = 2 * MiB, kFour = 4 * MiB;
// A forward search from 1000 sees 2 MiB, so a code at 1000 + 2 MiB - 4 just fits and one byte
// later does not. Backwards, a code exactly 4 MiB before the position is still found by the
// counted search, but not one at 4 MiB + 1. The count includes a code at the position itself: from
// 3000 with count 2, 3000 is the first and 2000 the second. When the count is not reached, the
// lowest code found is returned and the start code is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Searches,
    ::testing::Values(
        SearchCase{"next_at_position", {1000}, 1000, 0, 0, true, 1000, 0},
        SearchCase{"next_after", {1000, 5000}, 1001, 0, 0, true, 5000, 0},
        SearchCase{"next_within_2MiB", {1000 + kTwo - 4}, 1000, 0, 0, true, 1000 + kTwo - 4, 0},
        SearchCase{"next_beyond_2MiB", {1000 + kTwo - 3}, 1000, 0, 0, false, 0, 0},
        SearchCase{"next_from_size", {}, 12 * MiB, 0, 0, false, 0, 0},
        SearchCase{"previous_at_position", {1000, 5000}, 5000, 1, 0, true, 5000, 0},
        SearchCase{"previous_before", {1000, 5000}, 4999, 1, 0, true, 1000, 0},
        SearchCase{"previous_near_start", {}, 3, 1, 0, true, 0, 0},
        SearchCase{"previous_negative", {}, -2, 1, 0, false, 0, 0},
        SearchCase{"previous_beyond_2MiB", {5 * MiB}, 5 * MiB + kTwo + 1, 1, 0, false, 0, 0},
        SearchCase{"back_count_reached", {1000, 2000, 3000}, 3000, 2, 2, true, 2000, 0x1B3},
        SearchCase{"back_count_at_file_start", {1000}, 1000, 2, 2, true, 0, 0x1B8},
        SearchCase{"back_count_too_large", {1000, 2000}, 2000, 2, 10, true, 0, 0},
        SearchCase{
            "back_lowest_within_4MiB", {6 * MiB, 7 * MiB, 6 * MiB + kFour}, 6 * MiB + kFour, 2, 10, true, 6 * MiB, 0},
        SearchCase{"back_none_in_span", {5 * MiB}, 5 * MiB + kFour + 1, 2, 3, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Document, NotAcceptedOrMissingFilesLeaveTheDocumentClosed) {
  const std::string bad = dir.File("bad.m2v");
  test::WriteSparse(bad, 100, {{0, {0, 0, 1, 0xB7}}});
  // One file opens but holds only a sequence end code, one does not exist and one is a directory.
  for (const std::string& path : {bad, dir.File("missing.m2v"), dir.Path()}) {
    SCOPED_TRACE(path);
    DebugCapture capture;
    EXPECT_FALSE(doc.LoadFile(path));
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_TRUE(doc.FileName().empty());
    EXPECT_EQ(doc.PackCount(), 0);
    // The debug message belongs to a failed open; a file refused for its content leaves no such
    // message.
    EXPECT_EQ(capture.Contains("kvr: Error in TForm1.LoadFile call..."), path != bad);
    std::int64_t at = 0;
    EXPECT_FALSE(doc.SearchNextPackPositionFromPos(0, at));
  }
}

// A file that may be read but not written is shown; only editing is refused.
// Root may write any file, so as root the check runs in a child process
// that has given up its privileges.
TEST_F(Document, AReadOnlyFileOpensForViewing) {
  auto s = test::MakeStream(dir.File("ro.m2v"), 4);
  ASSERT_EQ(::chmod(s.path.c_str(), 0444), 0);
  // The child process no longer owns the directory, so it needs search permission for others to
  // reach the file.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  // Uses a document of its own without a view, so the row count has to be set by hand before
  // loading.
  auto check = [&] {
    StreamDocument ro;
    ro.SetVisibleRowCount(10);
    return ro.LoadFile(s.path) && ro.PackCount() == 4 && ro.WritableFile() != nullptr && !ro.WritableFile()->IsWritable();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Leaving through _exit skips the destructors and exit handlers, so the child does not run the
  // fixture's cleanup or the rest of the test program.
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only for a normal exit, so a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges, 1: the file was refused";
}

TEST_F(Document, LoadReplacesTheFileAndCloseEmptiesTheViews) {
  auto a = test::MakeStream(dir.File("a.m2v"), 4);
  auto b = test::MakeStream(dir.File("b.m2v"), 7, 5);
  ASSERT_TRUE(doc.LoadFile(a.path));
  ASSERT_TRUE(doc.LoadFile(b.path));
  EXPECT_EQ(doc.FileName(), b.path);
  EXPECT_EQ(WindowOffsets(), b.offsets);
  // One step of the bar stands for 100 bytes, rounded down, and positions count from 0.
  EXPECT_EQ(doc.ScrollBar().Max, b.size / 100 - 1);
  view.steps.clear();
  EXPECT_TRUE(doc.CloseStreamFile());
  EXPECT_FALSE(doc.IsOpen());
  EXPECT_EQ(doc.PackCount(), 0);
  EXPECT_EQ(view.listRows, 0);
  for (const char* step : {"caption", "clearHex", "clearDetails", "clearSlices", "closeHex"})
    EXPECT_NE(std::find(view.steps.begin(), view.steps.end(), step), view.steps.end()) << step;
  // Zero means each start of a busy state was matched by its end.
  EXPECT_EQ(view.busyDepth, 0);
}

TEST_F(Document, UpdatePackMeasuresThePacketAndMovesTheHexView) {
  auto s = test::MakeStream(dir.File("a.m2v"), 6);
  ASSERT_TRUE(doc.LoadFile(s.path));
  view.steps.clear();
  doc.UpdatePack(s.offsets[3]);
  EXPECT_EQ(doc.CurrentPackLength(), 900 + 37 * 3);
  EXPECT_EQ(doc.Details().Pack.StartCode, kPictureStartCode);
  EXPECT_EQ(view.hexOffset, s.offsets[3]);
  // The whole list is compared, so the order counts as well: the hex view is moved before the
  // details are cleared and filled again.
  EXPECT_EQ(view.steps, (std::vector<std::string>{"clearHex", "hex", "clearDetails", "clearSlices", "details"}));
  // Nothing to read: only the hex lines are cleared.
  view.steps.clear();
  doc.UpdatePack(s.size);
  EXPECT_EQ(view.steps, std::vector<std::string>{"clearHex"});
  // An update at the end of the file keeps the previous packet's length, 1011.
  EXPECT_EQ(doc.CurrentPackLength(), 900 + 37 * 3);
}

// A file larger than 4 GiB, sparse: offsets, refills and searches past 2^32.
TEST_F(Document, OffsetsBeyondFourGiB) {
  // The cast comes before the shift because 5 << 30 does not fit in an int. The extra 3 bytes keep
  // the offset off any round boundary.
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  const std::string path = dir.File("big.m2v");
  test::WriteSparse(path, far + 4000,
                    {{0, test::CodePacket(0xB3, 20)},
                     {far, test::PicturePacket(2, 9, 1000)},
                     {far + 1000, test::CodePacket(0xB7, 4)}});
  view.rows = 10;
  ASSERT_TRUE(doc.LoadFile(path));
  // The picture lies far beyond what one window read covers, so only the packet at 0 is listed.
  EXPECT_EQ(doc.PackCount(), 1);
  // In steps of 100 bytes the maximum is 53,687,130, which fits 32 bits although the file size
  // does not.
  EXPECT_EQ(doc.ScrollBar().Max, (far + 4000) / 100 - 1);
  std::int64_t at = 0;
  std::uint32_t code = 0;
  // Only the end code at far + 1000 and the picture at far lie within reach, fewer than the ten
  // asked for, so the lower one is returned.
  ASSERT_TRUE(doc.SearchBackPackPositionFromPos(far + 4000 - 4, 10, at, code));
  EXPECT_EQ(at, far);
  doc.RefreshPosition(at);
  ASSERT_EQ(doc.PackCount(), 2);
  EXPECT_EQ(doc.ListView1Data(0), (RowTexts{"0x0000000140000003", "1000", "PICTURE_START_CODE", "P", "9"}));
  EXPECT_EQ(doc.ListView1Data(1)[0], "0x00000001400003EB");
  EXPECT_EQ(doc.Pack(1).Length, 4000 - 1000);
  // The position is the picture packet's last byte, one before the end code, so the search has to
  // go back to far.
  ASSERT_TRUE(doc.SearchPreviousPackPositionFromPos(far + 999, at));
  EXPECT_EQ(at, far);
  ASSERT_TRUE(doc.SearchNextPackPositionFromPos(far - 100, at));
  EXPECT_EQ(at, far);
}

}  // namespace
}  // namespace sv
