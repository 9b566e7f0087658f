// libFuzzer target for the slice viewer: the input is split into the bytes
// given to DecodeFrame and those given to SetSlice; the first byte picks the
// split and the slice index. A sequence header is put in front of some
// inputs so that the walk gets past the headers with plausible sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "bitstream/TextTree.h"
#include "viewer/MPEGVideoViewer.h"

namespace {

// 352x288 4:2:0 sequence header and extension.
const std::uint8_t kSequence[] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00,
                                  0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};

std::vector<std::uint8_t> Padded(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> v(p, p + n);
  v.resize(n + 8, 0xA5);  // the 8 readable bytes after every block, not zero
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sv::fuzz::QuietDebugOutput();
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;
  std::size_t split = (control & 0x0F) * size / 16;
  std::vector<std::uint8_t> frame = (control & 0x10) ? Padded(kSequence, sizeof kSequence) : Padded(data, split);
  std::size_t frameSize = (control & 0x10) ? sizeof kSequence : split;
  std::vector<std::uint8_t> picture = Padded(data + split, size - split);
  const std::int32_t index = (control >> 5) == 7 ? -1 : (control >> 5);

  sv::TMPEGVideoViewer viewer;
  sv::TextTree tree;
  viewer.SetTree(&tree);
  if (frameSize > 0) viewer.DecodeFrame(frame.data(), static_cast<std::int32_t>(frameSize));
  if (size - split > 0) viewer.SetSlice(picture.data(), static_cast<std::int32_t>(size - split), index);
  return 0;
}
