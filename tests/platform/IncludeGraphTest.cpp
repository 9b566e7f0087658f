// The layers hold: each folder of src/core includes only itself and the
// libraries its CMake target depends on (directly or through them), so the
// include graph is the one ARCHITECTURE.md draws and the link order works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IncludeGraph, CoreFoldersIncludeOnlyWhatTheyDependOn) {
  const fs::path core = fs::path(SV_SOURCE_DIR) / "src" / "core";
  // sv_core_lib(name DEPS sv_a sv_b ...), the other dependencies ignored.
  std::map<std::string, std::set<std::string>> deps;
  const std::string cmake = ReadText(core / "CMakeLists.txt");
  const std::regex lib(R"(sv_core_lib\((\w+)([^)]*)\))");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), lib); it != std::sregex_iterator(); ++it) {
    std::set<std::string>& d = deps[(*it)[1]];
    std::istringstream words((*it)[2].str());
    for (std::string w; words >> w;)
      if (w.rfind("sv_", 0) == 0) d.insert(w.substr(3));
  }
  ASSERT_GE(deps.size(), 10u);
  // Each library's reach: its dependencies and theirs.
  std::map<std::string, std::set<std::string>> reach;
  for (const auto& [name, direct] : deps) {
    std::set<std::string>& r = reach[name];
    std::vector<std::string> todo(direct.begin(), direct.end());
    while (!todo.empty()) {
      const std::string d = todo.back();
      todo.pop_back();
      if (!r.insert(d).second) continue;
      for (const std::string& next : deps[d]) todo.push_back(next);
    }
  }
  const std::regex include(R"(#include\s+"(\w+)/)");
  for (const auto& [name, allowed] : reach) {
    ASSERT_TRUE(fs::is_directory(core / name)) << name;
    for (const auto& entry : fs::directory_iterator(core / name)) {
      const std::string text = ReadText(entry.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        if (target == name || !deps.contains(target)) continue;
        EXPECT_TRUE(allowed.contains(target))
            << entry.path().filename().string() << " in " << name << "/ includes " << target
            << "/, which sv_" << name << " does not depend on";
      }
    }
  }
}

}  // namespace
