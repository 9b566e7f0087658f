#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace sv {

FileStream::~FileStream() { Close(); }

FileStream::FileStream(FileStream&& other) noexcept { *this = std::move(other); }

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    writable_ = std::exchange(other.writable_, false);
    appendPos_ = other.appendPos_;
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool FileStream::Open(const std::string& path, Mode mode) {
  Close();
  int fd = -1;
  bool writable = false;
  switch (mode) {
    case Mode::ReadOnly: fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
    case Mode::ReadWrite:
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      writable = true;
      break;
    case Mode::ReadWriteOrReadOnly:
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      writable = true;
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writable = false;
      }
      break;
    case Mode::CreateTruncate:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      writable = true;
      break;
  }
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error_ = std::strerror(EISDIR);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  appendPos_ = 0;
  path_ = path;
  error_.clear();
  return true;
}

void FileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
  appendPos_ = 0;
  path_.clear();
}

std::int64_t FileStream::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t FileStream::ReadAt(std::int64_t offset, void* buffer, std::size_t n) const {
  if (fd_ < 0 || offset < 0) return -1;
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

bool FileStream::WriteAt(std::int64_t offset, const void* data, std::size_t n) {
  if (fd_ < 0 || !writable_ || offset < 0) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool FileStream::Append(const void* data, std::size_t n) {
  if (!WriteAt(appendPos_, data, n)) return false;
  appendPos_ += static_cast<std::int64_t>(n);
  return true;
}

bool FileStream::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
std::filesystem::path Resolve(std::filesystem::path p) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : full;
}
}  // namespace

bool SameDestination(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  return Resolve(a) == Resolve(b);
}

}  // namespace sv
