#pragma once
// The stream a file holds, whatever holds it: the file itself when it is
// an elementary stream, else the chosen video of its transport or program
// stream, read through the place map as if it were a file of its own.
// Every reader of stream bytes takes this as a TByteSource, so offsets are
// places in the elementary stream; FileOffset and FileRanges say where
// they lie in the file.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/Demux.h"
#include "container/PlaceMap.h"
#include "platform/ByteSource.h"
#include "platform/FileStream.h"

namespace sv {

class TStreamSource : public TByteSource {
 public:
  TStreamSource() = default;
  TStreamSource(const TStreamSource&) = delete;
  TStreamSource& operator=(const TStreamSource&) = delete;

  // Opens path (read-only unless mode says otherwise), finds its container
  // and maps the chosen video. A container this process has mapped before
  // (the same file, unchanged, the same choice) is not read again: the
  // program's several handles on one file (the window's, the scan's, the
  // picture's, Find's) share one map. False with error set when the file
  // cannot be read or the choice names a stream the file does not have.
  // progress (optional) gets the container's bytes read and may stop the
  // scan by returning false (Open then fails with error "cancelled").
  bool Open(const std::string& path, const container::TStreamChoice& choice, std::string& error,
            FileStream::Mode mode = FileStream::Mode::ReadOnly,
            const std::function<bool(std::int64_t)>& progress = {});
  // True when opening path (at its preferred video) needs a container scan
  // that has not been made yet: the window makes it off its thread first.
  static bool NeedsScan(const std::string& path);
  void Close();
  // From now on, opening path without a choice opens this one (the
  // window's choice of video, which its every handle on the file follows).
  static void Prefer(const std::string& path, const container::TStreamChoice& choice);

  // The container layer, null for an elementary stream.
  const std::shared_ptr<const container::TContainerScan>& Container() const { return FScan; }
  bool InContainer() const { return FScan != nullptr; }
  const FileStream& File() const { return FFile; }
  // The file to write (Hex Edit): only an elementary stream's, whose bytes
  // are the stream's; null in a container.
  FileStream* WritableFile() { return FScan ? nullptr : &FFile; }
  // Where stream bytes lie in the file.
  TFileOffset FileOffset(std::int64_t streamOffset) const;
  std::vector<TFileRange> FileRanges(std::int64_t streamOffset, std::int64_t length) const;

  bool IsOpen() const override { return FFile.IsOpen(); }
  const std::string& Path() const override { return FFile.Path(); }
  std::int64_t Size() const override;
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const override;
  const std::string& LastError() const override { return FScan ? FError : FFile.LastError(); }
  void NoteError(std::string message) const override;

 private:
  FileStream FFile;
  std::shared_ptr<const container::TContainerScan> FScan;
  mutable std::string FError;
};

}  // namespace sv
