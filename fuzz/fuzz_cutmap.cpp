// libFuzzer target for the cut by record: the input is cut into frames, each
// frame is analysed with a record, and wherever the record is usable its cut
// must give the same bytes as the cut that walks the frame, at a level taken
// from the input's last byte (so a stream's head is a good seed as it is).
// The requantising cut of each such frame must walk cleanly again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "transrate/CutMap.h"
#include "transrate/MPEGESFrameSeparator.h"
#include "transrate/MPEGVideoTranscoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sv::fuzz::QuietDebugOutput();
  if (size < 2) return 0;
  const std::int32_t level = data[size - 1] % 12;
  size -= 1;

  sv::TMPEGVideoTranscoder t, headers;
  sv::TCutMap map;
  sv::TMPEGESVideoFrameSeparatorEx sep;
  std::vector<std::uint8_t> frame, walked, mapped;
  sep.SetMPEGESReceiveFunctionObj([&](std::int32_t, std::int32_t, const std::uint8_t* d, std::int32_t n) {
    const std::int32_t type = sep.FFrameCodingType;
    if (sep.FTrailing || type < 1 || type > 3 || n <= 0) return sv::S_OK;
    frame.assign(d, d + n);
    frame.resize(frame.size() + 16, 0);
    const sv::TTranscodeState before = t.FState;
    t.SetCutMap(&map);
    if (type == 1) t.DecodeFrame(frame.data(), n);
    if (type == 2) t.SetPFrame(frame.data(), n);
    if (type == 3) t.SetBFrame(frame.data(), n);
    const sv::TTranscodeState after = t.FState;
    if (!map.FUsable) return sv::S_OK;
    // On a frame that walked cleanly the header walk alone must leave the
    // header values the analysis left: frames are analysed on other
    // threads from those values.
    headers.FState = before;
    headers.WalkHeaders(frame.data(), n);
    sv::TTranscodeState headerState = headers.FState;
    headerState.FNextX = after.FNextX;
    headerState.FNextY = after.FNextY;
    if (std::memcmp(&headerState, &after, sizeof headerState) != 0) std::abort();
    const std::int32_t capacity = n + n / 8 + 64;
    walked.assign(static_cast<std::size_t>(capacity), 0);
    mapped.assign(static_cast<std::size_t>(capacity), 0);
    std::int32_t walkedSize = capacity, mappedSize = capacity;
    t.FState = before;
    sv::HRESULT hr = sv::E_FAIL;
    if (type == 1) hr = t.DirectCutLevels(frame.data(), walked.data(), n, walkedSize, level);
    if (type == 2) hr = t.DirectCutPLevels(frame.data(), walked.data(), n, walkedSize, level);
    if (type == 3) hr = t.DirectCutBLevels(frame.data(), walked.data(), n, walkedSize, level);
    const sv::HRESULT hm = t.CutLevelsByMap(map, frame.data(), mapped.data(), n, mappedSize, level);
    const bool walkedOk = hr == sv::S_OK && !t.Overflowed();
    if (walkedOk != (hm == sv::S_OK)) std::abort();
    if (walkedOk && (walkedSize != mappedSize ||
                     std::memcmp(walked.data(), mapped.data(), static_cast<std::size_t>(walkedSize)) != 0))
      std::abort();
    // The requantising cut of the same frame (a threshold and, from the
    // level, a forced scale) gives a frame the walk takes cleanly again.
    std::vector<std::uint8_t> requantised(static_cast<std::size_t>(n) + n / 16 + 1024 + 16, 0);
    std::int32_t requantisedSize = n + n / 16 + 1024;
    t.FState = before;
    t.FRequantForcedScale = level % 3 == 0 ? level * 2 + 1 : 0;
    if (t.RequantiseCut(type, frame.data(), requantised.data(), n, requantisedSize, level * 12, nullptr) == sv::S_OK) {
      sv::TMPEGVideoTranscoder check;
      check.FState = before;
      if (type == 1) check.DecodeFrame(requantised.data(), requantisedSize);
      if (type == 2) check.SetPFrame(requantised.data(), requantisedSize);
      if (type == 3) check.SetBFrame(requantised.data(), requantisedSize);
      if (!check.FFrameClean) std::abort();
    }
    t.FRequantForcedScale = 0;
    t.FState = after;
    return sv::S_OK;
  });
  sep.AddData(data, static_cast<std::int32_t>(size));
  sep.Flush();
  return 0;
}
