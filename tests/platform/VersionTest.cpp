// The version record read back from executables and the update-offer logic
// over the server's version file text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "platform/DebugOutput.h"
#include "platform/VersionInfo.h"

namespace {

using sv::TPVVersion;
using sv::test::TempDir;

std::vector<std::uint8_t> Junk(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

// A file of `before` junk bytes, the record, and some more junk.
std::string FileWithRecord(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& record,
                           std::size_t before = 1000) {
  auto bytes = Junk(before);
  bytes.insert(bytes.end(), record.begin(), record.end());
  const auto tail = Junk(333);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const std::string path = dir.File(name);
  sv::test::WriteFileBytes(path, bytes);
  return path;
}

TEST(VersionRecord, OwnExecutableCarriesTheProjectVersion) {
  const TPVVersion v = [] {
    TPVVersion r;
    EXPECT_TRUE(sv::GetPVFileVersion("/proc/self/exe", r));
    return r;
  }();
  const std::string text = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) +
                           "." + std::to_string(v.Build);
  EXPECT_EQ(text, SV_PROJECT_VERSION);
}

TEST(VersionRecord, MarkerOccursOnceInTheExecutable) {
  const auto exe = sv::test::ReadFileBytes("/proc/self/exe");
  const auto rec = sv::BuildVersionRecord({1, 2, 3, 4}, 0);
  const std::vector<std::uint8_t> marker(rec.begin(), rec.begin() + 16);
  int count = 0;
  for (auto it = exe.begin(); (it = std::search(it, exe.end(), marker.begin(), marker.end())) != exe.end(); ++it)
    ++count;
  EXPECT_EQ(count, 1);
}

TEST(VersionRecord, FileWithoutRecordHasNoVersion) {
  TempDir dir;
  const std::string plain = dir.File("plain.bin");
  sv::test::WriteFileBytes(plain, Junk(5000));
  for (const std::string& path : {plain, dir.File("missing"), dir.Path()}) {
    SCOPED_TRACE(path);
    try {
      sv::TVersionInfo info(path);
      ADD_FAILURE() << "no exception";
    } catch (const sv::ENoVersion& e) {
      EXPECT_STREQ(e.what(), "No version information");
    }
    sv::DebugCapture cap;
    TPVVersion v;
    EXPECT_FALSE(sv::GetPVFileVersion(path, v));
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{"kvr: Error in GetPVFileVersion call..."});
  }
}

TEST(VersionRecord, RecordAnywhereInTheFileIsFound) {
  TempDir dir;
  // Around the reader's 1 MiB steps, so the marker is split across two reads.
  for (std::size_t before : {0u, 1000u, (1u << 20) - 7u, (1u << 20) - 16u, (1u << 20)}) {
    SCOPED_TRACE(before);
    const std::string path = FileWithRecord(dir, "f.bin", sv::BuildVersionRecord({2, 0, 6, 69}, 0), before);
    TPVVersion v;
    ASSERT_TRUE(sv::GetPVFileVersion(path, v));
    EXPECT_EQ(v, (TPVVersion{2, 0, 6, 69}));
  }
}

TEST(VersionRecord, FlagNamesInFixedOrder) {
  TempDir dir;
  struct Case {
    std::uint32_t flags;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, {}},
      {0x1, {"DEBUG"}},
      {0x2 | 0x4, {"PATCHED", "PRERELEASE"}},
      {0x3F, {"DEBUG", "PATCHED", "PRERELEASE", "PRIVATEBUILD", "SPECIALBUILD"}},
      {0x10, {}},
  };
  for (const Case& c : cases) {
    const std::string path = FileWithRecord(dir, "f.bin", sv::BuildVersionRecord({2, 0, 0, 0}, c.flags));
    sv::TVersionInfo info(path);
    EXPECT_EQ(info.Flags(), c.names) << c.flags;
    EXPECT_EQ(info.TranslationLength(), 4u);
  }
}

