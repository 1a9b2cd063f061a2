// The metadata file: one line per window, "file c_1 .. c_d k_1 .. k_d [tau]"
// with d the number of coordinates: the window's time-series file, the
// centre and the spring constant of its bias 0.5 k (x - c)^2 in every
// coordinate, and optionally the correlation time of its series in sampling
// intervals (lines of the file). Lines whose first non-blank character is
// "#" and blank lines are skipped; fields are separated by blanks (a file
// name therefore holds none). A relative file name is taken relative to the
// folder of the metadata file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {
class scanner;
}

namespace umbra::prep {

struct windows {
  std::size_t d = 1;                // coordinates per window
  std::vector<std::string> files;   // as opened: the folder joined to relative names
  std::vector<std::int64_t> lines;  // the metadata line of each window
  std::vector<double> centre;       // L x d, window-major
  std::vector<double> spring;       // L x d, in the unit of the file
  std::vector<double> tau;          // L; NaN where none is given

  std::size_t count() const noexcept { return files.size(); }
};

// Reads the metadata file at path. Throws umbra::error "path line n: ..."
// for a line with the wrong number of fields, a centre that is not a finite
// number, a spring constant or correlation time that is not a finite
// number >= 0, and for a file without windows.
windows readmetadata(const std::string& path, std::size_t d);

// The same from text (name for the messages, folder for relative names).
windows parsemetadata(std::string_view text, const std::string& name,
                      const std::string& folder, std::size_t d);

// The folder of path ("" for a bare name) and a file name joined to it.
std::string folderof(const std::string& path);
std::string joinpath(const std::string& folder, const std::string& file);

}  // namespace umbra::prep
