#include "headers/PackInfo.h"

#include <cstring>

#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"

namespace sv {

namespace {

// Every start code has its 0x01 byte at p + 2, so the scans look for 0x01
// bytes with memchr/memrchr (memory speed) and check the bytes around each
// hit. accept tells whether the byte after 0x01 completes a wanted code.
template <class Accept>
std::int64_t ScanForward(const std::uint8_t* data, std::int64_t n, std::int64_t from, Accept accept) {
  if (data == nullptr || n < 4) return -1;
  if (from < 0) from = 0;
  const std::int64_t qLast = n - 2;  // the 0x01 of a code that begins at n - 4
  std::int64_t q = from + 2;
  while (q <= qLast) {
    const void* hit = std::memchr(data + q, 0x01, static_cast<std::size_t>(qLast - q + 1));
    if (hit == nullptr) return -1;
    q = static_cast<const std::uint8_t*>(hit) - data;
    if (data[q - 1] == 0 && data[q - 2] == 0 && accept(data[q + 1])) return q - 2;
    ++q;
  }
  return -1;
}

template <class Accept>
std::int64_t ScanBackward(const std::uint8_t* data, std::int64_t n, std::int64_t from, Accept accept) {
  if (data == nullptr || n < 4 || from < 0) return -1;
  if (from > n - 4) from = n - 4;
  std::int64_t q = from + 2;
  while (q >= 2) {
    const void* hit = memrchr(data + 2, 0x01, static_cast<std::size_t>(q - 2 + 1));
    if (hit == nullptr) return -1;
    q = static_cast<const std::uint8_t*>(hit) - data;
    if (data[q - 1] == 0 && data[q - 2] == 0 && accept(data[q + 1])) return q - 2;
    --q;
  }
  return -1;
}

}  // namespace

std::int64_t FindPacketStart(const std::uint8_t* data, std::int64_t n, std::int64_t from) {
  return ScanForward(data, n, from, IsPacketStartCodeByte);
}

std::int64_t FindPacketStartBackward(const std::uint8_t* data, std::int64_t n, std::int64_t from) {
  return ScanBackward(data, n, from, IsPacketStartCodeByte);
}

std::int64_t FindAcceptStartCode(const std::uint8_t* data, std::int64_t n) {
  // A sequence end code alone does not make a file acceptable.
  return ScanForward(data, n, 0, [](std::uint8_t b) { return b == 0x00 || b == 0xB3 || b == 0xB8; });
}

std::int32_t GetPackLength(const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return 0;
  std::int64_t k = FindPacketStart(data, n, 1);
  return k < 0 ? n : static_cast<std::int32_t>(k);
}

void ReadPacketHead(const std::uint8_t* data, std::int64_t n, TPackInfo& pack) {
  using C = syntax::TReadContext<syntax::TBitCursor>;
  pack.SequenceExtension.extension_start_code = 0;
  pack.PictureCodingExtension.extension_start_code = 0;
  if (data == nullptr || n < 4) return;
  std::int64_t stopped = 0;
  // The extension counts only as the first start code after the header.
  auto extension = [&](int id, auto walk, auto& record) {
    for (std::int64_t i = (stopped + 7) / 8; i + 4 < n; ++i) {
      if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
      if (data[i + 3] == 0xB5 && (data[i + 4] >> 4) == id) syntax::ReadUnit(data + i, n - i, walk, record);
      return;
    }
  };
  switch (ReadBE32(data)) {
    case kSequenceHeaderCode:
      pack.SequenceHeader = TSequenceHeader{};
      syntax::ReadUnit(data, n, &syntax::sequence_header<C>, pack.SequenceHeader, &stopped);
      pack.SequenceExtension = TSequenceExtension{};
      extension(kSequenceExtensionId, &syntax::sequence_extension<C>, pack.SequenceExtension);
      break;
    case kGroupStartCode:
      pack.GOPHeader = TGOPHeader{};
      syntax::ReadUnit(data, n, &syntax::group_of_pictures_header<C>, pack.GOPHeader);
      break;
    case kPictureStartCode:
      pack.PictureHeader.extra_count = 0;
      syntax::ReadUnit(data, n, &syntax::picture_header<C>, pack.PictureHeader, &stopped);
      pack.PictureCodingExtension = TPictureCodingExtension{};
      extension(kPictureCodingExtensionId, &syntax::picture_coding_extension<C>, pack.PictureCodingExtension);
      break;
    default: break;
  }
}

void ApplyPacketHead(syntax::TStreamState& state, const TPackInfo& pack) {
  switch (pack.StartCode) {
    case kSequenceHeaderCode:
      state.Apply(pack.SequenceHeader);
      if (HasSequenceExtension(pack)) state.Apply(pack.SequenceExtension);
      break;
    case kPictureStartCode:
      state.Apply(pack.PictureHeader);
      if (HasPictureCodingExtension(pack)) state.Apply(pack.PictureCodingExtension);
      break;
    default: break;
  }
}

}  // namespace sv
