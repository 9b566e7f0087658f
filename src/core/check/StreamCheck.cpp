/*
 * Gathers the problems of a stream into one list: level limits, buffer behaviour, syntax and
 * picture order, with those of a container listed separately. The CheckStream overload that takes
 * a file starts from the result of the one that does not, points its element problems into a
 * sequence header, then adds the syntax and order results and sorts by picture. The buffer is
 * modelled one sequence at a time: Spans cuts up the picture table, SpanBuffers runs a model on
 * each piece, and StreamBuffer and CheckBuffer shift the local picture numbers to stream-wide
 * ones. Picture -1 stands for the stream as a whole.
 */
#include "check/StreamCheck.h"

#include "check/TransportBuffer.h"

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
  // This call covers the first sequence, which is why the loop below starts at 1.
  std::vector<TCheckProblem> out = CheckLevel(summary);
  // Each later sequence against its own level, at its own header.
  for (std::size_t i = 1; i < summary.sequences.size(); ++i) {
    const TSequenceParams& q = summary.sequences[i];
    for (TCheckProblem p : CheckLevel(q)) {
      // CheckLevel leaves picture and offset at -1. Setting the offset here also makes
      // PlaceSequenceElements read this sequence's header instead of the first one's.
      p.picture = q.firstPicture;
      p.offset = q.offset;
      p.message = Format("The sequence from picture %lld: ", static_cast<long long>(q.firstPicture)) + p.message;
      out.push_back(std::move(p));
    }
  }
  std::vector<TCheckProblem> buffer = CheckBuffer(summary, table, options);
  out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

// A lower rank is more severe, so an ascending sort puts errors first. Any word other than error
// and warning gets 2.
int SeverityRank(const std::string& severity) { return severity == "error" ? 0 : severity == "warning" ? 1 : 2; }

namespace {
// Points each problem that names a sequence element at that element of the
// first sequence header (the one the summary's values come from).
void PlaceSequenceElements(const TByteSource& file, const TStreamSummary& summary,
                           std::vector<TCheckProblem>& problems) {
  if (summary.sequences.empty()) return;
  for (TCheckProblem& p : problems) {
    if (p.element.empty()) continue;
    // The first sequence's unless the problem names a later one's header.
    const std::int64_t header = p.offset >= 0 ? p.offset : summary.sequences.front().offset;
    // Zeroed and longer than the 64 bytes asked for, so that what lies past a short read near the
    // end of the file is zero.
    std::uint8_t bytes[64 + kBufferPadding] = {};
    const std::int64_t got = file.ReadAt(header, bytes, 64);
    // Twelve bytes are the shortest sequence header: a 4-byte start code and 64 bits of fixed
    // fields. With fewer, the problem stays as it was.
    if (got < 12) continue;
    int width = 0;
    const std::int64_t place = syntax::ElementPlace(bytes, got, &syntax::sequence_header<syntax::TPlaceContext>,
                                                    p.element.c_str(), &width);
    p.offset = header;
    // The place counts bits from the start of the header, so a header at byte 100 and a place of
    // 32 give bit 832. When it is negative the problem still points at the header, without a bit
    // range.
    if (place >= 0) {
      p.bit = header * 8 + place;
      p.bits = width;
    }
  }
}
}  // namespace

// A stream whose last start code is not sequence_end_code may be a capture
// cut between two pictures: its last group may have lost the pictures
// after the cut, which is no fault of the stream.
static bool EndsWithSequenceEnd(const TByteSource& file) {
  const std::int64_t size = file.Size();
  std::uint8_t tail[4096];
  const std::int64_t n = std::min<std::int64_t>(size, sizeof tail);
  // A file under four bytes and a failed read both count as having no sequence end.
  if (n < 4 || file.ReadAt(size - n, tail, static_cast<std::size_t>(n)) != n) return false;
  // Going backwards makes the first hit the last start code. The index starts at n - 4 so that
  // tail[i + 3] stays inside the bytes read. If the last 4096 bytes hold no start code, the answer
  // is false and the caller treats the stream as cut off.
  for (std::int64_t i = n - 4; i >= 0; --i)
    if (tail[i] == 0 && tail[i + 1] == 0 && tail[i + 2] == 1) return tail[i + 3] == 0xB7;
  return false;
}

