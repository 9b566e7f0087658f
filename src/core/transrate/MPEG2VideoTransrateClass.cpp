#include "transrate/MPEG2VideoTransrateClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "bitstream/StringUtils.h"
#include "headers/PackInfo.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "platform/WorkPool.h"
#include "transrate/CutMap.h"
#include "transrate/DeclaredRate.h"
#include "transrate/MPEGESFrameSeparator.h"
#include "transrate/MPEGVideoTranscoder.h"

namespace sv {

namespace {
constexpr std::int32_t kOutputCapacity = 0x200000;
// Zero bytes after a frame: the bit reader needs 8, a cut by map reads
// whole 64-bit words up to 4 bytes past the frame.
constexpr std::int32_t kTail = 16;
// Records of one group's cuts beyond this are not kept (those frames are
// cut by walking them again); records past the first kKeptCutMaps frames of
// a group are let go after it.
constexpr std::int64_t kCutMapCap = 96ll << 20;
constexpr std::int32_t kKeptCutMaps = 64;

// Offset of the first 00 00 01 xx at or after from, or -1.
std::int32_t FindStartCode(const std::uint8_t* d, std::int32_t size, std::int32_t from, std::uint8_t code) {
  for (std::int32_t i = from; i + 3 < size; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code) return i;
  return -1;
}

}  // namespace

bool GetParams(const std::uint8_t* data, std::int32_t size, double& fps, bool& progressive, std::int64_t* bufferBits) {
  return Guarded("GetParams", false, [&] {
    if (data == nullptr || size < 8) return false;
    if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0xB3) return false;
    TPackInfo pack{};
    pack.StartCode = kSequenceHeaderCode;
    ReadPacketHead(data, size, pack);
    syntax::TStreamState state;
    ApplyPacketHead(state, pack);
    const syntax::TSequenceInForce& q = state.Sequence();
    if (q.mpeg2) progressive = q.progressive;
    if (bufferBits) *bufferBits = q.vbvBufferBits;
    fps = q.frameRate;
    return true;
  });
}

bool GetPictureStructure(const std::uint8_t* data, std::int32_t size, std::int32_t& structure) {
  return Guarded("GetPictureStructure", false, [&] {
    if (data == nullptr || size < 4) return false;
    if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0x00) return false;
    TPackInfo pack{};
    pack.StartCode = kPictureStartCode;
    ReadPacketHead(data, size, pack);
    // Where the data ends inside the extension, the structure counts when
    // it was read (a field not reached stays 0, which no picture has).
    if (HasPictureCodingExtension(pack) && pack.PictureCodingExtension.picture_structure != 0)
      structure = pack.PictureCodingExtension.picture_structure;
    return true;
  });
}

TMPEG2VideoTransrateClass::TMPEG2VideoTransrateClass() {
  FSeparator = std::make_unique<TMPEGESVideoFrameSeparatorEx>();
  FSeparator->SetMPEGESReceiveFunctionObj(
      [this](std::int32_t streamId, std::int32_t reserved, const std::uint8_t* data, std::int32_t size) {
        return MPEGESReceiveFunctionObj(streamId, reserved, data, size);
      });
  FTranscoder = std::make_unique<TMPEGVideoTranscoder>();
  FAnalysers.push_back(std::make_unique<TMPEGVideoTranscoder>());
  FOutput = std::make_unique<TBuffer>(kOutputCapacity, 0);
  FSlots.resize(2 * kMaxFrames);
}

TMPEG2VideoTransrateClass::~TMPEG2VideoTransrateClass() {
  FPool.reset();  // the workers use the slots and analysers
}

HRESULT TMPEG2VideoTransrateClass::SetThreads(std::int32_t threads) {
  if (FFramesIn > 0) return E_FAIL;  // only before the run
  if (threads <= 0) threads = TWorkPool::DefaultThreads();
  FPool.reset();
  FAnalysers.resize(1);
  // One thread: everything on the caller's, as the workers would do it.
  if (threads > 1) {
    while (static_cast<std::int32_t>(FAnalysers.size()) < threads)
      FAnalysers.push_back(std::make_unique<TMPEGVideoTranscoder>());
    FPool = std::make_unique<TWorkPool>(threads);
  }
  return S_OK;
}

