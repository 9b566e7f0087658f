#include "container/ContainerTree.h"

#include <algorithm>
#include <vector>

#include "bitstream/StringUtils.h"
#include "container/ContainerSyntax.h"
#include "platform/ByteSource.h"
#include "syntax/HeaderContexts.h"

namespace sv {

namespace {

// A node per element, as the header trees write theirs.
class TContainerTreeContext {
 public:
  TContainerTreeContext(syntax::TBitCursor& r, TextTree& t, TextTree::NodeId parent, std::int64_t fileOffset)
      : R(r), T(t), FParent(parent), FFile(fileOffset) {}
  void begin(const char* unit) {
    FUnit = T.AddChild(FParent, Format("%s at file offset %lld", unit, static_cast<long long>(FFile + R.Pos() / 8)));
  }
  void end() {}
  TextTree::NodeId Unit() const { return FUnit; }
  template <class F>
  void u(int width, const char* name, F& field, syntax::TMeaning meaning = nullptr) {
    field = static_cast<F>(Take(width, name, meaning));
  }
  template <class F>
  void s(int width, const char* name, F& field) {
    field = static_cast<F>(syntax::SignExtend(Take(width, name, nullptr), width));
  }
  template <class F>
  void marker(const char* name, F& field) {
    field = static_cast<F>(Take(1, name, [](std::uint32_t v) { return v == 1 ? std::string() : std::string("should be 1"); }));
  }
  std::uint32_t next(int n) const { return R.Next(n); }
  bool ok() const { return R.Ok(); }
  void skip(std::int64_t bytes, const char* name) {
    if (bytes <= 0 || !R.Ok()) return;
    const std::int64_t n = std::min<std::int64_t>(bytes, (R.Size() - R.Pos()) / 8);
    const std::string text = PadRight(name, 36) + " : " + std::to_string(n) + " bytes";
    T.AddField(FUnit, text, {name, std::to_string(n), "", static_cast<std::int32_t>(n * 8)});
    R.SetPos(R.Pos() + n * 8);
  }

 private:
  std::uint32_t Take(int width, const char* name, syntax::TMeaning meaning) {
    const std::uint32_t v = R.Read(width);
    if (!R.Ok()) return 0;
    const std::string_view n = name;
    // Codes in hex, as the standard's tables list them.
    const bool code = n == "sync_byte" || n == "stream_id" || n == "table_id" || n == "stream_type" ||
                      n == "descriptor_tag";
    const std::string value = width >= 13 && n.find("PID") != std::string_view::npos ? Format("%u (0x%04X)", v, v)
                              : code                                                 ? Format("0x%02X", v)
                                                                                     : std::to_string(v);
    const std::string what = meaning ? meaning(v) : std::string();
    std::string text = PadRight(name, 36) + " : " + value;
    if (!what.empty()) text += " [" + what + "]";
    text += width == 1 ? " (1 bit)" : " (" + std::to_string(width) + " bits)";
    T.AddField(FUnit, text, {name, value, what, width});
    return v;
  }

  syntax::TBitCursor& R;
  TextTree& T;
  TextTree::NodeId FParent;
  TextTree::NodeId FUnit = TextTree::kNone;
  std::int64_t FFile;
};

// Walks one unit of the container syntax from the bytes at fileOffset;
// gives its record and (in *unit) its node.
template <class X>
X ShowUnit(const TByteSource& file, std::int64_t fileOffset, std::int64_t bytes, TextTree& tree,
           TextTree::NodeId parent, void (*walk)(TContainerTreeContext&, X&), TextTree::NodeId* unit = nullptr) {
  X x{};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
  const std::int64_t n = file.ReadAt(fileOffset, data.data(), data.size());
  if (n <= 0) return x;
  syntax::TBitCursor r(data.data(), n);
  TContainerTreeContext c(r, tree, parent, fileOffset);
  walk(c, x);
  if (unit != nullptr) *unit = c.Unit();
  return x;
}

}  // namespace

void AddContainerTree(const TByteSource& file, const container::TContainerScan& scan, std::int64_t streamOffset,
                      std::int64_t length, TextTree& tree) {
  using namespace container;
  if (length <= 0 || scan.format.kind == TContainerKind::Elementary) return;
  const TextTree::NodeId root = tree.AddRoot("Container");
  // The PES packets whose payloads hold the bytes.
  auto first = std::upper_bound(scan.pes.begin(), scan.pes.end(), streamOffset,
                                [](std::int64_t s, const TPesPacket& p) { return s < p.streamOffset; });
  if (first != scan.pes.begin()) --first;
  int shown = 0;
  std::int64_t more = 0;
  for (auto it = first; it != scan.pes.end() && it->streamOffset < streamOffset + length; ++it) {
    if (shown++ < kContainerTreePackets) {
      TextTree::NodeId unit = TextTree::kNone;
      const TPesHeader h = ShowUnit<TPesHeader>(file, it->fileOffset.value, 6 + 3 + 255, tree, root, pes_header, &unit);
      // The timestamps whole, beside their parts.
      if (unit != TextTree::kNone && h.HasPts())
        tree.AddChild(unit, Format("PTS = %lld (%.6f s)", static_cast<long long>(h.pts.Value()), h.pts.Value() / 90000.0));
      if (unit != TextTree::kNone && h.HasDts())
        tree.AddChild(unit, Format("DTS = %lld (%.6f s)", static_cast<long long>(h.dts.Value()), h.dts.Value() / 90000.0));
    } else
      ++more;
  }
  if (more > 0) tree.AddChild(root, Format("... and %lld more PES packets", static_cast<long long>(more)));
  if (scan.format.kind != TContainerKind::Transport) return;
  // The transport packets that carry them.
  std::vector<std::int64_t> packets;
  for (const TFileRange& r : scan.map.FileRanges(streamOffset, length)) {
    const std::int64_t size = scan.format.packetSize;
    const std::int64_t from = scan.format.start + (r.offset.value - scan.format.start) / size * size;
    for (std::int64_t p = from; p < r.offset.value + r.length; p += size)
      if (packets.empty() || packets.back() != p) packets.push_back(p);
  }
  for (std::size_t i = 0; i < packets.size() && i < kContainerTreePackets; ++i) {
    const std::int64_t at = packets[i] + scan.format.syncOffset;
    ShowUnit<TTransportPacketHeader>(file, at, 4, tree, root, transport_packet_header);
    std::uint8_t head[5] = {};
    if (file.ReadAt(at, head, 5) == 5 && (head[3] & 0x20) != 0)
      ShowUnit<TAdaptationField>(file, at + 4, 184, tree, root, adaptation_field);
  }
  if (packets.size() > kContainerTreePackets)
    tree.AddChild(root, Format("... and %zu more transport packets", packets.size() - kContainerTreePackets));
}

}  // namespace sv
