#include "picture/PictureDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bitstream/StringUtils.h"
#include "headers/PackInfo.h"
#include "platform/DebugOutput.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"

namespace sv {

namespace {
constexpr std::size_t kPad = AV_INPUT_BUFFER_PADDING_SIZE;

// libavcodec's own messages (damage it concealed, mostly) go through the one
// diagnostic line of the system, named by the codec, without the context's
// address; lines it writes in pieces are joined first.
void LibavLine(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  thread_local std::string pending;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  pending += text;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  const AVClass* c = context != nullptr ? *static_cast<AVClass**>(context) : nullptr;
  const char* name = c != nullptr && c->item_name != nullptr ? c->item_name(context) : "libav";
  DebugOutput(Format("kvr: libavcodec %s: %s", name, pending.c_str()));
  pending.clear();
}

// The largest picture size any sequence header (with its extension) in the
// bytes declares, read by the header syntax; false when there is none.
bool DeclaredSize(const std::uint8_t* b, std::size_t n, int& width, int& height) {
  bool found = false;
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xB3) continue;
    TPackInfo pack{};
    pack.StartCode = kSequenceHeaderCode;
    ReadPacketHead(b + i, static_cast<std::int64_t>(n - i), pack);
    syntax::TStreamState state;
    ApplyPacketHead(state, pack);
    width = std::max(width, static_cast<int>(state.Sequence().width));
    height = std::max(height, static_cast<int>(state.Sequence().height));
    found = true;
  }
  return found;
}

void RouteLibavLines() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&LibavLine); });
}

bool IsAnchor(const TPictureEntry& e) { return e.type != 3; }

// The first field of a pair and the second, when pictures k and k + 1 are
// the two fields of one frame.
bool FieldPairAt(const std::vector<TPictureEntry>& p, std::size_t k) {
  return k + 1 < p.size() && (p[k].flags & kPicField) && (p[k + 1].flags & kPicField) &&
         ((p[k].flags ^ p[k + 1].flags) & kPicBottomField) && p[k].temporalReference == p[k + 1].temporalReference;
}
}  // namespace

