#pragma once
// The transrate driver: lowers the bitrate of a whole MPEG-2 video elementary
// stream to a maximum. Feed it the stream in pieces (AddData), then Flush;
// each output frame comes back, in stream order, through the output receive
// function while AddData or Flush runs.
//
// Per group of pictures it buffers the frames, analyses every block's AC
// coefficient codes, and chooses how many codes every block keeps so that
// the group fits its budget (bitrate / fps per frame picture, half that per
// field picture). Two methods choose:
// - rate-distortion (the default): each block keeps the codes whose
//   distortion per bit is above one threshold for the group, with the
//   distortion of pictures that later pictures of the group predict from
//   weighted up; budget a group leaves unused carries to the next (at most
//   half a second of the rate or the buffer, see CarryLimit); zero stuffing
//   before start codes is dropped but for one byte;
// - rank: every block of a frame keeps its first n codes, n per frame, the
//   same for all frames as far as the budget allows; stuffing is copied.
//
// Every frame handed on declares the rate asked for and vbv_delay 0xFFFF
// (DeclaredRate.h).
//
// Frames are analysed on a pool of worker threads (SetThreads) while the
// caller's thread receives, orders, budgets, cuts and hands them on; the
// output is the same for any number of threads. Several drivers may run at
// once; each is used from one thread at a time. To stop a run, stop calling
// AddData between pieces and destroy the driver (without Flush the buffered
// group is dropped).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bitstream/Buffer.h"
#include "headers/Headers.h"  // FrameRateFromCode
#include "platform/Result.h"
#include "platform/WorkPool.h"
#include "transrate/MPEGVideoTranscoder.h"
#include "transrate/RateDistortion.h"

namespace sv {

class TMPEGESVideoFrameSeparatorEx;
class TCutMap;

// (frame bytes, size, picture_coding_type); valid only during the call. A
// result other than S_OK (the output could not be written) fails the run. Bytes that end the stream after its last
// picture (a sequence end code) come with coding type 0.
using TMPEGESTransReceiveFunctionObj =
    std::function<HRESULT(const std::uint8_t* data, std::int32_t size, std::int32_t codingType)>;

// What one processed group of pictures gave (for statistics output).
struct TTransrateGroupInfo {
  std::int64_t index = 0;  // 0-based group number
  std::int32_t frames = 0;
  std::int64_t budgetBits = 0;  // B
  std::int64_t outputBits = 0;  // 8 x bytes handed on for the group
  // Per frame, stream order: the rank method's cut level, or the
  // rate-distortion method's bucket threshold (0 keeps every code).
  std::vector<std::int32_t> cutLevels;
  // Macroblocks with coded blocks in the pictures cut, and those of them
  // written at a coarser quantiser (the rate-distortion method with
  // requantisation).
  std::int64_t macroblocks = 0;
  std::int64_t requantised = 0;
  // The bits no cut removes exceed what the group may spend: it came out
  // over its budget.
  bool overBudget = false;
};
using TTransrateGroupFunctionObj = std::function<void(const TTransrateGroupInfo&)>;

// Frame rate and progressive_sequence (and the vbv_buffer_size in bits) from
// a frame that begins with a sequence header; false (nothing written)
// otherwise.
bool GetParams(const std::uint8_t* data, std::int32_t size, double& fps, bool& progressive,
               std::int64_t* bufferBits = nullptr);
// picture_structure from the picture coding extension after a picture start
// code at data; false unless data begins with 00 00 01 00. structure is left
// as it was when no extension is found.
bool GetPictureStructure(const std::uint8_t* data, std::int32_t size, std::int32_t& structure);

enum class TTransrateMethod { RateDistortion, Rank };

class TMPEG2VideoTransrateClass {
 public:
  static constexpr int kMaxFrames = 1024;
  // Distortion weight of an I or P picture: 1 + this x the pictures after
  // it in the group (they predict from it, directly or not). Tuned on
  // ffmpeg-made SD and 720p streams: 0.25 gave 0.1-0.4 dB more than 0.5,
  // and 0 (no weight) up to 1 dB less.
  static constexpr double kAnchorWeight = 0.25;

