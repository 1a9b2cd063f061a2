/*
 * Turns a table of weights into a free-energy profile over tags, as text and, on request, as an
 * SVG plot. Control runs from run through parseoptions, readexact, readtable, computeprofile and
 * makesvg to formattable. A reader sums the weights per tag and block while the text streams in,
 * and finish sorts those sums. Each block is shifted by its own lowest F before statistics are
 * taken across samples. Infinite F stands for a tag without weight and NaN for an undefined
 * figure; both leave gaps in the plotted curves. Failures are thrown as error and pass out of run.
 */
#include "pmf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "error.h"

namespace umbra::pmf {

// The defaults in brackets repeat those of the options struct, 300 and 0.95, and have to change
// with them.
const char* const usage =
    "Usage: umbra-pmf [options] < table\n"
    "Reads umbra's result table (rows \"k W T weight\"; block 0 the estimate,\n"
    "blocks 1.. Gibbs samples) and writes, for every tag T, the free energy\n"
    "F(T) = -kT ln(sum of the weights of T) in kcal/mol, lowest value 0:\n"
    "  tag estimate mean sd lower upper samples_without_weight\n"
    "\n"
    "  -t, --temperature T  temperature in kelvin (300)\n"
    "  -l, --level C        mass of the central credible interval, 0 < C < 1 (0.95)\n"
    "      --svg FILE       also plot the profile with its credible band to FILE\n"
    "      --exact FILE     overlay an exact profile (lines \"tag F ...\") on the plot\n"
    "  -h, --help           this text\n";

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string quoted(std::string_view s) {
  if (s.size() > 40) return "'" + std::string(s.substr(0, 40)) + "...'";
  return "'" + std::string(s) + "'";
}

// Accepts only a finite number that fills the whole text: "300K" stops at the K and "inf" is not
// finite, so both are refused. Limits such as > 0 are left to the caller.
double realvalue(std::string_view opt, std::string_view text) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v))
    throw error("bad number for " + std::string(opt) + ": " + quoted(text));
  return v;
}

// Carriage return counts as a blank, so lines ending in \r\n read like those ending in \n. The
// line feed is missing because callers cut the lines before splitting.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits [b, e) at blanks into at most `max` fields; returns the count, or
// max + 1 when there are more.
int split(const char* b, const char* e, std::string_view* field, int max) {
  // The fields are views into [b, e) and last only as long as that text.
  int n = 0;
  while (true) {
    while (b != e && blank(*b)) ++b;
    if (b == e) return n;
    const char* s = b;
    while (b != e && !blank(*b)) ++b;
    // Tested once a further field has been found, so the first max fields are already filled when
    // max + 1 is returned.
    if (n == max) return max + 1;
    field[n++] = std::string_view(s, std::size_t(b - s));
  }
}

// True when s as a whole is one number of type T. Trailing characters, an empty text, a leading
// plus and a value out of range give false; "nan" and "inf" do parse as double, so callers test
// for them.
template <class T>
bool whole(std::string_view s, T& v) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// %g keeps six significant digits: 0.1234567 becomes 0.123457. NaN is spelled out because printf
// may give it a sign.
std::string number(double v) {
  char buf[64];
  if (std::isnan(v)) return "nan";
  const int n = std::snprintf(buf, sizeof buf, "%g", v);
  return std::string(buf, std::size_t(n));
}

std::string fixed(double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::string(buf, std::size_t(n));
}

// Flushes as well, since fwrite may only fill the buffer and a full disk would then go unnoticed
// here.
void writeall(std::FILE* f, const std::string& text, const std::string& name) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
    throw error("could not write " + name);
}

}  // namespace

