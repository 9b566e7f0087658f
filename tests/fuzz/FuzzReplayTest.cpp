// Every input kept under fuzz/regressions/<target>/ (inputs that once crashed
// a fuzz target or tripped one of its checks) replayed through that target's
// own entry point, compiled into this test: a check that fails aborts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "common/TestData.h"

extern "C" int SvFuzz_fuzz_cutmap(const std::uint8_t* data, std::size_t size);
extern "C" int SvFuzz_fuzz_document(const std::uint8_t* data, std::size_t size);
extern "C" int SvFuzz_fuzz_transrate(const std::uint8_t* data, std::size_t size);
extern "C" int SvFuzz_fuzz_viewer(const std::uint8_t* data, std::size_t size);

namespace sv {
namespace {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

TEST(FuzzRegressions, EveryKeptInputPassesItsTarget) {
  const Target targets[] = {{"fuzz_cutmap", SvFuzz_fuzz_cutmap},
                            {"fuzz_document", SvFuzz_fuzz_document},
                            {"fuzz_transrate", SvFuzz_fuzz_transrate},
                            {"fuzz_viewer", SvFuzz_fuzz_viewer}};
  const std::filesystem::path root = SV_FUZZ_REGRESSIONS_DIR;
  long replayed = 0;
  for (const Target& t : targets) {
    const auto dir = root / t.name;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const auto bytes = test::ReadFileBytes(e.path().string());
      SCOPED_TRACE(e.path().string());
      t.run(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no input under " << root;
}

}  // namespace
}  // namespace sv
