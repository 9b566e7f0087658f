/*
 * Attaches the reader to a block and holds the operations that write debug messages. SetData must
 * succeed before any read, because every shortage check measures against the end it sets.
 */
#include "bitstream/BitStream4.h"

#include <string>

#include "platform/DebugOutput.h"
#include "platform/Guard.h"

namespace sv {

// Keeps the pointer without copying, so the block must outlive the reading. A refused block leaves
// the previous one and its position in place.
HRESULT TBitStream4::SetData(const std::uint8_t* block, std::int32_t length) {
  return Guarded("TBitStream4.SetData", E_FAIL, [&]() -> HRESULT {
    if (block == nullptr || length <= 0) return E_FAIL;
    FData = block;
    FSize = length;
    FBit = 0;
    FError = 0;
    FFailures = 0;
    FEndBit = static_cast<std::int64_t>(length) * 8;
    return S_OK;
  });
}

// Being unaligned is only reported: the whole byte under the reader is still returned, and the bit
// offset within the byte stays the same.
std::uint32_t TBitStream4::ReadAligned8BitDW() {
  bool isShort = Short(8);
  if (isShort) DebugError("kvr: Error in TBitStream4.ReadAligned8BitDW - no enough bits call...");
  if (BitPos() != 0) DebugError("kvr: Error in TBitStream4.ReadAligned8BitDW - not aligned.");
  if (isShort) return Fail();
  std::uint32_t v = *Current();
  MoveBytes(1);
  return v;
}

void TBitStream4::ReportShortage(const char* line) { DebugError(line); }

// Shows the next n bits without moving. Testing Short first keeps a shortage here out of FError
// and FFailures.
void TBitStream4::OutputDebugStringNumBits(int n) {
  if (Short(n)) {
    DebugError("kvr: Error in TBitStream4.OutputDebugStringNumBits - not enough bits");
    return;
  }
  std::uint32_t v = NextBitsDW(n);
  std::string text(static_cast<std::size_t>(n), '0');
  for (int i = 0; i < n; ++i)
    if ((v >> (n - 1 - i)) & 1u) text[static_cast<std::size_t>(i)] = '1';
  DebugOutput(text);
}

}  // namespace sv