struct TPictureDecoder::Codec {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Codec() {
    avcodec_free_context(&ctx);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

TPictureDecoder::TPictureDecoder(const TByteSource& file, std::vector<TPictureEntry> pictures)
    : FFile(file), FPictures(std::move(pictures)), FCodedAtDisplay(FPictures.size(), -1) {
  RouteLibavLines();
  for (std::size_t k = 0; k < FPictures.size(); ++k)
    if (FPictures[k].display < FCodedAtDisplay.size() && FCodedAtDisplay[FPictures[k].display] < 0)
      FCodedAtDisplay[FPictures[k].display] = static_cast<std::int64_t>(k);
  for (std::size_t k = 0; k < FPictures.size() && FFirstSequence < 0; ++k)
    if (FPictures[k].flags & kPicSequenceStart) FFirstSequence = static_cast<std::int64_t>(k);
}

TPictureDecoder::~TPictureDecoder() = default;

std::int64_t TPictureDecoder::CodedAtDisplay(std::int64_t display) const {
  if (display < 0 || display >= static_cast<std::int64_t>(FCodedAtDisplay.size())) return -1;
  return FCodedAtDisplay[static_cast<std::size_t>(display)];
}

void TPictureDecoder::SetCacheBudget(std::int64_t bytes) {
  FBudget = std::max<std::int64_t>(bytes, 0);
  while (FCachedBytes > FBudget && !FOrder.empty()) {
    auto it = FCache.find(FOrder.front());
    FCachedBytes -= it->second.first->Bytes();
    FCache.erase(it);
    FOrder.pop_front();
  }
}

void TPictureDecoder::Remember(const std::shared_ptr<const TDecodedPicture>& p) {
  if (p->Bytes() > FBudget) return;
  auto found = FCache.find(p->coded);
  if (found != FCache.end()) return;
  FOrder.push_back(p->coded);
  FCache.emplace(p->coded, std::make_pair(p, std::prev(FOrder.end())));
  FCachedBytes += p->Bytes();
  SetCacheBudget(FBudget);
}

bool TPictureDecoder::IsIntraAt(std::int64_t k) const {
  auto intra = [&](std::int64_t j) {
    const int t = FPictures[static_cast<std::size_t>(j)].type;
    return t == 1 || t == 4;
  };
  return intra(k) || (FieldPairAt(FPictures, static_cast<std::size_t>(k)) && intra(k + 1));
}

std::int64_t TPictureDecoder::PreviousAnchor(std::int64_t before) const {
  for (std::int64_t k = before - 1; k >= 0; --k)
    if (IsAnchor(FPictures[static_cast<std::size_t>(k)])) return k;
  return -1;
}

std::int64_t TPictureDecoder::RunStart(std::int64_t coded) const {
  // A B picture predicts from the two anchors before it in coded order (for
  // the leading B pictures of an open group, one lies in the group before).
  std::int64_t from = coded;
  if (!IsAnchor(FPictures[static_cast<std::size_t>(coded)])) {
    const std::int64_t a2 = PreviousAnchor(coded);
    const std::int64_t a1 = a2 >= 0 ? PreviousAnchor(a2) : -1;
    from = a1 >= 0 ? a1 : (a2 >= 0 ? a2 : coded);
  }
  // Back to an I picture (a field pair may be I then P).
  for (std::int64_t k = from; k >= 0; --k) {
    const TPictureEntry& e = FPictures[static_cast<std::size_t>(k)];
    if (e.type == 1 || e.type == 4) {
      if (k > 0 && FieldPairAt(FPictures, static_cast<std::size_t>(k - 1))) return k - 1;
      return k;
    }
  }
  return 0;
}

bool TPictureDecoder::Feed(std::int64_t k, bool withSequenceHeader) {
  const TPictureEntry& e = FPictures[static_cast<std::size_t>(k)];
  std::int64_t begin = e.offset - e.Lead(), end = e.offset + e.Size();
  std::vector<std::uint8_t>& b = FBytes;
  b.clear();
  if (withSequenceHeader && !(e.flags & kPicSequenceStart)) {
    // The sequence header in force: the lead of the last picture that had one.
    for (std::int64_t j = k - 1; j >= 0; --j) {
      const TPictureEntry& s = FPictures[static_cast<std::size_t>(j)];
      if (s.flags & kPicSequenceStart) {
        const std::int64_t n = s.Lead();
        b.resize(static_cast<std::size_t>(n));
        if (FFile.ReadAt(s.offset - n, b.data(), b.size()) != n) return false;
        break;
      }
    }
  }
  const std::size_t at = b.size();
  const std::int64_t n = end - begin;
  if (n <= 0 || n > (std::int64_t{1} << 30)) return false;
  b.resize(at + static_cast<std::size_t>(n) + kPad);
  if (FFile.ReadAt(begin, b.data() + at, static_cast<std::size_t>(n)) != n) {
    FError = Format("picture %lld could not be read", static_cast<long long>(k));
    return false;
  }
  std::memset(b.data() + at + n, 0, kPad);
  if (!FAnySize) {
    int width = 0, height = 0;
    if (DeclaredSize(b.data(), at + static_cast<std::size_t>(e.Lead()), width, height) &&
        (width > kMostWidth || height > kMostHeight)) {
      FError = Format("the stream declares pictures of %d x %d, larger than any level of MPEG-2 allows (High: %d x "
                      "%d): they are not decoded unless asked for (strandview-cli picture --any-size)",
                      width, height, kMostWidth, kMostHeight);
      return false;
    }
  }
  AVPacket* pkt = FCodec->packet;
  av_packet_unref(pkt);
  pkt->data = b.data();
  pkt->size = static_cast<int>(at + static_cast<std::size_t>(n));
  pkt->pts = k;
  pkt->dts = k;
  const int r = avcodec_send_packet(FCodec->ctx, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  ++FFed;
  FLastFed = k;
  return r >= 0 || r == AVERROR_INVALIDDATA;
}

std::shared_ptr<TDecodedPicture> TPictureDecoder::Receive(std::int64_t coded) {
  std::shared_ptr<TDecodedPicture> got;
  for (;;) {
    const int r = avcodec_receive_frame(FCodec->ctx, FCodec->frame);
    if (r < 0) break;
    AVFrame* f = FCodec->frame;
    // The picture the frame is: a field pair's frame comes out with its
    // second field and belongs to the first.
    std::int64_t owner = f->pts;
    if (owner > 0 && owner < Count() && FieldPairAt(FPictures, static_cast<std::size_t>(owner - 1)) &&
        !(owner > 1 && FieldPairAt(FPictures, static_cast<std::size_t>(owner - 2))))
      --owner;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // Another picture than the one asked for (an anchor fed on the way) is
    // kept for its own request while the cache has room: pairing two
    // streams in display order asks for it next.
    const bool wanted = owner == coded;
    const bool keep = !wanted && FRunAnchored && owner >= 0 && owner < Count() && FBudget > 0 &&
                      FCache.find(owner) == FCache.end();
    if ((!wanted && !keep) || d == nullptr || d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_RGB)) {
      av_frame_unref(f);
      continue;
    }
    auto p = std::make_shared<TDecodedPicture>();
    const TPictureEntry& e = FPictures[static_cast<std::size_t>(owner)];
    p->coded = owner;
    p->display = e.display;
    p->type = e.type;
    p->fieldPair = FieldPairAt(FPictures, static_cast<std::size_t>(owner));
    p->width = f->width;
    p->height = f->height;
    // The frame carries it only after a sequence header the decoder took as
    // new; the context keeps the sequence's.
    const AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : FCodec->ctx->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) p->sampleAspect = static_cast<double>(sar.num) / sar.den;
    p->chromaWidth = AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
    p->chromaHeight = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    p->chromaFormat = d->log2_chroma_w == 0 ? 3 : d->log2_chroma_h == 0 ? 2 : 1;
    auto copy = [&](int plane, int w, int h, std::vector<std::uint8_t>& out) {
      out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      for (int row = 0; row < h; ++row)
        std::memcpy(out.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(w),
                    f->data[plane] + static_cast<std::ptrdiff_t>(row) * f->linesize[plane], static_cast<std::size_t>(w));
    };
    copy(0, p->width, p->height, p->y);
    copy(1, p->chromaWidth, p->chromaHeight, p->u);
    copy(2, p->chromaWidth, p->chromaHeight, p->v);
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT))
      p->warning = Format("picture %lld (%c) is damaged: shown as the decoder concealed it",
                          static_cast<long long>(owner), PictureTypeLetter(e.type));
    av_frame_unref(f);
    if (wanted)
      got = std::move(p);
    else
      Remember(p);
  }
  return got;
}

