// A file that appears whole or not at all: written beside its target under
// a temporary name and renamed over it only when the run has gone well, so
// that a failed run leaves no file that looks like a result (and keeps an
// older one as it was). A symbolic link is followed and kept; a target that
// is not a regular file (/dev/null, a pipe) is written in place. The
// replacement keeps the mode of the file it replaces; a new file gets the
// mode open(2) would give it.
#pragma once

#include <string>

namespace umbra::pmf {

class replacement {
 public:
  // Makes the temporary file at once, so that a path that cannot be
  // written fails before any work; an error names the path and the reason.
  explicit replacement(const std::string& path);
  ~replacement();  // removes the temporary file unless committed
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;

  void write(const std::string& text);
  // Writes the data out, closes the file and renames it over the target.
  void commit();

 private:
  [[noreturn]] void fail(int code) const;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced (a link's target)
  std::string temp_;    // empty when writing in place
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace umbra::pmf
