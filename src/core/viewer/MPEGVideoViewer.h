#pragma once
// The slice inspector: decodes one slice of a coded picture down to every
// macroblock, block, run/level pair and motion vector element and writes
// each as a node of a text tree. Syntax only: nothing is reconstructed.
//
// Use: construct (the VLC tables are the process's, built on first use), SetTree,
// DecodeFrame over bytes that begin at the sequence header before the
// picture, SetSlice over bytes that begin at the picture start code with the
// wanted slice index (-1: every slice). Both byte blocks must be followed by
// at least 8 readable bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bitstream/BitStream4.h"
#include "bitstream/TextTree.h"
#include "platform/Result.h"
#include "syntax/SliceSyntax.h"

namespace sv {

class TMacroblockRecorder;

class TMPEGVideoViewer {
 public:
  TMPEGVideoViewer();
  ~TMPEGVideoViewer();
  TMPEGVideoViewer(const TMPEGVideoViewer&) = delete;
  TMPEGVideoViewer& operator=(const TMPEGVideoViewer&) = delete;

  // The tree to fill (borrowed); nullptr decodes without writing text.
  void SetTree(TextTree* tree) { FTree = tree; }
  // Called after each slice SetSlice decodes: a reader can take the slice's
  // nodes and clear the tree, so a huge picture never needs all of its
  // nodes at once.
  void SetSliceDone(std::function<void()> fn) { FSliceDone = std::move(fn); }
  // Also notes each macroblock (borrowed; nullptr for none): what the
  // picture view draws, from this same walk.
  void SetRecorder(TMacroblockRecorder* recorder) { FRecorder = recorder; }

  HRESULT DecodeFrame(const std::uint8_t* data, std::int32_t length);
  HRESULT SetSlice(const std::uint8_t* data, std::int32_t length, std::int32_t sliceIndex);

  // The root node of the slice decoded last (TextTree::kNone when none).
  TextTree::NodeId SliceNode() const { return FSliceNode; }

  // Where each decoded slice began and where its walk ended (for checks of
  // the walk against the coded data).
  // The first damage a slice's walk met.
  struct TSliceDamage {
    TDamage what;
    std::int64_t bit;         // the damaged element's first bit in the picture's data
    std::int32_t macroblock;  // counted from the picture's first
    std::int32_t x, y;        // luma position of the macroblock
  };
  struct TSliceRecord {
    std::int32_t index;  // the slice's index within the picture
    std::uint32_t startCode;
    std::int32_t startByte;  // byte position of its start code in the block
    std::int64_t endBit;     // bit position where the walk stopped
    bool ok;                 // the slice decoder's result
    std::optional<TSliceDamage> damage;
  };
  const std::vector<TSliceRecord>& DecodedSlices() const { return FDecodedSlices; }

  const TPictureState& State() const { return FState; }
  const TMacroblock& Macroblock() const { return Fmacroblock; }
  std::int32_t SliceIndex() const { return FSliceIndex; }
  std::int32_t MacroBlockCount() const { return FMacroBlockCount; }
  const TBitStream4& Reader() const { return FBitStream; }

  // The slice decoders, with the reader on a slice start code.
  bool DecodeSlice();
  bool DecodePSlice();
  bool DecodeBSlice();

  template <bool WithTree>
  class TViewerSink;

 private:
  bool NextStartCode();
  bool ParseSequenceHeader();
  bool ParseSequenceExtension();
  bool ParseGOPHeader();
  bool ParsePictureHeader();
  bool ParsePictureCodingExtensionHeader();
  void ParseSequenceScalableExtension();
  void ExtensionDispatch();
  bool DecodePicture();
  // Headers and extensions up to the first picture start code; the picture
  // is decoded when decodePicture is set. who names the caller in debug lines.
  HRESULT WalkToPicture(const char* who, bool decodePicture);
  template <int Type>
  bool RunSlice(const char* where);

  TBitStream4 FBitStream;
  const TSliceTables& FTables;  // the process's (SliceLookup)

  TextTree* FTree = nullptr;
  std::function<void()> FSliceDone;
  TMacroblockRecorder* FRecorder = nullptr;
  syntax::TStreamState FStream;  // the headers read so far
  TPictureState FState;          // what the slice walk takes from them
  TMacroblock Fmacroblock;
  std::int32_t FSliceIndex = -1;
  std::int32_t FMacroBlockCount = 0;
  std::int32_t FCurrentSlice = 0;  // index of the slice being decoded
  std::uint32_t Fslice_start_code = 0;
  std::int32_t Fquantiser_scale_code = 0;
  TextTree::NodeId FSliceNode = TextTree::kNone;
  std::vector<TSliceRecord> FDecodedSlices;
  std::optional<TSliceDamage> FSliceDamage;  // the slice being walked
};

}  // namespace sv
