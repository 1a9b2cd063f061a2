/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target in
 * commit, so the old content stays in place until then. Callers construct, write as often as
 * needed, then commit; destruction without commit removes the temporary file. An existing target
 * that is not a regular file, such as a device, is written directly.
 */
#include "replacement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace umbra::pmf {

namespace {

mode_t newfilemode() {
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void replacement::fail(int code) const {
  throw error("could not write '" + path_ + "': " + std::strerror(code));
}

replacement::replacement(const std::string& path) : path_(path), target_(path) {
  if (path.empty()) fail(ENOENT);
  struct stat st;
  // Resolved so that the rename replaces the file behind a link, not the link.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  mode_t mode = newfilemode();
  bool regular = true;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    regular = S_ISREG(st.st_mode);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    fail(errno);
  }
  if (!regular) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  std::string name = target_ + ".XXXXXX";
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) fail(errno);
  temp_ = name;
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

replacement::~replacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void replacement::write(const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    data += done;
    size -= std::size_t(done);
  }
}

void replacement::commit() {
  if (!temp_.empty() && ::fsync(fd_) != 0) fail(errno);
  const int fd = fd_;
  // Cleared first, so the destructor does not close the descriptor again if close fails.
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
}

}  // namespace umbra::pmf
