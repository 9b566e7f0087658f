#include "picture/StreamCompare.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "bitstream/StringUtils.h"

namespace sv {

namespace {
const char* ChromaName(int format) { return format == 3 ? "4:4:4" : format == 2 ? "4:2:2" : "4:2:0"; }
}  // namespace

bool PrepareCompare(const TStreamSummary& sa, std::vector<TPictureEntry> a, const TStreamSummary& sb,
                    std::vector<TPictureEntry> b, TCompareSetup& setup, std::string& error) {
  if (sa.width != sb.width || sa.height != sb.height || sa.chroma != sb.chroma) {
    error = Format("the streams differ in size or chroma format (%d x %d %s against %d x %d %s): they cannot be "
                   "compared",
                   sa.width, sa.height, sa.chroma.c_str(), sb.width, sb.height, sb.chroma.c_str());
    return false;
  }
  setup = TCompareSetup{};
  setup.byDisplay = a.size() != b.size();
  for (std::size_t k = 0; !setup.byDisplay && k < a.size(); ++k) setup.byDisplay = a[k].type != b[k].type;
  if (a.size() != b.size())
    setup.warning = Format("%zu pictures against %zu: compared up to the shorter", a.size(), b.size());
  if (setup.byDisplay) {
    if (!setup.warning.empty()) setup.warning += "; ";
    setup.warning += "the picture types or counts differ: pictures are paired by display order";
  }
  setup.pairs = static_cast<std::int64_t>(std::min(a.size(), b.size()));
  setup.a = std::move(a);
  setup.b = std::move(b);
  return true;
}

bool RunCompare(const TByteSource& fileA, const TByteSource& fileB, const TCompareSetup& setup,
                const std::function<void(const TComparedPicture&)>& each, std::string& error,
                const std::atomic<bool>* cancel) {
  TPictureDecoder a(fileA, setup.a), b(fileB, setup.b);
  // Read in order once: nothing is asked again in coded order; in display
  // order each anchor is asked for after the B pictures that follow it in
  // the stream, so the decoder keeps the few it passed on the way.
  const std::int64_t budget = setup.byDisplay ? std::int64_t{32} << 20 : 0;
  a.SetCacheBudget(budget);
  b.SetCacheBudget(budget);
  for (std::int64_t i = 0; i < setup.pairs; ++i) {
    if (cancel != nullptr && cancel->load()) {
      error = "cancelled";
      return false;
    }
    const std::int64_t ka = setup.byDisplay ? a.CodedAtDisplay(i) : i;
    const std::int64_t kb = setup.byDisplay ? b.CodedAtDisplay(i) : i;
    if (ka < 0 || kb < 0) continue;
    // The second field of a pair was compared with the first.
    const TPictureEntry& e = a.Entry(ka);
    if (ka > 0 && (e.flags & kPicField) && (a.Entry(ka - 1).flags & kPicField) &&
        a.Entry(ka - 1).temporalReference == e.temporalReference &&
        ((a.Entry(ka - 1).flags ^ e.flags) & kPicBottomField))
      continue;
    auto pb = std::async(std::launch::async, [&] { return b.Decode(kb); });
    const auto pa = a.Decode(ka);
    const auto pbv = pb.get();
    TComparedPicture c;
    c.coded = ka;
    c.codedB = kb;
    c.display = e.display;
    c.type = e.type;
    if (!pa || !pbv) {
      c.notCompared = !pa ? "the first stream's picture was not decoded: " + a.Error()
                          : "the second stream's picture was not decoded: " + b.Error();
    } else if (pa->width != pbv->width || pa->height != pbv->height || pa->chromaFormat != pbv->chromaFormat) {
      // A later sequence may change the size of either stream.
      c.notCompared = Format("the pictures differ in size or chroma format (%d x %d %s against %d x %d %s)",
                             pa->width, pa->height, ChromaName(pa->chromaFormat), pbv->width, pbv->height,
                             ChromaName(pbv->chromaFormat));
    } else {
      c.psnr = ComparePictures(*pa, *pbv);
    }
    each(c);
  }
  return true;
}

std::vector<std::size_t> WorstFirst(const std::vector<float>& psnrY) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < psnrY.size(); ++i)
    if (!std::isnan(psnrY[i])) out.push_back(i);
  // Identical pictures are better than any measured one.
  auto key = [&](std::size_t i) { return psnrY[i] < 0 ? std::numeric_limits<float>::infinity() : psnrY[i]; };
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return out;
}

}  // namespace sv
