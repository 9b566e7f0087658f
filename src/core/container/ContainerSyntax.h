#pragma once
// The container syntax of ISO/IEC 13818-1: the transport packet header and
// its adaptation field, the PES packet header (and the MPEG-1 system form
// met in .mpg files), the pack and system headers of a program stream and
// the program association and map sections, each element named once with
// its width, walked with the same context contract as the video headers
// (HeaderSyntax.h) plus:
//   skip(bytes, name)   bytes the syntax passes over as a whole (stuffing,
//                       a descriptor's body), shown where a context shows them
// Timestamps of 33 bits are written as the standard writes them: in parts
// between marker bits; the records give the whole value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sv::container {

inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr int kTsPacket = 188;
inline constexpr int kPatPid = 0x0000;
inline constexpr int kNullPid = 0x1FFF;

inline constexpr std::uint32_t kPackStartCode = 0x000001BA;
inline constexpr std::uint32_t kSystemHeaderStartCode = 0x000001BB;
inline constexpr std::uint32_t kProgramEndCode = 0x000001B9;
inline constexpr int kProgramStreamMap = 0xBC;
inline constexpr int kPrivateStream1 = 0xBD;
inline constexpr int kPaddingStream = 0xBE;
inline constexpr int kPrivateStream2 = 0xBF;

// What the standard calls a value ("" when it names none).
std::string StreamTypeMeaning(std::uint32_t v);
std::string StreamIdMeaning(std::uint32_t v);
std::string TableIdMeaning(std::uint32_t v);
std::string DescriptorTagMeaning(std::uint32_t v);
std::string AdaptationFieldControlMeaning(std::uint32_t v);
std::string PtsDtsFlagsMeaning(std::uint32_t v);

inline bool IsVideoStreamType(int t) { return t == 0x01 || t == 0x02; }
inline bool IsVideoStreamId(int id) { return id >= 0xE0 && id <= 0xEF; }
// Stream ids whose PES packets have no optional header (2.4.3.7).
inline bool HasNoPesHeader(int id) {
  return id == kProgramStreamMap || id == kPaddingStream || id == kPrivateStream2 || id == 0xF0 || id == 0xF1 ||
         id == 0xFF || id == 0xF2 || id == 0xF8;
}

// A 33-bit timestamp in the three parts the syntax carries.
struct TTimestamp {
  std::uint32_t prefix = 0, hi = 0, mid = 0, lo = 0;  // [32..30], [29..15], [14..0]
  std::uint32_t marker1 = 0, marker2 = 0, marker3 = 0;
  std::int64_t Value() const {
    return (static_cast<std::int64_t>(hi) << 30) | (static_cast<std::int64_t>(mid) << 15) | lo;
  }
};

template <class C>
void timestamp(C& c, TTimestamp& t, const char* hi, const char* mid, const char* lo) {
  c.u(3, hi, t.hi);
  c.marker("marker_bit", t.marker1);
  c.u(15, mid, t.mid);
  c.marker("marker_bit", t.marker2);
  c.u(15, lo, t.lo);
  c.marker("marker_bit", t.marker3);
}

struct TTransportPacketHeader {
  std::uint32_t sync_byte = 0, transport_error_indicator = 0, payload_unit_start_indicator = 0,
                transport_priority = 0, PID = 0, transport_scrambling_control = 0, adaptation_field_control = 0,
                continuity_counter = 0;
  bool HasAdaptation() const { return (adaptation_field_control & 2) != 0; }
  bool HasPayload() const { return (adaptation_field_control & 1) != 0; }
};

template <class C>
void transport_packet_header(C& c, TTransportPacketHeader& x) {
  c.begin("transport_packet");
  c.u(8, "sync_byte", x.sync_byte);
  c.u(1, "transport_error_indicator", x.transport_error_indicator);
  c.u(1, "payload_unit_start_indicator", x.payload_unit_start_indicator);
  c.u(1, "transport_priority", x.transport_priority);
  c.u(13, "PID", x.PID);
  c.u(2, "transport_scrambling_control", x.transport_scrambling_control);
  c.u(2, "adaptation_field_control", x.adaptation_field_control, AdaptationFieldControlMeaning);
  c.u(4, "continuity_counter", x.continuity_counter);
  c.end();
}

