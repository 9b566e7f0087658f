#pragma once
// Decoded pictures at any coded index, from libavcodec's MPEG-2 decoder fed
// with the stream's own picture units: the sequence header in force, then
// the I and P pictures the target depends on, then the target, with
// low-delay output so that each picture comes out as it goes in. What is
// drawn over a picture comes from the syntax walk, never from here.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/PictureTable.h"
#include "platform/ByteSource.h"

namespace sv {

struct TDecodedPicture {
  std::int64_t coded = -1;    // in coded order (the first field of a field pair)
  std::uint32_t display = 0;  // in display order
  int type = 0;               // picture_coding_type
  bool fieldPair = false;     // two field pictures made this frame
  int width = 0, height = 0;
  int chromaWidth = 0, chromaHeight = 0;
  int chromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  // A sample's width over its height on the display, from the sequence
  // header's aspect ratio (and display extension) as the decoder reads them;
  // 1 when none is given.
  double sampleAspect = 1;
  // The planes, rows one after another with no padding.
  std::vector<std::uint8_t> y, u, v;
  // Not empty when the decoder reported damage (the picture is as it
  // concealed it) or a reference was missing.
  std::string warning;

  std::int64_t Bytes() const { return static_cast<std::int64_t>(y.size() + u.size() + v.size()) + 256; }
};

// Per-plane PSNR of b against a (same sizes); a negative value means the
// planes are identical.
struct TPlanePsnr {
  double y = -1, u = -1, v = -1;
  bool Identical() const { return y < 0 && u < 0 && v < 0; }
};
TPlanePsnr ComparePictures(const TDecodedPicture& a, const TDecodedPicture& b);

class TPictureDecoder {
 public:
  static constexpr std::int64_t kDefaultCacheBudget = std::int64_t{512} << 20;

  // The file is borrowed; pictures is the stream's table in coded order.
  TPictureDecoder(const TByteSource& file, std::vector<TPictureEntry> pictures);
  ~TPictureDecoder();
  TPictureDecoder(const TPictureDecoder&) = delete;
  TPictureDecoder& operator=(const TPictureDecoder&) = delete;

  std::int64_t Count() const { return static_cast<std::int64_t>(FPictures.size()); }
  const TPictureEntry& Entry(std::int64_t coded) const { return FPictures[static_cast<std::size_t>(coded)]; }
  // The coded index shown at a display position; -1 when none.
  std::int64_t CodedAtDisplay(std::int64_t display) const;

  // The picture at coded index (the second field of a pair gives the pair's
  // frame); nullptr with Error() set on failure or when cancel was raised
  // between two pictures fed to the decoder.
  std::shared_ptr<const TDecodedPicture> Decode(std::int64_t coded, const std::atomic<bool>* cancel = nullptr);
  const std::string& Error() const { return FError; }

  // Sizes beyond every level of the standard (wider than 1920 or taller
  // than 1152) are refused unless allowed: a few bytes of header can ask
  // for gigabytes of pictures.
  void AllowAnySize(bool allow) { FAnySize = allow; }
  static constexpr int kMostWidth = 1920, kMostHeight = 1152;

  // Decoded pictures kept for a later request, in bytes.
  void SetCacheBudget(std::int64_t bytes);
  std::int64_t CachedBytes() const { return FCachedBytes; }
  // Pictures fed to the decoder so far (for measuring how a request was served).
  std::int64_t PicturesFed() const { return FFed; }

 private:
  struct Codec;
  // Where a decode of coded has to begin: the I picture before its references.
  std::int64_t RunStart(std::int64_t coded) const;
  std::int64_t PreviousAnchor(std::int64_t before) const;
  // An I picture (or a field pair that begins with one) at k.
  bool IsIntraAt(std::int64_t k) const;
  bool Feed(std::int64_t k, bool withSequenceHeader);
  std::shared_ptr<TDecodedPicture> Receive(std::int64_t coded);
  void Remember(const std::shared_ptr<const TDecodedPicture>& p);

  const TByteSource& FFile;
  std::vector<TPictureEntry> FPictures;
  std::vector<std::int64_t> FCodedAtDisplay;
  std::int64_t FFirstSequence = -1;  // the first picture with a sequence header before it
  std::unique_ptr<Codec> FCodec;
  std::int64_t FRunStart = -1;  // the decoder holds every anchor from here
  std::int64_t FLastFed = -1;   // up to here
  std::int64_t FFed = 0;
  std::string FError;
  std::vector<std::uint8_t> FBytes;
  // Least recently used at the front.
  std::list<std::int64_t> FOrder;
  std::map<std::int64_t, std::pair<std::shared_ptr<const TDecodedPicture>, std::list<std::int64_t>::iterator>> FCache;
  std::int64_t FCachedBytes = 0;
  std::int64_t FBudget = kDefaultCacheBudget;
  bool FAnySize = false;
  bool FRunAnchored = false;  // the decode under way began at an intra picture
};

// Writes the picture as ffmpeg's rawvideo does (Y, U, V planes one after
// another) or as a PNG (RGB, by libswscale and libavcodec's PNG encoder).
bool PictureToYuv(const TDecodedPicture& p, std::vector<std::uint8_t>& out);
bool PictureToPng(const TDecodedPicture& p, std::vector<std::uint8_t>& out, std::string& error);
// 0xFFRRGGBB per pixel, rows of width (what a QImage of Format_RGB32 holds).
bool PictureToRgb32(const TDecodedPicture& p, std::vector<std::uint32_t>& out);

}  // namespace sv
