// Exports: a packet's bytes are the file's bytes from its start code to the
// next packet start code (found byte by byte); failures say why and leave
// no file.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestData.h"
#include "export/FileExport.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

TEST(FileExport, PacketBytesAreTheFilesBytes) {
  const std::string path = test::Stream("interlaced.m2v");
  const auto bytes = test::ReadFileBytes(path);
  std::vector<std::int64_t> starts;
  for (std::size_t p = 0; p + 4 <= bytes.size(); ++p)
    if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 &&
        (bytes[p + 3] == 0x00 || bytes[p + 3] == 0xB3 || bytes[p + 3] == 0xB7 || bytes[p + 3] == 0xB8))
      starts.push_back(static_cast<std::int64_t>(p));
  starts.push_back(static_cast<std::int64_t>(bytes.size()));
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  test::TempDir dir;
  // The first packets and the last (which ends with the file).
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, starts.size() - 2}) {
    const std::string out = dir.File("packet" + std::to_string(i) + ".bin");
    std::string error;
    ASSERT_TRUE(ExportPacketBytes(file, starts[i], out, error)) << error;
    const std::vector<std::uint8_t> want(bytes.begin() + starts[i], bytes.begin() + starts[i + 1]);
    EXPECT_EQ(test::ReadFileBytes(out), want) << i;
  }
}

TEST(FileExport, FailuresSayWhyAndLeaveNoFile) {
  FileStream file;
  ASSERT_TRUE(file.Open(test::Stream("prog_ipb.m2v"), FileStream::Mode::ReadOnly));
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(ExportPacketBytes(file, 5, dir.File("x.bin"), error));  // inside the sequence header
  EXPECT_NE(error.find("no packet"), std::string::npos);
  EXPECT_FALSE(test::FileExists(dir.File("x.bin")));
  error.clear();
  EXPECT_FALSE(ExportPacketBytes(file, 0, dir.File("no/such/folder/x.bin"), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(ExportText("abc", dir.File("no/such/folder/x.txt"), error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(ExportText("line 1\nline 2\n", dir.File("t.txt"), error)) << error;
  const std::string text = "line 1\nline 2\n";
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.txt")), std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace
}  // namespace sv