std::vector<TCheckProblem> CheckStream(const TByteSource& file, const TStreamSummary& summary,
                                       const std::vector<TPictureEntry>& table, const TCheckOptions& options,
                                       const std::function<bool(std::size_t)>& progress,
                                       const std::function<void(const TCheckProblem&)>& found,
                                       const TPictureMacroblocksFn& eachPicture) {
  std::vector<TCheckProblem> out = CheckStream(summary, table, options);
  // Runs before the syntax and order problems join the list, so only the level and buffer problems
  // are placed here.
  PlaceSequenceElements(file, summary, out);
  std::vector<TCheckProblem> syntax = CheckSyntax(file, summary, table, progress, found, eachPicture);
  // Worked out before the loop below moves the syntax list away, because it searches that list for
  // a truncated problem.
  const bool cutOff =
      !EndsWithSequenceEnd(file) ||
      std::any_of(syntax.begin(), syntax.end(), [](const TCheckProblem& p) { return p.rule == "truncated"; });
  // The elements of an initializer list are const, so each list is copied into the loop variable
  // and its strings are then moved out of that copy. Order problems go in ahead of syntax ones,
  // and the stable sort keeps them so within a picture.
  for (std::vector<TCheckProblem> more : {CheckPictureOrder(table, cutOff), std::move(syntax)})
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // The stream's own first, then by picture; within one picture as found.
  std::stable_sort(out.begin(), out.end(),
                   [](const TCheckProblem& a, const TCheckProblem& b) { return a.picture < b.picture; });
  return out;
}

// Reads the file back from its path and describes its buffer at the given rate in one line. An
// empty string means there is no verdict: the path is "-", or the file could not be opened or
// summarised.
std::string TransratedVerdict(const std::string& path, std::int64_t bitRate) {
  TStreamSource file;
  std::string message;
  if (path == "-" || OpenStreamFile(path, file, message) != StreamOpenStatus::Ok) return {};
  TStreamSummary summary;
  TPictureTableBuilder builder;
  if (!SummariseStream(file, summary, {}, -1, &builder)) return {};
  builder.Finish();
  std::vector<TPictureEntry> table;
  builder.TakeSettled(table);
  TCheckOptions options;
  // A rate above zero replaces the declared one and makes ConstantRate false, so the vbv_delay
  // values play no part. The buffer size is not set here, so the declared one applies.
  options.bitRate = static_cast<double>(bitRate);
  const std::vector<TCheckProblem> problems = CheckBuffer(summary, table, options);
  std::string line = Format("Check at %lld bit/s with a %lld-bit buffer: ", static_cast<long long>(bitRate),
                            static_cast<long long>(summary.vbvBufferBits));
  line += problems.empty() ? std::string("no problems found.")
                           : ProblemCount(problems) + " The first: " + problems.front().message;
  if (file.InContainer()) {
    // The container's own rules and its buffers, on the file as written.
    std::vector<TCheckProblem> container = ContainerProblems(*file.Container());
    // Appended after the sorted problems of the scan, so a buffer problem is quoted as the first
    // only when the scan gave none.
    for (TCheckProblem& p : CheckTransportBuffer(*file.Container(), summary, table)) container.push_back(std::move(p));
    line += " Container: ";
    line += container.empty() ? std::string("no problems found.")
                              : ProblemCount(container) + " The first: " + container.front().message;
  }
  return line;
}

std::vector<TCheckProblem> ContainerProblems(const container::TContainerScan& scan) {
  std::vector<TCheckProblem> out;
  for (const container::TContainerProblem& p : scan.problems) {
    TCheckProblem x;
    x.severity = p.severity;
    x.rule = p.rule;
    x.message = p.message;
    x.fileOffset = p.fileOffset.value;
    out.push_back(std::move(x));
  }
  // This note sets no file offset, so the sort below places it by that field's default value, not
  // by its being added last.
  if (scan.problemsLeftOut > 0) {
    TCheckProblem x;
    x.severity = "info";
    x.rule = "more-container-problems";
    x.message = Format("%lld more problems of the container's rules above are not listed.",
                       static_cast<long long>(scan.problemsLeftOut));
    out.push_back(std::move(x));
  }
  // The sort is stable, so problems at the same file offset keep the order of the scan.
  std::stable_sort(out.begin(), out.end(), [](const TCheckProblem& a, const TCheckProblem& b) {
    return a.fileOffset < b.fileOffset;
  });
  return out;
}

