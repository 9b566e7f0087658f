#pragma once
// Exports the program writes for the user: a packet's bytes as they stand in
// the stream, and a text (a tree as text or JSON). Both are written under a
// temporary name and renamed when complete, so a failed export leaves no
// partial file; error says why it failed.
#include <cstdint>
#include <string>

namespace sv {

class FileStream;

// The packet that starts at offset (up to the next packet start code or the
// end of the file), copied to path. False when offset starts no packet.
bool ExportPacketBytes(const FileStream& file, std::int64_t offset, const std::string& path, std::string& error);

bool ExportText(const std::string& text, const std::string& path, std::string& error);

}  // namespace sv
