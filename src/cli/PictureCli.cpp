#include "PictureCli.h"

#include "Cli.h"
#include "document/StreamSummary.h"

namespace sv::cli {

bool OpenPictureTable(const std::string& path, sv::TStreamSource& file, std::vector<sv::TPictureEntry>& table,
                      sv::TStreamSummary* summaryOut) {
  if (!OpenStreamAt(path, 0, "0", file)) return false;
  sv::TStreamSummary summary;
  sv::TPictureTableBuilder builder;
  if (!sv::SummariseStream(file, summary, {}, -1, &builder)) {
    Fail(file.LastError().empty() ? "read error in " + path : file.LastError());
    return false;
  }
  if (!summary.mpeg2) {
    Fail(path + " is not MPEG-2 video: " + (summary.hasSequenceHeader ? "MPEG-1" : "no sequence header"));
    return false;
  }
  builder.TakeSettled(table);
  if (summaryOut != nullptr) *summaryOut = summary;
  if (table.empty()) {
    Fail(path + " has no picture");
    return false;
  }
  return true;
}

}  // namespace sv::cli
