#pragma once
// Builds header bytes field by field for hand-made fixtures.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sv::test {

class BitBuilder {
 public:
  BitBuilder& Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1u);
    return *this;
  }
  BitBuilder& Bytes(std::initializer_list<std::uint8_t> bytes) {
    for (auto b : bytes) Put(b, 8);
    return *this;
  }
  BitBuilder& Bytes(const std::vector<std::uint8_t>& bytes) {
    for (auto b : bytes) Put(b, 8);
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitBuilder& Align() {
    while (bit_ != 0) PutBit(0);
    return *this;
  }
  std::vector<std::uint8_t> Done() {
    Align();
    return data_;
  }

 private:
  void PutBit(std::uint32_t b) {
    if (bit_ == 0) data_.push_back(0);
    if (b) data_.back() |= static_cast<std::uint8_t>(0x80u >> bit_);
    bit_ = (bit_ + 1) % 8;
  }
  std::vector<std::uint8_t> data_;
  int bit_ = 0;
};

// A picture header of the given coding type: temporal_reference, vbv_delay,
// f_codes 1 when present, the extra information bytes, final extra bit 0.
inline std::vector<std::uint8_t> PictureHeaderBytes(unsigned type, unsigned temporalReference,
                                                    std::vector<std::uint8_t> extra = {}) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0}).Put(temporalReference, 10).Put(type, 3).Put(0xFFFF, 16);
  if (type == 2 || type == 3) b.Put(0, 1).Put(1, 3);
  if (type == 3) b.Put(0, 1).Put(1, 3);
  for (auto x : extra) b.Put(1, 1).Put(x, 8);
  b.Put(0, 1);
  return b.Done();
}

}  // namespace sv::test