// Walks the arguments once and throws at the first it cannot take. A repeated option overwrites
// the earlier value, and --help does not end the walk, so a bad argument after it is still
// reported.
options parseoptions(int argc, const char* const* argv) {
  options o;
  for (int a = 1; a < argc; ++a) {
    std::string_view arg = argv[a];
    std::string_view opt = arg;
    std::string_view attached;
    bool hasattached = false;
    // Only long options split at '=': "--level=0.9" gives "--level" and "0.9", while "-l=0.9"
    // stays whole and is refused as unknown.
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      const std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        opt = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
        hasattached = true;
      }
    }
    // Advances a when the value is the next argument, so a branch may call it just once. That
    // argument is taken as it is, even when it starts with '-'.
    auto value = [&]() -> std::string_view {
      if (hasattached) return attached;
      if (a + 1 >= argc) throw error("option " + std::string(opt) + " needs a value");
      return argv[++a];
    };
    if (opt == "-h" || opt == "--help") {
      if (hasattached) throw error("option --help takes no value");
      o.help = true;
    } else if (opt == "-t" || opt == "--temperature") {
      o.temperature = realvalue(opt, value());
      if (!(o.temperature > 0)) throw error("the temperature must be positive");
    } else if (opt == "-l" || opt == "--level") {
      o.level = realvalue(opt, value());
      if (!(o.level > 0 && o.level < 1))
        throw error("the credible level must lie between 0 and 1 (e.g. 0.95)");
    } else if (opt == "--svg") {
      o.svg = value();
      if (o.svg.empty()) throw error("option --svg needs a file name");
    } else if (opt == "--exact") {
      o.exact = value();
      if (o.exact.empty()) throw error("option --exact needs a file name");
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw error("unknown option " + quoted(arg) + " (see --help)");
    } else {
      throw error("unexpected argument " + quoted(arg) + ": the table is read from standard input");
    }
  }
  // Checked after the loop because --svg may follow --exact.
  if (!o.exact.empty() && o.svg.empty() && !o.help)
    throw error("option --exact needs --svg: the exact profile is drawn on the plot");
  return o;
}

// ---------------------------------------------------------------- reading

reader::reader() = default;

// Passes complete lines on straight from the text and copies only a cut one. With the pieces "0 1
// 5 0." and "25\n", the first waits in carry_ and the second completes it to "0 1 5 0.25".
void reader::feed(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (!carry_.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', text.size()));
    // A line may span more than two pieces, so this one joins carry_ whole and waits too.
    if (nl == nullptr) {
      carry_.append(p, text.size());
      return;
    }
    carry_.append(p, std::size_t(nl - p));
    line(carry_.data(), carry_.data() + carry_.size());
    // A non-empty carry_ means an unfinished line to the next feed and to finish, so it must be
    // emptied here.
    carry_.clear();
    p = nl + 1;
  }
  while (p != end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (nl == nullptr) {
      carry_.assign(p, std::size_t(end - p));
      return;
    }
    line(p, nl);
    p = nl + 1;
  }
}

// Gives each tag a fixed slot in order of first appearance. Tags 0 to 65535 are looked up in a
// vector grown on demand, others, negative ones included, in a hash map; both take their slot
// numbers from the size of tagof_.
std::size_t reader::tagslot(std::int64_t tag) {
  constexpr std::int64_t densemax = 1 << 16;
  if (tag >= 0 && tag < densemax) {
    if (std::size_t(tag) >= dense_.size()) dense_.resize(std::size_t(tag) + 1, 0);
    std::int32_t& s = dense_[std::size_t(tag)];
    // 0 marks a tag not seen yet, so slots are stored plus one: the first tag stores 1 and gets
    // slot 0.
    if (s == 0) {
      tagof_.push_back(tag);
      s = std::int32_t(tagof_.size());
    }
    return std::size_t(s - 1);
  }
  auto [it, added] = sparse_.try_emplace(tag, tagof_.size());
  if (added) tagof_.push_back(tag);
  return it->second;
}

// Finds or adds the sums of sample k. Consecutive rows of one block skip the hash lookup through
// lastk_ and current_; the initial lastk_ of -1 matches no block, because line refuses negative
// indices.
std::vector<double>& reader::block(std::int64_t k) {
  if (k == lastk_) return *current_;
  auto [it, added] = blockslot_.try_emplace(k, sum_.size());
  if (added) {
    blockof_.push_back(k);
    sum_.emplace_back();
  }
  lastk_ = k;
  // A new entry may move the vectors in sum_ and leave the old pointer dangling, so current_ is
  // set again after each lookup.
  current_ = &sum_[it->second];
  return *current_;
}

