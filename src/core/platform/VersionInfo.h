#pragma once
// The program's version record and the update-check logic.
//
// The record is embedded in every executable that links this library (see
// VersionInfo.cpp) and is read back from the executable file, so the version a
// file reports is the version it was built as, not the version of whoever
// reads it. The HTTP fetch of the server's version file is the GUI's job; the
// functions here work on the text it received.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The record is missing from the file (or the file cannot be read).
class ENoVersion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The record is there but damaged.
class EVersion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fixed part of a version record, laid out like the classic fixed file
// information block (13 little-endian 32-bit words, 52 bytes).
struct TFixedFileInfo {
  std::uint32_t dwSignature = 0;
  std::uint32_t dwStrucVersion = 0;
  std::uint32_t dwFileVersionMS = 0;
  std::uint32_t dwFileVersionLS = 0;
  std::uint32_t dwProductVersionMS = 0;
  std::uint32_t dwProductVersionLS = 0;
  std::uint32_t dwFileFlagsMask = 0;
  std::uint32_t dwFileFlags = 0;
  std::uint32_t dwFileOS = 0;
  std::uint32_t dwFileType = 0;
  std::uint32_t dwFileSubtype = 0;
  std::uint32_t dwFileDateMS = 0;
  std::uint32_t dwFileDateLS = 0;
};
inline constexpr std::size_t kFixedFileInfoSize = 52;
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// File flags of the fixed information.
inline constexpr std::uint32_t kVerFlagDebug = 0x1;
inline constexpr std::uint32_t kVerFlagPrerelease = 0x2;
inline constexpr std::uint32_t kVerFlagPatched = 0x4;
inline constexpr std::uint32_t kVerFlagPrivateBuild = 0x8;
inline constexpr std::uint32_t kVerFlagSpecialBuild = 0x20;

// The version record of the executable at a path.
class TVersionInfo {
 public:
  // Raises ENoVersion "No version information" when the file holds no record,
  // EVersion when the record is damaged.
  explicit TVersionInfo(const std::string& path);

  const TFixedFileInfo& FixedInfo() const { return FFixedInfo; }
  std::uint32_t Translation(std::size_t i) const { return FTranslation.at(i); }
  std::uint32_t TranslationLength() const { return FTranslationLength; }
  // Names of the set file flags: DEBUG, PATCHED, PRERELEASE, PRIVATEBUILD, SPECIALBUILD.
  const std::vector<std::string>& Flags() const { return FFlags; }
  std::int32_t InfoSize() const { return FInfoSize; }

 private:
  std::int32_t FInfoSize = 0;
  std::vector<std::uint8_t> FInfoData;
  TFixedFileInfo FFixedInfo;
  std::vector<std::uint32_t> FTranslation;
  std::uint32_t FTranslationLength = 0;
  std::vector<std::string> FFlags;
};

// Version quadruple, compared number by number.
struct TPVVersion {
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Release = 0;
  std::int32_t Build = 0;
  friend bool operator==(const TPVVersion&, const TPVVersion&) = default;
};

// True when a is a higher version than b (first differing number decides).
bool PVVersionHigher(const TPVVersion& a, const TPVVersion& b);

// The local version of the executable at path; false (and a debug line) when
// it has no readable record.
bool GetPVFileVersion(const std::string& path, TPVVersion& version);

// How much of the server's answer is looked at.
inline constexpr std::size_t kPVVersionFileLimit = 10240;

// Finds the version offered for the program file name in the server's version
// file text (only its first 10,240 bytes, up to the first zero byte, lines
// separated by CR LF, an empty line ends it). False when there is no usable
// line.
bool GetPVUpdateInternetFile(std::string_view fileText, const std::string& name, TPVVersion& version);

// True when the version file text offers a version higher than the record of
// the executable at exePath; the program name is the executable's file name.
bool NeedToPVUpdate(const std::string& exePath, std::string_view fileText);

// The bytes of a version record as it is embedded (marker included), for
// building files that carry a record.
std::vector<std::uint8_t> BuildVersionRecord(const TPVVersion& version, std::uint32_t fileFlags);

// The version this program was built as.
TPVVersion BuiltVersion();

}  // namespace sv