HRESULT TMPEG2VideoTransrateClass::SetMaxOutputBitrate(std::int32_t bitrate) {
  return Guarded("TMPEG2VideoTransrateClass.SetMaxOutputBitrate", E_FAIL, [&] {
    FMaxOutputBitrate = bitrate;
    if (FFPSKnown) FBitsPerFrame = FMaxOutputBitrate / FFPS;
    return S_OK;
  });
}

HRESULT TMPEG2VideoTransrateClass::SetMethod(TTransrateMethod method) {
  FMethod = method;
  return S_OK;
}

HRESULT TMPEG2VideoTransrateClass::SetRequantise(bool on) {
  FRequantise = on;
  return S_OK;
}

HRESULT TMPEG2VideoTransrateClass::SetForcedScale(std::int32_t code) {
  FForcedScale = std::clamp(code, 0, 31);
  return S_OK;
}

HRESULT TMPEG2VideoTransrateClass::SetMPEGESTransReceiveFunctionObj(TMPEGESTransReceiveFunctionObj fn) {
  return Guarded("TMPEG2VideoTransrateClass.SetMPEGESTransReceiveFunctionObj", E_FAIL, [&] {
    FTransReceiveFunctionObj = std::move(fn);
    return S_OK;
  });
}

HRESULT TMPEG2VideoTransrateClass::SetGroupFunctionObj(TTransrateGroupFunctionObj fn) {
  FGroupFunctionObj = std::move(fn);
  return S_OK;
}

HRESULT TMPEG2VideoTransrateClass::AddData(const std::uint8_t* data, std::int32_t size) {
  if (FFailed) return E_FAIL;
  const HRESULT hr =
      Guarded("TMPEG2VideoTransrateClass.AddData", E_FAIL, [&] { return FSeparator->AddData(data, size); });
  if (hr != S_OK) FFailed = true;
  return FFailed ? E_FAIL : S_OK;
}

HRESULT TMPEG2VideoTransrateClass::Flush() {
  if (FFailed) return E_FAIL;
  const HRESULT hr = Guarded("TMPEG2VideoTransrateClass.Flush", E_FAIL, [&] {
    if (FSeparator->Flush() != S_OK) return E_FAIL;
    return FlushGroups();
  });
  if (hr != S_OK) FFailed = true;
  return FFailed ? E_FAIL : S_OK;
}

std::int64_t TMPEG2VideoTransrateClass::DroppedBytes() const {
  return FSeparator->DroppedBytes() + FBytesBeforeSequence;
}

void TMPEG2VideoTransrateClass::Emit(const std::uint8_t* data, std::int32_t size, std::int32_t type) {
  if (type != 0) DeclareRate(data, size, BitRateUnits(FMaxOutputBitrate), FDeclared);
  if (type != 0) ++FFramesOut;
  FBytesOut += size;
  if (FTransReceiveFunctionObj && FTransReceiveFunctionObj(data, size, type) != S_OK) FFailed = true;
}

