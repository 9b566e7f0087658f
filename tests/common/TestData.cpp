#include "common/TestData.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sv::test {

std::string DataDir() {
  if (const char* e = std::getenv("SV_TESTDATA")) return e;
  return SV_TESTDATA_DIR;
}

std::string Stream(const std::string& name) { return DataDir() + "/" + name; }

std::vector<std::string> AllStreams() {
  std::vector<std::string> r;
  std::error_code ec;
  if (!fs::is_directory(DataDir(), ec)) return r;
  for (const auto& e : fs::directory_iterator(DataDir()))
    if (e.path().extension() == ".m2v" && e.path().string().find(".tmp.") == std::string::npos)
      r.push_back(e.path().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::string CliPath() { return SV_CLI_PATH; }

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "svtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ShellQuote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

CommandResult Run(const std::string& commandLine) {
  TempDir dir;
  std::string outFile = dir.File("out"), errFile = dir.File("err");
  std::string line = "(" + commandLine + ") >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile) + " </dev/null";
  int status = std::system(line.c_str());
  CommandResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  r.out = slurp(outFile);
  r.err = slurp(errFile);
  return r;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::vector<std::string>> FfmpegDebug(const std::string& path, const char* what) {
  auto r = Run(std::string("ffmpeg -nostdin -debug ") + what + " -flags low_delay -threads 1 -i " + ShellQuote(path) +
               " -f null - 2>&1");
  std::vector<std::vector<std::string>> pictures;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto bracket = line.find("] ");
    if (line.find("[mpeg2video @") == std::string::npos || bracket == std::string::npos) continue;
    const std::string body = line.substr(bracket + 2);
    if (body.rfind("New frame, type:", 0) == 0) {
      pictures.emplace_back();
    } else if (!pictures.empty()) {
      pictures.back().push_back(body);
    }
  }
  return pictures;
}

}  // namespace sv::test