// Adds the weight of one line, given without its line feed, to the sum of its tag and block. Rows
// that repeat a tag in a block add up; the window is checked but not stored.
void reader::line(const char* b, const char* e) {
  // Counted before blank and comment lines are skipped, so that messages give the line number of
  // the input.
  ++lineno_;
  std::string_view f[4];
  const int n = split(b, e, f, 4);
  // Comes before the field count, as a comment may have any number of words. A field holds at
  // least one character, so f[0][0] exists once n > 0.
  if (n == 0 || f[0][0] == '#') return;
  auto fail = [&](const std::string& what) {
    throw error("line " + std::to_string(lineno_) + ": " + what);
  };
  if (n != 4)
    fail("expected 4 fields (sample window tag weight), found " +
         (n > 4 ? std::string("more") : std::to_string(n)));
  std::int64_t k = 0, w = 0, t = 0;
  double weight = 0;
  if (!whole(f[0], k)) fail("bad sample index " + quoted(f[0]));
  if (k < 0) fail("negative sample index " + quoted(f[0]));
  if (!whole(f[1], w)) fail("bad window " + quoted(f[1]));
  if (!whole(f[2], t)) fail("bad tag " + quoted(f[2]));
  if (!whole(f[3], weight)) fail("bad weight " + quoted(f[3]));
  // weight >= 0 is false for NaN, so the negated test catches it along with negative weights;
  // infinity needs its own.
  if (!(weight >= 0) || weight == inf) fail("weight " + quoted(f[3]) + " is not a finite number >= 0");
  // The slot of a new tag must exist before the block vector is touched.
  const std::size_t slot = tagslot(t);
  std::vector<double>& s = block(k);
  // A block's vector reaches only as far as the highest slot it has used; finish takes the rest as
  // 0.
  if (slot >= s.size()) s.resize(slot + 1, 0.0);
  s[slot] += weight;
  ++rows_;
}

// Puts tags and blocks in ascending order, since slots follow first appearance. Tags seen as 7, 3
// give torder {1, 0}, so out.tags is 3, 7 and the weights of each block are read in the same
// order.
sums reader::finish() {
  if (!carry_.empty()) {
    std::string last;
    last.swap(carry_);
    line(last.data(), last.data() + last.size());
  }
  // Blank and comment lines are not rows, so a table of these alone is refused too.
  if (rows_ == 0) throw error("no result rows on standard input");
  sums out;
  const std::size_t ntags = tagof_.size();
  std::vector<std::size_t> torder(ntags), border(blockof_.size());
  for (std::size_t i = 0; i < ntags; ++i) torder[i] = i;
  for (std::size_t i = 0; i < border.size(); ++i) border[i] = i;
  std::sort(torder.begin(), torder.end(), [&](std::size_t a, std::size_t b) { return tagof_[a] < tagof_[b]; });
  std::sort(border.begin(), border.end(), [&](std::size_t a, std::size_t b) { return blockof_[a] < blockof_[b]; });
  for (std::size_t i : torder) out.tags.push_back(tagof_[i]);
  for (std::size_t j : border) {
    out.blocks.push_back(blockof_[j]);
    const std::vector<double>& s = sum_[j];
    std::vector<double> w(ntags, 0.0);
    // A slot beyond the end of s belongs to a tag this block has not met, and its weight stays 0.
    for (std::size_t i = 0; i < ntags; ++i)
      if (torder[i] < s.size()) w[i] = s[torder[i]];
    out.weight.push_back(std::move(w));
  }
  return out;
}

sums readtable(std::string_view text) {
  reader r;
  r.feed(text);
  return r.finish();
}

