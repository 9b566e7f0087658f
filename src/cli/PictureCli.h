#pragma once
// Shared by the commands that decode pictures: the file opened as a stream
// and its picture table read by the summary scan.
#include <string>
#include <vector>

#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "container/StreamSource.h"

namespace sv::cli {
// On failure the reason is on stderr and the result is false.
bool OpenPictureTable(const std::string& path, sv::TStreamSource& file, std::vector<sv::TPictureEntry>& table,
                      sv::TStreamSummary* summaryOut = nullptr);
}  // namespace sv::cli
