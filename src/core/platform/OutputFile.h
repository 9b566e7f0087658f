#pragma once
// A file written so that a run that fails, is cancelled or is killed never
// leaves a partial file under the name the user chose, and never removes or
// replaces anything it did not create:
// - a new or regular file is written under a temporary name beside it and
//   renamed into place only by Commit;
// - a link is written through: the temporary file goes beside the link's
//   final target and is renamed onto the target, so the link stays a link
//   (also one whose target does not exist yet);
// - "-", or a path that names this process's standard output (such as
//   /dev/stdout, a pipe or a redirected file), writes to standard output;
// - any other existing file that is not a regular file (a device, a FIFO) is
//   written in place and never removed;
// - an existing file the user may not write is refused (not replaced through
//   its folder), and so is a file whose folder may not be written (the
//   temporary file cannot be made there), with a message that says why.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

class OutputFile {
 public:
  enum class Kind { None, Replace, InPlace, StandardOutput };

  OutputFile() = default;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False on failure; Error() then says why.
  bool Open(const std::string& path);
  bool Append(const void* data, std::size_t n);
  // Flushes, closes and renames the temporary file to the final name.
  bool Commit();
  // Closes and removes the temporary file (and nothing else).
  void Abandon();

  const std::string& Error() const { return error_; }
  Kind GetKind() const { return kind_; }
  // True when the bytes go to standard output: whatever else the caller
  // would print there belongs on stderr.
  bool WritesToStandardOutput() const { return kind_ == Kind::StandardOutput; }
  // Where the bytes go until Commit (empty unless Kind::Replace).
  const std::string& TemporaryPath() const { return temp_; }
  // The file the temporary one is renamed onto (a link's target).
  const std::string& FinalPath() const { return final_; }

 private:
  bool WriteAll(const void* data, std::size_t n);

  int fd_ = -1;
  Kind kind_ = Kind::None;
  std::string path_;   // as the user gave it, for messages
  std::string final_;  // the link's target, or path_
  std::string temp_;
  std::string error_;
};

// True when path names this process's standard output: "-", or the same
// file, pipe or device that descriptor 1 is open on.
bool IsStandardOutput(const std::string& path);

}  // namespace sv
