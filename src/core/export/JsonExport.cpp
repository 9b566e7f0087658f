#include "export/JsonExport.h"

#include <cctype>
#include <string>

#include "document/PacketScan.h"

namespace sv {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

nlohmann::json SubtreeToJson(const TextTree& tree, TextTree::NodeId id) {
  nlohmann::json node;
  if (tree.IsField(id)) {
    node["name"] = std::string(tree.Name(id));
    node["value"] = std::string(tree.Value(id));
    if (!tree.Meaning(id).empty()) node["meaning"] = std::string(tree.Meaning(id));
    node["bits"] = tree.Width(id) >= 0 ? nlohmann::json(tree.Width(id)) : nlohmann::json(nullptr);
  } else {
    // a caption (a unit, a macroblock, a note)
    node["name"] = std::string(Trim(tree.Text(id)));
    node["value"] = nullptr;
    node["bits"] = nullptr;
  }
  // Where the element's bits are in the file, when the tree knows.
  if (tree.BitPos(id) >= 0) {
    node["bit_offset"] = tree.BitPos(id);
    node["bit_length"] = tree.Bits(id);
  }
  nlohmann::json children = nlohmann::json::array();
  for (TextTree::NodeId c : tree.Children(id)) children.push_back(SubtreeToJson(tree, c));
  node["children"] = std::move(children);
  return node;
}
nlohmann::json TreeToJson(const TextTree& tree) {
  nlohmann::json roots = nlohmann::json::array();
  for (TextTree::NodeId r : tree.Roots()) roots.push_back(SubtreeToJson(tree, r));
  return roots;
}

nlohmann::json PacketToJson(const TPackInfo& pack, std::int64_t length) {
  const RowTexts t = PackRowTexts(pack);
  nlohmann::json row;
  row["offset"] = pack.Offset;
  row["length"] = length;
  row["start_code"] = t[2];
  row["coding_type"] = t[3].empty() ? nlohmann::json(nullptr) : nlohmann::json(t[3]);
  row["frame"] = t[4].empty() ? nlohmann::json(nullptr) : nlohmann::json(std::stoll(t[4]));
  return row;
}

nlohmann::json PictureToJson(const TPictureEntry& e, std::int64_t coded) {
  nlohmann::json j;
  j["coded"] = coded;
  j["display"] = e.display;
  j["offset"] = e.offset;
  j["type"] = std::string(1, PictureTypeLetter(e.type));
  j["size"] = e.Size();
  j["lead"] = e.Lead();
  j["bit_rate"] = static_cast<double>(e.bitRate);
  j["temporal_reference"] = e.temporalReference;
  j["gop_start"] = (e.flags & kPicGopStart) != 0;
  j["closed_gop"] = (e.flags & kPicClosedGop) != 0;
  j["broken_link"] = (e.flags & kPicBrokenLink) != 0;
  j["top_field_first"] = (e.flags & kPicTopFieldFirst) != 0;
  j["repeat_first_field"] = (e.flags & kPicRepeatFirstField) != 0;
  j["structure"] = (e.flags & kPicField) ? ((e.flags & kPicBottomField) ? "bottom field" : "top field") : "frame";
  return j;
}

nlohmann::json SummaryToJson(const TStreamSummary& s) {
  nlohmann::json j;
  j["file_size"] = s.fileSize;
  j["mpeg2"] = s.mpeg2;
  j["width"] = s.width;
  j["height"] = s.height;
  j["display_aspect"] = s.displayAspect;
  j["frame_rate"] = s.frameRate;
  j["profile"] = s.profile;
  j["level"] = s.level;
  j["profile_and_level_indication"] = s.profileAndLevel;
  j["chroma_format"] = s.chroma;
  j["progressive_sequence"] = s.progressiveSequence;
  j["scan"] = s.scan;
  j["pictures_total"] = s.pictures;
  j["pictures_i"] = s.picturesI;
  j["pictures_p"] = s.picturesP;
  j["pictures_b"] = s.picturesB;
  j["field_pictures"] = s.fieldPictures;
  j["repeat_first_field"] = s.repeatFirstField;
  j["gops"] = s.gops;
  j["gops_closed"] = s.closedGops;
  j["gops_open"] = s.gops - s.closedGops;
  j["broken_links"] = s.brokenLinks;
  j["sequence_headers"] = s.sequenceHeaders;
  j["duration"] = s.duration;
  j["nominal_bit_rate"] = s.nominalBitRate;
  j["measured_bit_rate"] = s.measuredBitRate;
  return j;
}

}  // namespace sv

