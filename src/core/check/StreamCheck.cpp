#include "check/StreamCheck.h"

#include <algorithm>
#include <utility>

#include "bitstream/StringUtils.h"
#include "check/BufferModel.h"
#include "check/LevelLimits.h"
#include "check/SyntaxCheck.h"
#include "document/PacketIndex.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"

namespace sv {

std::vector<TCheckProblem> CheckStream(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options) {
  std::vector<TCheckProblem> out = CheckLevel(summary);
  std::vector<TCheckProblem> buffer = CheckBuffer(summary, table, options);
  out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

int SeverityRank(const std::string& severity) { return severity == "error" ? 0 : severity == "warning" ? 1 : 2; }

namespace {
// Points each problem that names a sequence element at that element of the
// first sequence header (the one the summary's values come from).
void PlaceSequenceElements(const FileStream& file, const std::vector<TPictureEntry>& table,
                           std::vector<TCheckProblem>& problems) {
  if (table.empty()) return;
  bool any = false;
  for (const TCheckProblem& p : problems) any = any || !p.element.empty();
  if (!any) return;
  std::size_t first = 0;
  while (first < table.size() && !(table[first].flags & kPicSequenceStart)) ++first;
  if (first == table.size()) return;
  const std::int64_t from = table[first].offset - table[first].Lead();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(table[first].Lead()) + 4 + kBufferPadding, 0);
  const std::int64_t got = file.ReadAt(from, bytes.data(), bytes.size() - kBufferPadding);
  if (got <= 0) return;
  std::int64_t at = -1;
  for (std::int64_t i = 0; i + 3 < got && at < 0; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) at = i;
  if (at < 0) return;
  for (TCheckProblem& p : problems) {
    if (p.element.empty()) continue;
    int width = 0;
    const std::int64_t place = syntax::ElementPlace(bytes.data() + at, got - at, &syntax::sequence_header<syntax::TPlaceContext>,
                                                    p.element.c_str(), &width);
    p.offset = from + at;
    if (place >= 0) {
      p.bit = (from + at) * 8 + place;
      p.bits = width;
    }
  }
}
}  // namespace

std::vector<TCheckProblem> CheckStream(const FileStream& file, const TStreamSummary& summary,
                                       const std::vector<TPictureEntry>& table, const TCheckOptions& options,
                                       const std::function<bool(std::size_t)>& progress,
                                       const std::function<void(const TCheckProblem&)>& found) {
  std::vector<TCheckProblem> out = CheckStream(summary, table, options);
  PlaceSequenceElements(file, table, out);
  for (std::vector<TCheckProblem> more : {CheckPictureOrder(table), CheckSyntax(file, summary, table, progress, found)})
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // The stream's own first, then by picture; within one picture as found.
  std::stable_sort(out.begin(), out.end(),
                   [](const TCheckProblem& a, const TCheckProblem& b) { return a.picture < b.picture; });
  return out;
}

std::string TransratedVerdict(const std::string& path, std::int64_t bitRate) {
  FileStream file;
  std::string message;
  if (path == "-" || OpenStreamFile(path, file, message) != StreamOpenStatus::Ok) return {};
  TStreamSummary summary;
  TPictureTableBuilder builder;
  if (!SummariseStream(file, summary, {}, -1, &builder)) return {};
  builder.Finish();
  std::vector<TPictureEntry> table;
  builder.TakeSettled(table);
  TCheckOptions options;
  options.bitRate = static_cast<double>(bitRate);
  const std::vector<TCheckProblem> problems = CheckBuffer(summary, table, options);
  std::string line = Format("Check at %lld bit/s with a %lld-bit buffer: ", static_cast<long long>(bitRate),
                            static_cast<long long>(summary.vbvBufferBits));
  if (problems.empty()) return line + "no problems found.";
  return line + ProblemCount(problems) + " The first: " + problems.front().message;
}

std::string ProblemLines(const std::vector<TCheckProblem>& problems) {
  std::string out;
  // A problem of the stream as a whole has no packet: "-", not a huge number.
  for (const TCheckProblem& p : problems)
    out += Format("%s\t%s\t%lld\t%s\t%s\n", p.severity.c_str(), p.rule.c_str(), static_cast<long long>(p.picture),
                  p.offset < 0 ? "-" : Format("0x%016llX", static_cast<unsigned long long>(p.offset)).c_str(),
                  p.message.c_str());
  return out + ProblemCount(problems) + "\n";
}

std::string ProblemCount(const std::vector<TCheckProblem>& problems) {
  std::size_t errors = 0, warnings = 0;
  for (const TCheckProblem& p : problems) {
    errors += p.severity == "error";
    warnings += p.severity == "warning";
  }
  const std::size_t notes = problems.size() - errors - warnings;
  const std::size_t count = errors + warnings;
  std::string text = count == 0   ? std::string("No problems found.")
                     : count == 1 ? std::string("1 problem found")
                                  : Format("%zu problems found", count);
  if (count > 0)
    text += errors == 0     ? " (warnings)."
            : warnings == 0 ? " (errors)."
                            : Format(" (%zu errors, %zu warnings).", errors, warnings);
  if (notes > 0) text += notes == 1 ? " 1 note." : Format(" %zu notes.", notes);
  return text;
}

namespace {
TBufferSettings Settings(const TStreamSummary& summary, const TCheckOptions& options) {
  TBufferSettings settings;
  settings.bitRate = options.bitRate > 0 ? options.bitRate : static_cast<double>(summary.nominalBitRate);
  settings.bufferBits = options.bufferBits > 0 ? options.bufferBits : static_cast<double>(summary.vbvBufferBits);
  settings.frameRate = summary.frameRate;
  settings.lowDelay = summary.lowDelay;
  return settings;
}
// vbv_delay values hold at the stream's own rate only; at another one the
// stream is taken as variable rate.
bool ConstantRate(const std::vector<TBufferPicture>& pictures, const TCheckOptions& options) {
  return options.bitRate <= 0 && options.bufferBits <= 0 && HasDelayValues(pictures);
}
}  // namespace

TBufferReport StreamBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                           const TCheckOptions& options, double* bufferBits, bool* constant) {
  const TBufferSettings settings = Settings(summary, options);
  if (bufferBits) *bufferBits = settings.bufferBits;
  if (settings.bitRate <= 0 || settings.bufferBits <= 0) return {};
  const std::vector<TBufferPicture> pictures = BufferPictures(table, summary.progressiveSequence);
  const bool delays = ConstantRate(pictures, options);
  if (constant) *constant = delays;
  return delays ? RunDelayModel(pictures, settings) : RunBufferModel(pictures, settings);
}