// A program clock reference: a 33-bit base at 90 kHz and a 9-bit extension.
struct TClockReference {
  std::uint32_t base_hi = 0, base_lo = 0, reserved = 0, extension = 0;  // base [32..1], [0]
  std::int64_t Base() const { return (static_cast<std::int64_t>(base_hi) << 1) | base_lo; }
  std::int64_t Value27MHz() const { return Base() * 300 + extension; }
};

template <class C>
void clock_reference(C& c, TClockReference& x, const char* base_hi, const char* base_lo, const char* extension) {
  c.u(32, base_hi, x.base_hi);
  c.u(1, base_lo, x.base_lo);
  c.u(6, "reserved", x.reserved);
  c.u(9, extension, x.extension);
}

struct TAdaptationField {
  std::uint32_t adaptation_field_length = 0, discontinuity_indicator = 0, random_access_indicator = 0,
                elementary_stream_priority_indicator = 0, PCR_flag = 0, OPCR_flag = 0, splicing_point_flag = 0,
                transport_private_data_flag = 0, adaptation_field_extension_flag = 0;
  TClockReference pcr, opcr;
  std::int32_t splice_countdown = 0;
  std::uint32_t transport_private_data_length = 0, adaptation_field_extension_length = 0;
  // The flags' fields take more bytes than the length gives.
  bool overrun = false;
};

template <class C>
void adaptation_field(C& c, TAdaptationField& x) {
  c.begin("adaptation_field");
  c.u(8, "adaptation_field_length", x.adaptation_field_length);
  if (x.adaptation_field_length > 0) {
    c.u(1, "discontinuity_indicator", x.discontinuity_indicator);
    c.u(1, "random_access_indicator", x.random_access_indicator);
    c.u(1, "elementary_stream_priority_indicator", x.elementary_stream_priority_indicator);
    c.u(1, "PCR_flag", x.PCR_flag);
    c.u(1, "OPCR_flag", x.OPCR_flag);
    c.u(1, "splicing_point_flag", x.splicing_point_flag);
    c.u(1, "transport_private_data_flag", x.transport_private_data_flag);
    c.u(1, "adaptation_field_extension_flag", x.adaptation_field_extension_flag);
    std::int64_t left = static_cast<std::int64_t>(x.adaptation_field_length) - 1;
    if (x.PCR_flag == 1 && left >= 6) {
      clock_reference(c, x.pcr, "program_clock_reference_base[32..1]", "program_clock_reference_base[0]",
                      "program_clock_reference_extension");
      left -= 6;
    } else if (x.PCR_flag == 1) {
      x.overrun = true;
    }
    if (x.OPCR_flag == 1 && left >= 6) {
      clock_reference(c, x.opcr, "original_program_clock_reference_base[32..1]",
                      "original_program_clock_reference_base[0]", "original_program_clock_reference_extension");
      left -= 6;
    } else if (x.OPCR_flag == 1) {
      x.overrun = true;
    }
    if (x.splicing_point_flag == 1 && left >= 1) {
      c.s(8, "splice_countdown", x.splice_countdown);
      left -= 1;
    }
    if (x.transport_private_data_flag == 1 && left >= 1) {
      c.u(8, "transport_private_data_length", x.transport_private_data_length);
      left -= 1;
      const std::int64_t n = std::min<std::int64_t>(x.transport_private_data_length, left);
      if (n < x.transport_private_data_length) x.overrun = true;
      c.skip(n, "private_data_byte");
      left -= n;
    }
    if (x.adaptation_field_extension_flag == 1 && left >= 1) {
      c.u(8, "adaptation_field_extension_length", x.adaptation_field_extension_length);
      left -= 1;
      const std::int64_t n = std::min<std::int64_t>(x.adaptation_field_extension_length, left);
      if (n < x.adaptation_field_extension_length) x.overrun = true;
      c.skip(n, "adaptation_field_extension");
      left -= n;
    }
    if (left > 0) c.skip(left, "stuffing_byte");
  }
  c.end();
}

