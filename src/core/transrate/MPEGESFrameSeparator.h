#pragma once
// Cuts an MPEG-2 video elementary stream arriving in pieces of any size into
// frames: one coded picture with every header in front of it since the
// previous frame. Only start codes and picture_coding_type are looked at.
// Frames are handed on in place (no copy), followed in memory by at least 8
// readable bytes for the receiver's bit reader.
//
// Bytes before the first sequence, group, picture or sequence end start
// code belong to no frame and are left out. A frame is held up to
// kMaxFrameBytes: a picture that grows past it (no frame-ending start code
// for that long: damage, stuffing or not video at all) is handed on as it
// stands, and the bytes after it up to the next frame-ending start code are
// left out without being held. DroppedBytes counts what was left out.
#include <cstdint>
#include <functional>
#include <memory>

#include "bitstream/Buffer.h"
#include "platform/Result.h"

namespace sv {

// (stream identifier, reserved, frame bytes, size); the bytes are valid only
// during the call. The result is not examined.
using TMPEGESReceiveFunctionObj =
    std::function<HRESULT(std::int32_t streamId, std::int32_t reserved, const std::uint8_t* data, std::int32_t size)>;

class TMPEGESVideoFrameSeparatorEx {
 public:
  TMPEGESVideoFrameSeparatorEx();
  ~TMPEGESVideoFrameSeparatorEx();
  TMPEGESVideoFrameSeparatorEx(const TMPEGESVideoFrameSeparatorEx&) = delete;
  TMPEGESVideoFrameSeparatorEx& operator=(const TMPEGESVideoFrameSeparatorEx&) = delete;

  // No MPEG-2 picture comes near this (the largest video buffer of any
  // profile and level is under 10 MB).
  static constexpr std::int64_t kMaxFrameBytes = 64ll << 20;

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

  std::int64_t DroppedBytes() const { return FDroppedBytes; }

 private:
  HRESULT Process();
  HRESULT SendFrame(const std::uint8_t* data, std::int32_t size);
  // Keeps room for the bytes to come plus the 8 readable bytes after them.
  void Reserve(std::int32_t incoming);
  // Leaves out all but the last 3 buffered bytes (a start code prefix may
  // begin in them).
  void DropBuffered();
  HRESULT AddPiece(const std::uint8_t* data, std::int32_t size);

  std::unique_ptr<TBuffer> FBuffer;
  TMPEGESReceiveFunctionObj FReceiveFunctionObj;
  std::int32_t FLastStartCode = 0;
  std::int32_t FFrameStart = 0;
  std::int32_t FScanPos = 0;
  std::int32_t FPictureCodingType = 0;
  // Until a frame-ending start code: before the first one, or after a frame
  // that outgrew kMaxFrameBytes.
  bool FSkipping = true;
  std::int64_t FDroppedBytes = 0;
};

}  // namespace sv