HRESULT TMPEG2VideoTransrateClass::MPEGESReceiveFunctionObj(std::int32_t, std::int32_t, const std::uint8_t* data,
                                                            std::int32_t size) {
  const HRESULT hr = Guarded("TMPEG2VideoTransrateClass.MPEGESReceiveFunctionObj", E_FAIL, [&]() -> HRESULT {
    if (FSeparator->FTrailing) {
      // The stream's last bytes after its last picture: the output ends as
      // the input does, once the last group is out.
      if (FlushGroups() != S_OK) return E_FAIL;
      if (FFramesOut > 0) Emit(data, size, 0);
      return S_OK;
    }
    ++FFramesIn;
    const std::int32_t t = FSeparator->FFrameCodingType;
    if (!FFPSKnown) {
      // Nothing can be decoded before the first sequence header: frames
      // before it are left out (and counted), the one that holds it starts
      // the output at the header.
      const std::int32_t seq = FindStartCode(data, size, 0, 0xB3);
      bool progressive = false;
      if (seq < 0 || !GetParams(data + seq, size - seq, FFPS, progressive, &FBufferBits) || FFPS == 0) {
        ++FFramesBeforeSequence;
        FBytesBeforeSequence += size;
        return S_OK;
      }
      DebugOutput(Format("FPS: %.2f", FFPS));
      FBitsPerFrame = FMaxOutputBitrate / FFPS;
      FFPSKnown = true;
      FBytesBeforeSequence += seq;
      data += seq;
      size -= seq;
    } else {
      // A later sequence (its header at the frame's head) may change the
      // frame rate: its frames get their own share of the rate.
      const std::int32_t seq = FindStartCode(data, std::min<std::int32_t>(size, 64), 0, 0xB3);
      double fps = 0;
      bool progressive = false;
      std::int64_t buffer = 0;
      if (seq >= 0 && GetParams(data + seq, size - seq, fps, progressive, &buffer) && fps > 0 && fps != FFPS) {
        FFPS = fps;
        FBitsPerFrame = FMaxOutputBitrate / FFPS;
      }
    }
    if (t < 1 || t > 3) {
      // Not an I, P or B picture (MPEG-1 D pictures, reserved types): no
      // walk knows it, so it is handed on as it came, in its place.
      if (FlushGroups() != S_OK) return E_FAIL;
      Emit(data, size, t);
      return S_OK;
    }
    return AddFrame(data, size, FSeparator->FNewGOP, t);
  });
  if (hr != S_OK) FFailed = true;
  return hr;
}

HRESULT TMPEG2VideoTransrateClass::AddFrame(const std::uint8_t* data, std::int32_t size, bool newGOP,
                                            std::int32_t type) {
  return Guarded("TMPEG2VideoTransrateClass.AddFrame", E_FAIL, [&] {
    // A group longer than the table (or a stream without group headers) is
    // handed on in parts rather than losing frames.
    if ((newGOP && FBanks[FBank].frames > 0) || FBanks[FBank].frames >= kMaxFrames) {
      if (CloseGroup() != S_OK) return E_FAIL;
    }
    const std::int32_t k = FBanks[FBank].frames;
    TFrameSlot& f = Slot(FBank, k);
    if (static_cast<std::int64_t>(size) + kTail > INT32_MAX) throw std::length_error("frame too large");
    auto& buf = f.data;
    if (!buf) {
      buf = std::make_unique<TBuffer>(size + kTail, 0);
    } else if (buf->FCapacity < size + kTail) {
      const std::int64_t grown = static_cast<std::int64_t>(size) * 3 / 2;
      buf->Clear();
      buf->SetCapacity(static_cast<std::int32_t>(std::clamp<std::int64_t>(grown, size + kTail, INT32_MAX)));
    }
    buf->Clear();
    buf->Append(data, size);
    // Whatever follows the frame must not change how a damaged frame is
    // read, or the output would depend on how the input was cut in pieces.
    std::memset(buf->GetWritePtr(), 0, kTail);
    f.type = type;

    const std::uint8_t* copy = buf->GetReadPtr();
    // The header values before this frame are its analysis' and cut's; the
    // headers alone give those of the next frame, so frames can be analysed
    // anywhere, in any order.
    f.state = FTranscoder->FState;
    FTranscoder->WalkHeaders(copy, size);
    if (k == 0) FCutMapBytes = 0;
    const std::int64_t mapBytes = TCutMap::EstimatedBytes(size);
    f.recorded = FCutMapBytes + mapBytes <= kCutMapCap;
    if (f.recorded) {
      FCutMapBytes += mapBytes;
      if (!f.map) f.map = std::make_unique<TCutMap>();
    }
    std::int32_t structure = 3;  // a picture without coding extension counts as a frame
    const std::int32_t pic = FindStartCode(copy, size, 0, 0x00);
    if (pic >= 0) GetPictureStructure(copy + pic, size - pic, structure);
    f.picture = structure == 3;
    f.bitsPerFrame = FBitsPerFrame;
    FSeconds += (f.picture ? 1.0 : 0.5) / FFPS;
    FBanks[FBank].frames = k + 1;
    RunOnPool(FBanks[FBank],
              [this, &f](int worker) { AnalyseFrame(f, *FAnalysers[static_cast<std::size_t>(worker)]); });
    return S_OK;
  });
}

