#pragma once
// A file written under a temporary name beside its final one and renamed
// into place only by Commit: a run that fails, is cancelled or is killed
// never leaves a partial file under the name the user chose. An output that
// is not a plain file (a device, a pipe) is written in place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileStream.h"

namespace sv {

class OutputFile {
 public:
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
  // Closes and removes the temporary file.
  void Abandon();

  const std::string& Error() const { return error_; }
  // Where the bytes go until Commit.
  const std::string& TemporaryPath() const { return temp_; }

 private:
  FileStream file_;
  std::string path_;
  std::string temp_;  // empty when written in place
  std::string error_;
  bool open_ = false;
};

}  // namespace sv
