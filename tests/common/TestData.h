#pragma once
// Access to the generated test streams and to outside programs (ffmpeg,
// strandview-cli) for the tests.
#include <cstdint>
#include <string>
#include <vector>

namespace sv::test {

// Folder of the streams made by tests/data/make_streams.sh.
std::string DataDir();
// Full path of one generated stream, e.g. Stream("prog_ipb.m2v").
std::string Stream(const std::string& name);
// Every generated .m2v stream, sorted by name.
std::vector<std::string> AllStreams();
// Path of the strandview-cli executable of this build.
std::string CliPath();

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// True when path names an existing file (links followed).
bool FileExists(const std::string& path);

// A fresh empty folder under the system's temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs a shell command line and captures its output streams.
CommandResult Run(const std::string& commandLine);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);
// A tool's output a line each, without empty lines and without the empty
// last fields csv output leaves (trailing commas).
std::vector<std::string> OutputLines(const std::string& text);
// ffmpeg's -debug rows (what: "qp" or "mb_type") of every picture of an
// MPEG-2 video file, in coded order.
std::vector<std::vector<std::string>> FfmpegDebug(const std::string& path, const char* what);

}  // namespace sv::test