void TMPEG2VideoTransrateClass::RunOnPool(TBank& bank, std::function<void(int worker)> task) {
  if (FPool)
    FPool->Submit(std::move(task), &bank.work);
  else
    task(0);
}

void TMPEG2VideoTransrateClass::AnalyseFrame(TFrameSlot& f, TMPEGVideoTranscoder& t) {
  // Touches only this frame's slot; the caller's thread reads it after
  // waiting for the bank's work.
  Guarded("TMPEG2VideoTransrateClass.AnalyseFrame", [&] {
    const std::uint8_t* copy = f.data->GetReadPtr();
    const std::int32_t size = f.data->GetDataSize();
    t.FState = f.state;
    t.FRecordBuckets = FMethod == TTransrateMethod::RateDistortion;
    TCutMap* map = f.recorded ? f.map.get() : nullptr;
    if (map != nullptr) t.SetCutMap(map);
    f.clean = false;
    ByPictureType(
        f.type, [&] { t.DecodeFrame(copy, size); }, [&] { t.SetPFrame(copy, size); }, [&] { t.SetBFrame(copy, size); });
    f.clean = t.FFrameClean;
    auto& bits = f.levelBits;
    // A damaged frame is not cut: all of its bits are fixed.
    const std::int32_t count = f.clean ? std::clamp(t.FLevelCount, 0, 64) : 0;
    std::int64_t counted = 0;
    for (std::int32_t n = 1; n <= count; ++n) {
      bits[n] = t.FLevelBits[n];
      counted += bits[n];
    }
    // Level 0 keeps the first code of non-intra blocks; charge it there.
    const std::int32_t firstCodes = count >= 1 ? t.FFirstCodeBits : 0;
    bits[0] = static_cast<std::int64_t>(size) * 8 - counted + firstCodes;
    if (count >= 1) bits[1] -= firstCodes;
    f.levelCount = count;
    if (FMethod == TTransrateMethod::RateDistortion) {
      const bool usable = map != nullptr && map->FUsable;
      std::int64_t coded = 0;
      for (int b = 0; b < rd::kBuckets; ++b) {
        f.rd.bits[b] = usable ? t.FBucketBits[b] : 0;
        coded += f.rd.bits[b];
      }
      f.hasStuffing = usable && map->HasStuffing();
      f.rd.fixedBits = static_cast<std::int64_t>(size) * 8 - coded - (usable ? t.FStuffingBits : 0);
    }
  });
}

HRESULT TMPEG2VideoTransrateClass::CloseGroup() {
  if (FBanks[FBank].frames == 0) return S_OK;
  HRESULT hr = S_OK;
  if (FPending) hr = ProcessGroup(FBank ^ 1);
  FPending = true;
  FBank ^= 1;
  FBanks[FBank].frames = 0;
  return hr;
}

HRESULT TMPEG2VideoTransrateClass::FlushGroups() {
  HRESULT hr = CloseGroup();
  if (FPending) {
    if (ProcessGroup(FBank ^ 1) != S_OK) hr = E_FAIL;
    FPending = false;
  }
  return hr;
}

void TMPEG2VideoTransrateClass::ChooseCutLevels(std::int32_t bank, std::int32_t frames, std::int64_t budget) {
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < frames; ++i) Slot(bank, i).cutLevel = 0;
  // Spend the budget by coefficient rank: level L of a frame is granted only
  // when all lower levels of every frame and level L of the earlier frames
  // fit as well.
  for (std::int32_t level = 0; level <= 64; ++level) {
    bool any = false;
    for (std::int32_t i = 0; i < frames; ++i) {
      TFrameSlot& f = Slot(bank, i);
      if (f.levelCount < level) continue;
      any = true;
      sum += f.levelBits[static_cast<std::size_t>(level)];
      if (sum > budget) return;
      f.cutLevel = level;
    }
    if (!any) return;
  }
}

