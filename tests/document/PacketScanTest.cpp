// The whole-file packet walk: codes placed around the ends of its reads
// are found once each, with true lengths.
#include <gtest/gtest.h>
#include <unistd.h>

#include "bitstream/StringUtils.h"
#include "common/TestData.h"
#include "document/DocFixtures.h"
#include "document/PacketScan.h"

namespace sv {
namespace {

struct Walked {
  std::int64_t offset, length;
  std::uint32_t code;
};

std::vector<Walked> Walk(const std::string& path, std::int64_t from = 0, std::int64_t readSize = kWholeFileReadSize) {
  FileStream f;
  EXPECT_TRUE(f.Open(path, FileStream::Mode::ReadOnly));
  std::vector<Walked> r;
  EXPECT_TRUE(ScanPackets(f, from, readSize, [&](const TPackInfo& p, std::int64_t length) {
    r.push_back({p.Offset, length, p.StartCode});
    EXPECT_EQ(p.Length, length);
    return true;
  }));
  return r;
}

TEST(PacketScan, CodesAroundEveryReadBoundaryAreFoundOnce) {
  test::TempDir dir;
  // Reads fill the read size + 4 KiB and keep the last 3 bytes for the next
  // one, and a picture code within 4 KiB of a read's end is read again from
  // its start: codes on a grid around the first read's end, the second
  // read's end and the 4 KiB mark, for the whole-file read size and the
  // smallest (a scan of a file's head).
  for (std::int64_t readSize : {kWholeFileReadSize, std::int64_t{64} << 10}) {
    const std::int64_t read = readSize + 4096;
    for (std::int64_t base : {read, read - 4096, 2 * read - 3}) {
      for (std::int64_t delta = -6; delta <= 2; ++delta) {
        SCOPED_TRACE(Format("read size %lld, code at %lld", static_cast<long long>(readSize),
                            static_cast<long long>(base + delta)));
        const std::string path = dir.File("b.m2v");
        const std::int64_t at = base + delta;
        test::WriteSparse(path, at + 100,
                          {{0, {0, 0, 1, 0xB3}}, {at, test::PicturePacket(3, 7, 12)}, {at + 40, {0, 0, 1, 0xB7}}});
        auto w = Walk(path, 0, readSize);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(w[0].offset, 0);
        EXPECT_EQ(w[0].length, at);
        EXPECT_EQ(w[1].offset, at);
        EXPECT_EQ(w[1].length, 40);
        EXPECT_EQ(w[1].code, kPictureStartCode);
        EXPECT_EQ(w[2].length, 60);
      }
    }
  }
}

TEST(PacketScan, AgreesWithTheDocumentWindowOnBuiltStreams) {
  test::TempDir dir;
  auto s = test::MakeStream(dir.File("a.m2v"), 50, 7);
  auto w = Walk(s.path, 3);
  ASSERT_EQ(w.size(), s.offsets.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i].offset, s.offsets[i]);
    EXPECT_EQ(w[i].length, (i + 1 < w.size() ? s.offsets[i + 1] : s.size) - s.offsets[i]);
  }
  EXPECT_TRUE(Walk(s.path, s.size).empty());
}

// A file that shrinks or grows while it is read gives no figures: the scan
// fails and says so (info, pictures and packets exit 1 with the message).
TEST(PacketScan, AFileThatChangesWhileReadFailsTheScan) {
  const auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const auto half = static_cast<off_t>(bytes.size() / 2);
  struct Case {
    const char* name;
    off_t newSize;
    const char* said;
  };
  for (const Case& c : {Case{"shrinks", half, "shrank while it was read"},
                        Case{"grows", static_cast<off_t>(bytes.size()) + 4096, "grew while it was read"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("s.m2v");
    test::WriteFileBytes(path, bytes);
    FileStream f;
    ASSERT_TRUE(f.Open(path, FileStream::Mode::ReadOnly));
    bool changed = false;
    const bool ok = ScanPackets(f, 0, [&](const TPackInfo&, std::int64_t) {
      if (!changed) changed = ::truncate(path.c_str(), c.newSize) == 0;
      return true;
    });
    EXPECT_TRUE(changed);
    EXPECT_FALSE(ok);
    EXPECT_NE(f.LastError().find(c.said), std::string::npos) << f.LastError();
  }
  // Truncated before the scan reads past the first chunk: the short read is caught.
  test::TempDir dir;
  const std::string path = dir.File("big.m2v");
  std::vector<std::uint8_t> big;
  while (big.size() < (20u << 20)) big.insert(big.end(), bytes.begin(), bytes.end());
  test::WriteFileBytes(path, big);
  FileStream f;
  ASSERT_TRUE(f.Open(path, FileStream::Mode::ReadOnly));
  bool changed = false;
  EXPECT_FALSE(ScanPackets(f, 0, [&](const TPackInfo&, std::int64_t) {
    if (!changed) changed = ::truncate(path.c_str(), 12 << 20) == 0;
    return true;
  }));
  EXPECT_NE(f.LastError().find("shrank while it was read: 12582912 of"), std::string::npos) << f.LastError();
}

TEST(PacketScan, OpenStreamFileNamesTheProblem) {
  test::TempDir dir;
  test::WriteSparse(dir.File("text"), 10, {{0, {'a', 'b'}}});
  TStreamSource f;
  std::string message;
  EXPECT_EQ(OpenStreamFile(dir.File("nope"), f, message), StreamOpenStatus::CannotOpen);
  EXPECT_NE(message.find("nope"), std::string::npos);
  EXPECT_NE(message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(OpenStreamFile(dir.File("text"), f, message), StreamOpenStatus::NotAccepted);
  EXPECT_EQ(message, "Not valid MPEG-2 video elementary stream");
}

}  // namespace
}  // namespace sv
