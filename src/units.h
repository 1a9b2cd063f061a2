// Physical constants shared by umbra and its companion tools.
#pragma once

namespace umbra {

// Boltzmann constant in kcal/(mol K).
inline constexpr double kB = 0.001987191683;

}  // namespace umbra
