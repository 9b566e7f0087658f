#pragma once
// The rules a stream's syntax can break, found by the one header syntax
// (through the header tree's context, whose field nodes already say where a
// value is reserved, forbidden or not what it must be) and the one slice
// walk (through the macroblock recorder), plus the rules of the picture
// order the picture table shows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sv {

class TByteSource;
struct TPictureEntry;
struct TStreamSummary;
struct TCheckProblem;
struct TMacroblockInfo;
// A walked picture (coded index) and its macroblocks.
using TPictureMacroblocksFn = std::function<void(std::size_t picture, const std::vector<TMacroblockInfo>& macroblocks)>;

// Where an element of the picture header before its coding-type-dependent
// part lies, in bits from its start code (from the header syntax: no value
// before these elements moves them); -1 for other names.
std::int64_t PictureHeaderPlace(const char* name, int* width);

// temporal_reference within each group (each frame once, counting from 0)
// and field pictures in pairs of opposite parity. cutOff: the file ends
// inside its last picture, so its last group's numbering is not held to
// have every frame.
std::vector<TCheckProblem> CheckPictureOrder(const std::vector<TPictureEntry>& table, bool cutOff = false);

// Every header unit and slice of every picture, in coded order: marker and
// fixed bits, reserved and forbidden values, units cut short, the picture
// coding extension's flags against the sequence, f_code against the level,
// slice damage, rows without a slice, macroblocks outside their slice's row,
// covered twice or not at all, quantiser_scale_code 0, forward prediction in
// a closed group's leading B pictures, data after a sequence_end_code, and
// the zero stuffing before start codes (information).
// found (optional) sees each problem as the walk meets it; eachPicture
// (optional) each walked picture's macroblocks, for figures taken from the
// same walk.
std::vector<TCheckProblem> CheckSyntax(const TByteSource& file, const TStreamSummary& summary,
                                       const std::vector<TPictureEntry>& table,
                                       const std::function<bool(std::size_t)>& progress = {},
                                       const std::function<void(const TCheckProblem&)>& found = {},
                                       const TPictureMacroblocksFn& eachPicture = {});

}  // namespace sv
