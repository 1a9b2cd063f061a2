#include "exact.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "text.h"

namespace umbra::pmf {

exactprofile parseexact(std::string_view text, const std::string& name) {
  exactprofile out;
  std::int64_t lineno = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    const char* e = nl ? nl : end;
    ++lineno;
    std::string_view f[2];
    const int n = split(p, e, f, 2);
    p = nl ? nl + 1 : end;
    if (n == 0 || f[0][0] == '#') continue;
    const std::string at = name + " line " + std::to_string(lineno) + ": ";
    std::int64_t tag = 0;
    double F = 0;
    if (n < 2) throw error(at + "expected a tag and a free energy");
    if (!whole(f[0], tag)) throw error(at + "bad tag " + quoted(f[0]));
    if (!whole(f[1], F) || std::isnan(F)) throw error(at + "bad free energy " + quoted(f[1]));
    out.emplace_back(tag, F);
  }
  std::sort(out.begin(), out.end());
  return out;
}

exactprofile readexact(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw error("could not open exact profile '" + path + "'");
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw error("could not read exact profile '" + path + "'");
  return parseexact(text, "exact profile '" + path + "'");
}

}  // namespace umbra::pmf
