#include "viewer/SliceDetails.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitstream/StringUtils.h"
#include "document/PacketIndex.h"
#include "headers/PackInfo.h"
#include "platform/DebugOutput.h"
#include "platform/Guard.h"
#include "viewer/MPEGVideoViewer.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/MacroblockRecorder.h"

namespace sv {

void NotePictureHealth(const TMPEGVideoViewer& viewer, TPictureHealth& health) {
  const TPictureState& st = viewer.State();
  const bool field = st.picture_structure == 1 || st.picture_structure == 2;
  health.rows = (st.FVerticalSize + (field ? 31 : 15)) / (field ? 32 : 16);
  std::vector<bool> covered(static_cast<std::size_t>(std::max(health.rows, 0)), false);
  for (const TMPEGVideoViewer::TSliceRecord& r : viewer.DecodedSlices()) {
    TSliceHealth h;
    h.index = r.index;
    h.row = static_cast<std::int32_t>(r.startCode - 0x101u);
    if (h.row >= 0 && h.row < health.rows) covered[static_cast<std::size_t>(h.row)] = true;
    if (r.damage) h.bit = r.damage->bit;
    if (r.damage) h.damage = DamageText(r.damage->what);
    if (r.damage)
      h.problem = Format("%s at x %d, y %d (the picture's coded macroblock %d); the slice is abandoned there",
                         DamageText(r.damage->what), r.damage->x / 16, r.damage->y / 16, r.damage->macroblock);
    else if (!r.ok)
      h.problem = h.row >= health.rows ? "its row is not inside the picture" : "decoding stopped";
    health.slices.push_back(std::move(h));
  }
  // Tall pictures name rows with an extension this check does not read.
  if (st.FVerticalSize > 2800) return;
  for (int row = 0; row < health.rows; ++row) {
    if (covered[static_cast<std::size_t>(row)]) continue;
    if (!health.missingRows.empty() && health.missingRows.back().second == row - 1)
      health.missingRows.back().second = row;
    else
      health.missingRows.push_back({row, row});
  }
}

namespace {

// Whether a picture start code lies in data after its first byte.
bool FindPictureStart(const std::uint8_t* data, std::int64_t n) {
  for (std::int64_t i = 1; i + 4 <= n; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0) return true;
  return false;
}

// The walk of one picture's slices, writing a tree, noting macroblocks, or both.
SliceDetailsResult WalkPicture(const TPacketIndex& index, std::int64_t origin, std::int32_t sliceIndex,
                               TextTree* treeOut, TextTree::NodeId& sliceNode,
                               const std::function<void(const TextTree&)>& eachSlice, TMacroblockRecorder* recorder,
                               TPictureHealth* health = nullptr) {
  TextTree none;
  TextTree& tree = treeOut != nullptr ? *treeOut : none;
  tree.Clear();
  sliceNode = TextTree::kNone;
  return Guarded("TForm1.UpdataSliceDetails", SliceDetailsResult::Failed, [&] {
    const TByteSource& file = index.File();
    if (!file.IsOpen()) return SliceDetailsResult::ReadFailed;
    // The sequence header before the picture, packet by packet back.
    std::int64_t header = -1;
    if (!index.SequenceHeaderBefore(origin, kSliceDetailsMaxSteps, header)) {
      DebugError("kvr: Error in TForm1.btnDetailsClick - SearchBackPackPositionFromPos call...");
      return SliceDetailsResult::NoSequenceHeader;
    }
    if (header < 0) return SliceDetailsResult::NoSequenceHeader;

    // Sized to what the file holds there, and read first in a part that
    // holds most pictures' whole packet and most header runs: a picture
    // needs no 3 MiB read to walk (the figures of a whole stream read each
    // picture). A packet or header run longer than that is read again whole.
    const std::int64_t size = file.Size();
    const auto fit = [&](std::int64_t at, std::int32_t most) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(size - at, 0, most));
    };
    // Reads at `at` the first read's worth, then `large` when that part did
    // not hold what is needed (enough) and the file has more.
    const auto readPart = [&](std::int64_t at, std::int32_t large, std::vector<std::uint8_t>& bytes,
                              std::int64_t& got, const auto& enough) {
      for (const std::int32_t most : {kSlicePictureFirstRead, large}) {
        bytes.assign(fit(at, most) + kBufferPadding, 0);
        got = file.ReadAt(at, bytes.data(), bytes.size() - kBufferPadding);
        if (got <= 0) {
          DebugError("kvr: Error in TForm1.btnDetailsClick - reading sequence header...");
          return false;
        }
        if (enough(bytes.data(), got) || static_cast<std::size_t>(got) < fit(at, most)) break;
      }
      return true;
    };
    // The picture's packet and the start code after it: the slice end test
    // needs the start code prefix in the block to end the picture's last slice.
    std::vector<std::uint8_t> pictureBytes;
    std::int64_t pictureRead = 0;
    const auto packetEnd = [](const std::uint8_t* p, std::int64_t n) {
      return static_cast<std::int64_t>(GetPackLength(p, static_cast<std::int32_t>(n))) + 4;
    };
    if (!readPart(origin, kSlicePictureReadSize, pictureBytes, pictureRead,
                  [&](const std::uint8_t* p, std::int64_t n) { return packetEnd(p, n) <= n; }))
      return SliceDetailsResult::ReadFailed;
    std::uint8_t* picture = pictureBytes.data();
    const auto pictureLength = static_cast<std::int32_t>(std::min(packetEnd(picture, pictureRead), pictureRead));
    // The headers are walked up to the first picture start code.
    std::vector<std::uint8_t> headerBytes;
    std::int64_t headerRead = 0;
    if (!readPart(header, kSliceHeaderReadSize, headerBytes, headerRead, FindPictureStart))
      return SliceDetailsResult::ReadFailed;
    std::uint8_t* second = headerBytes.data();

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
    if (health != nullptr) NotePictureHealth(viewer, *health);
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

bool TPictureHealth::Clean() const {
  if (!missingRows.empty()) return false;
  for (const TSliceHealth& s : slices)
    if (!s.problem.empty()) return false;
  return true;
}

std::string TPictureHealth::MissingRowsText() const {
  std::string text;
  int count = 0;
  for (const auto& [first, last] : missingRows) {
    text += text.empty() ? "" : ", ";
    text += first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    count += last - first + 1;
  }
  if (text.empty()) return text;
  return (count == 1 ? "row " : "rows ") + text + (count == 1 ? " has no slice" : " have no slice");
}

std::vector<std::string> SliceCoverTexts(const std::vector<TMacroblockInfo>& macroblocks, std::int32_t slices) {
  struct Span {
    std::int32_t first = -1, last = -1, row = 0;
  };
  std::vector<Span> spans(static_cast<std::size_t>(std::max(slices, 0)));
  for (const TMacroblockInfo& m : macroblocks) {
    if (m.slice < 0 || m.slice >= slices) continue;
    Span& s = spans[static_cast<std::size_t>(m.slice)];
    if (s.first < 0 || m.address < s.first) {
      s.first = m.address;
      s.row = m.y;
    }
    s.last = std::max(s.last, m.address);
  }
  std::vector<std::string> texts;
  texts.reserve(spans.size());
  for (const Span& s : spans)
    texts.push_back(s.first < 0 ? std::string()
                    : s.first == s.last
                        ? Format("row %d, macroblock %d", s.row, s.first)
                        : Format("row %d, macroblocks %d-%d", s.row, s.first, s.last));
  return texts;
}

SliceDetailsResult CheckPictureSlices(const TPacketIndex& index, std::int64_t origin, TPictureHealth& health,
                                      TMacroblockRecorder* recorder) {
  health = TPictureHealth{};
  TextTree::NodeId unused = TextTree::kNone;
  return WalkPicture(index, origin, -1, nullptr, unused, {}, recorder, &health);
}

}  // namespace sv
