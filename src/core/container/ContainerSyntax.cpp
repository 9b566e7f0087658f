#include "container/ContainerSyntax.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace sv::container {

std::string StreamTypeMeaning(std::uint32_t v) {
  switch (v) {
    case 0x01: return "MPEG-1 video";
    case 0x02: return "MPEG-2 video";
    case 0x03: return "MPEG-1 audio";
    case 0x04: return "MPEG-2 audio";
    case 0x05: return "private sections";
    case 0x06: return "PES private data";
    case 0x0F: return "AAC audio (ADTS)";
    case 0x10: return "MPEG-4 visual";
    case 0x11: return "AAC audio (LATM)";
    case 0x15: return "metadata in PES";
    case 0x1B: return "H.264 video";
    case 0x24: return "HEVC video";
    case 0x81: return "AC-3 audio";
    case 0x87: return "E-AC-3 audio";
    default: return v >= 0x80 ? "user private" : "";
  }
}

std::string StreamIdMeaning(std::uint32_t v) {
  if (v >= 0xC0 && v <= 0xDF) return "audio stream " + std::to_string(v - 0xC0);
  if (v >= 0xE0 && v <= 0xEF) return "video stream " + std::to_string(v - 0xE0);
  switch (v) {
    case 0xBC: return "program_stream_map";
    case 0xBD: return "private_stream_1";
    case 0xBE: return "padding_stream";
    case 0xBF: return "private_stream_2";
    case 0xF0: return "ECM_stream";
    case 0xF1: return "EMM_stream";
    case 0xF2: return "DSMCC_stream";
    case 0xF8: return "ITU-T H.222.1 type E";
    case 0xFF: return "program_stream_directory";
    default: return "";
  }
}

std::string TableIdMeaning(std::uint32_t v) {
  switch (v) {
    case 0x00: return "program_association_section";
    case 0x01: return "conditional_access_section";
    case 0x02: return "TS_program_map_section";
    case 0x03: return "TS_description_section";
    default: return "";
  }
}

std::string DescriptorTagMeaning(std::uint32_t v) {
  switch (v) {
    case 2: return "video_stream_descriptor";
    case 3: return "audio_stream_descriptor";
    case 5: return "registration_descriptor";
    case 6: return "data_stream_alignment_descriptor";
    case 9: return "CA_descriptor";
    case 10: return "ISO_639_language_descriptor";
    case 11: return "system_clock_descriptor";
    case 14: return "maximum_bitrate_descriptor";
    case 0x52: return "stream_identifier_descriptor";
    case 0x56: return "teletext_descriptor";
    case 0x59: return "subtitling_descriptor";
    case 0x6A: return "AC-3_descriptor";
    default: return "";
  }
}

std::string AdaptationFieldControlMeaning(std::uint32_t v) {
  switch (v) {
    case 1: return "payload only";
    case 2: return "adaptation field only";
    case 3: return "adaptation field and payload";
    default: return "reserved";
  }
}

std::string PtsDtsFlagsMeaning(std::uint32_t v) {
  switch (v) {
    case 0: return "no timestamps";
    case 2: return "PTS";
    case 3: return "PTS and DTS";
    default: return "forbidden";
  }
}

std::uint32_t SectionCrc(const std::uint8_t* data, std::size_t bytes) {
  // The MPEG-2 systems CRC is libavutil's non-reflected IEEE table, from all ones.
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0xFFFFFFFFu, data, bytes);
}

}  // namespace sv::container
