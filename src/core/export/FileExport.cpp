#include "export/FileExport.h"

#include "viewer/PictureFigures.h"

#include <algorithm>
#include <vector>

#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamDocument.h"
#include "platform/FileStream.h"
#include "platform/OutputFile.h"

namespace sv {

namespace {

// Lines gathered into blocks: a table of millions of rows costs one write a
// block and never the whole table in memory.
class TLineWriter {
 public:
  bool Open(const std::string& path, std::string& error) {
    if (out_.Open(path)) return true;
    error = out_.Error();
    return false;
  }
  bool Add(const std::string& line) {
    block_ += line;
    return block_.size() < (1 << 16) || Flush();
  }
  bool Commit(std::string& error) {
    if (Flush() && out_.Commit()) return true;
    error = out_.Error();
    return false;
  }
  const std::string& Error() const { return out_.Error(); }

 private:
  bool Flush() {
    const bool ok = out_.Append(block_.data(), block_.size());
    block_.clear();
    return ok;
  }
  OutputFile out_;
  std::string block_;
};

}  // namespace

bool ExportPacketBytes(const TByteSource& file, std::int64_t offset, const std::string& path, std::string& error) {
  std::int64_t length = -1;
  ScanPackets(file, offset, [&](const TPackInfo& pack, std::int64_t n) {
    if (pack.Offset == offset) length = n;
    return false;
  });
  if (length < 0) {
    error = "no packet starts at offset " + std::to_string(offset);
    return false;
  }
  OutputFile out;
  if (!out.Open(path)) {
    error = out.Error();
    return false;
  }
  // Large pictures are copied a block at a time.
  std::vector<std::uint8_t> block(1 << 20);
  for (std::int64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(length - done, static_cast<std::int64_t>(block.size())));
    if (file.ReadAt(offset + done, block.data(), want) != static_cast<std::int64_t>(want)) {
      error = "the stream could not be read";
      return false;
    }
    if (!out.Append(block.data(), want)) {
      error = out.Error();
      return false;
    }
    done += static_cast<std::int64_t>(want);
  }
  if (!out.Commit()) {
    error = out.Error();
    return false;
  }
  return true;
}

bool ExportText(const std::string& text, const std::string& path, std::string& error) {
  OutputFile out;
  if (!out.Open(path) || !out.Append(text.data(), text.size()) || !out.Commit()) {
    error = out.Error();
    return false;
  }
  return true;
}

bool ExportPacketListCsv(const TByteSource& file, const std::string& path, std::string& error) {
  TLineWriter out;
  if (!out.Open(path, error)) return false;
  bool written = out.Add("offset,length,start_code,coding_type,frame\n");
  const bool read = written && ScanPackets(file, 0, [&](const TPackInfo& pack, std::int64_t length) {
                      RowTexts t = PackRowTexts(pack);
                      t[1] = std::to_string(length);
                      // The texts hold no comma, quote or line break.
                      written = out.Add(t[0] + ',' + t[1] + ',' + t[2] + ',' + t[3] + ',' + t[4] + '\n');
                      return written;
                    });
  if (!written) {
    error = out.Error();
    return false;
  }
  if (!read) {
    error = file.LastError().empty() ? "the stream could not be read" : file.LastError();
    return false;
  }
  return out.Commit(error);
}

bool ExportPictureTableCsv(const TPictureTable& table, const std::string& path, std::string& error,
                           const std::vector<TPictureFigures>* figures) {
  TLineWriter out;
  if (!out.Open(path, error)) return false;
  const bool withFigures = figures != nullptr && figures->size() == table.Size();
  bool written = out.Add(std::string("coded,display,offset,type,size,lead,bit_rate") +
                         (withFigures ? ",macroblocks,intra,forward,backward,bidirectional,skipped,quantiser_min,"
                                        "quantiser_average,quantiser_max,vector_x_min,vector_x_max,vector_y_min,"
                                        "vector_y_max,macroblock_bits,other_bits"
                                      : "") +
                         "\n");
  for (std::size_t i = 0; written && i < table.Size(); ++i) {
    const TPictureEntry& e = table.At(i);
    std::string line =
        Format("%zu,%u,0x%016llX,%c,%lld,%lld,%.0f", i, e.display, static_cast<unsigned long long>(e.offset),
               PictureTypeLetter(e.type), static_cast<long long>(e.Size()), static_cast<long long>(e.Lead()),
               static_cast<double>(e.bitRate));
    if (withFigures) {
      const TPictureFigures& f = (*figures)[i];
      line += Format(",%lld,%lld,%lld,%lld,%lld,%lld,%d,%.2f,%d", static_cast<long long>(f.macroblocks),
                     static_cast<long long>(f.intra), static_cast<long long>(f.forward),
                     static_cast<long long>(f.backward), static_cast<long long>(f.bidirectional),
                     static_cast<long long>(f.skipped), f.quantiserMin, f.quantiserAverage, f.quantiserMax);
      // No vector in the picture: empty cells, not zeros.
      line += f.hasVectors ? Format(",%d,%d,%d,%d", f.vectorMinX, f.vectorMaxX, f.vectorMinY, f.vectorMaxY)
                           : std::string(",,,,");
      line += Format(",%lld,%lld", static_cast<long long>(f.macroblockBits), static_cast<long long>(f.otherBits));
    }
    written = out.Add(line + "\n");
  }
  if (!written) {
    error = out.Error();
    return false;
  }
  return out.Commit(error);
}

}  // namespace sv
