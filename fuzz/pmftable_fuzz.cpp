// Fuzz harness of the profile tool's readers and statistics. The first byte
// chooses the piece size (1 to 64) in which the text is fed, the second the
// burn-in, the zero and the reference, the third whether the text is read
// as a result table or as a --free-energies file; the rest is the text.
// Properties: fed whole or in pieces, the result table gives the same sums
// bit for bit or the same one-line error; whatever is read, the statistics
// either end in a one-line umbra::error or give a row per tag (or window)
// whose table and plot can be written, the plot with no inf or nan in it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "error.h"
#include "plot.h"
#include "report.h"
#include "statistics.h"
#include "table.h"
#include "windows.h"

namespace umbra::fuzz::pmftablefuzz {

void oneline(const std::string& message) {
  expect(!message.empty() && message.find('\n') == std::string::npos, "error message not one line: " + message);
}

void outputs(const pmf::profile& p) {
  const std::string table = pmf::formattable(p);
  std::size_t lines = 0;
  for (char c : table) lines += c == '\n';
  expect(lines == p.rows.size() + 2, "table lines");
  const std::string svg = pmf::makesvg(p, {});
  expect(svg.find("nan") == std::string::npos && svg.find("inf") == std::string::npos, "non-finite value in the plot");
  expect(svg.ends_with("</svg>\n"), "plot not closed");
  (void)pmf::essnote(p);
}

int testone(const std::uint8_t* data, std::size_t size) {
  header h(data, size);
  const std::size_t piece = 1 + h.byte() % 64;
  const std::uint8_t choice = h.byte();
  const bool windows = (h.byte() & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  pmf::settings o;
  o.burnin = choice % 3;
  if (choice & 4) o.zero = (choice >> 3) % 4;

  if (windows) {
    try {
      const pmf::profile p = pmf::computewindows(pmf::parsewindowtable(text, "f"), (choice >> 3) % 4, o);
      expect(p.rows.size() > 0, "no rows");
      outputs(p);
    } catch (const error& e) {
      oneline(e.what());
    }
    return 0;
  }

  std::string wholeerror, pieceerror;
  pmf::sums whole, pieces;
  try {
    whole = pmf::readtable(text);
  } catch (const error& e) {
    wholeerror = e.what();
    oneline(wholeerror);
  }
  try {
    pmf::reader r;
    for (std::size_t at = 0; at < text.size(); at += piece) r.feed(text.substr(at, piece));
    pieces = r.finish();
  } catch (const error& e) {
    pieceerror = e.what();
  }
  expect(wholeerror == pieceerror, "whole: '" + wholeerror + "', in pieces: '" + pieceerror + "'");
  if (!wholeerror.empty()) return 0;
  expect(whole.tags == pieces.tags && whole.blocks == pieces.blocks, "tags or blocks differ in pieces");
  for (std::size_t b = 0; b < whole.weight.size(); ++b)
    for (std::size_t i = 0; i < whole.weight[b].size(); ++i)
      expect(same(whole.weight[b][i], pieces.weight[b][i]), "sums differ in pieces");
  const std::size_t tags = whole.tags.size();
  try {
    const pmf::profile p = pmf::computeprofile(std::move(whole), o);
    expect(p.rows.size() == tags, "a row per tag");
    outputs(p);
  } catch (const error& e) {
    oneline(e.what());
  }
  return 0;
}

}  // namespace umbra::fuzz::pmftablefuzz

#ifndef UMBRA_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return umbra::fuzz::pmftablefuzz::testone(data, size);
}
#endif
