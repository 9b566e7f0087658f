#pragma once
// Exports the program writes for the user: a packet's bytes as they stand in
// the stream, and a text (a tree as text or JSON). Both are written under a
// temporary name and renamed when complete, so a failed export leaves no
// partial file; error says why it failed.
#include <cstdint>
#include <string>
#include <vector>

namespace sv {

class TByteSource;
class TPictureTable;

// The packet that starts at offset (up to the next packet start code or the
// end of the file), copied to path. False when offset starts no packet.
bool ExportPacketBytes(const TByteSource& file, std::int64_t offset, const std::string& path, std::string& error);

bool ExportText(const std::string& text, const std::string& path, std::string& error);

// Every packet of the file as CSV: offset, measured length, start code,
// coding type and frame number, as the packet list shows them.
bool ExportPacketListCsv(const TByteSource& file, const std::string& path, std::string& error);

// The picture table as CSV, one picture a line in coded order, with the
// columns of the `pictures` command: coded and display number, offset,
// type, size, the header bytes before it, and the bit rate over the last
// second. figures, when given (coded order, as many as the table), adds
// each picture's figures as the `figures` command names them.
struct TPictureFigures;
bool ExportPictureTableCsv(const TPictureTable& table, const std::string& path, std::string& error,
                           const std::vector<TPictureFigures>* figures = nullptr);

}  // namespace sv
