// Transrating speed, memory and quality beside ffmpeg, in one run:
//   bench_transrate INPUT.m2v [--bitrate BPS] [--workdir DIR] [--no-quality]
// Times the transrater (2 MiB pieces, output written to a file) against
// `ffmpeg -threads 1` decoding the same input and re-encoding it with
// mpeg2video at the same bitrate, prints our peak memory, and the PSNR of
// the transrated output and of a re-encode of the same size, both against
// the input's own decode. bench/bench_transrate.sh makes the usual 60 MB
// 720x576 8 Mbit/s input.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "transrate/MPEG2VideoTransrateClass.h"

namespace {

using Clock = std::chrono::steady_clock;

// Makes a string one shell word. Inside single quotes the shell treats everything literally except
// the quote itself, so each embedded quote closes the string, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// User plus system time. With RUSAGE_CHILDREN the kernel counts only children that have ended and
// been waited for. std::system waits for its shell, so a difference taken around that call covers
// the whole command.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the last TimeCommand: on a busy machine the fairer figure.
double gLastCommandCpu = 0;

// Runs a shell command; its stderr is kept in errFile. Gives wall seconds, or
// -1 when it failed.
double TimeCommand(const std::string& cmd, const std::string& errFile) {
  const double c0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  // The redirections are appended to the text, so cmd should be a single command: in a list or
  // pipeline they would bind to the last part alone. The 2> empties errFile on each run, so the
  // file holds the messages of the latest command only.
  const int status = std::system((cmd + " </dev/null 2>" + Quote(errFile)).c_str());
  const auto t1 = Clock::now();
  // Set before the status check, so a failed command updates it too. The next call overwrites it,
  // so callers copy it first.
  gLastCommandCpu = CpuSeconds(RUSAGE_CHILDREN) - c0;
  // std::system gives -1 when no child could be started, otherwise a wait status that has to be
  // unpacked before the exit code can be compared.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(t0, t1);
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Average PSNR of test against the decode of reference (ffmpeg psnr filter).
double Psnr(const std::string& test, const std::string& reference, const std::string& errFile) {
  // The psnr filter logs its summary at info level. With the error level used by the other
  // commands there would be no average to find.
  const std::string cmd =
      "ffmpeg -nostdin -v info -i " + Quote(test) + " -i " + Quote(reference) + " -lavfi '[0:v][1:v]psnr' -f null -";
  if (TimeCommand(cmd, errFile) < 0) return -1;
  std::smatch m;
  const std::string log = Slurp(errFile);
  // Identical pictures have infinite PSNR, which ffmpeg prints as inf. 99.0 takes its place to
  // keep the result an ordinary number. -1 means that the command failed or no average was found.
  if (std::regex_search(log, m, std::regex("average:([0-9.]+|inf)"))) return m[1] == "inf" ? 99.0 : std::stod(m[1]);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, workdir = "/tmp";
  std::int32_t bitrate = 4000000;
  std::int32_t threads = 0;
  sv::TTransrateMethod method = sv::TTransrateMethod::RateDistortion;
  bool quality = true, onlyOurs = false, requantise = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bitrate" && i + 1 < argc) {
      bitrate = std::atoi(argv[++i]);
    } else if (a == "--workdir" && i + 1 < argc) {
      workdir = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--method" && i + 1 < argc) {
      // Any value other than rank selects RateDistortion.
      method = std::string(argv[++i]) == "rank" ? sv::TTransrateMethod::Rank : sv::TTransrateMethod::RateDistortion;
    } else if (a == "--requantise" && i + 1 < argc) {
      requantise = std::string(argv[++i]) != "off";
    } else if (a == "--no-quality") {
      quality = false;
    } else if (a == "--transrate-only") {  // for profiling
      onlyOurs = true;
    } else {
      input = a;
    }
  }
  if (input.empty()) {
    std::fprintf(stderr,
                 "usage: bench_transrate INPUT.m2v [--bitrate BPS] [--threads N] [--method rd|rank] [--requantise auto|off] "
                 "[--workdir DIR] [--no-quality]\n");
    return 2;
  }
  const std::string ours = workdir + "/bench_transrated.m2v";
  const std::string reencoded = workdir + "/bench_reencoded.m2v";
  const std::string sameSize = workdir + "/bench_reencoded_same_size.m2v";
  const std::string log = workdir + "/bench_ffmpeg.log";

  sv::FileStream in;
  if (!in.Open(input, sv::FileStream::Mode::ReadOnly)) {
    std::fprintf(stderr, "cannot open %s\n", input.c_str());
    return 1;
  }
  sv::FileStream out;
  if (!out.Open(ours, sv::FileStream::Mode::CreateTruncate)) {
    std::fprintf(stderr, "cannot create %s\n", ours.c_str());
    return 1;
  }
  sv::SetDebugSink([](std::string_view, sv::DebugLevel) {});

