// strandview-cli macroblocks FILE OFFSET [--json]: the per-macroblock table
// of the picture at OFFSET, from the slice walk: address, place, type,
// quantiser scale, motion vectors and bits (skipped macroblocks included).
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "document/PacketIndex.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace {

// Turns the recorded macroblocks of one picture into a table, as tab-separated text or JSON.
// ReadMacroblocks walks the picture's slices and fills the recorder, and the rows are then built
// from its list in the order it holds them. TypeText and Vectors supply the two derived columns
// for both forms. The whole output is collected in one string and written at the end, so a picture
// that cannot be read prints no rows.
std::string TypeText(const sv::TMacroblockInfo& m) {
  // The order of the tests matters: a skipped macroblock is named so whatever its other flags say.
  if (m.skipped) return "skipped";
  if (m.intra) return "intra";
  std::string t = m.forward && m.backward ? "bidirectional" : m.backward ? "backward" : "forward";
  // Replaces the "forward" that the line above gives when neither direction is set.
  if (!m.forward && !m.backward) t = "no_mc";
  return t;
}

// Lists the forward vectors first and then the backward ones, each direction with vectorCount
// entries. One forward and one backward vector give "F0(3,-2) B0(1,0)" as text. With nothing to
// list the result is "[]" in JSON and "-" in text, so the text column is never blank.
std::string Vectors(const sv::TMacroblockInfo& m, bool json) {
  std::string s = json ? "[" : "";
  bool first = true;
  for (int dir = 0; dir < 2; ++dir) {
    // Forward vectors are also listed without the forward flag: for a non-intra macroblock with no
    // direction set, and for an intra one that has vectors, as MPEG-2's concealment vectors allow.
    // Backward ones need their flag.
    const bool used = dir == 0 ? (m.forward || (!m.intra && !m.backward) || (m.intra && m.vectorCount > 0)) : m.backward;
    if (!used || m.vectorCount == 0) continue;
    // The indices of vector are the vector's number, the direction (0 forward, 1 backward) and the
    // component (0 for x, 1 for y).
    for (int r = 0; r < m.vectorCount; ++r) {
      if (json) {
        // field_select appears only with field vectors, and only in JSON. The inner Format's
        // temporary string lives until the whole expression ends, so its c_str() stays valid for
        // the outer call.
        s += sv::Format("%s{\"direction\": \"%s\", \"r\": %d, \"x\": %d, \"y\": %d%s}", first ? "" : ", ",
                        dir == 0 ? "forward" : "backward", r, m.vector[r][dir][0], m.vector[r][dir][1],
                        m.fieldVectors ? sv::Format(", \"field_select\": %d", m.fieldSelect[r][dir]).c_str() : "");
      } else {
        s += sv::Format("%s%c%d(%d,%d)", first ? "" : " ", dir == 0 ? 'F' : 'B', r, m.vector[r][dir][0],
                        m.vector[r][dir][1]);
      }
      // Shared by both directions, so a separator also falls between the last forward and the
      // first backward vector.
      first = false;
    }
  }
  return json ? s + "]" : (s.empty() ? "-" : s);
}

int Macroblocks(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 2) return UsageError("macroblocks", args.size() < 2 ? "missing FILE or OFFSET" : "too many arguments");
  const auto offset = ParseOffset(args[1]);
  if (!offset) return UsageError("macroblocks", "bad offset '" + args[1] + "'");
  sv::TStreamSource file;
  if (!OpenPictureAt(args[0], *offset, args[1], file)) return kExitRejected;
  const sv::TPacketIndex packets(file);
  sv::TMacroblockRecorder recorder;
  switch (sv::ReadMacroblocks(packets, *offset, recorder)) {
    case sv::SliceDetailsResult::Decoded: break;
    case sv::SliceDetailsResult::NoSequenceHeader:
      Fail("no sequence header before the picture at offset " + args[1]);
      return kExitRejected;
    default: Fail("the picture at offset " + args[1] + " could not be read"); return kExitRejected;
  }
  const auto& mbs = recorder.Macroblocks();
  // A successful walk can still record nothing; that is reported as an error, not as an empty
  // table.
  if (mbs.empty()) {
    Fail("the picture at offset " + args[1] + " has no macroblock (not an I, P or B picture, or damaged)");
    return kExitRejected;
  }
  std::string out = json ? "{\"width_in_macroblocks\": " + std::to_string(recorder.WidthInMacroblocks()) +
                               ", \"macroblocks\": ["
                         : "address\tx\ty\ttype\tquantiser_scale\tdct_type\tmotion_vectors\tbit_offset\tbit_length\n";
  bool first = true;
  for (const sv::TMacroblockInfo& m : mbs) {
    if (json) {
      out += first ? "\n  " : ",\n  ";
      out += sv::Format(
          "{\"address\": %d, \"x\": %d, \"y\": %d, \"slice\": %d, \"type\": \"%s\", \"intra\": %s, \"skipped\": %s, "
          "\"pattern\": %s, \"quant\": %s, \"forward\": %s, \"backward\": %s, \"quantiser_scale\": %d, "
          "\"dct_type\": %d, \"motion_type\": %d, \"motion_vectors\": %s, \"bit_offset\": %lld, \"bit_length\": %lld}",
          m.address, m.x, m.y, m.slice, TypeText(m).c_str(), m.intra ? "true" : "false", m.skipped ? "true" : "false",
          m.pattern ? "true" : "false", m.quant ? "true" : "false", m.forward ? "true" : "false",
          m.backward ? "true" : "false", m.quantiserScale, m.dctType, m.motionType, Vectors(m, true).c_str(),
          static_cast<long long>(m.bitOffset), static_cast<long long>(m.bitLength));
    } else {
      out += sv::Format("%d\t%d\t%d\t%s\t%d\t%d\t%s\t%lld\t%lld\n", m.address, m.x, m.y, TypeText(m).c_str(),
                        m.quantiserScale, m.dctType, Vectors(m, false).c_str(), static_cast<long long>(m.bitOffset),
                        static_cast<long long>(m.bitLength));
    }
    first = false;
  }
  // The list is not empty here, so the closing bracket always follows a row.
  if (json) out += "\n]}\n";
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? kExitOk : kExitRejected;
}

sv::cli::CliCommand reg("macroblocks", "macroblocks FILE OFFSET [--json]", &Macroblocks);

}  // namespace