void TMPEG2VideoTransrateClass::EnsureOutput(std::int32_t srcSize) {
  // The output of a cut never grows by more than the zero bits ending
  // each slice and a few bytes read past a damaged frame's end.
  const std::int64_t need = static_cast<std::int64_t>(srcSize) + srcSize / 8 + 64;
  if (need > FOutput->FCapacity) {
    FOutput->Clear();
    FOutput->SetCapacity(static_cast<std::int32_t>(std::min<std::int64_t>(need, INT32_MAX)));
  }
}

double TMPEG2VideoTransrateClass::GroupShare(std::int32_t bank) {
  double share = 0;
  for (std::int32_t i = 0; i < FBanks[bank].frames; ++i)
    share += Slot(bank, i).picture ? Slot(bank, i).bitsPerFrame : Slot(bank, i).bitsPerFrame / 2;
  return share;
}

void TMPEG2VideoTransrateClass::ProcessRateDistortion(std::int32_t bank, TTransrateGroupInfo& info) {
  const std::int32_t frames = FBanks[bank].frames;
  const double nominal = GroupShare(bank);
  const double budget = std::max(0.0, nominal + FCarry);
  std::vector<rd::TFrameBits> group(static_cast<std::size_t>(frames));
  for (std::int32_t i = 0; i < frames; ++i) {
    const TFrameSlot& f = Slot(bank, i);
    group[static_cast<std::size_t>(i)] = f.rd;
    // Pictures that later ones predict from pass their losses on.
    const bool anchor = f.type == 1 || f.type == 2;
    group[static_cast<std::size_t>(i)].offset = anchor ? rd::WeightOffset(1 + kAnchorWeight * (frames - 1 - i)) : 0;
  }
  const rd::TAllocation alloc = rd::Allocate(group, static_cast<std::int64_t>(budget));
  info.budgetBits = static_cast<std::int64_t>(budget);
  info.cutLevels = alloc.thresholds;
  // Over budget when even the bits no cut removes exceed the group's own
  // share and what earlier groups left it (not a debt it inherited).
  if (alloc.over) {
    std::int64_t fixed = 0;
    for (const auto& f : group) fixed += f.fixedBits + f.bits[rd::kMandatory];
    info.overBudget = static_cast<double>(fixed) > nominal + std::max(0.0, FCarry);
  }
  const std::int64_t bytesBefore = FBytesOut;
  // Each frame is cut into its own buffer (on the workers when there are
  // some), then all are handed on in order.
  auto cutFrames = [&](const std::vector<std::int32_t>& thresholds) {
    for (std::int32_t i = 0; i < frames; ++i) {
      TFrameSlot& f = Slot(bank, i);
      const std::int32_t threshold = thresholds[static_cast<std::size_t>(i)];
      f.cutSize = -1;
      f.requant = {};
      if (!f.clean || !f.recorded || !f.map->FUsable || (threshold == 0 && !f.hasStuffing && FForcedScale == 0))
        continue;
      RunOnPool(FBanks[bank], [this, &f, threshold](int worker) { CutFrame(f, threshold, worker); });
    }
    if (FPool) FPool->Wait(FBanks[bank].work);
  };
  auto groupBits = [&] {
    std::int64_t bits = 0;
    for (std::int32_t i = 0; i < frames; ++i) {
      const TFrameSlot& f = Slot(bank, i);
      bits += (f.cutSize >= 0 ? f.cutSize : f.data->GetDataSize()) * std::int64_t{8};
    }
    return bits;
  };
  cutFrames(alloc.thresholds);
  // Requantised macroblocks come out below the plain cut the group was
  // planned as. Where that leaves the group well short of its budget, it is
  // planned again for as much more as it came out below and cut again; the
  // second cut is kept when it is nearer the budget without passing it.
  if (FRequantise && FForcedScale == 0 && !alloc.over && alloc.bits > 0) {
    std::int64_t requantised = 0;
    for (std::int32_t i = 0; i < frames; ++i) requantised += Slot(bank, i).requant.requantised;
    const std::int64_t first = groupBits();
    if (requantised > 0 && first > 0 && static_cast<double>(first) < budget * kRecutBelow) {
      // The output does not grow in proportion to the plan (a lower
      // threshold requantises fewer macroblocks): a plan as much larger as
      // the output came out smaller, then one between, by the line through
      // the two outcomes, where that one passed the budget.
      std::int64_t kept = first;  // what the cuts in the slots come to
      auto tryPlan = [&](double scale) {
        const rd::TAllocation again = rd::Allocate(group, static_cast<std::int64_t>(budget * scale));
        if (again.thresholds == info.cutLevels) return kept;
        for (std::int32_t i = 0; i < frames; ++i) Slot(bank, i).SwapCuts();
        cutFrames(again.thresholds);
        const std::int64_t bits = groupBits();
        if (bits > kept && static_cast<double>(bits) <= budget) {
          info.cutLevels = again.thresholds;
          kept = bits;
        } else {
          for (std::int32_t i = 0; i < frames; ++i) Slot(bank, i).SwapCuts();
        }
        return bits;
      };
      // The plan that should come to the budget, by how the output grew
      // with the plan in the last group cut again (output ~ plan^e).
      const double want = budget * kRecutAim / static_cast<double>(first);
      const double scale = std::min(kRecutMost, std::pow(want, 1 / FRecutElasticity));
      const std::int64_t second = tryPlan(scale);
      if (second > first && scale > 1) {
        const double e = std::log(static_cast<double>(second) / static_cast<double>(first)) / std::log(scale);
        FRecutElasticity = std::clamp(0.5 * FRecutElasticity + 0.5 * e, 1.0, 4.0);
      }
      if (second > budget && second > first) {
        const double between = 1 + (scale - 1) * (budget * kRecutAim - static_cast<double>(first)) /
                                       static_cast<double>(second - first);
        tryPlan(between);
      }
    }
  }
  for (std::int32_t i = 0; i < frames; ++i) {
    const TFrameSlot& f = Slot(bank, i);
    info.macroblocks += f.requant.macroblocks;
    info.requantised += f.requant.requantised;
    if (f.cutSize >= 0)
      Emit(f.cut->GetReadPtr(), static_cast<std::int32_t>(f.cutSize), f.type);
    else  // every code kept and nothing to drop, a frame that did not walk cleanly, or a failed cut
      Emit(f.data->GetReadPtr(), f.data->GetDataSize(), f.type);
  }
  const double spent = static_cast<double>(FBytesOut - bytesBefore) * 8;
  FCarry = std::clamp(budget - spent, -CarryLimit(), CarryLimit());
}

