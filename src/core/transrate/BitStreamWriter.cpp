#include "transrate/BitStreamWriter.h"

#include <cstring>

#include "platform/Guard.h"

namespace sv {

HRESULT TBitStreamWriter::SetDestination(std::uint8_t* data, std::int32_t size) {
  if (data == nullptr || size <= 0) return E_FAIL;
  return Guarded("TBitStreamWriter.SetDestination", E_FAIL, [&] {
    std::memset(data, 0, static_cast<std::size_t>(size));
    FData = data;
    FCurrent = data;
    FSize = size;
    FBytePos = 0;
    FBitPos = 0;
    FOverflow = false;
    return S_OK;
  });
}

}  // namespace sv
