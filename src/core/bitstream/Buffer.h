#pragma once
// A growable block of bytes with a read and a write position: bytes are
// appended at the end, consumed from the front by moving the read position
// (no copy), and the unread part moves back to the start only on Compact or
// when the storage is replaced.
#include <cstdint>
#include <cstring>

namespace sv {

class TBuffer {
 public:
  // Storage of initialCapacity bytes when above 0; a negative growth step
  // is stored as 0.
  TBuffer(std::int32_t initialCapacity, std::int32_t growBy);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  virtual std::uint8_t* GetReadPtr() { return FStorage + FReadPos; }
  virtual std::int32_t GetDataSize() const { return FWritePos - FReadPos; }
  virtual std::uint8_t* GetWritePtr() { return FStorage + FWritePos; }
  // New storage of exactly n bytes; the unread bytes move to its start.
  virtual std::int32_t SetCapacity(std::int32_t n);
  // Offset from the start of the storage; at or past the write position the
  // buffer is emptied.
  virtual void SetReadPos(std::int32_t offset);
  virtual std::int32_t GetFreeSpace() const { return FCapacity - FWritePos; }
  virtual void Compact();
  virtual void Append(const void* bytes, std::int32_t count);
  virtual void Clear() {
    FReadPos = 0;
    FWritePos = 0;
  }

  std::uint8_t* FStorage = nullptr;
  std::int32_t FCapacity = 0;
  std::int32_t FWritePos = 0;
  std::int32_t FReadPos = 0;
  std::int32_t FGrowBy = 0;
};

}  // namespace sv
