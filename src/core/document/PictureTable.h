#pragma once
// One compact record per coded picture of a stream (32 bytes: a million
// pictures take 32 MB), made during the summary scan, and the per-column
// reduction the frame-size graph draws. Nothing here knows about widgets.
//
// A picture's size is its packet in the packet list: the picture header, its
// extensions and user data, and its slices, up to the next start code that
// is not a slice, extension or user data. The sequence and GOP headers in
// front of a picture are its lead; size + lead is what ffmpeg's parser calls
// the picture's packet (ffmpeg adds a closing sequence_end_code to the last
// one), and together they cover the file up to its last picture's end.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace sv {

struct TPictureCodingExtension;

enum TPictureFlags : std::uint8_t {
  kPicGopStart = 1,           // a GOP header comes before it (since the previous picture)
  kPicClosedGop = 2,          // ... with closed_gop
  kPicBrokenLink = 4,         // ... with broken_link
  kPicTopFieldFirst = 8,      // top_field_first
  kPicRepeatFirstField = 16,  // repeat_first_field
  kPicField = 32,             // a field picture (picture_structure 1 or 2)
  kPicBottomField = 64,       // picture_structure 2
  kPicSequenceStart = 128,    // a sequence header comes before it
};

struct TPictureEntry {
  std::int64_t offset = 0;        // the picture start code
  std::uint32_t sizeLow = 0;      // the picture packet's length: Size()
  std::uint32_t leadLow = 0;      // other packets since the previous picture: Lead()
  std::uint32_t display = 0;      // position in display order, counted over the file
  float bitRate = 0;              // bit/s over the second that ends with this picture
  std::uint16_t temporalReference = 0;
  std::uint8_t type = 0;   // picture_coding_type: 1 I, 2 P, 3 B, 4 D
  std::uint8_t flags = 0;  // TPictureFlags
  // The top bits of the two lengths: 40 bits each (up to 1 TiB, saturated
  // beyond), so a "picture" across a hole in a huge file keeps its true size.
  std::uint8_t sizeHigh = 0;
  std::uint8_t leadHigh = 0;
  std::uint16_t vbvDelay = 0xFFFF;  // the picture header's (0xFFFF: variable rate)

  std::int64_t Size() const { return (static_cast<std::int64_t>(sizeHigh) << 32) | sizeLow; }
  std::int64_t Lead() const { return (static_cast<std::int64_t>(leadHigh) << 32) | leadLow; }
  void SetSize(std::int64_t bytes);
  void SetLead(std::int64_t bytes);
  // The size for drawing, saturated at 4 GiB - 1.
  std::uint32_t GraphSize() const { return sizeHigh != 0 ? 0xFFFFFFFFu : sizeLow; }
  // Fields this picture shows for: 1 for a field picture, 2 or 3 for a frame
  // (repeat_first_field), 2, 4 or 6 in a progressive sequence (frames
  // repeated by repeat_first_field and top_field_first).
  int DisplayFields(bool progressiveSequence) const;
};
static_assert(sizeof(TPictureEntry) == 32, "keep the per-picture record compact");

// 'I', 'P', 'B', 'D' for picture_coding_type 1..4, '?' for the rest.
char PictureTypeLetter(int type);

// What the GOP strip writes under a picture: the field it starts with and how
// many it shows ("T2", "B3"; "t" or "b" for a field picture), or in a
// progressive sequence how many frames ("1", "2", "3"). 3:2 pulldown reads
// as T3 B2 B3 T2 at a glance.
std::string FieldPattern(const TPictureEntry& e, bool progressiveSequence);
// The hover text: numbers, type, size, place, structure, group and rate.
std::string DescribePicture(const TPictureEntry& e, std::size_t coded, bool progressiveSequence);

// Where the selected packet is, for the status bar: "Picture 7 (B), display
// 9, 0.360 s | 0x00000000000129C0" (the time is the display position over
// the frame rate); just the offset when no picture owns it.
std::string PositionLine(const TPictureEntry* picture, std::size_t coded, double frameRate, std::int64_t offset);

// Fed packet by packet in file order; hands out pictures whose display
// order is settled (every group before the one still open).
class TPictureTableBuilder {
 public:
  void SetTiming(double frameRate, bool progressiveSequence);
  void SequenceHeader(std::int64_t length);
  void Gop(std::int64_t length, bool closed, bool brokenLink);
  void OtherPacket(std::int64_t length);  // sequence end, stray data ...
  // pce is null for MPEG-1 pictures.
  void Picture(std::int64_t offset, std::int64_t length, int type, int temporalReference,
               const TPictureCodingExtension* pce, int vbvDelay = 0xFFFF);
  // Moves the settled pictures to the end of out.
  void TakeSettled(std::vector<TPictureEntry>& out);
  // The end of the stream: the open group is settled too.
  void Finish();
  std::int64_t Pictures() const { return FCount; }

 private:
  void SettleGroup();

  double FFrameRate = 25;
  bool FProgressiveSequence = false;
  std::uint64_t FLead = 0;
  std::uint8_t FPendingFlags = 0;
  std::int64_t FCount = 0;
  std::uint32_t FSettledCount = 0;  // display positions handed out so far
  // The open group, with the unwrapped temporal reference of each picture
  // (temporal_reference counts modulo 1024; long groups wrap).
  std::vector<TPictureEntry> FGroup;
  std::vector<std::int64_t> FGroupOrder;
  std::int64_t FLastOrder = 0;
  std::vector<TPictureEntry> FSettled;
  // The last second, for the bit rate: (end time in fields, bytes).
  std::deque<std::pair<double, std::uint64_t>> FWindow;
  std::uint64_t FWindowBytes = 0;
  double FFieldClock = 0;  // fields shown so far
};

// The pictures of a whole stream, as the graph reads them.
class TPictureTable {
 public:
  enum class Order { Coded, Display };
  void Clear();
  void Append(std::vector<TPictureEntry>&& settled);
  std::size_t Size() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }
  const TPictureEntry& At(std::size_t coded) const { return FEntries[coded]; }
  // The coded index drawn at position i of the order; i < Size().
  std::size_t CodedAt(Order order, std::size_t i) const { return order == Order::Coded ? i : FCodedAt[i]; }
  std::size_t PositionOf(Order order, std::size_t coded) const {
    return order == Order::Coded ? coded : FEntries[coded].display;
  }
  // The picture that owns a file offset (its lead or its packet); -1 when
  // the offset lies before the first picture's lead or after the last one.
  std::int64_t PictureAtOffset(std::int64_t offset) const;
  std::uint32_t MaxSize() const { return FMaxSize; }
  float MaxBitRate() const { return FMaxBitRate; }

 private:
  std::vector<TPictureEntry> FEntries;
  std::vector<std::uint32_t> FCodedAt;
  std::uint32_t FMaxSize = 0;
  float FMaxBitRate = 0;
};

// One column of the graph: the largest picture of each type among those it
// covers, the highest bit rate, and whether a group starts in it. Taking the
// maximum keeps every peak visible however far the graph is zoomed out.
struct TGraphColumn {
  std::uint32_t maxSize[3] = {0, 0, 0};  // I (and D), P, B
  float maxBitRate = 0;
  bool any = false;
  bool gopStart = false;
  std::int64_t first = -1;  // the first position it covers
};

// Columns for positions [first, first + columns * perColumn), perColumn >= 1
// pictures each, in the given order. Costs one look at each covered picture.
void DecimateColumns(const TPictureTable& table, TPictureTable::Order order, double first, double perColumn,
                     int columns, std::vector<TGraphColumn>& out);

}  // namespace sv