void TMPEG2VideoTransrateClass::CutFrame(TFrameSlot& f, std::int32_t threshold, int worker) {
  Guarded("TMPEG2VideoTransrateClass.CutFrame", [&] {
    const std::int32_t srcSize = f.data->GetDataSize();
    // A cut never grows a frame (it only leaves bits out), and the
    // requantising cut writes no more than it would, give or take the bits
    // one macroblock may overrun (room for those and for the copier's word
    // stores past the end).
    const std::int32_t capacity = srcSize + srcSize / 16 + 1024;
    if (!f.cut || f.cut->FCapacity < capacity) f.cut = std::make_unique<TBuffer>(capacity, 0);
    f.requant = {};
    if (FRequantise && (threshold > 0 || FForcedScale > 0)) {
      TMPEGVideoTranscoder& t = *FAnalysers[static_cast<std::size_t>(worker)];
      t.FState = f.state;
      t.FRequantForcedScale = FForcedScale;
      const TCutMap* record = f.recorded && f.map && f.map->FUsable ? f.map.get() : nullptr;
      std::int32_t size = f.cut->FCapacity;
      if (t.RequantiseCut(f.type, f.data->GetReadPtr(), f.cut->GetReadPtr(), srcSize, size, threshold, &f.requant,
                          record) == S_OK) {
        f.cutSize = size;
        return;
      }
      f.requant = {};
    }
    TCutRule rule;
    rule.threshold = threshold;
    rule.dropStuffing = true;
    f.cutSize = CutByMap(*f.map, f.data->GetReadPtr(), srcSize, f.cut->GetReadPtr(), f.cut->FCapacity, rule);
  });
}

