#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sv {

namespace {

// Follows a chain of links to the path it ends at, which need not exist.
std::string FinalTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

bool IsStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out {
  }, st{};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &st) != 0) return false;
  return out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path) {
  Abandon();
  path_ = path;
  final_ = path;
  temp_.clear();
  error_.clear();
  kind_ = Kind::None;

  if (IsStandardOutput(path)) {
    // A duplicate, so that closing it leaves the process's stdout open.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
      error_ = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    kind_ = Kind::StandardOutput;
    return true;
  }

  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;  // through links
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = "cannot create " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: nothing to rename, nothing ever removed.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      error_ = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    kind_ = Kind::InPlace;
    return true;
  }

  // A regular file, a new name, or a link to either: the temporary file goes
  // beside the final target, so the rename stays on one file system and a
  // link is left as it was.
  final_ = FinalTarget(path);
  // A file the user may not write is not replaced through its folder: the
  // rename would get round the file's own permission.
  if (exists && ::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = "cannot write " + path + ": " + std::strerror(errno) + " (the file may not be written, so it is not replaced)";
    return false;
  }
  std::string pattern = final_ + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error_ = "cannot create " + path + ": " + std::strerror(e);
    // The file itself may be writable: say why its folder matters.
    if (e == EACCES || e == EROFS || e == EPERM)
      error_ += " (the output is written beside it under a temporary name and renamed when complete, so that a "
                "failed run never leaves a partial file; its folder may not be written)";
    return false;
  }
  // A replaced file keeps its permissions; a new one gets the usual ones.
  ::fchmod(fd, exists ? (st.st_mode & 07777) : (0644 & ~CurrentUmask()));
  fd_ = fd;
  temp_ = name.data();
  kind_ = Kind::Replace;
  return true;
}

bool OutputFile::WriteAll(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool OutputFile::Append(const void* data, std::size_t n) {
  if (fd_ < 0) return false;
  return WriteAll(data, n);
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  if (kind_ != Kind::Replace) {
    const int fd = fd_;
    fd_ = -1;
    kind_ = Kind::None;
    if (::close(fd) != 0 && errno != EINTR) {
      error_ = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Synced so that a full disk shows here, not later.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    kind_ = Kind::None;
    return false;
  }
  fd_ = -1;
  kind_ = Kind::None;
  if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (kind_ == Kind::Replace && !temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  kind_ = Kind::None;
}

}  // namespace sv
