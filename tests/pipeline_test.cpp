// The whole pipeline on the bundled double-well example: estimate and
// posterior samples by umbra, profile and plot by umbra-pmf, compared with
// the exact free-energy profile of the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(UMBRA_PMF_BINARY)

namespace {

namespace fs = std::filesystem;

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct bin {
  double estimate, lower, upper;
};

// Element nesting of an XML text: every start tag closed, in order.
bool wellformed(const std::string& xml, std::size_t& elements) {
  std::vector<std::string> open;
  elements = 0;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (xml.compare(at, 2, "<?") == 0 || xml.compare(at, 4, "<!--") == 0) continue;
    const std::size_t end = xml.find('>', at);
    if (end == std::string::npos) return false;
    std::string tag = xml.substr(at + 1, end - at - 1);
    if (tag.starts_with("/")) {
      if (open.empty() || open.back() != tag.substr(1)) return false;
      open.pop_back();
      continue;
    }
    ++elements;
    const bool empty = tag.ends_with("/");
    std::string name = tag.substr(0, tag.find_first_of(" \t\n/"));
    if (!empty) open.push_back(name);
  }
  return open.empty() && elements > 0;
}

TEST(Pipeline, BundledExampleRecoversTheExactProfile) {
  const fs::path source = UMBRA_SOURCE_DIR;
  const fs::path dir = fs::temp_directory_path() / ("umbra-pipeline-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string command =
      "cd '" + dir.string() + "' && faketime -f '2026-01-01 00:00:00' '" UMBRA_BINARY
      "' -w 9 -l 4500 -g 200 < '" + (source / "examples/doublewell.dat").string() +
      "' 2> /dev/null | '" UMBRA_PMF_BINARY "' --svg profile.svg --exact '" +
      (source / "examples/doublewell.pmf").string() + "' > profile.txt 2> pmf.err";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::map<int, double> exact;
  std::istringstream exacttext(readfile(source / "examples/doublewell.pmf"));
  for (std::string line; std::getline(exacttext, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int tag;
    double F;
    fields >> tag >> F;
    exact[tag] = F;
  }
  // The table's last column is the exact profile placed on the estimate's
  // zero: normalised over the bins like every block, less the estimate's
  // constant.
  std::map<int, bin> profile;
  std::map<int, double> placed;
  std::istringstream table(readfile(dir / "profile.txt"));
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int tag;
    double estimate, mean, sd, lower, upper, unweighted, ess, F;
    fields >> tag >> estimate >> mean >> sd >> lower >> upper >> unweighted >> ess >> F;
    ASSERT_TRUE(fields) << line;
    profile[tag] = {estimate, lower, upper};
    placed[tag] = F;
  }
  ASSERT_EQ(profile.size(), exact.size());

  // The placed profile is the file's up to one constant.
  for (const auto& [tag, F] : placed) EXPECT_NEAR(F - placed[5], exact[tag] - exact[5], 1e-5) << tag;
  double squares = 0;
  int covered = 0;
  for (const auto& [tag, b] : profile) {
    ASSERT_TRUE(exact.count(tag)) << tag;
    squares += (b.estimate - placed[tag]) * (b.estimate - placed[tag]);
    covered += b.lower <= placed[tag] && placed[tag] <= b.upper;
  }
  const double rms = std::sqrt(squares / double(profile.size()));
  EXPECT_LT(rms, 0.3) << "kcal/mol";
  EXPECT_GT(2 * covered, int(profile.size())) << covered << " bins covered";
  std::cout << "profile RMS " << rms << " kcal/mol, band covers " << covered << " of "
            << profile.size() << " bins\n";

  // 200 samples of this strongly correlated chain are worth far fewer:
  // the tool says so.
  const std::string note = readfile(dir / "pmf.err");
  EXPECT_TRUE(note.starts_with("# Smallest effective sample size: ")) << note;
  EXPECT_NE(note.find("\n# Warning: an effective sample size below 100"), std::string::npos) << note;

  const std::string svg = readfile(dir / "profile.svg");
  std::size_t elements = 0;
  EXPECT_TRUE(svg.find("<svg") != std::string::npos && wellformed(svg, elements));
  // One marker per bin of the estimate.
  std::size_t circles = 0;
  for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1)) ++circles;
  EXPECT_EQ(circles, profile.size());
  fs::remove_all(dir);
}

}  // namespace

#endif
