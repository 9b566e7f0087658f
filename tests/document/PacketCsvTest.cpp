// The packet list exported as CSV: one row per packet start found byte by
// byte, with the true lengths.
#include <gtest/gtest.h>

#include <sstream>

#include "common/TestData.h"
#include "export/JsonExport.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

// Builds the expected list of packet starts from the raw bytes, without the exporter's help, then
// reads the CSV text back and compares row i with start i. Offsets are parsed as hexadecimal and
// lengths as decimal.
TEST(PacketCsv, OneRowPerPacketWithItsLength) {
  for (const char* name : {"prog_ipb.m2v", "interlaced.m2v"}) {
    const auto bytes = test::ReadFileBytes(test::Stream(name));
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p + 4 <= bytes.size(); ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 &&
          (bytes[p + 3] == 0x00 || bytes[p + 3] == 0xB3 || bytes[p + 3] == 0xB7 || bytes[p + 3] == 0xB8))
        starts.push_back(p);
    FileStream file;
    ASSERT_TRUE(file.Open(test::Stream(name), FileStream::Mode::ReadOnly));
    std::ostringstream out;
    ASSERT_TRUE(WritePacketListCsv(file, out));
    std::istringstream in(out.str());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "offset,length,start_code,coding_type,frame");
    std::size_t i = 0;
    for (; std::getline(in, line); ++i) {
      // A surplus row stops the test here, before starts[i] is read out of range.
      ASSERT_LT(i, starts.size()) << line;
      std::istringstream row(line);
      std::string offset, length;
      std::getline(row, offset, ',');
      std::getline(row, length, ',');
      EXPECT_EQ(std::stoull(offset, nullptr, 16), starts[i]) << line;
      // A packet ends where the next one starts, and the last one ends at the end of the file.
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
      EXPECT_EQ(std::stoull(length), end - starts[i]) << line;
    }
    // The loop checks only rows that exist, so missing rows show up here.
    EXPECT_EQ(i, starts.size()) << name;
  }
}

}  // namespace
}  // namespace sv