  TMPEG2VideoTransrateClass();
  ~TMPEG2VideoTransrateClass();
  TMPEG2VideoTransrateClass(const TMPEG2VideoTransrateClass&) = delete;
  TMPEG2VideoTransrateClass& operator=(const TMPEG2VideoTransrateClass&) = delete;

  HRESULT SetMaxOutputBitrate(std::int32_t bitrate);
  HRESULT SetMethod(TTransrateMethod method);
  // Whether the rate-distortion method may write a macroblock at a coarser
  // quantiser where that costs less than dropping its codes (on by default).
  HRESULT SetRequantise(bool on);
  // Every frame requantised to at least this quantiser_scale_code, codes
  // cut only as the rate asks (0: chosen by rate and distortion). What
  // tests use to reach every macroblock.
  HRESULT SetForcedScale(std::int32_t code);
  // Threads that analyse frames (0: one per core; 1: all on the caller's
  // thread). Only before the first AddData.
  HRESULT SetThreads(std::int32_t threads);
  HRESULT SetMPEGESTransReceiveFunctionObj(TMPEGESTransReceiveFunctionObj fn);
  // Optional: called after each group has been handed on.
  HRESULT SetGroupFunctionObj(TTransrateGroupFunctionObj fn);

  // E_FAIL once anything has failed (memory, an output write, ...): the
  // output is then incomplete and the run must be reported as failed.
  HRESULT AddData(const std::uint8_t* data, std::int32_t size);
  // After the last piece: hands on the last group and the stream's last bytes.
  HRESULT Flush();
  bool Failed() const { return FFailed; }

  // Counters of the run so far.
  std::int64_t FramesIn() const { return FFramesIn; }
  std::int64_t FramesOut() const { return FFramesOut; }
  std::int64_t Groups() const { return FGroups; }
  std::int64_t BytesOut() const { return FBytesOut; }
  double FPS() const { return FFPS; }
  // Seconds the frames handed to the walk show for, each at its own
  // sequence's frame rate (a field counts half).
  double Seconds() const { return FSeconds; }
  std::int64_t OverBudgetGroups() const { return FOverBudgetGroups; }
  // Pictures before the first sequence header (nothing can decode them).
  std::int64_t FramesBeforeSequence() const { return FFramesBeforeSequence; }
  // Bytes left out: before the first sequence header, and damage after a
  // frame that outgrew the frame cap.
  std::int64_t DroppedBytes() const;
  // Bits of budget one group may carry to the next, either way: half a
  // second of the rate, and never more than the stream's buffer holds (a
  // decoder's buffer is all that can hold bits saved for later).
  double CarryLimit() const {
    const double half = 0.5 * FMaxOutputBitrate;
    return FBufferBits > 0 ? std::min(half, static_cast<double>(FBufferBits)) : half;
  }

 private:
  // One buffered frame and what its analysis and cut found.
  struct TFrameSlot {
    std::unique_ptr<TBuffer> data;  // the frame, then kTail zero bytes
    std::int32_t type = 0;
    bool picture = true;    // a frame picture (a field counts half)
    double bitsPerFrame = 0;  // its sequence's share of the rate per frame picture
    TTranscodeState state;  // header values in force before it
    bool recorded = false;  // its analysis records a cut map
    bool clean = false;     // its analysis found no damage: only such frames are cut
    std::unique_ptr<TCutMap> map;
    // [0] = bits a cut at level 0 keeps, [n] = bits of the n-th AC codes
    // of all blocks (64-bit: a huge frame's bits).
    std::array<std::int64_t, 65> levelBits{};
    std::int32_t levelCount = 0;
    std::int32_t cutLevel = 0;
    rd::TFrameBits rd;
    bool hasStuffing = false;
    std::unique_ptr<TBuffer> cut;  // its rate-distortion cut
    std::int64_t cutSize = -1;     // -1: handed on as it came
    TRequantCounts requant;        // of its requantising cut
    // A second cut of the group's (see ProcessRateDistortion).
    std::unique_ptr<TBuffer> otherCut;
    std::int64_t otherCutSize = -1;
    TRequantCounts otherRequant;
    void SwapCuts() {
      std::swap(cut, otherCut);
      std::swap(cutSize, otherCutSize);
      std::swap(requant, otherRequant);
    }
  };
  // A group lives in one of two banks of slots: while one group is cut and
  // handed on, the next one's frames are analysed in the other.
  struct TBank {
    std::int32_t frames = 0;
    TWorkPool::TBatch work;  // its analyses and cuts on the pool
  };