// The PES packet header: the MPEG-2 form (2.4.3.7), or the MPEG-1 system
// form (ISO/IEC 11172-1, 2.4.3.3) when the byte after the length does not
// begin with '10'.
struct TPesHeader {
  std::uint32_t packet_start_code_prefix = 0, stream_id = 0, PES_packet_length = 0;
  // MPEG-2 form
  std::uint32_t marker_bits = 0, PES_scrambling_control = 0, PES_priority = 0, data_alignment_indicator = 0,
                copyright = 0, original_or_copy = 0, PTS_DTS_flags = 0, ESCR_flag = 0, ES_rate_flag = 0,
                DSM_trick_mode_flag = 0, additional_copy_info_flag = 0, PES_CRC_flag = 0, PES_extension_flag = 0,
                PES_header_data_length = 0;
  TTimestamp pts, dts;
  std::uint32_t escr_reserved = 0, escr_hi = 0, escr_mid = 0, escr_lo = 0, escr_extension = 0;
  std::uint32_t ES_rate = 0;
  std::uint32_t markers[6] = {};
  // MPEG-1 form
  bool mpeg1 = false;
  std::uint32_t stuffing = 0, std_marker = 0, STD_buffer_scale = 0, STD_buffer_size = 0, mpeg1_end = 0;
  // Where the payload begins, in bytes from the start code (set by the walk).
  std::int64_t headerBytes = 6;
  bool HasPts() const { return (PTS_DTS_flags & 2) != 0; }
  bool HasDts() const { return PTS_DTS_flags == 3; }
};

