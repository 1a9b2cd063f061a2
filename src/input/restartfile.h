// The restart file of a run, from the start of the run to its end.
//
// open() is called before any data are read: it follows symbolic links to
// the file to be replaced, and makes the temporary file in that file's
// folder, so that a path that cannot be written is an error before the work
// rather than after it. write() fills the temporary, syncs it to the disk
// and renames it over the target in one step, so that the target is always
// either the previous complete file or the new complete one; with `again` it
// then makes the next temporary (checkpoints), without it the file is done.
//
// The temporary has no name while it is filled where the system allows
// (Linux O_TMPFILE): a process that is killed (SIGKILL, a crash, a node
// that fails) leaves nothing behind, except in the moment between giving it
// a name and renaming it. Elsewhere it is a named file "target.XXXXXX",
// registered with settemporary (signals.h) so that a process ended at once by
// a signal removes it; only SIGKILL or a crash can leave it behind there.
//
// A target that exists and is not a regular file (a device such as
// /dev/null) is written in place, not replaced; open() only checks that it
// may be written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace umbra {

class restartfile {
 public:
  restartfile() noexcept;
  ~restartfile();
  restartfile(restartfile&& other) noexcept;
  restartfile& operator=(restartfile&& other) noexcept;
  restartfile(const restartfile&) = delete;
  restartfile& operator=(const restartfile&) = delete;

  // Makes the temporary for path; an error names path and the reason.
  void open(const std::string& path);
  bool isopen() const noexcept { return open_; }

  // " f[0] f[1] ...\n", then one p[t] per line, in the number format;
  // replaces the target. A failure is an error; the target then keeps what
  // it held.
  void write(const double* f, std::size_t L, const double* p, std::size_t N,
             bool again);

  // Removes the temporary without writing anything.
  void close() noexcept;

  // False: named temporaries even where unnamed ones can be made (tests).
  static inline bool unnamed = true;

 private:
  [[noreturn]] void fail(int code) const;
  void maketemporary();
  void publish();
  void swap(restartfile& other) noexcept;

  struct buffer;
  std::unique_ptr<buffer> buffer_;  // the formatting buffer, made by open()
  std::string path_;                // as given, for messages
  std::string target_;              // the file replaced, links followed
  std::string dir_, base_;          // target_ split at its last '/'
  bool open_ = false;
  bool regular_ = true;    // false: written in place (a device)
  bool linked_ = false;    // target_ was reached through a symbolic link
  bool anonymous_ = true;  // the temporary has no name (O_TMPFILE)
  bool dirsync_ = true;    // dirfd_ can be synced
  int dirfd_ = -1;         // the target's folder
  int fd_ = -1;            // the temporary
  mode_t mode_ = 0;        // of the file replaced, or of a new file
  std::string tmpname_;    // the named temporary, while it exists
};

}  // namespace umbra