  // Transrate, fed as the Transrate command feeds it.
  const std::int64_t inSize = in.Size();
  std::vector<std::uint8_t> piece(0x200000);
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  std::int64_t frames = 0, outBytes = 0;
  double fps = 0;
  {
    // The inner block destroys the driver before the output is closed and the clock stops, so its
    // teardown is part of the measured time. The figures needed later are copied out before it
    // goes.
    sv::TMPEG2VideoTransrateClass driver;
    driver.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* d, std::int32_t n, std::int32_t) {
      out.Append(d, static_cast<std::size_t>(n));
      return sv::S_OK;
    });
    driver.SetMaxOutputBitrate(bitrate);
    driver.SetMethod(method);
    driver.SetRequantise(requantise);
    driver.SetThreads(threads);
    for (std::int64_t pos = 0;;) {
      // Short reads are fine because pos moves by the bytes actually read. Zero or a negative
      // count ends the loop.
      const std::int64_t n = in.ReadAt(pos, piece.data(), piece.size());
      if (n <= 0) break;
      driver.AddData(piece.data(), static_cast<std::int32_t>(n));
      pos += n;
    }
    // Marks the end of the input. The counters below are read only after it.
    driver.Flush();
    frames = driver.FramesOut();
    fps = driver.FPS();
    outBytes = driver.BytesOut();
  }
  out.Close();
  const double oursSec = Seconds(t0, Clock::now());
  const double oursCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  rusage usage{};
  // ru_maxrss is a high-water mark for the whole life of the process, in KiB on Linux. RUSAGE_SELF
  // leaves out the ffmpeg children.
  getrusage(RUSAGE_SELF, &usage);
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (onlyOurs) {
    std::printf("transrate %.2f s (cpu %.2f s), peak memory %.1f MiB\n", oursSec, oursCpu, peakMiB);
    return 0;
  }

  const double decodeSec = TimeCommand("ffmpeg -nostdin -v error -threads 1 -i " + Quote(input) + " -f null -", log);
  const double decodeCpu = gLastCommandCpu;
  // ffmpeg applies options to the file that follows them: the first -threads 1 limits the decoder,
  // the second the encoder.
  const double encodeSec =
      TimeCommand("ffmpeg -nostdin -v error -y -threads 1 -i " + Quote(input) + " -threads 1 -c:v mpeg2video -b:v " +
                      std::to_string(bitrate) + " " + Quote(reencoded),
                  log);
  const double encodeCpu = gLastCommandCpu;
  // At error level ffmpeg is silent unless something goes wrong, so an empty log means that the
  // transrated file decoded without messages.
  const std::string oursErrors = [&] {
    TimeCommand("ffmpeg -nostdin -v error -i " + Quote(ours) + " -f null -", log);
    return Slurp(log);
  }();

  // A raw elementary stream has no container duration: count its pictures.
  const double duration = fps > 0 ? frames / fps : 0;
  std::printf("input                %s: %.1f MB, %.1f s, %.2f Mbit/s\n", input.c_str(), inSize / 1e6, duration,
              duration > 0 ? inSize * 8 / duration / 1e6 : 0.0);
  std::printf("target bitrate       %.2f Mbit/s\n", bitrate / 1e6);
  std::printf(
      "transrate            %.2f s (cpu %.2f s), %.1f MB/s, %lld frames, output %.1f MB (%.2f Mbit/s), "
      "peak memory %.1f MiB\n",
      oursSec, oursCpu, inSize / 1e6 / oursSec, static_cast<long long>(frames), outBytes / 1e6,
      duration > 0 ? outBytes * 8 / duration / 1e6 : 0.0, peakMiB);
  // A ratio above 1 means the transrater took less wall time. A failed command shows as -1.00 s
  // with a negative ratio.
  std::printf("ffmpeg decode        %.2f s (cpu %.2f s) -> transrate is %.2fx faster by wall (target 2.5x)\n",
              decodeSec, decodeCpu, decodeSec / oursSec);
  std::printf("ffmpeg re-encode     %.2f s (cpu %.2f s) -> transrate is %.2fx faster by wall (target 8x)\n", encodeSec,
              encodeCpu, encodeSec / oursSec);
  std::printf("output decode        %s\n",
              oursErrors.empty() ? "clean" : ("errors: " + oursErrors.substr(0, 200)).c_str());

  if (quality && duration > 0) {
    // Re-encode to the size the transrater reached, for a fair comparison.
    const std::int64_t sameRate = static_cast<std::int64_t>(outBytes * 8 / duration);
    TimeCommand("ffmpeg -nostdin -v error -y -threads 1 -i " + Quote(input) + " -threads 1 -c:v mpeg2video -b:v " +
                    std::to_string(sameRate) + " " + Quote(sameSize),
                log);
    // Opened at the end, so tellg gives the file size. A missing file counts as 0 MB.
    std::ifstream probe(sameSize, std::ios::binary | std::ios::ate);
    const double sameSizeMB = probe ? static_cast<double>(probe.tellg()) / 1e6 : 0;
    const double psnrOurs = Psnr(ours, input, log);
    const double psnrEnc = Psnr(sameSize, input, log);
    std::printf("PSNR vs input decode transrate %.2f dB (%.1f MB) | re-encode %.2f dB (%.1f MB)\n", psnrOurs,
                outBytes / 1e6, psnrEnc, sameSizeMB);
  }
  return 0;
}