sums readtable(std::FILE* in) {
  reader r;
  constexpr std::size_t size = 1 << 20;
  std::unique_ptr<char[]> buf(new char[size]);
  for (;;) {
    const std::size_t n = std::fread(buf.get(), 1, size, in);
    if (n > 0) r.feed(std::string_view(buf.get(), n));
    // fread returns less than asked only at the end of the input or on an error. The short piece
    // is fed before either is tested, so the tail is not lost.
    if (n < size) {
      if (std::ferror(in)) throw error("could not read standard input");
      if (std::feof(in)) break;
    }
  }
  return r.finish();
}

// ------------------------------------------------------------- statistics

double quantile(const std::vector<double>& sorted, double q) {
  // With n = 5 and q = 0.025 the position h is 0.1, a tenth of the way from sorted[0] to
  // sorted[1]. q must lie in [0, 1].
  const std::size_t n = sorted.size();
  if (n == 0) return nan;
  const double h = double(n - 1) * q;
  const std::size_t i = std::size_t(std::floor(h));
  // Covers q = 1 and a single value, where no next element exists to interpolate with.
  if (i + 1 >= n) return sorted[n - 1];
  return sorted[i] + (h - double(i)) * (sorted[i + 1] - sorted[i]);
}

namespace {

// F of every tag in one block, lowest finite value moved to 0.
void blockprofile(const std::vector<double>& w, double kT, std::vector<double>& F) {
  F.resize(w.size());
  double lo = inf;
  for (std::size_t i = 0; i < w.size(); ++i) {
    F[i] = w[i] > 0 ? -kT * std::log(w[i]) : inf;
    lo = std::min(lo, F[i]);
  }
  // The shift removes any common factor of the weights: with kT = 0.6, weights 2 and 1 give -0.416
  // and 0, then 0 and 0.416. A block without weight stays all inf, as inf - inf would be NaN.
  if (lo != inf)
    for (double& f : F) f -= lo;
}

}  // namespace

// Converts the blocks to F one at a time, collects the finite values of each tag over the samples,
// then reduces each list to mean, sd and interval. Every weight row of s must be as long as
// s.tags, as finish makes it.
profile computeprofile(const sums& s, double temperature, double level) {
  profile p;
  p.temperature = temperature;
  p.level = level;
  const double kT = kB * temperature;
  const std::size_t ntags = s.tags.size();
  p.rows.resize(ntags);
  for (std::size_t i = 0; i < ntags; ++i) {
    p.rows[i].tag = s.tags[i];
    p.rows[i].estimate = nan;
  }
  std::vector<double> F;
  std::vector<std::vector<double>> values(ntags);
  for (std::size_t b = 0; b < s.blocks.size(); ++b) {
    blockprofile(s.weight[b], kT, F);
    if (s.blocks[b] == 0) {
      p.hasestimate = true;
      for (std::size_t i = 0; i < ntags; ++i) p.rows[i].estimate = F[i];
      // The estimate is not a sample, so it enters neither the count nor the statistics.
      continue;
    }
    ++p.samples;
    for (std::size_t i = 0; i < ntags; ++i) {
      // One infinite value would make the mean infinite, so such samples are only counted.
      if (F[i] == inf) ++p.rows[i].unweighted;
      else values[i].push_back(F[i]);
    }
  }
  for (std::size_t i = 0; i < ntags; ++i) {
    std::vector<double>& v = values[i];
    row& r = p.rows[i];
    if (v.empty()) {
      r.mean = r.sd = r.lower = r.upper = nan;
      continue;
    }
    double sum = 0;
    for (double x : v) sum += x;
    r.mean = sum / double(v.size());
    if (v.size() > 1) {
      double ss = 0;
      for (double x : v) ss += (x - r.mean) * (x - r.mean);
      r.sd = std::sqrt(ss / double(v.size() - 1));
    } else {
      // The divisor n - 1 would be 0. Mean, lower and upper are still defined and all equal the
      // single value.
      r.sd = nan;
    }
    std::sort(v.begin(), v.end());
    // For level 0.95 these are the quantiles 0.025 and 0.975; quantile relies on the sort above.
    r.lower = quantile(v, 0.5 * (1.0 - level));
    r.upper = quantile(v, 0.5 * (1.0 + level));
  }
  if (!p.hasestimate) {
    double lo = inf;
    // r.mean == r.mean is false for NaN, which passes over tags with an undefined mean.
    for (const row& r : p.rows)
      if (r.mean == r.mean) lo = std::min(lo, r.mean);
    if (lo != inf)
      for (row& r : p.rows) {
        // sd is left alone, since a common shift does not change it.
        r.mean -= lo;
        r.lower -= lo;
        r.upper -= lo;
      }
  }
  return p;
}