TEST(VersionRecord, DamagedRecords) {
  TempDir dir;
  const auto good = sv::BuildVersionRecord({2, 0, 1, 0}, 0);
  auto put = [](std::vector<std::uint8_t> r, std::size_t at, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(w >> (8 * i));
    return r;
  };
  // Offsets: 16 info size, 20 fixed size, 24..75 fixed info, 76 translation size.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> record;
    bool truncate;  // the record is the end of the file
    bool noVersion;
    const char* message;
  };
  const Case cases[] = {
      {"ends after marker", {good.begin(), good.begin() + 16}, true, true, "No version information"},
      {"info size 0", put(good, 16, 0), false, true, "No version information"},
      {"info longer than file", put(good, 16, 2000), true, true, "No version information"},
      {"fixed size beyond info", put(good, 20, 500), false, false, "Error geting fixed version info"},
      {"fixed size short", put(good, 20, 48), false, false, "Bad fixed version info size"},
      {"no translation", put(good, 76, 0), false, false, "Bad translation in version info"},
      {"translation beyond info", put(good, 76, 8), false, false, "Bad translation in version info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("f.bin");
    if (c.truncate) {
      auto bytes = Junk(100);
      bytes.insert(bytes.end(), c.record.begin(), c.record.end());
      sv::test::WriteFileBytes(path, bytes);
    } else {
      path = FileWithRecord(dir, "f.bin", c.record);
    }
    try {
      sv::TVersionInfo info(path);
      ADD_FAILURE() << "no exception";
    } catch (const sv::ENoVersion& e) {
      EXPECT_TRUE(c.noVersion);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const sv::EVersion& e) {
      EXPECT_FALSE(c.noVersion);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(UpdateOffer, VersionFileParsing) {
  struct Case {
    const char* what;
    std::string text;
    bool found;
    TPVVersion version;
  };
  const std::string name = "strandview";
  const Case cases[] = {
      {"first matching line", "other;9.9.9.9\r\nstrandview;2.0.7.70\r\nstrandview;3.0.0.0\r\n", true, {2, 0, 7, 70}},
      {"trailing text ignored", "strandview;2.1.0.5;released today\r\n", true, {2, 1, 0, 5}},
      {"no final CR LF", "strandview;2.0.7.70", true, {2, 0, 7, 70}},
      {"substring of a longer name", "mystrandview-tools;4.3.2.1\r\n", true, {4, 3, 2, 1}},
      {"case must match", "StrandView;2.0.7.70\r\n", false, {}},
      {"empty line ends the file", "other;1.0.0.0\r\n\r\nstrandview;2.0.7.70\r\n", false, {}},
      {"empty file", "", false, {}},
      {"three numbers", "strandview;2.0.7\r\n", false, {}},
      {"five numbers", "strandview;2.0.7.70.1\r\n", false, {}},
      {"not a number", "strandview;2.x.7.70\r\n", false, {}},
      {"empty part", "strandview;2..7.70\r\n", false, {}},
      {"no semicolon", "strandview 2.0.7.70\r\n", false, {}},
      {"first match is broken, later ones unused", "strandview;bad\r\nstrandview;2.0.7.70\r\n", false, {}},
      {"zero byte ends the text", std::string("x;1\r\n\0strandview;2.0.7.70\r\n", 27), false, {}},
      {"LF alone does not split lines", "other;1.0.0.0\nstrandview;2.0.7.70\r\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPVVersion v{-1, -1, -1, -1};
    EXPECT_EQ(sv::GetPVUpdateInternetFile(c.text, name, v), c.found);
    if (c.found) {
      EXPECT_EQ(v, c.version);
    }
  }
}

TEST(UpdateOffer, FailureWritesDebugLineButMissingLineDoesNot) {
  TPVVersion v;
  {
    sv::DebugCapture cap;
    EXPECT_FALSE(sv::GetPVUpdateInternetFile("strandview;2.0.7\r\n", "strandview", v));
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{"kvr: Error in GetPVUpdateInternetFile call..."});
  }
  {
    sv::DebugCapture cap;
    EXPECT_FALSE(sv::GetPVUpdateInternetFile("other;2.0.7.1\r\n", "strandview", v));
    EXPECT_TRUE(cap.Lines().empty());
  }
}

TEST(UpdateOffer, OnlyTheFirst10240BytesAreRead) {
  // Filler lines of 100 bytes (98 + CR LF) that do not name the program.
  std::string filler;
  while (filler.size() < 10200) filler += std::string(98, 'x') + "\r\n";
  ASSERT_EQ(filler.size(), 10200u);
  const std::string line = "strandview;2.0.7.70\r\n";
  TPVVersion v;
  // 40 bytes left: the line fits whole.
  EXPECT_TRUE(sv::GetPVUpdateInternetFile(filler + line, "strandview", v));
  EXPECT_EQ(v, (TPVVersion{2, 0, 7, 70}));
  // Cut between the 7 and the 0 of the build number.
  const std::string cut = filler + std::string(20, 'y') + "\r\n" + line;
  ASSERT_EQ(cut.find("strandview;2.0.7.7") + 18, 10240u);
  EXPECT_TRUE(sv::GetPVUpdateInternetFile(cut, "strandview", v));
  EXPECT_EQ(v, (TPVVersion{2, 0, 7, 7}));
  // A line wholly past the limit is never seen.
  EXPECT_FALSE(sv::GetPVUpdateInternetFile(filler + std::string(40, 'z') + "\r\n" + line, "strandview", v));
}

TEST(UpdateOffer, ServerVersionAgainstLocalRecord) {
  TempDir dir;
  const std::string exe = FileWithRecord(dir, "strandview", sv::BuildVersionRecord({2, 0, 6, 69}, 0));
  struct Case {
    const char* server;
    bool offer;
  };
  const Case cases[] = {
      {"2.0.6.70", true},  {"2.0.7.0", true},   {"2.1.0.0", true},    {"3.0.0.0", true}, {"2.0.6.69", false},
      {"2.0.6.68", false}, {"1.9.9.99", false}, {"2.0.5.100", false}, {"2.0.6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(sv::NeedToPVUpdate(exe, std::string("strandview;") + c.server + "\r\n"), c.offer);
  }
  // No record in the local file: never an offer.
  const std::string bare = dir.File("bare");
  sv::test::WriteFileBytes(bare, Junk(100));
  EXPECT_FALSE(sv::NeedToPVUpdate(bare, "bare;9.0.0.0\r\n"));
}

}  // namespace
