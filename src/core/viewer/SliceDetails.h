#pragma once
// The logic of the slice details panel without its widget: find the sequence
// header before a picture packet through the packet index, read the header's
// and the picture's bytes and decode one slice (or all) into a tree.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/TextTree.h"

namespace sv {

class TPacketIndex;
class TMacroblockRecorder;

enum class SliceDetailsResult {
  Decoded,           // the viewer ran; the tree holds what it wrote (maybe nothing)
  NoSequenceHeader,  // no sequence header within 52 packets before the picture
  ReadFailed,        // the file gave no bytes at the picture or the header
  Failed,            // a failure was caught ("kvr: Error in TForm1.UpdataSliceDetails call...")
};

// Most packets walked back from the picture to its sequence header.
inline constexpr int kSliceDetailsMaxSteps = 52;
// Bytes read at the picture and at the sequence header.
inline constexpr std::int32_t kSlicePictureReadSize = 2097152;
// What is read first, of the picture and of the headers before it.
inline constexpr std::int32_t kSlicePictureFirstRead = 65536;
inline constexpr std::int32_t kSliceHeaderReadSize = 1048576;

// Clears tree and decodes slice sliceIndex (-1: every slice) of the picture
// packet at origin into it. sliceNode receives the last slice root written
// (TextTree::kNone when none). Reads into buffers of its own.
//
// The viewer is given the picture packet's own bytes and the next packet's
// start code (at most 2 MiB), so a slice index past the picture's last slice
// never shows a slice of the following picture.
//
// With eachSlice set, it is called with the tree holding one finished slice
// (bits already file bits), which is cleared after it: memory stays that of
// one slice however large the picture.
SliceDetailsResult UpdataSliceDetails(const TPacketIndex& index, std::int64_t origin, std::int32_t sliceIndex, TextTree& tree,
                                      TextTree::NodeId& sliceNode,
                                      const std::function<void(const TextTree&)>& eachSlice = {});

// The macroblocks of the picture packet at origin (every slice), noted by
// the same walk without building a tree; bit places are file bits.
SliceDetailsResult ReadMacroblocks(const TPacketIndex& index, std::int64_t origin, TMacroblockRecorder& recorder);

// How a picture's slices decode: each slice clean or not (and where and
// why the first damage is), and the macroblock rows no slice starts in.
struct TSliceHealth {
  std::int32_t index = 0;  // within the picture
  std::int32_t row = 0;    // the macroblock row its start code names
  std::string problem;     // empty when the slice decoded cleanly
  std::string damage;      // what the damage is, without its place (empty when none)
  std::int64_t bit = -1;   // where the damage is, in the bytes walked (-1: none)
};
struct TPictureHealth {
  std::vector<TSliceHealth> slices;
  std::int32_t rows = 0;                         // macroblock rows of the picture
  std::vector<std::pair<int, int>> missingRows;  // runs [first, last]
  bool Clean() const;
  // "rows 12-35 have no slice" (empty when every row has one).
  std::string MissingRowsText() const;
};
// What each slice of a picture covers, from its recorded macroblocks
// (skipped ones included): "row 3, macroblocks 135-179", by macroblock
// address in the picture (a field picture's in the field). One text per
// slice index up to slices; "" for a slice with no macroblock recorded.
struct TMacroblockInfo;
std::vector<std::string> SliceCoverTexts(const std::vector<TMacroblockInfo>& macroblocks, std::int32_t slices);

// recorder, when given, also takes the macroblocks (in the same walk).
SliceDetailsResult CheckPictureSlices(const TPacketIndex& index, std::int64_t origin, TPictureHealth& health,
                                      TMacroblockRecorder* recorder = nullptr);

class TMPEGVideoViewer;
// The health of the picture a viewer walked last.
void NotePictureHealth(const TMPEGVideoViewer& viewer, TPictureHealth& health);

}  // namespace sv
