// One window's time series: whitespace-separated columns, one sample per
// line. Lines whose first non-blank character is "#" or "@" are comments
// (.xvg headers, PLUMED's "#! FIELDS" and "#! SET" lines) and blank lines
// are skipped; a carriage return before the line feed is a blank. The
// coordinates are taken from chosen columns (counted from 1), or by name
// from the last "#! FIELDS time name ..." line before the data (a file
// written by a restarted run may hold several). Every column up to the last
// one used must be present; columns after it are not read.
//
// Which lines are kept: the first `skip` data lines are dropped, and with a
// start time those whose time is below it; of the rest every stride-th is
// kept, beginning with the first. All data lines are checked, kept or not.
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

struct selection {
  std::vector<int> columns;         // from 1, one per coordinate; or
  std::vector<std::string> fields;  // field names, one per coordinate
  int timecolumn = 1;               // column of the time, or
  std::string timefield;            // its field name when not empty
  std::int64_t skip = 0;
  bool hasstart = false;
  double start = 0;
  std::int64_t stride = 1;

  std::size_t dimensions() const noexcept {
    return fields.empty() ? columns.size() : fields.size();
  }
};

struct series {
  std::vector<double> x;   // kept points x d coordinates, point-major
  std::int64_t lines = 0;  // data lines in the file
  // The coordinates' names as the file gives them ("#! FIELDS", or the
  // legends "@ s0 legend" of an .xvg file), empty strings where it does not.
  std::vector<std::string> names;

  std::size_t points(std::size_t d) const noexcept { return x.size() / d; }
};

// Reads the series at path into out (its arrays are reused). Throws
// umbra::error "path line n: ..." for a line with too few columns, a field
// that is not a number, a coordinate or time that is not finite, and fields
// not named by the "#! FIELDS" line; a file that cannot be opened or read is
// "reference: cannot open \"path\": reason", reference naming the line
// that names the file.
void readseries(const std::string& path, const std::string& reference, const selection& sel,
                series& out);

// The same from text (name for the messages), or through a scanner.
void parseseries(std::string_view text, const std::string& name, const selection& sel,
                 series& out);
void parseseries(scanner& in, const std::string& name, const selection& sel, series& out);

}  // namespace umbra::prep
