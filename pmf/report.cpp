#include "report.h"

#include "text.h"

namespace umbra::pmf {

std::string formattable(const profile& p) {
  std::string out = "# F(tag) = -kT ln(sum of weights), kcal/mol, T = " + number(p.temperature) + " K; ";
  out += p.hasestimate ? "estimate from block 0, lowest 0; " : "no block 0: lowest posterior mean 0; ";
  out += std::to_string(p.samples) + " posterior samples, " + number(100 * p.level) +
         "% central credible interval\n";
  out += "# tag estimate mean sd lower upper samples_without_weight\n";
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

}  // namespace umbra::pmf
