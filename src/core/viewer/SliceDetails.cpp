#include "viewer/SliceDetails.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/PacketIndex.h"
#include "document/StreamDocument.h"
#include "headers/PackInfo.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "viewer/MPEGVideoViewer.h"
#include "viewer/MacroblockRecorder.h"

namespace sv {

namespace {
// The walk of one picture's slices, writing a tree, noting macroblocks, or both.
SliceDetailsResult WalkPicture(const TPacketIndex& index, std::int64_t origin, std::int32_t sliceIndex, TextTree* treeOut,
                               TextTree::NodeId& sliceNode, const std::function<void(const TextTree&)>& eachSlice,
                               TMacroblockRecorder* recorder) {
  TextTree none;
  TextTree& tree = treeOut != nullptr ? *treeOut : none;
  tree.Clear();
  sliceNode = TextTree::kNone;
  return Guarded("TForm1.UpdataSliceDetails", SliceDetailsResult::Failed, [&] {
    const FileStream& file = index.File();
    if (!file.IsOpen()) return SliceDetailsResult::ReadFailed;
    // Walk back packet by packet to the sequence header.
    std::int64_t pos = origin;
    std::int64_t header = -1;
    for (int step = 0; step < kSliceDetailsMaxSteps && header < 0; ++step) {
      std::int64_t found = 0;
      std::uint32_t code = 0;
      if (!index.Back(pos, 2, found, code)) {
        DebugOutput("kvr: Error in TForm1.btnDetailsClick - SearchBackPackPositionFromPos call...");
        return SliceDetailsResult::NoSequenceHeader;
      }
      if (found < pos && code == kSequenceHeaderCode)
        header = found;
      else if (found >= pos)
        break;  // no packet before pos: nothing more to walk
      else
        pos = found;
    }
    if (header < 0) return SliceDetailsResult::NoSequenceHeader;

    // Sized to what the file holds there: a small picture needs no 3 MiB.
    const std::int64_t size = file.Size();
    const auto fit = [&](std::int64_t at, std::int32_t most) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(size - at, 0, most));
    };
    std::vector<std::uint8_t> pictureBytes(fit(origin, kSlicePictureReadSize) + kBufferPadding);
    std::uint8_t* picture = pictureBytes.data();
    const std::int64_t pictureRead = file.ReadAt(origin, picture, pictureBytes.size() - kBufferPadding);
    if (pictureRead <= 0) {
      DebugOutput("kvr: Error in TForm1.btnDetailsClick - reading sequence header...");
      return SliceDetailsResult::ReadFailed;
    }
    std::memset(picture + pictureRead, 0, kBufferPadding);
    std::vector<std::uint8_t> headerBytes(fit(header, kSliceHeaderReadSize) + kBufferPadding);
    std::uint8_t* second = headerBytes.data();
    const std::int64_t headerRead = file.ReadAt(header, second, headerBytes.size() - kBufferPadding);
    if (headerRead <= 0) {
      DebugOutput("kvr: Error in TForm1.btnDetailsClick - reading sequence header...");
      return SliceDetailsResult::ReadFailed;
    }
    std::memset(second + headerRead, 0, kBufferPadding);
    // The packet and the start code after it: the slice end test needs the
    // start code prefix in the block to end the picture's last slice.
    const std::int32_t pictureLength = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(GetPackLength(picture, static_cast<std::int32_t>(pictureRead))) + 4, pictureRead));

    TMPEGVideoViewer viewer;
    viewer.SetTree(treeOut);
    viewer.SetRecorder(recorder);
    viewer.DecodeFrame(second, static_cast<std::int32_t>(headerRead));
    if (eachSlice) {
      viewer.SetSliceDone([&] {
        tree.ShiftBits(origin * 8);
        tree.SpanParents();
        eachSlice(tree);
        tree.Clear();
      });
    }
    viewer.SetSlice(picture, pictureLength, sliceIndex);
    sliceNode = viewer.SliceNode();
    // Elements were placed within the picture's bytes: make them file bits.
    tree.ShiftBits(origin * 8);
    tree.SpanParents();
    if (recorder != nullptr) recorder->ShiftBits(origin * 8);
    return SliceDetailsResult::Decoded;
  });
}
}  // namespace

SliceDetailsResult UpdataSliceDetails(const TPacketIndex& index, std::int64_t origin, std::int32_t sliceIndex,
                                      TextTree& tree, TextTree::NodeId& sliceNode,
                                      const std::function<void(const TextTree&)>& eachSlice) {
  return WalkPicture(index, origin, sliceIndex, &tree, sliceNode, eachSlice, nullptr);
}

SliceDetailsResult ReadMacroblocks(const TPacketIndex& index, std::int64_t origin, TMacroblockRecorder& recorder) {
  TextTree::NodeId unused = TextTree::kNone;
  return WalkPicture(index, origin, -1, nullptr, unused, {}, &recorder);
}

}  // namespace sv