  HRESULT MPEGESReceiveFunctionObj(std::int32_t streamId, std::int32_t reserved, const std::uint8_t* data,
                                   std::int32_t size);
  HRESULT AddFrame(const std::uint8_t* data, std::int32_t size, bool newGOP, std::int32_t type);
  TFrameSlot& Slot(std::int32_t bank, std::int32_t k) {
    return FSlots[static_cast<std::size_t>(bank * kMaxFrames + k)];
  }
  void AnalyseFrame(TFrameSlot& f, TMPEGVideoTranscoder& t);
  void RunOnPool(TBank& bank, std::function<void(int worker)> task);
  // The receiving group is complete: the one before it is handed on and
  // this one waits for the next to be received.
  HRESULT CloseGroup();
  // Every group handed on (before bytes that go out in their place).
  HRESULT FlushGroups();
  HRESULT ProcessGroup(std::int32_t bank);
  // The group's share of the rate: bitrate / fps per frame picture, half
  // that per field picture.
  double GroupShare(std::int32_t bank);
  void ChooseCutLevels(std::int32_t bank, std::int32_t frames, std::int64_t budget);
  void ProcessRank(std::int32_t bank, TTransrateGroupInfo& info);
  void ProcessRateDistortion(std::int32_t bank, TTransrateGroupInfo& info);
  // One frame's cut at threshold into its slot (worker: the pool's index).
  void CutFrame(TFrameSlot& f, std::int32_t threshold, int worker);
  void EnsureOutput(std::int32_t srcSize);
  void Emit(const std::uint8_t* data, std::int32_t size, std::int32_t type);

  std::unique_ptr<TMPEGESVideoFrameSeparatorEx> FSeparator;
  // Header walks and walked cuts, on the caller's thread.
  std::unique_ptr<TMPEGVideoTranscoder> FTranscoder;
  // One analyser per worker (just one without a pool).
  std::vector<std::unique_ptr<TMPEGVideoTranscoder>> FAnalysers;
  std::unique_ptr<TWorkPool> FPool;
  std::vector<TFrameSlot> FSlots;  // 2 x kMaxFrames
  std::array<TBank, 2> FBanks;
  std::int32_t FBank = 0;  // the bank receiving frames
  bool FPending = false;   // the other bank holds a group not yet handed on
  bool FFPSKnown = false;
  double FFPS = 0;
  // Cut records of the receiving group so far (estimated before analysis,
  // so that what is recorded does not depend on the threads).
  std::int64_t FCutMapBytes = 0;
  std::int32_t FMaxOutputBitrate = 10000000;
  TTransrateMethod FMethod = TTransrateMethod::RateDistortion;
  bool FRequantise = true;
  // A group requantised below this share of its budget is planned and cut
  // again, for at most this much more than its first plan.
  static constexpr double kRecutBelow = 0.9;
  static constexpr double kRecutMost = 2.0;
  static constexpr double kRecutAim = 0.995;
  // How the output grew with the plan when a group was cut again (output
  // ~ plan^e; about 2 on the benchmark streams), a running mean.
  double FRecutElasticity = 2.0;
  std::int32_t FForcedScale = 0;
  double FCarry = 0;
  std::int64_t FBufferBits = 0;  // the first sequence header's vbv_buffer_size
  bool FFailed = false;
  double FBitsPerFrame = 0;
  double FSeconds = 0;
  std::unique_ptr<TBuffer> FOutput;
  std::vector<std::uint8_t> FDeclared;  // a frame whose headers say the new rate (DeclaredRate.h)
  TMPEGESTransReceiveFunctionObj FTransReceiveFunctionObj;
  TTransrateGroupFunctionObj FGroupFunctionObj;

  std::int64_t FFramesIn = 0;
  std::int64_t FFramesOut = 0;
  std::int64_t FGroups = 0;
  std::int64_t FBytesOut = 0;
  std::int64_t FOverBudgetGroups = 0;
  std::int64_t FFramesBeforeSequence = 0;
  std::int64_t FBytesBeforeSequence = 0;
};

}  // namespace sv