std::shared_ptr<const TDecodedPicture> TPictureDecoder::Decode(std::int64_t coded, const std::atomic<bool>* cancel) {
  FError.clear();
  if (coded < 0 || coded >= Count()) {
    FError = Format("there is no picture %lld (the stream has %lld)", static_cast<long long>(coded),
                    static_cast<long long>(Count()));
    return nullptr;
  }
  // The second field of a pair shows the pair's frame.
  if (coded > 0 && FieldPairAt(FPictures, static_cast<std::size_t>(coded - 1)) &&
      !(coded > 1 && FieldPairAt(FPictures, static_cast<std::size_t>(coded - 2))))
    --coded;
  if (auto it = FCache.find(coded); it != FCache.end()) {
    FOrder.splice(FOrder.end(), FOrder, it->second.second);
    return it->second.first;
  }
  if (!FCodec) {
    FCodec = std::make_unique<Codec>();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    FCodec->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    FCodec->packet = av_packet_alloc();
    FCodec->frame = av_frame_alloc();
    if (!FCodec->ctx || !FCodec->packet || !FCodec->frame) {
      FCodec.reset();
      FError = "libavcodec has no MPEG-2 video decoder";
      return nullptr;
    }
    // Each picture out as soon as it is in, in coded order.
    FCodec->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    FCodec->ctx->thread_count = 1;
    if (avcodec_open2(FCodec->ctx, codec, nullptr) < 0) {
      FCodec.reset();
      FError = "the MPEG-2 video decoder could not be opened";
      return nullptr;
    }
    FRunStart = FLastFed = -1;
  }
  if (FFirstSequence < 0 || coded < FFirstSequence) {
    FError = Format("picture %lld comes before any sequence header: it cannot be decoded",
                    static_cast<long long>(coded));
    return nullptr;
  }
  std::int64_t start = RunStart(coded);
  // Nothing before the first sequence header can be fed.
  if (start < FFirstSequence) start = FFirstSequence;
  const std::int64_t last = FieldPairAt(FPictures, static_cast<std::size_t>(coded)) ? coded + 1 : coded;
  // Stepping on continues the decode when it already holds the anchors.
  const bool resume = FRunStart >= 0 && FLastFed >= FRunStart && FRunStart <= start && FLastFed + 1 >= start &&
                      FLastFed < coded;
  std::int64_t k = start;
  if (resume) {
    k = FLastFed + 1;
  } else {
    avcodec_flush_buffers(FCodec->ctx);
    FRunStart = start;
  }
  bool first = !resume;
  FRunAnchored = IsIntraAt(start);
  std::shared_ptr<TDecodedPicture> result;
  for (; k <= last; ++k) {
    if (cancel != nullptr && cancel->load()) {
      // The anchors fed so far may stop short of what the next request
      // needs: it starts afresh.
      FError = "cancelled";
      FRunStart = FLastFed = -1;
      return nullptr;
    }
    const bool wanted = k >= coded;
    if (!wanted && !IsAnchor(FPictures[static_cast<std::size_t>(k)])) continue;
    if (!Feed(k, first)) {
      if (FError.empty()) FError = Format("picture %lld could not be fed to the decoder", static_cast<long long>(k));
      FRunStart = FLastFed = -1;
      return nullptr;
    }
    first = false;
    if (auto got = Receive(coded)) result = std::move(got);
  }
  if (!result) {
    FError = Format("the decoder gave no picture for %lld (%c): its references are missing or it is damaged",
                    static_cast<long long>(coded), PictureTypeLetter(FPictures[static_cast<std::size_t>(coded)].type));
    return nullptr;
  }
  // A run that does not begin at an intra picture lacks the reference
  // pictures the decoder predicts from: it fills them in, so say so.
  if (!IsIntraAt(start) && result->warning.empty())
    result->warning = Format("picture %lld (%c) is decoded without its reference picture, which is not in the stream "
                             "(no I picture comes before it): the decoder fills in what is missing",
                             static_cast<long long>(coded),
                             PictureTypeLetter(FPictures[static_cast<std::size_t>(coded)].type));
  std::shared_ptr<const TDecodedPicture> done = std::move(result);
  Remember(done);
  return done;
}

