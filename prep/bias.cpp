#include "prep/bias.h"

#include "prep/metadata.h"
#include "units.h"

namespace umbra::prep {

biases::biases(const prep::windows& w, const std::vector<double>& period, bool kilojoule,
               bool perradian)
    : L_(w.count()), d_(w.d), centre_(w.centre), half_(w.spring), period_(period) {
  for (double& h : half_) {
    if (kilojoule) h = h / kJperkcal;
    h = 0.5 * h;
  }
  for (double P : period_) anyperiodic_ = anyperiodic_ || P > 0;
  if (perradian) scale_ = radianperdegree;
}

void biases::energies(const double* x, double* e) const noexcept {
  const double* c = centre_.data();
  const double* h = half_.data();
  const bool scaled = scale_ != 1.0;
  if (d_ == 1 && !anyperiodic_ && !scaled) {
    // The common case of one plain coordinate.
    const double x0 = x[0];
    for (std::size_t j = 0; j < L_; ++j) {
      const double D = x0 - c[j];
      e[j] = h[j] * D * D;
    }
    return;
  }
  for (std::size_t j = 0; j < L_; ++j) {
    double sum = 0;
    for (std::size_t k = 0; k < d_; ++k) {
      double D = x[k] - c[j * d_ + k];
      if (period_[k] > 0) D = minimumimage(D, period_[k]);
      if (scaled) D = D * scale_;
      const double term = h[j * d_ + k] * D * D;
      sum = k == 0 ? term : sum + term;
    }
    e[j] = sum;
  }
}

}  // namespace umbra::prep