std::string formattable(const profile& p) {
  std::string out = "# F(tag) = -kT ln(sum of weights), kcal/mol, T = " + number(p.temperature) + " K; ";
  out += p.hasestimate ? "estimate from block 0, lowest 0; " : "no block 0: lowest posterior mean 0; ";
  out += std::to_string(p.samples) + " posterior samples, " + number(100 * p.level) +
         "% central credible interval\n";
  out += "# tag estimate mean sd lower upper samples_without_weight\n";
  // The order of the values has to match the header line above. Undefined figures print as nan and
  // are not dropped, so each row has seven fields.
  for (const row& r : p.rows) {
    out += std::to_string(r.tag);
    for (double v : {r.estimate, r.mean, r.sd, r.lower, r.upper}) {
      out += ' ';
      out += number(v);
    }
    out += ' ';
    out += std::to_string(r.unweighted);
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------- exact profile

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
    // Moves on before the tests below, or continue would read the same line again.
    p = nl ? nl + 1 : end;
    if (n == 0 || f[0][0] == '#') continue;
    const std::string at = name + " line " + std::to_string(lineno) + ": ";
    std::int64_t tag = 0;
    double F = 0;
    // split returns 3 for a line with further columns, which are ignored.
    if (n < 2) throw error(at + "expected a tag and a free energy");
    if (!whole(f[0], tag)) throw error(at + "bad tag " + quoted(f[0]));
    // Infinity is allowed and leaves a gap in the plotted curve; NaN has no place in the ordering
    // the sort below needs.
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

// ------------------------------------------------------------------- plot

namespace {

// A round step near `span / count`: 1, 2, 2.5 or 5 times a power of ten.
double nicestep(double span, double count) {
  // The result is the smallest round step not below raw: span 7 and count 6 give raw 1.17, mag 1
  // and step 2. Both arguments must be positive for the logarithm.
  const double raw = span / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  // The slack of 1e-9 keeps a value like 2.0000000001 at step 2, where rounding error would push
  // it on to 2.5.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * mag >= raw * (1 - 1e-9)) return m * mag;
  return 10 * mag;
}

std::string ticklabel(double v, double step) {
  // Rounding can leave the tick at zero as a tiny number or a negative zero, which would show in
  // the label.
  if (std::fabs(v) < step * 1e-6) v = 0;
  char buf[64];
  int n;
  if (step >= 1 && std::fabs(v) < 1e15) n = std::snprintf(buf, sizeof buf, "%.0f", v);
  else n = std::snprintf(buf, sizeof buf, "%g", v);
  return std::string(buf, std::size_t(n));
}

}  // namespace

std::string makesvg(const profile& p, const exactprofile& exact) {
  // First the data range is found and rounded to ticks, then the mapping to pixels is set up and
  // the elements are appended. SVG paints later elements over earlier ones, so the order of the
  // blocks below decides what lies on top.
  const double W = 800, H = 520, left = 80, right = 24, top = 70, bottom = 62;
  const double pw = W - left - right, ph = H - top - bottom;

  auto finite = [](double v) { return std::isfinite(v); };
  // ymin starts at 0, so the axis reaches down to zero even when all values lie above it.
  double tmin = inf, tmax = -inf, ymin = 0, ymax = -inf;
  for (const row& r : p.rows) {
    tmin = std::min(tmin, double(r.tag));
    tmax = std::max(tmax, double(r.tag));
    for (double v : {r.estimate, r.mean, r.lower, r.upper})
      if (finite(v)) {
        ymin = std::min(ymin, v);
        ymax = std::max(ymax, v);
      }
  }
  for (const auto& [t, F] : exact) {
    tmin = std::min(tmin, double(t));
    tmax = std::max(tmax, double(t));
    // A tag with infinite F still widens the tag axis, but not the energy axis.
    if (finite(F)) {
      ymin = std::min(ymin, F);
      ymax = std::max(ymax, F);
    }
  }
  // Without any tag the limits are still inf and -inf. These three lines give empty, single-tag
  // and flat data a width, because X and Y divide by it.
  if (!(tmin <= tmax)) tmin = 0, tmax = 1;
  if (tmin == tmax) tmin -= 1, tmax += 1;
  if (!(ymax > ymin)) ymax = ymin + 1;
  const double ystep = nicestep(ymax - ymin, 6);
  // Widens the range to multiples of the step: 0 to 7 has step 2 and becomes 0 to 8. The 1e-9
  // keeps a limit already on a multiple from gaining a step through rounding.
  ymin = std::floor(ymin / ystep + 1e-9) * ystep;
  ymax = std::ceil(ymax / ystep - 1e-9) * ystep;
  const double xstep = std::max(1.0, nicestep(tmax - tmin, 10));
  // Half a bin of room keeps the outermost tags off the frame.
  const double x0 = tmin - 0.5, x1 = tmax + 0.5;
  // Tick positions by index, so that a step below the spacing of doubles
  // (tags near 1e18) cannot stall the loop; at most a few dozen.
  std::vector<double> yticks, xticks;
  for (int k = 0; k <= 40; ++k) {
    const double v = ymin + ystep * k;
    if (!(v <= ymax + ystep * 1e-6)) break;
    // Where the step is lost in rounding, successive k give the same value, which is kept once.
    if (yticks.empty() || v != yticks.back()) yticks.push_back(v);
  }
  // The first multiple of the step at or above tmin: tags 3 to 18 have step 2 and start at 4.
  const double tfirst = std::ceil(tmin / xstep) * xstep;
  for (int k = 0; k <= 40; ++k) {
    const double t = tfirst + xstep * k;
    if (!(t <= tmax + 1e-9)) break;
    if (xticks.empty() || t != xticks.back()) xticks.push_back(t);
  }

  // For tags 0 to 9, x0 is -0.5 and the range is 10, so tag 0 lands at 80 + 0.05 * 696 = 114.8.
  auto X = [&](double t) { return left + (t - x0) / (x1 - x0) * pw; };
  // y grows downward in SVG, so ymin maps to the bottom edge, 70 + 388 = 458, and ymax to 70.
  auto Y = [&](double v) { return top + ph - (v - ymin) / (ymax - ymin) * ph; };
  auto pt = [&](double t, double v) { return fixed(X(t)) + "," + fixed(Y(v)); };

  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(W) + "\" height=\"" + fixed(H) +
       "\" viewBox=\"0 0 " + fixed(W) + " " + fixed(H) + "\" font-family=\"sans-serif\">\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + fixed(W) + "\" height=\"" + fixed(H) + "\" fill=\"white\"/>\n";

  // Title and what the band means.
  std::string sub;
  if (p.samples > 0)
    sub = number(100 * p.level) + "% central credible band from " + std::to_string(p.samples) +
          " posterior samples";
  else
    sub = "no posterior samples";
  s += "<text x=\"" + fixed(left) + "\" y=\"24\" font-size=\"17\" font-weight=\"bold\">"
       "Free-energy profile, T = " + number(p.temperature) + " K</text>\n";
  s += "<text x=\"" + fixed(left) + "\" y=\"44\" font-size=\"13\" fill=\"#444444\">" + sub + "</text>\n";

  // Grid and ticks.
  s += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
  for (double v : yticks)
    s += "<line x1=\"" + fixed(left) + "\" y1=\"" + fixed(Y(v)) + "\" x2=\"" + fixed(left + pw) + "\" y2=\"" +
         fixed(Y(v)) + "\"/>\n";
  for (double t : xticks)
    s += "<line x1=\"" + fixed(X(t)) + "\" y1=\"" + fixed(top) + "\" x2=\"" + fixed(X(t)) + "\" y2=\"" +
         fixed(top + ph) + "\"/>\n";
  s += "</g>\n";

  // Credible band: one closed path per run of tags with a defined interval.
  if (p.samples > 0) {
    std::size_t i = 0;
    while (i < p.rows.size()) {
      if (!(finite(p.rows[i].lower) && finite(p.rows[i].upper))) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < p.rows.size() && finite(p.rows[j].lower) && finite(p.rows[j].upper)) ++j;
      std::string d = "M" + pt(double(p.rows[i].tag), p.rows[i].upper);
      for (std::size_t k = i + 1; k < j; ++k) d += " L" + pt(double(p.rows[k].tag), p.rows[k].upper);
      // Returns along the lower limits. k is compared before it is decremented, so the body sees j
      // - 1 down to i and no wrapped index, even for i = 0.
      for (std::size_t k = j; k-- > i;) d += " L" + pt(double(p.rows[k].tag), p.rows[k].lower);
      d += " Z";
      s += "<path d=\"" + d + "\" fill=\"#9ecae1\" fill-opacity=\"0.65\" stroke=\"#6baed6\" stroke-width=\"0.8\"/>\n";
      i = j;
    }
  }

  // A polyline per run of finite values.
  auto curve = [&](auto value, std::size_t n, auto tagat, const std::string& style) {
    std::string out;
    std::string points;
    auto flush = [&] {
      if (!points.empty()) out += "<polyline fill=\"none\" " + style + " points=\"" + points + "\"/>\n";
      points.clear();
    };
    for (std::size_t k = 0; k < n; ++k) {
      const double v = value(k);
      if (!finite(v)) {
        flush();
        continue;
      }
      if (!points.empty()) points += ' ';
      points += pt(tagat(k), v);
    }
    flush();
    return out;
  };
  auto rowtag = [&](std::size_t k) { return double(p.rows[k].tag); };
  if (!exact.empty())
    s += curve([&](std::size_t k) { return exact[k].second; }, exact.size(),
               [&](std::size_t k) { return double(exact[k].first); },
               "stroke=\"#d62728\" stroke-width=\"2\" stroke-dasharray=\"7,4\"");
  if (p.samples > 0)
    s += curve([&](std::size_t k) { return p.rows[k].mean; }, p.rows.size(), rowtag,
               "stroke=\"#08519c\" stroke-width=\"1.6\" stroke-dasharray=\"2,3\"");
  if (p.hasestimate) {
    s += curve([&](std::size_t k) { return p.rows[k].estimate; }, p.rows.size(), rowtag,
               "stroke=\"#08306b\" stroke-width=\"2\"");
    // A polyline of one point draws nothing, so the circles are what shows an estimate between two
    // gaps.
    s += "<g fill=\"#08306b\">\n";
    for (const row& r : p.rows)
      if (finite(r.estimate))
        s += "<circle cx=\"" + fixed(X(double(r.tag))) + "\" cy=\"" + fixed(Y(r.estimate)) + "\" r=\"2.6\"/>\n";
    s += "</g>\n";
  }

  // Frame, tick marks and numbers.
  s += "<rect x=\"" + fixed(left) + "\" y=\"" + fixed(top) + "\" width=\"" + fixed(pw) + "\" height=\"" + fixed(ph) +
       "\" fill=\"none\" stroke=\"black\" stroke-width=\"1\"/>\n";
  s += "<g stroke=\"black\" stroke-width=\"1\">\n";
  for (double v : yticks)
    s += "<line x1=\"" + fixed(left - 5) + "\" y1=\"" + fixed(Y(v)) + "\" x2=\"" + fixed(left) + "\" y2=\"" +
         fixed(Y(v)) + "\"/>\n";
  for (double t : xticks)
    s += "<line x1=\"" + fixed(X(t)) + "\" y1=\"" + fixed(top + ph) + "\" x2=\"" + fixed(X(t)) + "\" y2=\"" +
         fixed(top + ph + 5) + "\"/>\n";
  s += "</g>\n<g font-size=\"12\" fill=\"black\">\n";
  for (double v : yticks)
    s += "<text x=\"" + fixed(left - 8) + "\" y=\"" + fixed(Y(v) + 4) + "\" text-anchor=\"end\">" +
         ticklabel(v, ystep) + "</text>\n";
  for (double t : xticks)
    s += "<text x=\"" + fixed(X(t)) + "\" y=\"" + fixed(top + ph + 19) + "\" text-anchor=\"middle\">" +
         ticklabel(t, xstep) + "</text>\n";
  s += "</g>\n";
  s += "<text x=\"" + fixed(left + pw / 2) + "\" y=\"" + fixed(H - 14) +
       "\" font-size=\"14\" text-anchor=\"middle\">tag (histogram bin)</text>\n";
  s += "<text transform=\"translate(22," + fixed(top + ph / 2) +
       ") rotate(-90)\" font-size=\"14\" text-anchor=\"middle\">free energy F (kcal/mol)</text>\n";

  // Legend in the top margin, right-aligned.
  struct item {
    // style repeats the attributes of the curve it stands for and has to change with it; a band
    // entry leaves it empty and gets a filled box.
    std::string label, style;
    bool band;
  };
  std::vector<item> items;
  if (p.hasestimate) items.push_back({"estimate", "stroke=\"#08306b\" stroke-width=\"2\"", false});
  if (p.samples > 0) {
    items.push_back({"posterior mean", "stroke=\"#08519c\" stroke-width=\"1.6\" stroke-dasharray=\"2,3\"", false});
    items.push_back({number(100 * p.level) + "% band", "", true});
  }
  if (!exact.empty()) items.push_back({"exact", "stroke=\"#d62728\" stroke-width=\"2\" stroke-dasharray=\"7,4\"", false});
  double lx = left + pw;
  // Placed from the right edge leftwards, last item first, so that the list reads from left to
  // right. The text width is estimated from the label length: "estimate" takes 34 + 57.6 + 14 =
  // 105.6.
  for (std::size_t k = items.size(); k-- > 0;) {
    const double width = 34 + 7.2 * double(items[k].label.size()) + 14;
    lx -= width;
    const double y = 60;
    if (items[k].band)
      s += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(y - 6) + "\" width=\"26\" height=\"11\" fill=\"#9ecae1\" "
           "fill-opacity=\"0.65\" stroke=\"#6baed6\" stroke-width=\"0.8\"/>\n";
    else
      s += "<line x1=\"" + fixed(lx) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(lx + 26) + "\" y2=\"" + fixed(y) +
           "\" " + items[k].style + "/>\n";
    // Labels go in unescaped, so they must stay free of markup characters; those above are fixed
    // words and numbers.
    s += "<text x=\"" + fixed(lx + 32) + "\" y=\"" + fixed(y + 4) + "\" font-size=\"12\">" + items[k].label +
         "</text>\n";
  }
  s += "</svg>\n";
  return s;
}

// -------------------------------------------------------------------- run

int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out) {
  const options o = parseoptions(argc, argv);
  if (o.help) {
    writeall(out, usage, "standard output");
    return 0;
  }
  // The exact profile is read first: a bad file should not cost a long read.
  exactprofile exact;
  if (!o.exact.empty()) exact = readexact(o.exact);
  // Complete before the plot file is opened, so a bad table leaves an existing plot untouched.
  const profile p = computeprofile(readtable(in), o.temperature, o.level);
  if (!o.svg.empty()) {
    std::FILE* f = std::fopen(o.svg.c_str(), "wb");
    if (f == nullptr) throw error("could not open '" + o.svg + "' for writing");
    const std::string svg = makesvg(p, exact);
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // fclose stands first in the test, so the file is closed even after a short write; it also
    // reports errors from the final flush.
    if (std::fclose(f) != 0 || !ok) throw error("could not write '" + o.svg + "'");
  }
  // Comes last, so no table is written when the plot fails.
  writeall(out, formattable(p), "standard output");
  return 0;
}

}  // namespace umbra::pmf
