#pragma once
// A file opened for 64-bit positioned reads and writes. Opening for
// read-write falls back to read-only when writing is not permitted, so a
// read-only file or medium can still be viewed; writes then fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/ByteSource.h"

namespace sv {

// The plain file is the first byte source.
class FileStream : public TByteSource {
 public:
  enum class Mode { ReadOnly, ReadWrite, ReadWriteOrReadOnly, CreateTruncate };

  FileStream() = default;
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;

  // False on failure; LastError() then names the problem ("No such file or directory").
  bool Open(const std::string& path, Mode mode);
  void Close();
  bool IsOpen() const override { return fd_ >= 0; }
  bool IsWritable() const { return writable_; }
  const std::string& Path() const override { return path_; }
  const std::string& LastError() const override { return error_; }
  // For readers that find the file not as it was (shorter than its size
  // said): the message LastError then gives.
  void NoteError(std::string message) const override { error_ = std::move(message); }

  // Current size of the file, -1 on failure.
  std::int64_t Size() const override;
  // Reads up to n bytes at offset; gives the count read (short at the end), -1 on failure.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const override;
  // Writes all n bytes at offset; false on failure (also on a read-only open).
  bool WriteAt(std::int64_t offset, const void* data, std::size_t n);
  // Appends at the end of what was written through Append so far.
  bool Append(const void* data, std::size_t n);
  bool Flush();

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::int64_t appendPos_ = 0;
  std::string path_;
  mutable std::string error_;
};

// True when both paths name the same existing file (also through links or
// other spellings).
bool SameFile(const std::string& a, const std::string& b);
// True when writing to a and to b would write the same file: SameFile, or
// both name the same place once links (also ones whose target does not
// exist yet) and relative parts are resolved.
bool SameDestination(const std::string& a, const std::string& b);

}  // namespace sv
