// Find: patterns as typed, matches against a brute-force search of the whole
// file (forwards and backwards, across the reader's block boundaries), and
// the packet that holds a match.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/TestData.h"
#include "document/Search.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Search, ParsePattern) {
  const struct {
    const char* text;
    bool startCode;
    std::optional<Bytes> want;
  } cases[] = {
      {"B3", true, Bytes{0, 0, 1, 0xB3}},
      {" 0xb8 ", true, Bytes{0, 0, 1, 0xB8}},
      {"00 00 01 B5", false, Bytes{0, 0, 1, 0xB5}},
      {"000001b5", false, Bytes{0, 0, 1, 0xB5}},
      {"0x47 0x40", false, Bytes{0x47, 0x40}},
      {"B3 B8", true, std::nullopt},  // a start code is one byte
      {"0 01", false, std::nullopt},  // half a byte
      {"ABC", false, std::nullopt},
      {"zz", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFindPattern(c.text, c.startCode), c.want) << c.text;
}

// Every occurrence, as a plain scan of all the bytes finds them.
std::vector<std::int64_t> AllMatches(const Bytes& data, const Bytes& pattern) {
  std::vector<std::int64_t> at;
  for (auto it = data.begin(); (it = std::search(it, data.end(), pattern.begin(), pattern.end())) != data.end(); ++it)
    at.push_back(it - data.begin());
  return at;
}

void CheckAgainstBruteForce(const std::string& path, const Bytes& data, const Bytes& pattern,
                            const std::vector<std::int64_t>& froms) {
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  const auto matches = AllMatches(data, pattern);
  for (std::int64_t from : froms) {
    auto next = std::lower_bound(matches.begin(), matches.end(), from);
    const std::int64_t wantNext = next == matches.end() ? -1 : *next;
    const std::int64_t wantPrev = next == matches.begin() ? -1 : *std::prev(next);
    EXPECT_EQ(FindInFile(file, from, pattern, true).offset, wantNext) << "forward from " << from;
    EXPECT_EQ(FindInFile(file, from, pattern, false).offset, wantPrev) << "backward from " << from;
  }
}

TEST(Search, MatchesBruteForceOnAStream) {
  const std::string path = test::Stream("interlaced.m2v");
  const Bytes data = test::ReadFileBytes(path);
  std::vector<std::int64_t> froms = {0, 1, static_cast<std::int64_t>(data.size()) - 1,
                                     static_cast<std::int64_t>(data.size())};
  std::mt19937 rng(5);
  for (int i = 0; i < 12; ++i) froms.push_back(static_cast<std::int64_t>(rng() % data.size()));
  for (const Bytes& pattern :
       {Bytes{0, 0, 1, 0xB8}, Bytes{0, 0, 1, 0x00}, Bytes{0, 0, 1, 0xB5}, Bytes{0xFF}, Bytes{1, 2, 3, 4, 5}})
    CheckAgainstBruteForce(path, data, pattern, froms);
}

// The reader works in 4 MiB blocks: matches that straddle a block's edge.
TEST(Search, MatchesAcrossBlockEdges) {
  test::TempDir dir;
  const std::string path = dir.File("big.bin");
  Bytes data(9u << 20, 0x55);
  const Bytes pattern = {0, 0, 1, 0xB3, 0x16};
  for (std::int64_t at :
       {std::int64_t{(4 << 20) - 2}, std::int64_t{(8 << 20) - 4}, std::int64_t{(9 << 20) - 5}, std::int64_t{3}})
    std::copy(pattern.begin(), pattern.end(), data.begin() + at);
  test::WriteFileBytes(path, data);
  std::vector<std::int64_t> froms = {0,         4,        (4 << 20) - 3, (4 << 20) - 2, (4 << 20) - 1, (4 << 20) + 4,
                                     (8 << 20), (9 << 20)};
  CheckAgainstBruteForce(path, data, pattern, froms);
}

TEST(Search, StopsWhenAsked) {
  test::TempDir dir;
  const std::string path = dir.File("zeros.bin");
  test::WriteFileBytes(path, Bytes(10u << 20, 0));
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  const TFindResult r = FindInFile(file, 0, {0xB3}, true, [](std::int64_t) { return false; });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.offset, -1);
}

// The packet that holds an offset: the last sequence header, GOP, picture
// or sequence end code at or before it.
TEST(Search, PacketHolding) {
  const std::string path = test::Stream("prog_ipb.m2v");
  const Bytes data = test::ReadFileBytes(path);
  std::vector<std::int64_t> starts;
  for (std::size_t p = 0; p + 4 <= data.size(); ++p)
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 &&
        (data[p + 3] == 0x00 || data[p + 3] == 0xB3 || data[p + 3] == 0xB7 || data[p + 3] == 0xB8))
      starts.push_back(static_cast<std::int64_t>(p));
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  std::mt19937 rng(9);
  for (int i = 0; i < 60; ++i) {
    const auto at = static_cast<std::int64_t>(rng() % data.size());
    auto it = std::upper_bound(starts.begin(), starts.end(), at);
    const std::int64_t want = it == starts.begin() ? -1 : *std::prev(it);
    EXPECT_EQ(PacketHolding(file, at), want) << at;
  }
  for (std::int64_t s : starts) EXPECT_EQ(PacketHolding(file, s), s);
  // Not further back than asked: a packet 100 bytes before is found with a
  // reach of 100, not with 99.
  std::size_t i = 0;
  while (starts[i + 1] - starts[i] <= 200) ++i;  // a packet longer than 200 bytes
  const std::int64_t start = starts[i];
  EXPECT_EQ(PacketHolding(file, start + 100, 100), start);
  EXPECT_EQ(PacketHolding(file, start + 100, 99), -1);
}

}  // namespace
}  // namespace sv
