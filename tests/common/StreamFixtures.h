#pragma once
// A stream file opened as the program opens it, with its summary and
// picture table read, for the tests that check or measure a whole stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/StreamSource.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"

namespace sv::test {

struct TLoadedStream {
  TStreamSource file;
  TStreamSummary summary;
  std::vector<TPictureEntry> table;
};

inline void LoadStream(const std::string& path, TLoadedStream& s) {
  std::string message;
  EXPECT_EQ(OpenStreamFile(path, s.file, message), StreamOpenStatus::Ok) << message;
  TPictureTableBuilder builder;
  EXPECT_TRUE(SummariseStream(s.file, s.summary, {}, -1, &builder));
  builder.Finish();
  builder.TakeSettled(s.table);
}

}  // namespace sv::test
