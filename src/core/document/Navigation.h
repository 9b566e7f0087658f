#pragma once
// Where Go To and the next/previous commands land: a packet offset found by
// one scan of the packets (memory speed), never by holding the file.
#include <cstdint>
#include <optional>
#include <string>

namespace sv {

class TByteSource;

// What the user typed into Go To: an offset ("123456", "0x3A7CF"), a
// picture number ("#5000", counting pictures in stream order from 0) or a
// time ("12.5s", "1:02.5", "0:01:02"). nullopt when it is none of these.
struct TGoToTarget {
  enum class Kind { Offset, Picture, Time } kind = Kind::Offset;
  std::int64_t value = 0;  // bytes or picture number
  double seconds = 0;      // for Time
};
std::optional<TGoToTarget> ParseGoTo(const std::string& text);

// The packet offset a target lands on: the packet that holds an offset (the
// first packet for a byte before it), the picture packet of a number, the
// picture displayed at a time. -1 when there is none.
std::int64_t FindGoToTarget(const TByteSource& file, const TGoToTarget& target);

// For a picture number: the number of the picture it lands on, counting
// picture packets in stream order from 0. -1 otherwise.
std::int64_t WantedPicture(const TByteSource& file, const TGoToTarget& target);
// For a time: the position in display order shown then (time x the frame
// rate of the first sequence header, as the status bar's times are). -1
// otherwise or without a rate.
std::int64_t WantedDisplay(const TByteSource& file, const TGoToTarget& target);

enum class TJumpKind { IPicture, GroupOfPictures };
// The next such packet after from, or the last one before it. -1 if none.
std::int64_t FindNextPacket(const TByteSource& file, std::int64_t from, TJumpKind kind);
std::int64_t FindPreviousPacket(const TByteSource& file, std::int64_t from, TJumpKind kind);

}  // namespace sv
