#pragma once
// Stream files made of known packets, so the expected offsets come from the
// construction rather than from a scan.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/StreamDocument.h"

namespace sv::test {

using Bytes = std::vector<std::uint8_t>;

struct BuiltStream {
  std::string path;
  std::vector<std::int64_t> offsets;  // packet start offsets, in order
  std::int64_t size = 0;
};

// A picture header of coding type t and temporal reference tr, then filler
// without start codes up to length bytes.
inline Bytes PicturePacket(unsigned t, unsigned tr, std::size_t length) {
  Bytes b = {
      0,    0,   1, 0, static_cast<std::uint8_t>(tr >> 2), static_cast<std::uint8_t>(((tr & 3) << 6) | (t << 3) | 0x07),
      0xFF, 0xF8};
  b.resize(length, 0x55);
  return b;
}

inline Bytes CodePacket(std::uint8_t code, std::size_t length) {
  Bytes b = {0, 0, 1, code};
  b.resize(length, 0x66);
  return b;
}

// count packets after lead bytes of garbage: a sequence header, a GOP, then
// pictures I P B B P B B ..., each a little longer than the one before.
inline BuiltStream MakeStream(const std::string& path, int count, std::size_t lead = 0) {
  BuiltStream s;
  s.path = path;
  Bytes all(lead, 0x77);
  for (int i = 0; i < count; ++i) {
    s.offsets.push_back(static_cast<std::int64_t>(all.size()));
    const std::size_t len = 900 + 37 * static_cast<std::size_t>(i);
    Bytes p;
    if (i == 0)
      p = CodePacket(0xB3, len);
    else if (i == 1)
      p = CodePacket(0xB8, len);
    else
      p = PicturePacket(i == 2 ? 1 : ((i - 2) % 3 == 0 ? 2 : 3), static_cast<unsigned>(i), len);
    all.insert(all.end(), p.begin(), p.end());
  }
  s.size = static_cast<std::int64_t>(all.size());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) throw std::runtime_error("write");
  ::close(fd);
  return s;
}

// Writes pieces at their offsets into a sparse file of the given size.
inline void WriteSparse(const std::string& path, std::int64_t size,
                        const std::vector<std::pair<std::int64_t, Bytes>>& pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (::ftruncate(fd, size) != 0) throw std::runtime_error("ftruncate");
  for (const auto& [at, bytes] : pieces)
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("pwrite");
  ::close(fd);
}

// Records the view steps by name.
class RecordingView : public DocumentView {
 public:
  std::int32_t rows = 10;
  std::vector<std::string> steps;
  std::int64_t hexOffset = -1;
  std::string hexPath;
  FileScrollBar bar;
  std::int32_t listRows = -1;
  int busyDepth = 0;

  std::int32_t VisibleRowCount() override { return rows; }
  void BeginBusy() override { ++busyDepth; }
  void EndBusy() override { --busyDepth; }
  void RefreshCaption() override { steps.push_back("caption"); }
  void RowCountChanged(std::int32_t n) override {
    listRows = n;
    steps.push_back("rows");
  }
  void ScrollBarChanged(const FileScrollBar& b) override {
    bar = b;
    steps.push_back("bar");
  }
  void ClearSelection() override { steps.push_back("clearSelection"); }
  void SelectFirstRow() override { steps.push_back("selectFirst"); }
  void Repaint() override { steps.push_back("repaint"); }
  void ClearHexLines() override { steps.push_back("clearHex"); }
  void OpenHexView(const std::string& p) override {
    hexPath = p;
    steps.push_back("openHex");
  }
  void CloseHexView() override { steps.push_back("closeHex"); }
  void RefreshHexView(std::int64_t o) override {
    hexOffset = o;
    steps.push_back("hex");
  }
  void ClearPacketDetails() override { steps.push_back("clearDetails"); }
  void ClearSliceViews() override { steps.push_back("clearSlices"); }
  void PacketDetailsChanged(const PacketDetails&) override { steps.push_back("details"); }
};

}  // namespace sv::test
