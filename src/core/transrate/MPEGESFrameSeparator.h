#pragma once
// Cuts an MPEG-2 video elementary stream arriving in pieces of any size into
// frames: one coded picture with every header in front of it since the
// previous frame. Only start codes and picture_coding_type are looked at.
// Frames are handed on in place (no copy), followed in memory by at least 8
// readable bytes for the receiver's bit reader.
#include <cstdint>
#include <functional>
#include <memory>

#include "bitstream/Buffer.h"
#include "platform/Result.h"

namespace sv {

// (stream identifier, reserved, frame bytes, size); the bytes are valid only
// during the call. The result is not examined.
using TMPEGESReceiveFunctionObj =
    std::function<HRESULT(std::int32_t streamId, std::int32_t reserved, const std::uint8_t* data,
                          std::int32_t size)>;

class TMPEGESVideoFrameSeparatorEx {
 public:
  TMPEGESVideoFrameSeparatorEx();
  ~TMPEGESVideoFrameSeparatorEx();
  TMPEGESVideoFrameSeparatorEx(const TMPEGESVideoFrameSeparatorEx&) = delete;
  TMPEGESVideoFrameSeparatorEx& operator=(const TMPEGESVideoFrameSeparatorEx&) = delete;

  HRESULT SetMPEGESReceiveFunctionObj(TMPEGESReceiveFunctionObj fn);
  // Takes the next piece; frames it completes are handed on before it returns.
  HRESULT AddData(const std::uint8_t* data, std::int32_t size);
  // After the last piece: hands on the last picture, or, when the stream ends
  // with bytes that belong to no picture (a final sequence end code), hands
  // those on with FTrailing set and FFrameCodingType 0.
  HRESULT Flush();

  // Valid while the receive function runs.
  std::int32_t FFrameCodingType = 0;
  bool FNewGOP = false;
  bool FTrailing = false;

 private:
  HRESULT Process();
  HRESULT SendFrame(const std::uint8_t* data, std::int32_t size);
  // Keeps room for the bytes to come plus the 8 readable bytes after them.
  void Reserve(std::int32_t incoming);

  std::unique_ptr<TBuffer> FBuffer;
  TMPEGESReceiveFunctionObj FReceiveFunctionObj;
  std::int32_t FLastStartCode = 0;
  std::int32_t FFrameStart = 0;
  std::int32_t FScanPos = 0;
  std::int32_t FPictureCodingType = 0;
};

}  // namespace sv
