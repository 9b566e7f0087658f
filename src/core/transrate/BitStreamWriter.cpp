#include "transrate/BitStreamWriter.h"

#include <cstring>

#include "platform/Guard.h"

namespace sv {

HRESULT TBitStreamWriter::SetDestination(std::uint8_t* data, std::int32_t size) {
  if (data == nullptr || size <= 0) return E_FAIL;
  return Guarded("TBitStreamWriter.SetDestination", E_FAIL, [&] {
    std::memset(data, 0, static_cast<std::size_t>(size));
    FData = data;
    FSize = size;
    FFlushed = 0;
    FAcc = 0;
    FAccBits = 0;
    FOverflow = false;
    return S_OK;
  });
}

bool TBitStreamWriter::WriteAlignedBytes(const std::uint8_t* bytes, std::int64_t n) {
  if (FAccBits == 0 && FFlushed + n + 4 < FSize) {
    std::memcpy(FData + FFlushed, bytes, static_cast<std::size_t>(n));
    FFlushed += static_cast<std::int32_t>(n);
    return true;
  }
  for (std::int64_t k = 0; k < n; ++k)
    if (!WriteBits(bytes[k], 8)) return false;
  return true;
}

}  // namespace sv