void TMPEG2VideoTransrateClass::ProcessRank(std::int32_t bank, TTransrateGroupInfo& info) {
  const std::int32_t frames = FBanks[bank].frames;
  const auto budget = static_cast<std::int64_t>(GroupShare(bank));
  ChooseCutLevels(bank, frames, budget);
  info.budgetBits = budget;
  std::int64_t least = 0;  // every frame at level 0
  for (std::int32_t i = 0; i < frames; ++i) {
    info.cutLevels.push_back(Slot(bank, i).cutLevel);
    least += Slot(bank, i).levelBits[0];
  }
  info.overBudget = least > budget;

  for (std::int32_t i = 0; i < frames; ++i) {
    TFrameSlot& f = Slot(bank, i);
    TBuffer& src = *f.data;
    const std::int32_t srcSize = src.GetDataSize();
    EnsureOutput(srcSize);
    if (f.cutLevel >= f.levelCount || !f.clean) {
      // Every code is kept: the cut would give the frame back bit for bit
      // (slice ends are zero bits in a well-formed stream), so skip it. A
      // damaged frame is handed on as it came.
      Emit(src.GetReadPtr(), srcSize, f.type);
      continue;
    }
    FOutput->Clear();
    // Only the part the cut can fill: the writer zeroes what it is given.
    const std::int64_t need = static_cast<std::int64_t>(srcSize) + srcSize / 8 + 64;
    std::int32_t outSize = static_cast<std::int32_t>(std::min<std::int64_t>(need, FOutput->FCapacity));
    if (f.recorded && f.map->FUsable &&
        FTranscoder->CutLevelsByMap(*f.map, src.GetReadPtr(), FOutput->GetReadPtr(), srcSize, outSize, f.cutLevel) ==
            S_OK) {
      Emit(FOutput->GetReadPtr(), outSize, f.type);
      continue;
    }
    FTranscoder->FState = f.state;
    HRESULT hr = E_FAIL;
    const std::uint8_t* in = src.GetReadPtr();
    std::uint8_t* out = FOutput->GetReadPtr();
    hr = ByPictureType(
        f.type, [&] { return FTranscoder->DirectCutLevels(in, out, srcSize, outSize, f.cutLevel); },
        [&] { return FTranscoder->DirectCutPLevels(in, out, srcSize, outSize, f.cutLevel); },
        [&] { return FTranscoder->DirectCutBLevels(in, out, srcSize, outSize, f.cutLevel); });
    if (hr == S_OK && !FTranscoder->Overflowed())
      Emit(FOutput->GetReadPtr(), outSize, f.type);
    else
      Emit(src.GetReadPtr(), srcSize, f.type);  // unchanged rather than damaged
  }
}

HRESULT TMPEG2VideoTransrateClass::ProcessGroup(std::int32_t bank) {
  const HRESULT hr = Guarded("TMPEG2VideoTransrateClass.ProcessFrames", E_FAIL, [&] {
    if (FPool) FPool->Wait(FBanks[bank].work);  // every frame of the group analysed
    const std::int32_t frames = FBanks[bank].frames;
    // The header walk has gone on past this group; walked cuts set their
    // own frame's values.
    const TTranscodeState received = FTranscoder->FState;
    TTransrateGroupInfo info;
    info.index = FGroups;
    info.frames = frames;
    const std::int64_t bytesBefore = FBytesOut;
    if (FMethod == TTransrateMethod::RateDistortion)
      ProcessRateDistortion(bank, info);
    else
      ProcessRank(bank, info);
    FTranscoder->FState = received;
    for (std::int32_t i = 0; i < frames; ++i) {
      TFrameSlot& f = Slot(bank, i);
      if (f.map) f.map->FUsable = false;  // each record belongs to one frame
      if (i >= kKeptCutMaps) {
        f.map.reset();
        f.cut.reset();
        f.otherCut.reset();
      }
    }
    info.outputBits = (FBytesOut - bytesBefore) * 8;
    if (info.overBudget) ++FOverBudgetGroups;
    ++FGroups;
    if (FGroupFunctionObj) FGroupFunctionObj(info);
    return S_OK;
  });
  if (hr != S_OK) FFailed = true;
  return hr;
}

}  // namespace sv
