#pragma once
// strandview-cli: each subcommand lives in its own cmd_*.cpp and registers
// itself with a static CliCommand, so commands can be added without touching
// main.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRejected = 1;  // file not accepted, missing, unreadable, bad offset
inline constexpr int kExitUsage = 2;

using CommandFn = int (*)(const std::vector<std::string>& args);

struct CliCommand {
  CliCommand(const char* name, const char* usage, CommandFn fn);
};

struct CommandEntry {
  const char* name;
  const char* usage;
  CommandFn fn;
};
const std::vector<CommandEntry>& Commands();

// Decimal or 0x-hexadecimal, non-negative; nullopt when malformed.
std::optional<std::int64_t> ParseOffset(const std::string& text);

// Removes every flag from args; true when there was one.
bool TakeFlag(std::vector<std::string>& args, const char* flag);

// The video to open in a transport or program stream: --pid N or
// --stream-id N, taken from any command's arguments before it runs.
struct TCliStreamChoice {
  int pid = -1;
  int streamId = -1;
};
TCliStreamChoice& StreamChoice();
// Removes --pid N and --stream-id N from args into StreamChoice(); false
// with why set when a value is missing or out of range.
bool TakeStreamChoice(std::vector<std::string>& args, std::string& why);

// Writes "strandview-cli: <message>" to stderr.
void Fail(const std::string& message);

// Usage error for one command: prints its usage line and gives kExitUsage.
int UsageError(const char* name, const std::string& why);

}  // namespace sv::cli

#include "container/StreamSource.h"

namespace sv::cli {
// Opens path as a stream file and checks that offset lies inside it. On
// failure the reason is on stderr and the result is false (exit kExitRejected).
bool OpenStreamAt(const std::string& path, std::int64_t offset, const std::string& offsetText, sv::TStreamSource& file);
// The same, and a picture start code must begin at offset.
bool OpenPictureAt(const std::string& path, std::int64_t offset, const std::string& offsetText, sv::TStreamSource& file);
}  // namespace sv::cli
