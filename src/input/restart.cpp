#include "input/restart.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "input/scanner.h"
#include "output.h"

namespace umbra {

namespace {

// Closes a descriptor on every way out.
struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void cannotopen(const std::string& path) {
  throw error("Could not open \"" + path + "\" file!");
}

[[noreturn]] void cannotwrite(const std::string& path, int code) {
  throw error("could not write the restart file \"" + path +
              "\": " + std::strerror(code));
}

// The temporary file beside the target, removed unless it was renamed.
struct temporary {
  std::string name;
  int fd = -1;
  bool renamed = false;
  ~temporary() {
    if (fd >= 0) ::close(fd);
    if (!name.empty() && !renamed) ::unlink(name.c_str());
  }
};

// The file being written; a failed write is the restart file's error.
class restartsink : public sink {
 public:
  restartsink(int fd, const std::string& path) noexcept : fd_(fd), path_(path) {}
  void write(const char* data, std::size_t size) override {
    if (const int code = writeall(fd_, data, size)) cannotwrite(path_, code);
  }

 private:
  int fd_;
  const std::string& path_;
};

// The mode an ordinary new file gets: 0666 less the process's umask.
mode_t newfilemode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void readstart(runstate& s) {
  if (!s.start) return;
  const std::string& path = *s.start;
  descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) cannotopen(path);
  // A directory opens for reading but cannot be read as a file.
  struct stat st;
  if (::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) cannotopen(path);

  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  const std::size_t needed = L + N;
  const std::string quoted = "restart file \"" + path + "\"";
  scanner in(file.fd, "the " + quoted);
  for (std::size_t k = 0; k < needed; ++k) {
    double v = 0.0;
    scanner::status got = in.real(v, true);
    switch (got) {
      case scanner::status::ok:
        break;
      case scanner::status::end:
        // k numbers were read before the end, so k is the count here, while the other messages
        // name the failing number, k + 1.
        throw error(quoted + " holds " + std::to_string(k) + " numbers, " +
                    std::to_string(needed) + " needed");
      case scanner::status::outofrange:
        throw error(quoted + ": number " + std::to_string(k + 1) +
                    " is out of range: \"" + in.token() + "\"");
      case scanner::status::toolong:
        throw error(quoted + ": number " + std::to_string(k + 1) +
                    " is longer than the input buffer of " +
                    std::to_string(in.capacity()) + " bytes");
      case scanner::status::notnumber:
        throw error(quoted + ": number " + std::to_string(k + 1) +
                    " is not a number: \"" + in.token() + "\"");
    }
    // With L = 3 and N = 5, k = 0 to 2 fill f and k = 3 to 7 fill p[0] to p[4].
    if (k < L) {
      s.f[k] = v;
    } else {
      s.p[k - L] = v;
    }
  }

  channel& err = standarderror();
  err.text("Done reading the \"");
  err.text(path);
  err.text("\" file!\n");
  err.flush();
}

void writerestart(const runstate& s) {
  if (!s.restart) return;
  const std::string& path = *s.restart;
  if (path.empty()) cannotwrite(path, ENOENT);

  // A link is followed: the file it names is the one replaced, and the
  // link stays.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }

  // The replacement keeps the mode of the file it replaces; a new file gets
  // the mode open(2) would have given it. What is not a regular file (a
  // device such as /dev/null, a pipe) is written in place, not replaced.
  mode_t mode = 0;
  bool regular = true;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) cannotwrite(path, EISDIR);
    regular = S_ISREG(st.st_mode);
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = newfilemode();
  } else {
    cannotwrite(path, errno);
  }

  // A regular file is written beside the target and renamed over it, so
  // that a reader (or a start file of the same name) sees either the old
  // file or the whole new one, never a part.
  temporary tmp;
  if (regular) {
    tmp.name = target + ".XXXXXX";
    tmp.fd = ::mkstemp(tmp.name.data());
    if (tmp.fd < 0) {
      int code = errno;
      tmp.name.clear();
      cannotwrite(path, code);
    }
    if (::fchmod(tmp.fd, mode) != 0) cannotwrite(path, errno);
  } else {
    tmp.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (tmp.fd < 0) cannotwrite(path, errno);
  }

  restartsink out(tmp.fd, path);
  channel file(std::size_t(1) << 20);
  file.setsink(&out);
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  for (std::size_t i = 0; i < L; ++i) {
    file.character(' ');
    file.real(s.f[i]);
  }
  file.character('\n');
  for (std::size_t t = 0; t < N; ++t) {
    file.real(s.p[t]);
    file.character('\n');
  }
  file.flush();

  if (regular && ::fsync(tmp.fd) != 0) cannotwrite(path, errno);
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) cannotwrite(path, errno);
  if (regular) {
    if (::rename(tmp.name.c_str(), target.c_str()) != 0) {
      cannotwrite(path, errno);
    }
    tmp.renamed = true;
  }
}

}  // namespace umbra
