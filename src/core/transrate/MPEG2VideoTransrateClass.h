#pragma once
// The transrate driver: lowers the bitrate of a whole MPEG-2 video elementary
// stream to a maximum. Feed it the stream in pieces (AddData), then Flush;
// each output frame comes back, in stream order, through the output receive
// function while AddData or Flush runs.
//
// Per group of pictures it buffers the frames, counts the bits of the n-th AC
// coefficient code of every block of each frame, and chooses per frame how
// many codes every block keeps so that the group fits its budget
// (bitrate / fps per frame picture, half that per field picture).
//
// No global state: several drivers may run at once, each on one thread. To
// stop a run, stop calling AddData between pieces and destroy the driver
// (without Flush the buffered group is dropped).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bitstream/Buffer.h"
#include "platform/Result.h"
#include "transrate/MPEGVideoTranscoder.h"

namespace sv {

class TMPEGESVideoFrameSeparatorEx;
class TCutMap;

// (frame bytes, size, picture_coding_type); valid only during the call. The
// result is not examined. Bytes that end the stream after its last picture
// (a sequence end code) come with coding type 0.
using TMPEGESTransReceiveFunctionObj =
    std::function<HRESULT(const std::uint8_t* data, std::int32_t size, std::int32_t codingType)>;

// What one processed group of pictures gave (for statistics output).
struct TTransrateGroupInfo {
  std::int64_t index = 0;            // 0-based group number
  std::int32_t frames = 0;
  std::int64_t budgetBits = 0;       // B
  std::int64_t outputBits = 0;       // 8 x bytes handed on for the group
  std::vector<std::int32_t> cutLevels;  // per frame, stream order
};
using TTransrateGroupFunctionObj = std::function<void(const TTransrateGroupInfo&)>;

// frame_rate_value of ISO/IEC 13818-2 Table 6-4; 0 for reserved codes.
double FrameRateFromCode(std::int32_t frameRateCode);
// Frame rate and progressive_sequence from a frame that begins with a
// sequence header; false (nothing written) otherwise.
bool GetParams(const std::uint8_t* data, std::int32_t size, double& fps, bool& progressive);
// picture_structure from the picture coding extension after a picture start
// code at data; false unless data begins with 00 00 01 00. structure is left
// as it was when no extension is found.
bool GetPictureStructure(const std::uint8_t* data, std::int32_t size, std::int32_t& structure);

class TMPEG2VideoTransrateClass {
 public:
  static constexpr int kMaxFrames = 1024;

  TMPEG2VideoTransrateClass();
  ~TMPEG2VideoTransrateClass();
  TMPEG2VideoTransrateClass(const TMPEG2VideoTransrateClass&) = delete;
  TMPEG2VideoTransrateClass& operator=(const TMPEG2VideoTransrateClass&) = delete;

  HRESULT SetMaxOutputBitrate(std::int32_t bitrate);
  HRESULT SetMPEGESTransReceiveFunctionObj(TMPEGESTransReceiveFunctionObj fn);
  // Optional: called after each group has been handed on.
  HRESULT SetGroupFunctionObj(TTransrateGroupFunctionObj fn);

  HRESULT AddData(const std::uint8_t* data, std::int32_t size);
  // After the last piece: hands on the last group and the stream's last bytes.
  HRESULT Flush();

  // Counters of the run so far.
  std::int64_t FramesIn() const { return FFramesIn; }
  std::int64_t FramesOut() const { return FFramesOut; }
  std::int64_t Groups() const { return FGroups; }
  std::int64_t BytesOut() const { return FBytesOut; }
  double FPS() const { return FFPS; }

 private:
  HRESULT MPEGESReceiveFunctionObj(std::int32_t streamId, std::int32_t reserved,
                                   const std::uint8_t* data, std::int32_t size);
  HRESULT AddFrame(const std::uint8_t* data, std::int32_t size, bool newGOP, std::int32_t type);
  HRESULT ProcessFrames();
  void ChooseCutLevels(std::int32_t frames, std::int64_t budget);
  void Emit(const std::uint8_t* data, std::int32_t size, std::int32_t type);

  std::unique_ptr<TMPEGESVideoFrameSeparatorEx> FSeparator;
  std::unique_ptr<TMPEGVideoTranscoder> FTranscoder;
  bool FFPSKnown = false;
  double FFPS = 0;
  std::array<std::unique_ptr<TBuffer>, kMaxFrames> FFrames;
  std::array<std::int32_t, kMaxFrames> FFrameTypes{};
  std::array<bool, kMaxFrames> FFramePictures{};
  std::int32_t FFrameCount = 0;
  // Per buffered frame: [0] = bits a cut at level 0 keeps, [n] = bits of the
  // n-th AC codes of all blocks (only the first FFrameLevelCounts+1 valid).
  std::vector<std::array<std::int64_t, 256>> FFrameLevelBits;  // 64-bit: a huge frame's bits
  std::array<std::int32_t, kMaxFrames> FFrameLevelCounts{};
  std::array<std::int32_t, kMaxFrames> FCutLevels{};
  // Header values in force before each buffered frame, so that its cut pass
  // reads it as its analysis did (a later frame may bring a new sequence).
  std::vector<TTranscodeState> FFrameStates;
  // Per buffered frame: how its cut goes, recorded by its analysis, so the
  // cut copies bit ranges instead of walking the frame again. Recording
  // stops for the rest of a group once the group's records reach a cap.
  std::array<std::unique_ptr<TCutMap>, kMaxFrames> FCutMaps;
  std::int64_t FCutMapBytes = 0;
  std::int32_t FMaxOutputBitrate = 10000000;
  double FBitsPerFrame = 0;
  std::unique_ptr<TBuffer> FOutput;
  TMPEGESTransReceiveFunctionObj FTransReceiveFunctionObj;
  TTransrateGroupFunctionObj FGroupFunctionObj;

  std::int64_t FFramesIn = 0;
  std::int64_t FFramesOut = 0;
  std::int64_t FGroups = 0;
  std::int64_t FBytesOut = 0;
};

}  // namespace sv
