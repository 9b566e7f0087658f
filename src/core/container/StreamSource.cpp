#include "container/StreamSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace sv {

namespace {

// The containers mapped lately, by the file's identity and the choice.
struct TScanKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0, seconds = 0, nanoseconds = 0;
  std::size_t sample = 0;  // a hash of the file's first, middle and last bytes
  int pid = -1, streamId = -1;
  bool operator==(const TScanKey&) const = default;
};

class TScanCache {
 public:
  std::shared_ptr<const container::TContainerScan> Find(const TScanKey& key) {
    std::lock_guard lock(FMutex);
    for (const auto& [k, scan] : FEntries)
      if (k == key) return scan;
    return nullptr;
  }
  void Keep(const TScanKey& key, std::shared_ptr<const container::TContainerScan> scan) {
    std::lock_guard lock(FMutex);
    FEntries.emplace_front(key, std::move(scan));
    // A few files at once (a comparison holds two); older maps go.
    while (FEntries.size() > 4) FEntries.pop_back();
  }

 private:
  std::mutex FMutex;
  std::deque<std::pair<TScanKey, std::shared_ptr<const container::TContainerScan>>> FEntries;
};

TScanCache& Cache() {
  static TScanCache cache;
  return cache;
}

// The choices made for files, by device and inode.
struct TPreference {
  dev_t device;
  ino_t inode;
  container::TStreamChoice choice;
};
std::mutex& PreferenceMutex() {
  static std::mutex m;
  return m;
}
std::vector<TPreference>& Preferences() {
  static std::vector<TPreference> p;
  return p;
}

container::TStreamChoice Preferred(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::lock_guard lock(PreferenceMutex());
  for (const TPreference& p : Preferences())
    if (p.device == st.st_dev && p.inode == st.st_ino) return p.choice;
  return {};
}

bool KeyOf(const std::string& path, const container::TStreamChoice& choice, TScanKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = TScanKey{st.st_dev,
                 st.st_ino,
                 static_cast<std::int64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                 0,
                 choice.pid,
                 choice.streamId};
  // A file rewritten in place at the same size within one clock tick keeps
  // its time stamp: a few of its bytes tell it apart.
  FileStream file;
  if (!file.Open(path, FileStream::Mode::ReadOnly)) return false;
  std::string bytes;
  for (std::int64_t at : {std::int64_t{0}, key.size / 2, std::max<std::int64_t>(0, key.size - 4096)}) {
    char part[4096];
    const std::int64_t n = file.ReadAt(at, part, sizeof part);
    if (n > 0) bytes.append(part, static_cast<std::size_t>(n));
  }
  key.sample = std::hash<std::string>{}(bytes);
  return true;
}

}  // namespace

void TStreamSource::Prefer(const std::string& path, const container::TStreamChoice& choice) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::lock_guard lock(PreferenceMutex());
  auto& all = Preferences();
  std::erase_if(all, [&](const TPreference& p) { return p.device == st.st_dev && p.inode == st.st_ino; });
  all.push_back(TPreference{st.st_dev, st.st_ino, choice});
}

bool TStreamSource::NeedsScan(const std::string& path) {
  FileStream file;
  if (!file.Open(path, FileStream::Mode::ReadOnly)) return false;
  if (container::DetectContainer(file).kind == container::TContainerKind::Elementary) return false;
  TScanKey key;
  return !KeyOf(path, Preferred(path), key) || Cache().Find(key) == nullptr;
}

bool TStreamSource::Open(const std::string& path, const container::TStreamChoice& given, std::string& error,
                         FileStream::Mode mode, const std::function<bool(std::int64_t)>& progress) {
  Close();
  const container::TStreamChoice choice = given.Given() ? given : Preferred(path);
  if (!FFile.Open(path, mode)) {
    error = "cannot open " + path + ": " + FFile.LastError();
    return false;
  }
  TScanKey key;
  const bool known = KeyOf(path, choice, key);
  if (known) {
    if (auto scan = Cache().Find(key)) {
      FScan = std::move(scan);
      return true;
    }
  }
  const container::TContainerFormat format = container::DetectContainer(FFile);
  if (format.kind == container::TContainerKind::Elementary) {
    if (given.Given()) {
      error = path + " is an elementary stream: it has no PIDs or stream ids to choose from";
      return false;
    }
    return true;
  }
  auto scan = std::make_shared<container::TContainerScan>();
  bool stopped = false;
  auto going = [&](std::int64_t done) {
    stopped = progress && !progress(done);
    return !stopped;
  };
  if (!container::ScanContainer(FFile, format, choice, *scan, error, going)) return false;
  if (stopped) {
    error = "cancelled";
    Close();
    return false;
  }
  FScan = std::move(scan);
  if (known) Cache().Keep(key, FScan);
  return true;
}

void TStreamSource::Close() {
  FFile.Close();
  FScan.reset();
  FError.clear();
}

TFileOffset TStreamSource::FileOffset(std::int64_t streamOffset) const {
  if (!FScan) return streamOffset >= 0 && streamOffset < FFile.Size() ? TFileOffset{streamOffset} : TFileOffset{};
  return FScan->map.FileOffset(streamOffset);
}

std::vector<TFileRange> TStreamSource::FileRanges(std::int64_t streamOffset, std::int64_t length) const {
  if (!FScan) {
    const std::int64_t end = std::min(FFile.Size(), streamOffset + length);
    if (streamOffset < 0 || end <= streamOffset) return {};
    return {TFileRange{TFileOffset{streamOffset}, end - streamOffset}};
  }
  return FScan->map.FileRanges(streamOffset, length);
}

std::int64_t TStreamSource::Size() const { return FScan ? FScan->map.StreamSize() : FFile.Size(); }

void TStreamSource::NoteError(std::string message) const {
  if (FScan)
    FError = std::move(message);
  else
    FFile.NoteError(std::move(message));
}

std::int64_t TStreamSource::ReadAt(std::int64_t offset, void* buffer, std::size_t n) const {
  if (!FScan) return FFile.ReadAt(offset, buffer, n);
  if (offset < 0) return -1;
  // The pieces lie in order in the file: read each stretch of them with one
  // read of the file and keep the payloads.
  constexpr std::int64_t kSpan = 1 << 20;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  bool failed = false;
  struct TPiece {
    std::int64_t file, length;
  };
  std::vector<TPiece> batch;
  std::vector<std::uint8_t> scratch;
  auto flush = [&] {
    if (batch.empty() || failed) return;
    const std::int64_t from = batch.front().file;
    const std::int64_t to = batch.back().file + batch.back().length;
    scratch.resize(static_cast<std::size_t>(to - from));
    if (FFile.ReadAt(from, scratch.data(), scratch.size()) != to - from) {
      failed = true;
      FError = FFile.LastError().empty() ? "the file is shorter than its packets say" : FFile.LastError();
      return;
    }
    for (const TPiece& p : batch) {
      std::memcpy(out + done, scratch.data() + (p.file - from), static_cast<std::size_t>(p.length));
      done += p.length;
    }
    batch.clear();
  };
  FScan->map.ForEachPiece(offset, static_cast<std::int64_t>(n), [&](TFileOffset file, std::int64_t length, std::int64_t) {
    if (!batch.empty() && file.value + length - batch.front().file > kSpan) flush();
    batch.push_back(TPiece{file.value, length});
  });
  flush();
  return failed ? -1 : done;
}

}  // namespace sv