namespace sv {

namespace {
nlohmann::json TimesToJson(const container::TTimeRange& t) {
  nlohmann::json j = {{"count", t.count}};
  if (t.count > 0) {
    j["first"] = t.first;
    j["last"] = t.last;
  }
  return j;
}
}  // namespace

nlohmann::json ContainerToJson(const container::TContainerScan& scan) {
  using container::TContainerKind;
  const bool ts = scan.format.kind == TContainerKind::Transport;
  nlohmann::json j = {{"format", container::FormatName(scan.format.kind)}};
  if (ts) j["packet_size"] = scan.format.packetSize;
  j["file_size"] = scan.fileSize;
  j["packets"] = scan.packets;
  if (ts) {
    j["transport_rate"] = scan.transportRate;
    j["pcr_jitter_ns"] = scan.pcrJitterNs >= 0 ? nlohmann::json(scan.pcrJitterNs) : nlohmann::json(nullptr);
    j["pcr_jitter_from_arrival"] = scan.pcrJitterFromArrival;
    nlohmann::json programs = nlohmann::json::array();
    for (const container::TProgram& p : scan.programs)
      programs.push_back({{"number", p.number}, {"pmt_pid", p.pmtPid}, {"pcr_pid", p.pcrPid}, {"pids", p.pids}});
    j["programs"] = programs;
  } else if (scan.format.kind == TContainerKind::Program) {
    j["mux_rate"] = scan.muxRate;
  }
  nlohmann::json pids = nlohmann::json::array();
  for (const container::TContainerStream& s : scan.streams) {
    nlohmann::json p;
    if (ts) p["pid"] = s.pid;
    if (s.streamId >= 0) p["stream_id"] = s.streamId;
    if (s.subStreamId >= 0) p["substream_id"] = s.subStreamId;
    if (ts) p["stream_type"] = s.streamType;
    p["kind"] = s.kind;
    p["packets"] = s.packets;
    if (ts) {
      p["adaptation_fields"] = s.adaptationFields;
      p["discontinuities"] = s.discontinuities;
      p["duplicates"] = s.duplicates;
      p["transport_errors"] = s.transportErrors;
      p["scrambled"] = s.scrambled;
    }
    p["pes_packets"] = s.pesPackets;
    p["payload_bytes"] = s.payloadBytes;
    p["pts"] = TimesToJson(s.pts);
    p["dts"] = TimesToJson(s.dts);
    if (ts) p["pcr"] = TimesToJson(s.pcr);
    p["bitrate"] = s.bitrate;
    pids.push_back(p);
  }
  j["pids"] = pids;
  nlohmann::json video = nullptr;
  if (ts && scan.videoPid >= 0) video = {{"pid", scan.videoPid}, {"bytes", scan.map.StreamSize()}};
  if (!ts && scan.videoStreamId >= 0) video = {{"stream_id", scan.videoStreamId}, {"bytes", scan.map.StreamSize()}};
  j["video"] = video;
  nlohmann::json problems = nlohmann::json::array();
  for (const container::TContainerProblem& p : scan.problems) {
    nlohmann::json x = {{"severity", p.severity}, {"rule", p.rule}, {"message", p.message}};
    x["packet"] = p.packet;
    x["file_offset"] = p.fileOffset.value;
    if (p.pid >= 0) x["pid"] = p.pid;
    problems.push_back(x);
  }
  j["problems"] = problems;
  j["problems_left_out"] = scan.problemsLeftOut;
  return j;
}

}  // namespace sv