template <class C>
void pes_header(C& c, TPesHeader& x) {
  c.begin("PES_packet");
  c.u(24, "packet_start_code_prefix", x.packet_start_code_prefix);
  c.u(8, "stream_id", x.stream_id, StreamIdMeaning);
  c.u(16, "PES_packet_length", x.PES_packet_length);
  x.headerBytes = 6;
  if (HasNoPesHeader(static_cast<int>(x.stream_id))) {
    c.end();
    return;
  }
  if (c.next(2) == 2) {
    c.u(2, "'10'", x.marker_bits);
    c.u(2, "PES_scrambling_control", x.PES_scrambling_control);
    c.u(1, "PES_priority", x.PES_priority);
    c.u(1, "data_alignment_indicator", x.data_alignment_indicator);
    c.u(1, "copyright", x.copyright);
    c.u(1, "original_or_copy", x.original_or_copy);
    c.u(2, "PTS_DTS_flags", x.PTS_DTS_flags, PtsDtsFlagsMeaning);
    c.u(1, "ESCR_flag", x.ESCR_flag);
    c.u(1, "ES_rate_flag", x.ES_rate_flag);
    c.u(1, "DSM_trick_mode_flag", x.DSM_trick_mode_flag);
    c.u(1, "additional_copy_info_flag", x.additional_copy_info_flag);
    c.u(1, "PES_CRC_flag", x.PES_CRC_flag);
    c.u(1, "PES_extension_flag", x.PES_extension_flag);
    c.u(8, "PES_header_data_length", x.PES_header_data_length);
    std::int64_t used = 0;
    if (x.PTS_DTS_flags >= 2) {
      c.u(4, x.PTS_DTS_flags == 3 ? "'0011'" : "'0010'", x.pts.prefix);
      timestamp(c, x.pts, "PTS[32..30]", "PTS[29..15]", "PTS[14..0]");
      used += 5;
    }
    if (x.PTS_DTS_flags == 3) {
      c.u(4, "'0001'", x.dts.prefix);
      timestamp(c, x.dts, "DTS[32..30]", "DTS[29..15]", "DTS[14..0]");
      used += 5;
    }
    if (x.ESCR_flag == 1) {
      c.u(2, "reserved", x.escr_reserved);
      c.u(3, "ESCR_base[32..30]", x.escr_hi);
      c.marker("marker_bit", x.markers[0]);
      c.u(15, "ESCR_base[29..15]", x.escr_mid);
      c.marker("marker_bit", x.markers[1]);
      c.u(15, "ESCR_base[14..0]", x.escr_lo);
      c.marker("marker_bit", x.markers[2]);
      c.u(9, "ESCR_extension", x.escr_extension);
      c.marker("marker_bit", x.markers[3]);
      used += 6;
    }
    if (x.ES_rate_flag == 1) {
      c.marker("marker_bit", x.markers[4]);
      c.u(22, "ES_rate", x.ES_rate);
      c.marker("marker_bit", x.markers[5]);
      used += 3;
    }
    // The trick mode, copy info, CRC, extension and stuffing bytes: what
    // the header data length leaves.
    const std::int64_t rest = static_cast<std::int64_t>(x.PES_header_data_length) - used;
    if (rest > 0) c.skip(rest, "PES_header_data");
    x.headerBytes = 9 + static_cast<std::int64_t>(x.PES_header_data_length);
  } else {
    x.mpeg1 = true;
    std::int64_t n = 6;
    // At most 16 stuffing bytes; a longer run is not this form.
    while (c.ok() && c.next(8) == 0xFF && x.stuffing < 16) {
      std::uint32_t b = 0;
      c.u(8, "stuffing_byte", b);
      ++x.stuffing;
      ++n;
    }
    if (c.next(2) == 1) {
      c.u(2, "'01'", x.std_marker);
      c.u(1, "STD_buffer_scale", x.STD_buffer_scale);
      c.u(13, "STD_buffer_size", x.STD_buffer_size);
      n += 2;
    }
    const std::uint32_t form = c.next(4);
    if (form == 2 || form == 3) {
      x.PTS_DTS_flags = form == 3 ? 3 : 2;
      c.u(4, form == 3 ? "'0011'" : "'0010'", x.pts.prefix);
      timestamp(c, x.pts, "PTS[32..30]", "PTS[29..15]", "PTS[14..0]");
      n += 5;
      if (form == 3) {
        c.u(4, "'0001'", x.dts.prefix);
        timestamp(c, x.dts, "DTS[32..30]", "DTS[29..15]", "DTS[14..0]");
        n += 5;
      }
    } else {
      c.u(8, "'00001111'", x.mpeg1_end);
      n += 1;
    }
    x.headerBytes = n;
  }
  c.end();
}

struct TPackHeader {
  std::uint32_t pack_start_code = 0, marker_bits = 0;
  TTimestamp scr;
  std::uint32_t scr_extension = 0, program_mux_rate = 0, reserved = 0, pack_stuffing_length = 0;
  std::uint32_t markers[4] = {};
  bool mpeg1 = false;
  std::int64_t bytes = 0;  // the header's length (set by the walk)
  // The system clock reference in 27 MHz units.
  std::int64_t Scr27MHz() const { return scr.Value() * 300 + scr_extension; }
};

template <class C>
void pack_header(C& c, TPackHeader& x) {
  c.begin("pack_header");
  c.u(32, "pack_start_code", x.pack_start_code);
  if (c.next(2) == 1) {
    c.u(2, "'01'", x.marker_bits);
    timestamp(c, x.scr, "system_clock_reference_base[32..30]", "system_clock_reference_base[29..15]",
              "system_clock_reference_base[14..0]");
    c.u(9, "system_clock_reference_extension", x.scr_extension);
    c.marker("marker_bit", x.markers[0]);
    c.u(22, "program_mux_rate", x.program_mux_rate);
    c.marker("marker_bit", x.markers[1]);
    c.marker("marker_bit", x.markers[2]);
    c.u(5, "reserved", x.reserved);
    c.u(3, "pack_stuffing_length", x.pack_stuffing_length);
    if (x.pack_stuffing_length > 0) c.skip(x.pack_stuffing_length, "stuffing_byte");
    x.bytes = 14 + static_cast<std::int64_t>(x.pack_stuffing_length);
  } else {
    x.mpeg1 = true;
    c.u(4, "'0010'", x.marker_bits);
    timestamp(c, x.scr, "system_clock_reference[32..30]", "system_clock_reference[29..15]",
              "system_clock_reference[14..0]");
    c.marker("marker_bit", x.markers[0]);
    c.u(22, "mux_rate", x.program_mux_rate);
    c.marker("marker_bit", x.markers[1]);
    x.bytes = 12;
  }
  c.end();
}