// Writes one line for each problem, its fields divided by tabs, and ends with the line from
// ProblemCount. The offset is padded to 16 hex digits, so 4096 appears as 0x0000000000001000. The
// strings made by the inner Format calls live until the full expression ends, which keeps their
// c_str() pointers valid for the outer call.
std::string ProblemLines(const std::vector<TCheckProblem>& problems) {
  std::string out;
  // A problem of the stream as a whole has no packet: "-", not a huge number.
  for (const TCheckProblem& p : problems)
    out += Format("%s\t%s\t%lld\t%s\t%s%s\n", p.severity.c_str(), p.rule.c_str(), static_cast<long long>(p.picture),
                  p.offset < 0 ? "-" : Format("0x%016llX", static_cast<unsigned long long>(p.offset)).c_str(),
                  p.message.c_str(),
                  p.fileOffset < 0 ? "" : Format(" (file offset %lld)", static_cast<long long>(p.fileOffset)).c_str());
  return out + ProblemCount(problems) + "\n";
}

std::string ProblemCount(const std::vector<TCheckProblem>& problems) {
  std::size_t errors = 0, warnings = 0;
  for (const TCheckProblem& p : problems) {
    errors += p.severity == "error";
    warnings += p.severity == "warning";
  }
  // Whatever is neither an error nor a warning is a note and stays out of the problem count. Two
  // errors, three warnings and one note give "5 problems found (2 errors, 3 warnings). 1 note."; a
  // note alone still begins with "No problems found."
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
TBufferSettings Settings(const TSequenceParams& q, const TCheckOptions& options) {
  TBufferSettings settings;
  // An option of zero or less counts as not given, and the value declared by the sequence is used
  // instead. The same holds for the buffer size.
  settings.bitRate = options.bitRate > 0 ? options.bitRate : static_cast<double>(q.nominalBitRate);
  settings.bufferBits = options.bufferBits > 0 ? options.bufferBits : static_cast<double>(q.vbvBufferBits);
  settings.frameRate = q.frameRate;
  settings.lowDelay = q.lowDelay;
  return settings;
}
// vbv_delay values hold at the stream's own rate only; at another one the
// stream is taken as variable rate.
bool ConstantRate(const std::vector<TBufferPicture>& pictures, const TCheckOptions& options) {
  // A buffer size from the options rules out the delay model as well as a rate does.
  // HasDelayValues fails on a single 0xFFFF, so a sequence with mixed values is modelled as
  // variable rate.
  return options.bitRate <= 0 && options.bufferBits <= 0 && HasDelayValues(pictures);
}

// The sequences the buffer is modelled in, each with its pictures: the
// summary's list, or its one sequence when it has none (a table built by hand).
struct TSpan {
  TSequenceParams params;
  // A half-open range of indices into the picture table: end is one past the last picture.
  std::size_t first = 0, end = 0;
};
std::vector<TSpan> Spans(const TStreamSummary& summary, std::size_t pictures) {
  std::vector<TSpan> out;
  if (summary.sequences.empty()) {
    TSpan one;
    one.params.nominalBitRate = summary.nominalBitRate;
    one.params.vbvBufferBits = summary.vbvBufferBits;
    one.params.frameRate = summary.frameRate;
    one.params.lowDelay = summary.lowDelay;
    one.params.progressive = summary.progressiveSequence;
    one.end = pictures;
    out.push_back(one);
    return out;
  }
  for (std::size_t i = 0; i < summary.sequences.size(); ++i) {
    TSpan span;
    span.params = summary.sequences[i];
    // Clamping keeps both ends usable as positions in the table. With 100 pictures and sequences
    // that start at 0, 40 and 100, the spans are 0 to 40 and 40 to 100; the third is empty and is
    // dropped below.
    span.first = static_cast<std::size_t>(std::clamp<std::int64_t>(span.params.firstPicture, 0, pictures));
    span.end = i + 1 < summary.sequences.size()
                   ? static_cast<std::size_t>(std::clamp<std::int64_t>(summary.sequences[i + 1].firstPicture, 0, pictures))
                   : pictures;
    if (span.end > span.first) out.push_back(span);
  }
  return out;
}

struct TSpanBuffer {
  TSpan span;
  TBufferSettings settings;
  // Picture numbers and times in here count from the start of the span. The report stays empty
  // when the rate or the buffer size is missing.
  TBufferReport report;
  bool constant = false;
  bool mixed = false;  // some pictures carry vbv_delay values, others 0xFFFF
};

// One buffer model per sequence, at its own rate, buffer and frame rate.
std::vector<TSpanBuffer> SpanBuffers(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                     const TCheckOptions& options) {
  std::vector<TSpanBuffer> out;
  for (const TSpan& span : Spans(summary, table.size())) {
    TSpanBuffer b;
    b.span = span;
    b.settings = Settings(span.params, options);
    // Without both values no model can run, but the span is still added below so that CheckBuffer
    // can warn about it.
    if (b.settings.bitRate > 0 && b.settings.bufferBits > 0) {
      const std::vector<TPictureEntry> part(table.begin() + static_cast<std::ptrdiff_t>(span.first),
                                            table.begin() + static_cast<std::ptrdiff_t>(span.end));
      const std::vector<TBufferPicture> pictures = BufferPictures(part, span.params.progressive);
      b.constant = ConstantRate(pictures, options);
      std::size_t unset = 0;
      for (const TBufferPicture& p : pictures) unset += p.vbvDelay == 0xFFFF;
      // Set only when both kinds occur: 3 unset values among 10 pictures are mixed, while none or
      // all 10 are not.
      b.mixed = unset > 0 && unset < pictures.size();
      b.report = b.constant ? RunDelayModel(pictures, b.settings) : RunBufferModel(pictures, b.settings);
    }
    out.push_back(std::move(b));
  }
  return out;
}
}  // namespace