std::vector<TCheckProblem> CheckBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options) {
  std::vector<TCheckProblem> out;
  const TBufferSettings settings = Settings(summary, options);
  if (settings.bitRate <= 0 || settings.bufferBits <= 0) {
    out.push_back({"warning", "vbv-parameters", -1, -1,
                   "The stream declares no bit rate or buffer size: the buffer cannot be checked."});
    return out;
  }
  bool constant = false;
  const TBufferReport r = StreamBuffer(summary, table, options, nullptr, &constant);
  int delayWidth = 0;
  const std::int64_t delayPlace = PictureHeaderPlace("vbv_delay", &delayWidth);
  const auto at = [&](std::size_t n, const char* severity, const char* rule, std::string message) {
    const TPictureEntry& e = table[n];
    TCheckProblem p{severity, rule, static_cast<std::int64_t>(n), e.offset, std::move(message)};
    if (constant) {  // the vbv_delay the verdict rests on
      p.bit = e.offset * 8 + delayPlace;
      p.bits = delayWidth;
    }
    out.push_back(std::move(p));
  };
  for (const TDelayMismatch& m : r.mismatches)
    at(m.picture, "error", "vbv-delay",
       m.rate > 0
           ? Format("Pictures %zu and %zu: their vbv_delay values (%u and %u, in 90 kHz ticks) mean the bits between "
                    "their start codes enter at %.0f bit/s, above the declared bit_rate of %.0f bit/s.",
                    m.picture - 1, m.picture, m.delays[0], m.delays[1], m.rate, settings.bitRate)
           : Format("Pictures %zu and %zu: their vbv_delay values (%u and %u, in 90 kHz ticks) put the later "
                    "picture's start code into the buffer before the earlier one's.",
                    m.picture - 1, m.picture, m.delays[0], m.delays[1]));
  for (const TBufferOverflow& o : r.overflows)
    at(o.picture, "error", "vbv-overflow",
       Format("Picture %zu (%c): the buffer overflows by %.0f bits before its decoding time %.3f s at %.0f bit/s "
              "with a %.0f-bit buffer.",
              o.picture, PictureTypeLetter(table[o.picture].type), o.bitsOver, o.time, settings.bitRate,
              settings.bufferBits));
  for (const TBufferUnderflow& u : r.underflows) {
    const TPictureEntry& e = table[u.picture];
    const double bits = static_cast<double>((e.Size() + e.Lead()) * 8);
    if (bits > settings.bufferBits) {
      at(u.picture, "error", "vbv-underflow",
         Format("Picture %zu (%c) is larger than the buffer: %.0f bits with its headers, the buffer holds %.0f.",
                u.picture, PictureTypeLetter(e.type), bits, settings.bufferBits));
      continue;
    }
    at(u.picture, "error", "vbv-underflow",
       Format("Picture %zu (%c) is not all in the buffer at its decoding time %.3f s: %.0f bits short at %.0f bit/s "
              "with a %.0f-bit buffer.",
              u.picture, PictureTypeLetter(e.type), u.time, u.bitsShort, settings.bitRate, settings.bufferBits));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TCheckProblem& a, const TCheckProblem& b) { return a.picture < b.picture; });
  return out;
}

}  // namespace sv
