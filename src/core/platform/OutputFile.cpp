#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sv {

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path) {
  Abandon();
  path_ = path;
  temp_.clear();
  error_.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (!file_.Open(path, FileStream::Mode::CreateTruncate)) {
      error_ = "cannot create " + path + ": " + file_.LastError();
      return false;
    }
    open_ = true;
    return true;
  }
  // Same folder, so the rename stays on one file system.
  std::string pattern = path + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error_ = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(
      fd, 0644 & ~[] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ::close(fd);
  temp_ = name.data();
  if (!file_.Open(temp_, FileStream::Mode::ReadWrite)) {
    error_ = "cannot create " + path + ": " + file_.LastError();
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  open_ = true;
  return true;
}

bool OutputFile::Append(const void* data, std::size_t n) {
  if (!open_) return false;
  if (!file_.Append(data, n)) {
    error_ = "cannot write " + path_ + ": " + file_.LastError();
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (!open_) return false;
  // A plain file is synced so that a full disk shows here, not later.
  if (!temp_.empty() && !file_.Flush()) {
    error_ = "cannot write " + path_ + ": " + file_.LastError();
    Abandon();
    return false;
  }
  file_.Close();
  if (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    open_ = false;
    return false;
  }
  temp_.clear();
  open_ = false;
  return true;
}

void OutputFile::Abandon() {
  if (!open_) return;
  file_.Close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  open_ = false;
}

}  // namespace sv