// Joins the spans' reports into one for the whole stream. Both output pointers may be null. The
// buffer size returned is the largest of the spans, while the constant flag is that of the first
// span alone. With no spans, neither output is written.
TBufferReport StreamBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                           const TCheckOptions& options, double* bufferBits, bool* constant) {
  TBufferReport all;
  const std::vector<TSpanBuffer> spans = SpanBuffers(summary, table, options);
  if (spans.empty()) return all;
  if (bufferBits) *bufferBits = spans.front().settings.bufferBits;
  if (constant) *constant = spans.front().constant;
  // When the first span has no usable settings the whole report is empty, though both outputs have
  // been written by then.
  if (spans.front().settings.bitRate <= 0 || spans.front().settings.bufferBits <= 0) return {};
  double offset = 0;  // each sequence's times follow the last one's
  for (const TSpanBuffer& b : spans) {
    if (bufferBits) *bufferBits = std::max(*bufferBits, b.settings.bufferBits);
    const TBufferReport& r = b.report;
    const std::size_t n = b.span.end - b.span.first;
    for (std::size_t k = 0; k < n; ++k) {
      // A later span without usable settings has an empty report. Filling in 0 and the running
      // offset still gives each of its pictures an entry, so the pictures after it keep their
      // index.
      all.fullness.push_back(k < r.fullness.size() ? r.fullness[k] : 0);
      all.times.push_back(k < r.times.size() ? r.times[k] + offset : offset);
    }
    for (TBufferUnderflow u : r.underflows) {
      u.picture += b.span.first;
      u.time += offset;
      all.underflows.push_back(u);
    }
    for (TBufferOverflow o : r.overflows) {
      o.picture += b.span.first;
      o.time += offset;
      all.overflows.push_back(o);
    }
    for (TDelayMismatch m : r.mismatches) {
      m.picture += b.span.first;
      // A mismatch carries no time, so only its picture number is shifted.
      all.mismatches.push_back(m);
    }
    // The next span's times count on from the last decoding time so far. If that is 2.0 s, a
    // picture at 0.3 s in the next sequence is listed at 2.3 s.
    if (!all.times.empty()) offset = all.times.back();
  }
  return all;
}

