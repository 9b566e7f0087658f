#pragma once
// Where the stream's bytes are read from: a plain file today; a container's
// video elementary stream is another source of the same shape. Every reader
// of stream bytes (the index, the scans, the summary, the check, the
// viewer, the decoder, the exports) takes one of these, never a file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // False when there are no bytes to read (a file not open).
  virtual bool IsOpen() const = 0;
  // What messages call the source (a file's path).
  virtual const std::string& Path() const = 0;
  // The bytes there are now, -1 on failure.
  virtual std::int64_t Size() const = 0;
  // Reads up to n bytes at offset; gives the count read (short at the end), -1 on failure.
  virtual std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const = 0;
  // What the last failure was ("No such file or directory").
  virtual const std::string& LastError() const = 0;
  // For readers that find the bytes not as they were (shorter than the size
  // said): the message LastError then gives.
  virtual void NoteError(std::string message) const = 0;
};

}  // namespace sv
