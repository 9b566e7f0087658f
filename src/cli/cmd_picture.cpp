// strandview-cli picture FILE N [--display] (--yuv OUT | --png OUT): picture N
// in coded order (or display order), decoded by libavcodec from the
// stream's own picture units.
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "PictureCli.h"
#include "picture/PictureDecoder.h"
#include "platform/OutputFile.h"

namespace {

// Decodes one picture and writes it to a file as raw YUV or PNG. OpenPictureTable lists the
// stream's pictures, the decoder takes that list over, and a display number is first mapped to a
// coded one because Decode works in coded order. The output file is opened only after decoding and
// conversion have succeeded, so a failure there does not touch it.
int Picture(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool display = TakeFlag(args, "--display");
  const bool anySize = TakeFlag(args, "--any-size");
  std::string yuv, png;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--yuv" || args[i] == "--png") {
      // An option where the file should be ("--yuv --png") is a mistake,
      // not a file to write.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
        return UsageError("picture", args[i] + " needs a file");
      (args[i] == "--yuv" ? yuv : png) = args[i + 1];
      ++i;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 2) return UsageError("picture", rest.size() < 2 ? "missing FILE or N" : "too many arguments");
  // The two are equal when both files are given or neither is, so exactly one passes.
  if (yuv.empty() == png.empty()) return UsageError("picture", "give one of --yuv OUT and --png OUT");
  const auto n = ParseOffset(rest[1]);
  if (!n) return UsageError("picture", "bad picture number '" + rest[1] + "'");

  sv::TStreamSource file;
  std::vector<sv::TPictureEntry> table;
  if (!OpenPictureTable(rest[0], file, table)) return kExitRejected;
  // The table is moved, so from here on it is reached only through the decoder.
  sv::TPictureDecoder decoder(file, std::move(table));
  decoder.AllowAnySize(anySize);
  std::int64_t coded = *n;
  if (display) {
    coded = decoder.CodedAtDisplay(*n);
    if (coded < 0) {
      Fail("there is no picture " + rest[1] + " in display order (the stream has " + std::to_string(decoder.Count()) +
           ")");
      return kExitRejected;
    }
  }
  // A coded number past the last picture is not checked here; Decode's empty result covers it,
  // with the reason in Error().
  const auto picture = decoder.Decode(coded);
  if (!picture) {
    Fail(decoder.Error());
    return kExitRejected;
  }
  // A warning does not stop the picture from being written.
  if (!picture->warning.empty()) std::fprintf(stderr, "strandview-cli: warning: %s\n", picture->warning.c_str());
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!yuv.empty()) {
    sv::PictureToYuv(*picture, bytes);
  } else if (!sv::PictureToPng(*picture, bytes, error)) {
    Fail(error);
    return kExitRejected;
  }
  sv::OutputFile out;
  // The chain stops at the first failure, so Commit runs only once every byte has been appended.
  if (!out.Open(yuv.empty() ? png : yuv) || !out.Append(bytes.data(), bytes.size()) || !out.Commit()) {
    Fail(out.Error());
    return kExitRejected;
  }
  return kExitOk;
}

sv::cli::CliCommand reg("picture", "picture FILE N [--display] [--any-size] (--yuv OUT | --png OUT)", &Picture);

}  // namespace