TPlanePsnr ComparePictures(const TDecodedPicture& a, const TDecodedPicture& b) {
  auto psnr = [](const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y) {
    // Planes of different sizes are never "identical": the caller compares
    // sizes first; the lowest value says they differ if one does not.
    if (x.size() != y.size()) return 0.0;
    if (x.empty()) return -1.0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const int d = static_cast<int>(x[i]) - static_cast<int>(y[i]);
      sum += static_cast<std::uint64_t>(d * d);
    }
    if (sum == 0) return -1.0;
    const double mse = static_cast<double>(sum) / static_cast<double>(x.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
  };
  return TPlanePsnr{psnr(a.y, b.y), psnr(a.u, b.u), psnr(a.v, b.v)};
}

bool PictureToYuv(const TDecodedPicture& p, std::vector<std::uint8_t>& out) {
  out.clear();
  out.insert(out.end(), p.y.begin(), p.y.end());
  out.insert(out.end(), p.u.begin(), p.u.end());
  out.insert(out.end(), p.v.begin(), p.v.end());
  return !out.empty();
}

namespace {
AVPixelFormat YuvFormat(const TDecodedPicture& p) {
  return p.chromaFormat == 3 ? AV_PIX_FMT_YUV444P : p.chromaFormat == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
}

bool Convert(const TDecodedPicture& p, AVPixelFormat to, std::uint8_t* dst, int dstStride) {
  if (p.width <= 0 || p.height <= 0) return false;
  SwsContext* sws = sws_getContext(p.width, p.height, YuvFormat(p), p.width, p.height, to, SWS_BICUBIC | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  if (sws == nullptr) return false;
  const std::uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int srcStride[4] = {p.width, p.chromaWidth, p.chromaWidth, 0};
  std::uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
  const int dstStrides[4] = {dstStride, 0, 0, 0};
  const int rows = sws_scale(sws, src, srcStride, 0, p.height, dstPlanes, dstStrides);
  sws_freeContext(sws);
  return rows == p.height;
}
}  // namespace

bool PictureToRgb32(const TDecodedPicture& p, std::vector<std::uint32_t>& out) {
  out.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(std::max(p.height, 0)), 0);
  // AV_PIX_FMT_RGB32 is 0xAARRGGBB in native byte order, as QImage's RGB32.
  return Convert(p, AV_PIX_FMT_RGB32, reinterpret_cast<std::uint8_t*>(out.data()), p.width * 4);
}

bool PictureToPng(const TDecodedPicture& p, std::vector<std::uint8_t>& out, std::string& error) {
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (png == nullptr) {
    error = "libavcodec has no PNG encoder";
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(png);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = false;
  if (ctx && frame && pkt) {
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    frame->width = p.width;
    frame->height = p.height;
    frame->format = AV_PIX_FMT_RGB24;
    if (avcodec_open2(ctx, png, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0 &&
        Convert(p, AV_PIX_FMT_RGB24, frame->data[0], frame->linesize[0]) && avcodec_send_frame(ctx, frame) >= 0 &&
        avcodec_receive_packet(ctx, pkt) >= 0) {
      out.assign(pkt->data, pkt->data + pkt->size);
      ok = true;
    }
  }
  if (!ok) error = "the picture could not be encoded as PNG";
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ok;
}

}  // namespace sv