struct TSystemStreamBound {
  std::uint32_t stream_id = 0, fixed = 0, P_STD_buffer_bound_scale = 0, P_STD_buffer_size_bound = 0;
};

struct TSystemHeader {
  std::uint32_t system_header_start_code = 0, header_length = 0, rate_bound = 0, audio_bound = 0, fixed_flag = 0,
                CSPS_flag = 0, system_audio_lock_flag = 0, system_video_lock_flag = 0, video_bound = 0,
                packet_rate_restriction_flag = 0, reserved_bits = 0;
  std::uint32_t markers[3] = {};
  std::vector<TSystemStreamBound> streams;
};

template <class C>
void system_header(C& c, TSystemHeader& x) {
  c.begin("system_header");
  c.u(32, "system_header_start_code", x.system_header_start_code);
  c.u(16, "header_length", x.header_length);
  c.marker("marker_bit", x.markers[0]);
  c.u(22, "rate_bound", x.rate_bound);
  c.marker("marker_bit", x.markers[1]);
  c.u(6, "audio_bound", x.audio_bound);
  c.u(1, "fixed_flag", x.fixed_flag);
  c.u(1, "CSPS_flag", x.CSPS_flag);
  c.u(1, "system_audio_lock_flag", x.system_audio_lock_flag);
  c.u(1, "system_video_lock_flag", x.system_video_lock_flag);
  c.marker("marker_bit", x.markers[2]);
  c.u(5, "video_bound", x.video_bound);
  c.u(1, "packet_rate_restriction_flag", x.packet_rate_restriction_flag);
  c.u(7, "reserved_bits", x.reserved_bits);
  // Three bytes a stream, within the length the header gives.
  for (std::int64_t left = static_cast<std::int64_t>(x.header_length) - 6; left >= 3 && c.ok() && c.next(1) == 1;
       left -= 3) {
    TSystemStreamBound s;
    c.u(8, "stream_id", s.stream_id, StreamIdMeaning);
    c.u(2, "'11'", s.fixed);
    c.u(1, "P-STD_buffer_bound_scale", s.P_STD_buffer_bound_scale);
    c.u(13, "P-STD_buffer_size_bound", s.P_STD_buffer_size_bound);
    x.streams.push_back(s);
  }
  c.end();
}

struct TDescriptor {
  std::uint32_t descriptor_tag = 0, descriptor_length = 0;
};

template <class C>
void descriptors(C& c, std::vector<TDescriptor>& list, std::int64_t bytes) {
  while (bytes >= 2 && c.ok()) {
    TDescriptor d;
    c.begin("descriptor");
    c.u(8, "descriptor_tag", d.descriptor_tag, DescriptorTagMeaning);
    c.u(8, "descriptor_length", d.descriptor_length);
    const std::int64_t n = std::min<std::int64_t>(d.descriptor_length, bytes - 2);
    c.skip(n, "descriptor_data");
    c.end();
    list.push_back(d);
    bytes -= 2 + n;
  }
  if (bytes > 0) c.skip(bytes, "descriptor_data");
}

// The header every long section begins with (2.4.4.3, 2.4.4.8).
struct TSectionHeader {
  std::uint32_t table_id = 0, section_syntax_indicator = 0, zero = 0, reserved1 = 0, section_length = 0,
                table_id_extension = 0, reserved2 = 0, version_number = 0, current_next_indicator = 0,
                section_number = 0, last_section_number = 0;
};

