// Text helpers shared by the readers and writers of the profile tool: the
// fields of one line, whole-field number conversion, numbers as text.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace umbra::pmf {

// s in single quotes for a message, cut after 40 characters.
std::string quoted(std::string_view s);

// A blank between fields: space, tab, carriage return, vertical tab, form feed.
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits [b, e) at blanks into at most `max` fields; returns the count, or
// max + 1 when there are more.
int split(const char* b, const char* e, std::string_view* field, int max);

// The whole of s as a number of type T (from_chars), nothing left over.
template <class T>
bool whole(std::string_view s, T& v) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// A real as printf's %g writes it ("nan" for every NaN).
std::string number(double v);

// A real with two decimals (SVG coordinates).
std::string fixed(double v);

}  // namespace umbra::pmf