std::vector<TCheckProblem> CheckBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options) {
  std::vector<TCheckProblem> out;
  int delayWidth = 0;
  // Looked up once, as the call depends on the element's name alone; the result is added to each
  // picture's own bit offset below.
  const std::int64_t delayPlace = PictureHeaderPlace("vbv_delay", &delayWidth);
  const std::vector<TSpanBuffer> spans = SpanBuffers(summary, table, options);
  // With a single span, missing parameters are reported for the stream as a whole, at -1. With
  // several, the warning is tied to the sequence's first picture and header.
  const bool several = spans.size() > 1;
  for (const TSpanBuffer& b : spans) {
    const TBufferSettings& settings = b.settings;
    const std::size_t first = b.span.first;
    const std::int64_t sequenceAt = b.span.params.offset;
    if (!b.span.params.changedWithoutEnd.empty())
      out.push_back({"warning", "sequence-change", static_cast<std::int64_t>(first), sequenceAt,
                     Format("The sequence header before picture %zu changes %s without a sequence_end_code before "
                            "it (a repeated sequence header may change only the quantiser matrices).",
                            first, b.span.params.changedWithoutEnd.c_str())});
    if (settings.bitRate <= 0 || settings.bufferBits <= 0) {
      out.push_back({"warning", "vbv-parameters", several ? static_cast<std::int64_t>(first) : -1,
                     several ? sequenceAt : -1,
                     several ? Format("The sequence from picture %zu declares no bit rate or buffer size: its buffer "
                                      "cannot be checked.",
                                      first)
                             : std::string("The stream declares no bit rate or buffer size: the buffer cannot be "
                                           "checked.")});
      // The report is empty here, so nothing is left to list. A sequence-change warning for the
      // same span has already been added.
      continue;
    }
    if (b.mixed)
      out.push_back({"warning", "vbv-delay-mixed", static_cast<std::int64_t>(first), table[first].offset,
                     Format("The sequence from picture %zu mixes vbv_delay values with 0xFFFF (variable rate): its "
                            "buffer is checked as variable rate.",
                            first)});
    const TBufferReport& r = b.report;
    const bool constant = b.constant;
    // Takes a picture number local to the span and adds the span's start to index the full table:
    // with a start of 40, local 3 is picture 43. Messages are formatted by the callers, so they
    // have to add the start themselves.
    const auto at = [&](std::size_t local, const char* severity, const char* rule, std::string message) {
      const std::size_t n = local + first;
      const TPictureEntry& e = table[n];
      TCheckProblem p{severity, rule, static_cast<std::int64_t>(n), e.offset, std::move(message)};
      if (constant) {  // the vbv_delay the verdict rests on
        p.bit = e.offset * 8 + delayPlace;
        p.bits = delayWidth;
      }
      out.push_back(std::move(p));
    };
    for (const TDelayMismatch& m : r.mismatches) {
      // This is the later picture of the pair, so the text names n - 1 and n. RunDelayModel counts
      // it from 1, which keeps n - 1 from wrapping below zero.
      const std::size_t n = m.picture + first;
      at(m.picture, "error", "vbv-delay",
         m.rate > 0
             ? Format("Pictures %zu and %zu: their vbv_delay values (%u and %u, in 90 kHz ticks) mean the bits "
                      "between their start codes enter at %.0f bit/s, above the declared bit_rate of %.0f bit/s.",
                      n - 1, n, m.delays[0], m.delays[1], m.rate, settings.bitRate)
             : Format("Pictures %zu and %zu: their vbv_delay values (%u and %u, in 90 kHz ticks) put the later "
                      "picture's start code into the buffer before the earlier one's.",
                      n - 1, n, m.delays[0], m.delays[1]));
    }
    // Only the delay model fills this list, since RunBufferModel stops filling at the buffer size.
    for (const TBufferOverflow& o : r.overflows) {
      const std::size_t n = o.picture + first;
      at(o.picture, "error", "vbv-overflow",
         Format("Picture %zu (%c): the buffer overflows by %.0f bits before its decoding time %.3f s at %.0f bit/s "
                "with a %.0f-bit buffer.",
                n, PictureTypeLetter(table[n].type), o.bitsOver, o.time, settings.bitRate, settings.bufferBits));
    }
    for (const TBufferUnderflow& u : r.underflows) {
      const std::size_t n = u.picture + first;
      const TPictureEntry& e = table[n];
      // Counted as in BufferPictures, with the headers before the picture, so the size compared
      // here is the one the model used.
      const double bits = static_cast<double>((e.Size() + e.Lead()) * 8);
      // With low_delay a decoder waits for a late picture (and skips the
      // next): allowed, said as a note.
      const char* severity = settings.lowDelay ? "info" : "error";
      const char* waits = settings.lowDelay ? " With low_delay the decoder waits for it." : "";
      // Such a picture cannot fit whatever the timing, so the message gives the two sizes instead
      // of a time and the missing bits. A picture of 2,000,000 bits against a buffer of 1,835,008
      // takes this path.
      if (bits > settings.bufferBits) {
        at(u.picture, severity, "vbv-underflow",
           Format("Picture %zu (%c) is larger than the buffer: %.0f bits with its headers, the buffer holds %.0f.%s",
                  n, PictureTypeLetter(e.type), bits, settings.bufferBits, waits));
        continue;
      }
      at(u.picture, severity, "vbv-underflow",
         Format("Picture %zu (%c) is not all in the buffer at its decoding time %.3f s: %.0f bits short at %.0f "
                "bit/s with a %.0f-bit buffer.%s",
                n, PictureTypeLetter(e.type), u.time, u.bitsShort, settings.bitRate, settings.bufferBits, waits));
    }
  }
  // Each span adds its mismatches, then overflows, then underflows, so its problems are not yet in
  // picture order. The stable sort keeps that sequence for problems of the same picture.
  std::stable_sort(out.begin(), out.end(),
                   [](const TCheckProblem& a, const TCheckProblem& b) { return a.picture < b.picture; });
  return out;
}

}  // namespace sv