template <class C>
void section_header(C& c, TSectionHeader& x, const char* extension) {
  c.u(8, "table_id", x.table_id, TableIdMeaning);
  c.u(1, "section_syntax_indicator", x.section_syntax_indicator);
  c.u(1, "'0'", x.zero);
  c.u(2, "reserved", x.reserved1);
  c.u(12, "section_length", x.section_length);
  c.u(16, extension, x.table_id_extension);
  c.u(2, "reserved", x.reserved2);
  c.u(5, "version_number", x.version_number);
  c.u(1, "current_next_indicator", x.current_next_indicator);
  c.u(8, "section_number", x.section_number);
  c.u(8, "last_section_number", x.last_section_number);
}

struct TPatEntry {
  std::uint32_t program_number = 0, reserved = 0, PID = 0;  // network_PID when program_number is 0
};

struct TProgramAssociationSection {
  TSectionHeader h;
  std::vector<TPatEntry> programs;
  std::uint32_t CRC_32 = 0;
};

template <class C>
void program_association_section(C& c, TProgramAssociationSection& x) {
  c.begin("program_association_section");
  section_header(c, x.h, "transport_stream_id");
  for (std::int64_t left = static_cast<std::int64_t>(x.h.section_length) - 9; left >= 4 && c.ok(); left -= 4) {
    TPatEntry e;
    c.u(16, "program_number", e.program_number);
    c.u(3, "reserved", e.reserved);
    c.u(13, e.program_number == 0 ? "network_PID" : "program_map_PID", e.PID);
    x.programs.push_back(e);
  }
  c.u(32, "CRC_32", x.CRC_32);
  c.end();
}

struct TPmtStream {
  std::uint32_t stream_type = 0, reserved1 = 0, elementary_PID = 0, reserved2 = 0, ES_info_length = 0;
  std::vector<TDescriptor> descriptors;
};

struct TProgramMapSection {
  TSectionHeader h;
  std::uint32_t reserved3 = 0, PCR_PID = 0, reserved4 = 0, program_info_length = 0;
  std::vector<TDescriptor> descriptors;
  std::vector<TPmtStream> streams;
  std::uint32_t CRC_32 = 0;
};

template <class C>
void TS_program_map_section(C& c, TProgramMapSection& x) {
  c.begin("TS_program_map_section");
  section_header(c, x.h, "program_number");
  c.u(3, "reserved", x.reserved3);
  c.u(13, "PCR_PID", x.PCR_PID);
  c.u(4, "reserved", x.reserved4);
  c.u(12, "program_info_length", x.program_info_length);
  std::int64_t left = static_cast<std::int64_t>(x.h.section_length) - 13;
  const std::int64_t info = std::min<std::int64_t>(x.program_info_length, std::max<std::int64_t>(left, 0));
  descriptors(c, x.descriptors, info);
  left -= info;
  while (left >= 5 && c.ok()) {
    TPmtStream s;
    c.begin("elementary_stream");
    c.u(8, "stream_type", s.stream_type, StreamTypeMeaning);
    c.u(3, "reserved", s.reserved1);
    c.u(13, "elementary_PID", s.elementary_PID);
    c.u(4, "reserved", s.reserved2);
    c.u(12, "ES_info_length", s.ES_info_length);
    left -= 5;
    const std::int64_t n = std::min<std::int64_t>(s.ES_info_length, std::max<std::int64_t>(left, 0));
    descriptors(c, s.descriptors, n);
    left -= n;
    c.end();
    x.streams.push_back(s);
  }
  c.u(32, "CRC_32", x.CRC_32);
  c.end();
}

// CRC_32 of ISO/IEC 13818-1 Annex A over bytes (a whole section, its CRC
// included, gives 0 when sound).
std::uint32_t SectionCrc(const std::uint8_t* data, std::size_t bytes);

}  // namespace sv::container
