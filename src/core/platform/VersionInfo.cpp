#include "platform/VersionInfo.h"

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>

#include "platform/Guard.h"

#ifndef SV_VERSION_MAJOR
#error "SV_VERSION_MAJOR/MINOR/PATCH/TWEAK come from the project version"
#endif

namespace sv {
namespace {

// Record layout, all words little-endian:
//   marker (16 bytes)
//   u32 info size  -- the bytes that follow
//   u32 fixed size, fixed information (52 bytes)
//   u32 translation size in bytes, translation words (language | code page << 16)
constexpr std::size_t kMarkerSize = 16;
constexpr std::uint32_t kTranslationUsEnglishAnsi = 0x04E40409u;
constexpr std::size_t kMaxInfoSize = 4096;

constexpr std::size_t kInfoSize = 4 + kFixedFileInfoSize + 4 + 4;
constexpr std::size_t kRecordSize = kMarkerSize + 4 + kInfoSize;

constexpr void PutWord(std::array<unsigned char, kRecordSize>& r, std::size_t at, std::uint32_t v) {
  r[at] = static_cast<unsigned char>(v);
  r[at + 1] = static_cast<unsigned char>(v >> 8);
  r[at + 2] = static_cast<unsigned char>(v >> 16);
  r[at + 3] = static_cast<unsigned char>(v >> 24);
}

// Everything after the marker.
constexpr std::array<unsigned char, kRecordSize> MakeRecordBody(const TPVVersion& v, std::uint32_t flags) {
  std::array<unsigned char, kRecordSize> r{};
  std::size_t at = kMarkerSize;
  PutWord(r, at, kInfoSize), at += 4;
  PutWord(r, at, kFixedFileInfoSize), at += 4;
  const std::uint32_t ms = (static_cast<std::uint32_t>(v.Major) << 16) | (static_cast<std::uint32_t>(v.Minor) & 0xFFFF);
  const std::uint32_t ls =
      (static_cast<std::uint32_t>(v.Release) << 16) | (static_cast<std::uint32_t>(v.Build) & 0xFFFF);
  const std::uint32_t fixed[13] = {kFixedFileInfoSignature,
                                   0x00010000u,
                                   ms,
                                   ls,
                                   ms,
                                   ls,
                                   0x3Fu,
                                   flags,
                                   0x40004u /* NT, 32-bit windows: kept for the layout */,
                                   1u /* application */,
                                   0u,
                                   0u,
                                   0u};
  for (std::uint32_t w : fixed) PutWord(r, at, w), at += 4;
  PutWord(r, at, 4), at += 4;
  PutWord(r, at, kTranslationUsEnglishAnsi);
  return r;
}

// Compile time only, so the marker text exists nowhere but in the record.
consteval std::array<unsigned char, kRecordSize> MakeRecord(const TPVVersion& v, std::uint32_t flags) {
  auto r = MakeRecordBody(v, flags);
  constexpr char marker[kMarkerSize + 1] = "\x89SvVersionRecord";
  for (std::size_t i = 0; i < kMarkerSize; ++i) r[i] = static_cast<unsigned char>(marker[i]);
  return r;
}

constexpr TPVVersion kBuilt{SV_VERSION_MAJOR, SV_VERSION_MINOR, SV_VERSION_PATCH, SV_VERSION_TWEAK};

// The one copy of the record in the executable. Kept by the linker because
// the reader below refers to it; the reader takes the marker from these very
// bytes at run time so that no second copy of it lands in the file. Not const:
// debuggers' data would otherwise carry a second copy of a constant's value.
__attribute__((used)) std::array<unsigned char, kRecordSize> kEmbeddedRecord = MakeRecord(kBuilt, 0);

std::string Marker() {
  const volatile unsigned char* p = kEmbeddedRecord.data();
  std::string m(kMarkerSize, '\0');
  for (std::size_t i = 0; i < kMarkerSize; ++i) m[i] = static_cast<char>(p[i]);
  return m;
}

std::uint32_t GetWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Offset just past the first marker in the file, or -1.
std::int64_t FindMarkerEnd(std::ifstream& in, const std::string& marker) {
  constexpr std::size_t kChunk = 1 << 20;
  std::string window;
  std::int64_t windowStart = 0;
  std::string chunk(kChunk, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    window.append(chunk.data(), got);
    const std::size_t pos = window.find(marker);
    if (pos != std::string::npos) return windowStart + static_cast<std::int64_t>(pos + marker.size());
    // Keep the tail that could begin a marker split across two reads.
    const std::size_t keep = std::min(window.size(), marker.size() - 1);
    windowStart += static_cast<std::int64_t>(window.size() - keep);
    window.erase(0, window.size() - keep);
  }
  return -1;
}

bool ParseInt32(std::string_view text, std::int32_t& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last && first != last;
}

}  // namespace

TVersionInfo::TVersionInfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ENoVersion("No version information");
  const std::int64_t end = FindMarkerEnd(in, Marker());
  if (end < 0) throw ENoVersion("No version information");
  in.clear();
  in.seekg(end);
  std::uint8_t sizeBytes[4];
  if (!in.read(reinterpret_cast<char*>(sizeBytes), 4)) throw ENoVersion("No version information");
  const std::uint32_t size = GetWord(sizeBytes);
  if (size == 0 || size > kMaxInfoSize) throw ENoVersion("No version information");
  FInfoData.resize(size);
  if (!in.read(reinterpret_cast<char*>(FInfoData.data()), size)) throw ENoVersion("No version information");
  FInfoSize = static_cast<std::int32_t>(size);

