// libFuzzer target for the transrate driver: the input is a stream, fed in
// pieces whose size, the bitrate, the method and the threads come from its
// first bytes, then flushed.
// Every output frame is checked to lie in readable memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzQuiet.h"
#include "transrate/MPEG2VideoTransrateClass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sv::fuzz::QuietDebugOutput();
  if (size < 3) return 0;
  const std::size_t piece = 1 + (data[0] % 64) * 97;
  // From far below the dialog's minimum (every frame at level 0) to above it.
  const std::int32_t bitrate = 10000 + static_cast<std::int32_t>(data[1]) * 200000;
  const bool flush = (data[2] & 1) == 0;
  const auto method = (data[2] & 2) ? sv::TTransrateMethod::Rank : sv::TTransrateMethod::RateDistortion;
  const std::int32_t threads = (data[2] & 4) ? 2 : 1;
  data += 3;
  size -= 3;

  sv::TMPEG2VideoTransrateClass driver;
  volatile std::uint8_t sink = 0;
  driver.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* d, std::int32_t n, std::int32_t) {
    if (n > 0) sink = sink ^ d[0] ^ d[n - 1];
    return sv::S_OK;
  });
  driver.SetMaxOutputBitrate(bitrate);
  driver.SetMethod(method);
  driver.SetThreads(threads);
  for (std::size_t pos = 0; pos < size; pos += piece) {
    const std::size_t n = size - pos < piece ? size - pos : piece;
    driver.AddData(data + pos, static_cast<std::int32_t>(n));
  }
  if (flush) driver.Flush();
  return 0;
}
