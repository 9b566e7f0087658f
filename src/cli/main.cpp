/*
 * Runs the command line: CliCommand constructors append entries to one shared table, and main
 * looks up its first argument there. Before the entry's function runs, the stream options are cut
 * out of the remaining arguments and kept in StreamChoice, one object for the whole process. The
 * function's result becomes the exit code, unless writing standard output failed.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"

namespace sv::cli {

namespace {
// A local static is built on first use, so a CliCommand constructed during static initialization
// finds the table ready whatever order the source files start in.
std::vector<CommandEntry>& Registry() {
  static std::vector<CommandEntry> r;
  return r;
}
}  // namespace

CliCommand::CliCommand(const char* name, const char* usage, CommandFn fn) { Registry().push_back({name, usage, fn}); }

const std::vector<CommandEntry>& Commands() { return Registry(); }

// Takes plain decimal or 0x hexadecimal: "0x1F" gives 31, and "010" gives 10 because a leading
// zero does not mean octal. A bare "0x" keeps base 10 and fails on the 'x'.
std::optional<std::int64_t> ParseOffset(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  int base = 10;
  std::string digits = text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  }
  // Digits only: strtoll would also take leading blanks and a sign.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [base](unsigned char c) {
        return base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
      }))
    return std::nullopt;
  // strtoll clamps a value that is too large and tells so only through errno, which it does not
  // reset on success, so an old error has to be cleared first.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0' || v < 0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Removes every occurrence, so a repeated flag counts once and the arguments left over hold none
// of it.
bool TakeFlag(std::vector<std::string>& args, const char* flag) {
  const auto before = args.size();
  std::erase(args, std::string(flag));
  return args.size() != before;
}

TCliStreamChoice& StreamChoice() {
  static TCliStreamChoice choice;
  return choice;
}

// Cuts each option and its value out of args; if one is repeated, the last value wins. On false,
// why holds the reason, and pairs handled earlier are already removed and stored.
bool TakeStreamChoice(std::vector<std::string>& args, std::string& why) {
  for (std::size_t i = 0; i < args.size();) {
    const bool pid = args[i] == "--pid";
    if (!pid && args[i] != "--stream-id") {
      ++i;
      continue;
    }
    const std::string flag = args[i];
    if (i + 1 >= args.size()) {
      why = flag + " needs a value";
      return false;
    }
    const auto v = ParseOffset(args[i + 1]);
    if (!v || *v > (pid ? 0x1FFF : 0xFF)) {
      why = flag + " takes " + (pid ? "a PID from 0 to 8191 (0x1FFF)" : "a stream id from 0 to 255 (0xE0 for the first video)") +
            ", not '" + args[i + 1] + "'";
      return false;
    }
    (pid ? StreamChoice().pid : StreamChoice().streamId) = static_cast<int>(*v);
    // i stays put because the erase moves the next argument into its place: {"a", "--pid",
    // "0x100", "b"} becomes {"a", "b"} with i still 1 and pid 256.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  // Zero is a valid number for both, so only a negative field counts as not given. Testing after
  // the loop catches the pair in either order.
  if (StreamChoice().pid >= 0 && StreamChoice().streamId >= 0) {
    why = "--pid chooses in a transport stream, --stream-id in a program stream: give one";
    return false;
  }
  return true;
}

void Fail(const std::string& message) { std::cerr << "strandview-cli: " << message << '\n'; }

// Returns the exit code so that a caller can report and leave in one statement; an empty why
// prints the usage line alone.
int UsageError(const char* name, const std::string& why) {
  for (const auto& c : Commands())
    if (std::string(c.name) == name) std::cerr << "usage: strandview-cli " << c.usage << '\n';
  if (!why.empty()) Fail(why);
  return kExitUsage;
}

}  // namespace sv::cli

static void PrintUsage() {
  std::cerr << "usage: strandview-cli COMMAND ARGS...\ncommands:\n";
  for (const auto& c : sv::cli::Commands()) std::cerr << "  strandview-cli " << c.usage << '\n';
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--version") {
    std::cout << "strandview-cli " << SV_VERSION_TEXT << '\n';
    return sv::cli::kExitOk;
  }
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    // Asked for: to stdout, success.
    std::cout << "usage: strandview-cli COMMAND ARGS...\ncommands:\n";
    for (const auto& c : sv::cli::Commands()) std::cout << "  strandview-cli " << c.usage << '\n';
    std::cout << "  strandview-cli --help | --version\n";
    std::cout << "A transport (.ts, .m2ts) or program stream (.mpg, .vob) opens at its first MPEG video;\n"
                 "--pid N or --stream-id N after any command chooses another.\n";
    return sv::cli::kExitOk;
  }
  if (args.empty()) {
    PrintUsage();
    return sv::cli::kExitUsage;
  }
  for (const auto& c : sv::cli::Commands()) {
    if (args[0] == c.name) {
      std::vector<std::string> rest(args.begin() + 1, args.end());
      std::string why;
      if (!sv::cli::TakeStreamChoice(rest, why)) return sv::cli::UsageError(c.name, why);
      const int code = c.fn(rest);
      // Output to a full device or a closed pipe must not pass for success.
      std::cout.flush();
      // The stream is flushed into stdio first, then stdio to the system. ferror also catches a
      // write that failed earlier, when nothing is left for fflush to send.
      const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
      if (failed) {
        sv::cli::Fail("cannot write the output");
        // A command that already failed keeps its own code; only a success is replaced.
        return code == sv::cli::kExitOk ? sv::cli::kExitRejected : code;
      }
      return code;
    }
  }
  sv::cli::Fail("unknown command '" + args[0] + "'");
  PrintUsage();
  return sv::cli::kExitUsage;
}