  // The fixed information.
  if (size < 4) throw EVersion("Error geting fixed version info");
  const std::uint32_t fixedSize = GetWord(FInfoData.data());
  if (fixedSize > size - 4) throw EVersion("Error geting fixed version info");
  if (fixedSize < kFixedFileInfoSize) throw EVersion("Bad fixed version info size");
  std::uint32_t words[13];
  for (std::size_t i = 0; i < 13; ++i) words[i] = GetWord(FInfoData.data() + 4 + 4 * i);
  static_assert(sizeof(TFixedFileInfo) == kFixedFileInfoSize);
  std::memcpy(&FFixedInfo, words, sizeof words);

  // The translation table.
  const std::size_t tAt = 4 + fixedSize;
  if (size - tAt < 4) throw EVersion("Bad translation in version info");
  const std::uint32_t tSize = GetWord(FInfoData.data() + tAt);
  if (tSize == 0 || tSize % 4 != 0 || tSize > size - tAt - 4) throw EVersion("Bad translation in version info");
  FTranslationLength = tSize;
  for (std::size_t i = 0; i < tSize / 4; ++i) FTranslation.push_back(GetWord(FInfoData.data() + tAt + 4 + 4 * i));

  const std::uint32_t f = FFixedInfo.dwFileFlags;
  if (f & kVerFlagDebug) FFlags.emplace_back("DEBUG");
  if (f & kVerFlagPatched) FFlags.emplace_back("PATCHED");
  if (f & kVerFlagPrerelease) FFlags.emplace_back("PRERELEASE");
  if (f & kVerFlagPrivateBuild) FFlags.emplace_back("PRIVATEBUILD");
  if (f & kVerFlagSpecialBuild) FFlags.emplace_back("SPECIALBUILD");
}

bool PVVersionHigher(const TPVVersion& a, const TPVVersion& b) {
  const std::int32_t av[4] = {a.Major, a.Minor, a.Release, a.Build};
  const std::int32_t bv[4] = {b.Major, b.Minor, b.Release, b.Build};
  for (int i = 0; i < 4; ++i)
    if (av[i] != bv[i]) return av[i] > bv[i];
  return false;
}

bool GetPVFileVersion(const std::string& path, TPVVersion& version) {
  return Guarded("GetPVFileVersion", false, [&] {
    TVersionInfo info(path);
    const TFixedFileInfo& fi = info.FixedInfo();
    version.Major = static_cast<std::int32_t>(fi.dwFileVersionMS >> 16);
    version.Minor = static_cast<std::int32_t>(fi.dwFileVersionMS & 0xFFFF);
    version.Release = static_cast<std::int32_t>(fi.dwFileVersionLS >> 16);
    version.Build = static_cast<std::int32_t>(fi.dwFileVersionLS & 0xFFFF);
    return true;
  });
}

bool GetPVUpdateInternetFile(std::string_view fileText, const std::string& name, TPVVersion& version) {
  return Guarded("GetPVUpdateInternetFile", false, [&] {
    if (name.empty()) throw OperationFailed();
    std::string_view text = fileText.substr(0, std::min(fileText.size(), kPVVersionFileLimit));
    text = text.substr(0, text.find('\0'));
    for (;;) {
      const std::size_t eol = text.find("\r\n");
      const std::string_view line = text.substr(0, eol);
      text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
      if (line.empty()) return false;  // an empty line (or the end) ends the file
      if (line.find(name) == std::string_view::npos) continue;

      std::string_view rest = line;
      if (const std::size_t semi = rest.find(';'); semi != std::string_view::npos) rest.remove_prefix(semi + 1);
      const std::string_view ver = rest.substr(0, rest.find(';'));
      std::int32_t parts[4];
      std::string_view tail = ver;
      for (int i = 0; i < 4; ++i) {
        const std::size_t dot = i < 3 ? tail.find('.') : std::string_view::npos;
        if (i < 3 && dot == std::string_view::npos) throw OperationFailed();  // fewer than four numbers
        if (!ParseInt32(tail.substr(0, dot), parts[i])) throw OperationFailed();
        if (i < 3) tail.remove_prefix(dot + 1);
      }
      version = TPVVersion{parts[0], parts[1], parts[2], parts[3]};
      return true;
    }
  });
}

bool NeedToPVUpdate(const std::string& exePath, std::string_view fileText) {
  return Guarded("NeedToPVUpdate", false, [&] {
    const std::size_t slash = exePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
    TPVVersion server, local;
    if (!GetPVUpdateInternetFile(fileText, name, server)) return false;
    if (!GetPVFileVersion(exePath, local)) return false;
    return PVVersionHigher(server, local);
  });
}

std::vector<std::uint8_t> BuildVersionRecord(const TPVVersion& version, std::uint32_t fileFlags) {
  const auto r = MakeRecordBody(version, fileFlags);
  std::vector<std::uint8_t> out(r.begin(), r.end());
  const std::string m = Marker();
  std::memcpy(out.data(), m.data(), kMarkerSize);
  return out;
}

TPVVersion BuiltVersion() { return kBuilt; }

}  // namespace sv
